#pragma once

// Facts a machine tells about one session for the session page and its
// message box: fork facts (`ForkRead`, `ForkTurnsRead`), the Info tab's facts
// (`SessionInfo` and its parts), the recap (`SessionRecap`, `RecapSettings`,
// `SaveRecapSettings`) and the composer's run settings (`ComposerFacts`).
//
// Every word, time and text is carried as the machine sent it; only the pages
// hold them to their vocabularies. An absent list and an empty list differ
// and both survive a read and a write.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"

namespace tessaline_ui_contract::ops::sessions {

// ---------------------------------------------------------------------------
// Fork facts

// What a fork of a session carries over. Every key is written, null when
// absent; an empty object is a complete record.
struct ForkRead {
  // Size of the transcript file on disk; absent when it is not on disk.
  std::optional<std::uint64_t> transcript_bytes;
  std::optional<std::string> settings_model;
  std::optional<bool> has_transcript;
  std::optional<std::string> suggested_fork_name;

  bool operator==(const ForkRead&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = ForkRead;
    return json::record<R>("ForkRead",
                           json::array_any_length,
                           json::field("transcript_bytes", &R::transcript_bytes, json::null_if_absent),
                           json::field("settings_model", &R::settings_model, json::null_if_absent),
                           json::field("has_transcript", &R::has_transcript, json::null_if_absent),
                           json::field("suggested_fork_name", &R::suggested_fork_name, json::null_if_absent));
  }
};

// One place where a fork can be cut. An entry covers the turns `number` to
// `last_number`; `turn_index` names the cut in a fork request.
struct ForkTurnRead {
  std::optional<std::uint64_t> number;
  std::optional<std::uint64_t> last_number;
  std::optional<std::int32_t> turn_index;
  std::optional<std::string> prompt;

  bool operator==(const ForkTurnRead&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = ForkTurnRead;
    return json::record<R>("ForkTurnRead",
                           json::array_any_length,
                           json::field("number", &R::number, json::null_if_absent),
                           json::field("last_number", &R::last_number, json::null_if_absent),
                           json::field("turn_index", &R::turn_index, json::null_if_absent),
                           json::field("prompt", &R::prompt, json::null_if_absent));
  }
};

// The answer of "sessions/fork_turns".
struct ForkTurnsRead {
  std::string channel;
  std::optional<std::vector<ForkTurnRead>> turns;

  bool operator==(const ForkTurnsRead&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = ForkTurnsRead;
    return json::record<R>("ForkTurnsRead",
                           json::array_at_least(1),
                           json::field("channel", &R::channel),
                           json::field("turns", &R::turns, json::null_if_absent));
  }
};

// ---------------------------------------------------------------------------
// Session info facts

// One MCP server of a session. "connected", "needs-auth", "failed" and
// "pending" are the status words the pages group by; any word is carried.
struct McpFact {
  std::string name;
  std::optional<std::string> status;
  std::optional<std::string> source;

  bool operator==(const McpFact&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = McpFact;
    return json::record<R>("McpFact",
                           json::array_at_least(1),
                           json::field("name", &R::name),
                           json::field("status", &R::status, json::null_if_absent),
                           json::field("source", &R::source, json::null_if_absent));
  }
};

// One settings file on disk that applies to a session. An absent `found`
// means the machine did not say; false means not found.
struct SettingsFile {
  std::optional<std::string> scope;
  std::optional<std::string> path;
  std::optional<bool> found;

  bool operator==(const SettingsFile&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SettingsFile;
    return json::record<R>("SettingsFile",
                           json::array_any_length,
                           json::field("scope", &R::scope, json::null_if_absent),
                           json::field("path", &R::path, json::null_if_absent),
                           json::field("found", &R::found, json::null_if_absent));
  }
};

// The start-up report of the session's harness, in the harness's own words.
// Every key is written, null when absent.
struct HarnessFacts {
  std::optional<std::string> claude_code_version;
  std::optional<std::string> session_id;  // the harness's own id, not the channel
  std::optional<std::string> model;
  std::optional<std::string> permission_mode;
  std::optional<std::string> api_key_source;
  std::optional<std::string> cwd;
  std::optional<std::string> output_style;
  std::optional<std::vector<McpFact>> mcp_servers;
  std::optional<std::string> fast_mode_state;
  std::optional<std::string> harness;

  bool operator==(const HarnessFacts&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = HarnessFacts;
    return json::record<R>("HarnessFacts",
                           json::array_any_length,
                           json::field("claude_code_version", &R::claude_code_version, json::null_if_absent),
                           json::field("session_id", &R::session_id, json::null_if_absent),
                           json::field("model", &R::model, json::null_if_absent),
                           json::field("permission_mode", &R::permission_mode, json::null_if_absent),
                           json::field("api_key_source", &R::api_key_source, json::null_if_absent),
                           json::field("cwd", &R::cwd, json::null_if_absent),
                           json::field("output_style", &R::output_style, json::null_if_absent),
                           json::field("mcp_servers", &R::mcp_servers, json::null_if_absent),
                           json::field("fast_mode_state", &R::fast_mode_state, json::null_if_absent),
                           json::field("harness", &R::harness, json::null_if_absent));
  }
};

// One labelled fact of the machine about a session. `value_kind` says which
// fields carry the fact ("text", "note", "code", "path", "link", "time",
// "error", "missing", "mcp", "sources"). The first nine keys are always
// written (null when absent); "label", "href" and "value_kind" are left out.
struct InfoFact {
  std::string key;  // the fact's stable identifier
  std::optional<std::string> value;
  std::optional<std::string> note;
  std::optional<std::string> missing;
  std::optional<std::vector<McpFact>> servers;
  std::optional<std::vector<SettingsFile>> files;
  std::optional<std::vector<std::string>> mcp_sources;
  std::optional<std::string> error;
  std::optional<std::string> details;
  std::optional<std::string> label;
  std::optional<std::string> href;
  std::optional<std::string> value_kind;

  bool operator==(const InfoFact&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = InfoFact;
    return json::record<R>("InfoFact",
                           json::array_at_least(1),
                           json::field("key", &R::key),
                           json::field("value", &R::value, json::null_if_absent),
                           json::field("note", &R::note, json::null_if_absent),
                           json::field("missing", &R::missing, json::null_if_absent),
                           json::field("servers", &R::servers, json::null_if_absent),
                           json::field("files", &R::files, json::null_if_absent),
                           json::field("mcp_sources", &R::mcp_sources, json::null_if_absent),
                           json::field("error", &R::error, json::null_if_absent),
                           json::field("details", &R::details, json::null_if_absent),
                           json::field("label", &R::label, json::omit_if_absent),
                           json::field("href", &R::href, json::omit_if_absent),
                           json::field("value_kind", &R::value_kind, json::omit_if_absent));
  }
};

// The answer of "sessions/info". Every key but "utc_offset_seconds" is always
// written (null when absent); the offset is left out when absent.
struct SessionInfo {
  std::string channel;
  std::string record_id;  // the machine's identifier of the session's record
  std::optional<std::string> harness;
  std::optional<std::string> harness_name;
  std::optional<std::string> reported_at;
  std::optional<std::string> reported_source;
  std::optional<HarnessFacts> init;
  std::optional<std::vector<InfoFact>> facts;  // in display order
  std::optional<std::int32_t> utc_offset_seconds;

  bool operator==(const SessionInfo&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SessionInfo;
    return json::record<R>("SessionInfo",
                           json::array_at_least(2),
                           json::field("channel", &R::channel),
                           json::field("record_id", &R::record_id),
                           json::field("harness", &R::harness, json::null_if_absent),
                           json::field("harness_name", &R::harness_name, json::null_if_absent),
                           json::field("reported_at", &R::reported_at, json::null_if_absent),
                           json::field("reported_source", &R::reported_source, json::null_if_absent),
                           json::field("init", &R::init, json::null_if_absent),
                           json::field("facts", &R::facts, json::null_if_absent),
                           json::field("utc_offset_seconds", &R::utc_offset_seconds, json::omit_if_absent));
  }
};

// ---------------------------------------------------------------------------
// Recap

// The suggested next step of a recap; `code` marks a command.
struct RecapNext {
  std::optional<std::string> text;
  std::optional<bool> code;

  bool operator==(const RecapNext&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = RecapNext;
    return json::record<R>("RecapNext",
                           json::array_any_length,
                           json::field("text", &R::text, json::null_if_absent),
                           json::field("code", &R::code, json::null_if_absent));
  }
};

// The answer of "sessions/recap": the recap of one session ("shown") or why
// there is none ("failed", with `reason`). Every key is written, null when absent.
struct SessionRecap {
  std::string channel;
  std::optional<std::string> state;
  std::optional<std::string> turn_key;  // the turn the recap belongs to
  std::optional<std::string> text;
  // "away_summary", "generated" or "stored"; any word is carried.
  std::optional<std::string> source;
  std::optional<std::string> reason;
  std::optional<RecapNext> next;

  bool operator==(const SessionRecap&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SessionRecap;
    return json::record<R>("SessionRecap",
                           json::array_at_least(1),
                           json::field("channel", &R::channel),
                           json::field("state", &R::state, json::null_if_absent),
                           json::field("turn_key", &R::turn_key, json::null_if_absent),
                           json::field("text", &R::text, json::null_if_absent),
                           json::field("source", &R::source, json::null_if_absent),
                           json::field("reason", &R::reason, json::null_if_absent),
                           json::field("next", &R::next, json::null_if_absent));
  }
};

// The answer of "settings/recap.read" and "settings/recap.write". An absent
// `enabled` means the machine did not say.
struct RecapSettings {
  std::optional<bool> enabled;

  bool operator==(const RecapSettings&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = RecapSettings;
    return json::record<R>(
        "RecapSettings", json::array_any_length, json::field("enabled", &R::enabled, json::null_if_absent));
  }
};

// The body of "settings/recap.write": the choice to store. Null is refused.
struct SaveRecapSettings {
  bool enabled = false;

  bool operator==(const SaveRecapSettings&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SaveRecapSettings;
    return json::record<R>("SaveRecapSettings", json::array_with_all_fields, json::field("enabled", &R::enabled));
  }
};

// ---------------------------------------------------------------------------
// Composer facts

// The answer of "sessions/composer_facts": what the message box of a session
// offers. Eighteen keys are always written (null when absent);
// "account_labels" is left out when absent and written as {} when empty.
// `picker_rows` elements are kept whole (their object members come out
// sorted by key).
struct ComposerFacts {
  std::string channel;
  std::optional<std::string> harness;  // the harness slug, or "custom:" and a program
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<std::string> permission_mode;
  std::optional<bool> interactive_permissions;
  std::optional<bool> seat;
  std::optional<std::string> account;
  // The session's own sleep time in seconds; 0 means never; absent follows
  // the machine's default.
  std::optional<std::uint64_t> idle_timeout_secs;
  std::optional<std::string> record_model;
  std::optional<std::string> project_dir;
  std::optional<std::vector<json::Value>> picker_rows;
  std::optional<std::vector<std::string>> picker_own;
  std::optional<std::string> model_note;
  std::optional<std::string> default_model;
  std::optional<std::string> default_effort;
  std::optional<std::uint64_t> default_idle_secs;
  std::optional<std::vector<std::string>> accounts;
  // A display label per account name.
  std::optional<std::map<std::string, std::string>> account_labels;

  bool operator==(const ComposerFacts&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = ComposerFacts;
    return json::record<R>("ComposerFacts",
                           json::array_at_least(1),
                           json::field("channel", &R::channel),
                           json::field("harness", &R::harness, json::null_if_absent),
                           json::field("model", &R::model, json::null_if_absent),
                           json::field("effort", &R::effort, json::null_if_absent),
                           json::field("permission_mode", &R::permission_mode, json::null_if_absent),
                           json::field("interactive_permissions", &R::interactive_permissions, json::null_if_absent),
                           json::field("seat", &R::seat, json::null_if_absent),
                           json::field("account", &R::account, json::null_if_absent),
                           json::field("idle_timeout_secs", &R::idle_timeout_secs, json::null_if_absent),
                           json::field("record_model", &R::record_model, json::null_if_absent),
                           json::field("project_dir", &R::project_dir, json::null_if_absent),
                           json::field("picker_rows", &R::picker_rows, json::null_if_absent),
                           json::field("picker_own", &R::picker_own, json::null_if_absent),
                           json::field("model_note", &R::model_note, json::null_if_absent),
                           json::field("default_model", &R::default_model, json::null_if_absent),
                           json::field("default_effort", &R::default_effort, json::null_if_absent),
                           json::field("default_idle_secs", &R::default_idle_secs, json::null_if_absent),
                           json::field("accounts", &R::accounts, json::null_if_absent),
                           json::field("account_labels", &R::account_labels, json::omit_if_absent));
  }
};

}  // namespace tessaline_ui_contract::ops::sessions

// Compiled once, in sessions_facts.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::ForkRead);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::ForkTurnRead);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::ForkTurnsRead);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::McpFact);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::SettingsFile);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::HarnessFacts);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::InfoFact);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::SessionInfo);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::RecapNext);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::SessionRecap);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::RecapSettings);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::SaveRecapSettings);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::ComposerFacts);
