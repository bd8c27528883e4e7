#pragma once

// The entries of the picker lists that machines send: `ModelChoice` (a model
// a session or agent can run on), `SleepChoice` (an entry of a sleep-after
// menu), `AccountChoice` (a Claude Max login for a new session) and
// `CodexAccountChoice` (a ChatGPT login for a Codex session).
//
// They travel only inside answers, always as elements of an optional list: an
// absent list (null or missing) and an empty one stay different. Every text
// and number is carried as the machine sent it.

#include <cstdint>
#include <optional>
#include <string>

#include "json/record.hpp"

namespace tessaline_ui_contract::ops::machine {

// One model a picker offers. `id` is what a form submits; a picker shows
// `label`, or `id` without one, lists it under `group` and gives `note` as its
// hint.
struct ModelChoice {
  std::string id;
  std::optional<std::string> label;
  std::optional<std::string> group;
  std::optional<std::string> note;
  std::optional<std::string> effort;  // an effort level the machine names with the model

  bool operator==(const ModelChoice&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = ModelChoice;
    return json::record<R>("ModelChoice",
                           json::array_at_least(1),
                           json::field("id", &R::id),
                           json::field("label", &R::label, json::null_if_absent),
                           json::field("group", &R::group, json::null_if_absent),
                           json::field("note", &R::note, json::null_if_absent),
                           json::field("effort", &R::effort, json::null_if_absent));
  }
};

// One entry of a sleep-after menu. Either value may be missing; what an
// incomplete entry means is the menu's to decide.
struct SleepChoice {
  std::optional<std::uint64_t> seconds;  // idle time before the session sleeps
  std::optional<std::string> label;

  bool operator==(const SleepChoice&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SleepChoice;
    return json::record<R>("SleepChoice",
                           json::array_any_length,
                           json::field("seconds", &R::seconds, json::null_if_absent),
                           json::field("label", &R::label, json::null_if_absent));
  }
};

// One Claude Max login a new session can run on. `name` is what the form
// submits; `label`, when there is one, is shown in its place and is the only
// key left out when absent.
struct AccountChoice {
  std::string name;
  std::optional<std::string> email;
  std::optional<std::string> health;  // the machine's word on the login
  std::optional<bool> disabled;
  std::optional<std::string> label;

  bool operator==(const AccountChoice&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = AccountChoice;
    return json::record<R>("AccountChoice",
                           json::array_at_least(1),
                           json::field("name", &R::name),
                           json::field("email", &R::email, json::null_if_absent),
                           json::field("health", &R::health, json::null_if_absent),
                           json::field("disabled", &R::disabled, json::null_if_absent),
                           json::field("label", &R::label, json::omit_if_absent));
  }
};

// One ChatGPT login a Codex session can run on. `value` is what the form
// submits. Only an explicit `signed_in` of false marks the login as signed
// out; `sign_in` is the command a person runs once on the machine to sign it
// in (shown, never run here).
struct CodexAccountChoice {
  std::string value;
  std::optional<std::string> name;
  std::optional<std::string> email;
  std::optional<bool> signed_in;
  std::optional<std::string> use_words;
  std::optional<std::string> sign_in;

  bool operator==(const CodexAccountChoice&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = CodexAccountChoice;
    return json::record<R>("CodexAccountChoice",
                           json::array_at_least(1),
                           json::field("value", &R::value),
                           json::field("name", &R::name, json::null_if_absent),
                           json::field("email", &R::email, json::null_if_absent),
                           json::field("signed_in", &R::signed_in, json::null_if_absent),
                           json::field("use_words", &R::use_words, json::null_if_absent),
                           json::field("sign_in", &R::sign_in, json::null_if_absent));
  }
};

}  // namespace tessaline_ui_contract::ops::machine

// Compiled once, in machine_choices.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::machine::ModelChoice);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::machine::SleepChoice);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::machine::AccountChoice);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::machine::CodexAccountChoice);
