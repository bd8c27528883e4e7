#pragma once

// What a machine's New session form offers ("sessions/create_facts"): the
// request `CreateFactsRequest` and the answer `NewSessionFacts` with its
// parts `SessionCopy`, `FormChoice` and `ProjectChoice`. The list elements
// `ModelChoice`, `AccountChoice` and `CodexAccountChoice` are in
// machine_choices.hpp.
//
// Every fact is optional on the wire; which missing facts a page cannot do
// without is the page's concern.

#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "tessaline_ui_contract/ops/machine_choices.hpp"
#include "tessaline_ui_contract/ops/machine_ids.hpp"

namespace tessaline_ui_contract::ops::machine {

// The query of "sessions/create_facts": the program whose facts are wanted
// and the channel of a session to fill the form in from. Each, when given,
// must pass the identifier rule and is passed on untrimmed.
//
// As a query, only present values write a pair; as a JSON value both keys,
// null when absent.
struct CreateFactsRequest {
  std::optional<std::string> harness;
  std::optional<std::string> like;

  bool operator==(const CreateFactsRequest&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = CreateFactsRequest;
    return json::record<R>("CreateFactsRequest",
                           json::array_any_length,
                           json::field("harness", &R::harness, json::null_if_absent, check_optional_short),
                           json::field("like", &R::like, json::null_if_absent, check_optional_short));
  }
};

// The settings of an existing session, to fill the form in from. Only
// `channel` is required; the flags say how the copy differs from the session.
struct SessionCopy {
  std::string channel;
  std::optional<bool> missing;  // the machine has no session of that channel
  // The program is Claude Code ("claude-code") by an explicit choice.
  std::optional<bool> harness_explicit_claude;
  std::optional<bool> harness_not_offered;  // the session's program is not offered
  // Some tags, the team seat tags ("team:", "topology:", "seat:"), were not copied.
  std::optional<bool> tags_left_out;
  std::optional<std::string> harness;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<std::string> permission_mode;
  std::optional<std::string> account;
  std::optional<std::string> project_dir;  // a full path
  std::optional<std::vector<std::string>> tags;

  bool operator==(const SessionCopy&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SessionCopy;
    return json::record<R>("SessionCopy",
                           json::array_at_least(1),
                           json::field("channel", &R::channel),
                           json::field("missing", &R::missing, json::null_if_absent),
                           json::field("harness_explicit_claude", &R::harness_explicit_claude, json::null_if_absent),
                           json::field("harness_not_offered", &R::harness_not_offered, json::null_if_absent),
                           json::field("tags_left_out", &R::tags_left_out, json::null_if_absent),
                           json::field("harness", &R::harness, json::null_if_absent),
                           json::field("model", &R::model, json::null_if_absent),
                           json::field("effort", &R::effort, json::null_if_absent),
                           json::field("permission_mode", &R::permission_mode, json::null_if_absent),
                           json::field("account", &R::account, json::null_if_absent),
                           json::field("project_dir", &R::project_dir, json::null_if_absent),
                           json::field("tags", &R::tags, json::null_if_absent));
  }
};

// One program the form offers: the value it submits and the label it shows.
struct FormChoice {
  std::optional<std::string> value;
  std::optional<std::string> label;

  bool operator==(const FormChoice&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = FormChoice;
    return json::record<R>("FormChoice",
                           json::array_any_length,
                           json::field("value", &R::value, json::null_if_absent),
                           json::field("label", &R::label, json::null_if_absent));
  }
};

// One project folder the form offers. The picker skips a blank `path`, shows
// `name` or else the path's last component, reads `last_used` as an RFC 3339
// date-time, and tells a `source` of exactly "recent" apart; the record
// carries all of them unchecked.
struct ProjectChoice {
  std::string path;  // a full path
  std::optional<std::string> name;
  std::optional<std::string> branch;
  std::optional<std::string> last_used;
  std::optional<std::string> source;

  bool operator==(const ProjectChoice&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = ProjectChoice;
    return json::record<R>("ProjectChoice",
                           json::array_at_least(1),
                           json::field("path", &R::path),
                           json::field("name", &R::name, json::null_if_absent),
                           json::field("branch", &R::branch, json::null_if_absent),
                           json::field("last_used", &R::last_used, json::null_if_absent),
                           json::field("source", &R::source, json::null_if_absent));
  }
};

// The answer of "sessions/create_facts". Every fact may be absent; the first
// seventeen keys are always written (null when absent), `codex_accounts` only
// when present.
struct NewSessionFacts {
  std::optional<std::string> harness;  // the program these facts describe
  std::optional<std::vector<FormChoice>> harnesses;
  std::optional<std::vector<ModelChoice>> models;
  std::optional<std::string> model_note;
  std::optional<std::string> default_model_label;   // the entry that leaves the model to the program
  std::optional<std::string> default_effort_label;  // the entry that leaves the effort to the program
  std::optional<std::string> saved_permission_default;
  std::optional<std::vector<std::string>> efforts;
  std::optional<std::vector<std::string>> permission_modes;
  std::optional<std::vector<AccountChoice>> accounts;
  std::optional<std::string> suggested_account;
  std::optional<std::string> account_note;
  // Folders of recent sessions, listed when `projects` is absent.
  std::optional<std::vector<std::string>> recent_project_dirs;
  std::optional<SessionCopy> like;
  std::optional<std::vector<ProjectChoice>> projects;
  std::optional<std::vector<std::string>> project_roots;  // the folders `projects` lists repositories of
  std::optional<std::string> projects_note;
  std::optional<std::vector<CodexAccountChoice>> codex_accounts;

  bool operator==(const NewSessionFacts&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = NewSessionFacts;
    return json::record<R>("NewSessionFacts",
                           json::array_any_length,
                           json::field("harness", &R::harness, json::null_if_absent),
                           json::field("harnesses", &R::harnesses, json::null_if_absent),
                           json::field("models", &R::models, json::null_if_absent),
                           json::field("model_note", &R::model_note, json::null_if_absent),
                           json::field("default_model_label", &R::default_model_label, json::null_if_absent),
                           json::field("default_effort_label", &R::default_effort_label, json::null_if_absent),
                           json::field("saved_permission_default", &R::saved_permission_default, json::null_if_absent),
                           json::field("efforts", &R::efforts, json::null_if_absent),
                           json::field("permission_modes", &R::permission_modes, json::null_if_absent),
                           json::field("accounts", &R::accounts, json::null_if_absent),
                           json::field("suggested_account", &R::suggested_account, json::null_if_absent),
                           json::field("account_note", &R::account_note, json::null_if_absent),
                           json::field("recent_project_dirs", &R::recent_project_dirs, json::null_if_absent),
                           json::field("like", &R::like, json::null_if_absent),
                           json::field("projects", &R::projects, json::null_if_absent),
                           json::field("project_roots", &R::project_roots, json::null_if_absent),
                           json::field("projects_note", &R::projects_note, json::null_if_absent),
                           json::field("codex_accounts", &R::codex_accounts, json::omit_if_absent));
  }
};

}  // namespace tessaline_ui_contract::ops::machine

// Compiled once, in machine_create_facts.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::machine::CreateFactsRequest);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::machine::SessionCopy);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::machine::FormChoice);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::machine::ProjectChoice);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::machine::NewSessionFacts);
