#pragma once

// One session's own settings: the answer `SessionSettingsRead` of
// "sessions/settings.read" (asked with a `sessions::SessionTarget`) and the
// bodies of "sessions/settings.save" (`SessionSettingsSaveRequest`) and
// "sessions/sleep_after" (`SessionSleepAfterRequest`). Both writes answer
// `SessionSettingsWrite` (machine_writes.hpp).
//
// The channel is not checked on any of these: an empty channel reaches the
// port, and the machine decides what it accepts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "tessaline_ui_contract/ops/machine_choices.hpp"
#include "tessaline_ui_contract/ops/machine_settings.hpp"

namespace tessaline_ui_contract::ops::machine {

// A session's settings with the choices its Settings tab and sleep menu
// offer. Only `channel` is required; as an array everything after it may be
// left off.
struct SessionSettingsRead {
  std::string channel;
  std::optional<PublicSettings> settings;  // the session's own
  // The idle time-out, in seconds, when the session has none of its own.
  std::optional<std::uint64_t> idle_timeout_default_secs;
  std::optional<std::vector<SleepChoice>> sleep_choices;
  std::optional<std::vector<std::string>> efforts;
  std::optional<std::vector<std::string>> permission_modes;
  std::optional<std::vector<ModelChoice>> models;

  bool operator==(const SessionSettingsRead&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SessionSettingsRead;
    return json::record<R>(
        "SessionSettingsRead",
        json::array_at_least(1),
        json::field("channel", &R::channel),
        json::field("settings", &R::settings, json::null_if_absent),
        json::field("idle_timeout_default_secs", &R::idle_timeout_default_secs, json::null_if_absent),
        json::field("sleep_choices", &R::sleep_choices, json::null_if_absent),
        json::field("efforts", &R::efforts, json::null_if_absent),
        json::field("permission_modes", &R::permission_modes, json::null_if_absent),
        json::field("models", &R::models, json::null_if_absent));
  }
};

// The body of "sessions/settings.save". `model_source` says where the model
// comes from (the pages send "session" or "global"); `permission_timeout` is
// text here (the machine reads it), a number in `PublicSettings`. As an
// object only `channel` is required; as an array all ten values must be
// given, null or not.
struct SessionSettingsSaveRequest {
  std::string channel;
  std::optional<std::string> model;
  std::optional<std::string> model_source;
  std::optional<std::string> effort;
  std::optional<std::string> permission_mode;
  std::optional<std::string> system_prompt;
  std::optional<std::string> append_system_prompt;
  std::optional<std::string> concurrency_group;
  std::optional<bool> interactive_permissions;
  std::optional<std::string> permission_timeout;

  bool operator==(const SessionSettingsSaveRequest&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SessionSettingsSaveRequest;
    return json::record<R>("SessionSettingsSaveRequest",
                           json::array_with_all_fields,
                           json::field("channel", &R::channel),
                           json::field("model", &R::model, json::null_if_absent),
                           json::field("model_source", &R::model_source, json::null_if_absent),
                           json::field("effort", &R::effort, json::null_if_absent),
                           json::field("permission_mode", &R::permission_mode, json::null_if_absent),
                           json::field("system_prompt", &R::system_prompt, json::null_if_absent),
                           json::field("append_system_prompt", &R::append_system_prompt, json::null_if_absent),
                           json::field("concurrency_group", &R::concurrency_group, json::null_if_absent),
                           json::field("interactive_permissions", &R::interactive_permissions, json::null_if_absent),
                           json::field("permission_timeout", &R::permission_timeout, json::null_if_absent));
  }
};

// The body of "sessions/sleep_after": a session's new sleep time as text. The
// pages send "default", "never" or whole seconds (0 meaning never); any text
// passes to the machine. Both values are required, in either form.
struct SessionSleepAfterRequest {
  std::string channel;
  std::string sleep_after;

  bool operator==(const SessionSleepAfterRequest&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SessionSleepAfterRequest;
    return json::record<R>("SessionSleepAfterRequest",
                           json::array_with_all_fields,
                           json::field("channel", &R::channel),
                           json::field("sleep_after", &R::sleep_after));
  }
};

}  // namespace tessaline_ui_contract::ops::machine

// Compiled once, in machine_session_settings.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::machine::SessionSettingsRead);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::machine::SessionSettingsSaveRequest);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::machine::SessionSleepAfterRequest);
