#pragma once

// The changes a session has made, the answer of "sessions/changes" and
// "sessions/changes_detail": the git state of its working folder
// (`SessionChanges` with its `GitFile` lists) and the files its agent wrote
// (`TouchedFileRead`), with the tool calls that wrote them (`TouchPayloadRead`).
//
// Counts and words are carried as the machine sent them; no list is sorted
// or capped here.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"

namespace tessaline_ui_contract::ops::sessions {

// One changed file in git. Every key is written, null when absent.
struct GitFile {
  std::string path;
  std::optional<std::string> status;  // git's status, shown unchanged
  std::optional<std::uint64_t> adds;
  std::optional<std::uint64_t> dels;
  // The unified diff; absent when no diff body was captured.
  std::optional<std::string> diff;
  std::optional<std::uint64_t> omitted_lines;

  bool operator==(const GitFile&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = GitFile;
    return json::record<R>("GitFile",
                           json::array_at_least(1),
                           json::field("path", &R::path),
                           json::field("status", &R::status, json::null_if_absent),
                           json::field("adds", &R::adds, json::null_if_absent),
                           json::field("dels", &R::dels, json::null_if_absent),
                           json::field("diff", &R::diff, json::null_if_absent),
                           json::field("omitted_lines", &R::omitted_lines, json::null_if_absent));
  }
};

// One tool call that wrote a file, its input kept whole. Both keys are
// written, null when absent.
struct TouchPayloadRead {
  std::optional<std::string> tool;
  std::optional<json::Value> input;

  bool operator==(const TouchPayloadRead&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = TouchPayloadRead;
    return json::record<R>("TouchPayloadRead",
                           json::array_any_length,
                           json::field("tool", &R::tool, json::null_if_absent),
                           json::field("input", &R::input, json::null_if_absent));
  }
};

// One file the session wrote. Every key is written, null when absent.
struct TouchedFileRead {
  std::string path;
  std::optional<std::uint64_t> edits;
  std::optional<std::uint64_t> shell_writes;
  std::optional<std::string> diff_anchor;  // the file's anchor in the working-tree diff
  std::optional<std::vector<TouchPayloadRead>> payloads;

  bool operator==(const TouchedFileRead&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = TouchedFileRead;
    return json::record<R>("TouchedFileRead",
                           json::array_at_least(1),
                           json::field("path", &R::path),
                           json::field("edits", &R::edits, json::null_if_absent),
                           json::field("shell_writes", &R::shell_writes, json::null_if_absent),
                           json::field("diff_anchor", &R::diff_anchor, json::null_if_absent),
                           json::field("payloads", &R::payloads, json::null_if_absent));
  }
};

// The changes of one session. Keys from "channel" to "explanation" are always
// written (null when absent); "cwd", "touched", "file_edits",
// "shell_commands" and "outcome" are left out when absent.
struct SessionChanges {
  std::string channel;
  std::optional<std::string> branch;
  std::optional<std::string> upstream;
  // Commits ahead of and behind the upstream.
  std::optional<std::array<std::int64_t, 2>> ahead_behind;
  std::optional<std::vector<GitFile>> staged;
  std::optional<std::vector<GitFile>> unstaged;
  std::optional<std::vector<std::string>> untracked;
  // Staged, unstaged and untracked files left out of the three lists.
  std::optional<std::array<std::uint64_t, 3>> omitted;
  // Staged, unstaged and untracked files of the whole working tree.
  std::optional<std::array<std::uint64_t, 3>> totals;
  std::optional<bool> diff_bytes_capped;
  // Why the tree could not be read, for an outcome other than "ok".
  std::optional<std::string> explanation;
  std::optional<std::string> cwd;
  std::optional<std::vector<TouchedFileRead>> touched;  // most recent first
  std::optional<std::uint64_t> file_edits;
  std::optional<std::uint64_t> shell_commands;
  // "ok", "not_a_repo", "timeout" or "git_failure"; any word is carried.
  std::optional<std::string> outcome;

  bool operator==(const SessionChanges&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SessionChanges;
    return json::record<R>("SessionChanges",
                           json::array_at_least(1),
                           json::field("channel", &R::channel),
                           json::field("branch", &R::branch, json::null_if_absent),
                           json::field("upstream", &R::upstream, json::null_if_absent),
                           json::field("ahead_behind", &R::ahead_behind, json::null_if_absent),
                           json::field("staged", &R::staged, json::null_if_absent),
                           json::field("unstaged", &R::unstaged, json::null_if_absent),
                           json::field("untracked", &R::untracked, json::null_if_absent),
                           json::field("omitted", &R::omitted, json::null_if_absent),
                           json::field("totals", &R::totals, json::null_if_absent),
                           json::field("diff_bytes_capped", &R::diff_bytes_capped, json::null_if_absent),
                           json::field("explanation", &R::explanation, json::null_if_absent),
                           json::field("cwd", &R::cwd, json::omit_if_absent),
                           json::field("touched", &R::touched, json::omit_if_absent),
                           json::field("file_edits", &R::file_edits, json::omit_if_absent),
                           json::field("shell_commands", &R::shell_commands, json::omit_if_absent),
                           json::field("outcome", &R::outcome, json::omit_if_absent));
  }
};

}  // namespace tessaline_ui_contract::ops::sessions

// Compiled once, in sessions_changes.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::GitFile);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::TouchPayloadRead);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::TouchedFileRead);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::SessionChanges);
