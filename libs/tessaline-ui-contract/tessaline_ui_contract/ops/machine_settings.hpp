#pragma once

// A machine's own settings: the answer `MachineSettings` of "settings/read"
// with its parts `PublicSettings` (also one session's settings, see
// machine_session_settings.hpp) and `PublicFeatures`, and the bodies of
// "settings/save" (`DefaultsSaveRequest`) and "settings/features.save"
// (`FeaturesSaveRequest`). Both writes answer `MachineMutation`.
//
// Neither side judges a value: models, prompts, time-outs and switch values
// go through unchanged, and the machine accepts or refuses them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "tessaline_ui_contract/ops/machine_choices.hpp"

namespace tessaline_ui_contract::ops::machine {

// The settings a session runs with: the machine's defaults for new sessions,
// or one session's own. Every value may be absent; every key is written.
struct PublicSettings {
  std::optional<std::string> harness;  // the program the agent runs under
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<std::string> permission_mode;
  std::optional<std::string> system_prompt;
  std::optional<std::string> append_system_prompt;
  std::optional<std::string> concurrency_group;
  // Whether the agent asks in the browser before a tool that needs permission.
  std::optional<bool> interactive_permissions;
  std::optional<std::uint64_t> permission_timeout;  // seconds
  std::optional<std::uint64_t> idle_timeout_secs;   // idle time before the session sleeps
  std::optional<std::string> account;

  bool operator==(const PublicSettings&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = PublicSettings;
    return json::record<R>("PublicSettings",
                           json::array_any_length,
                           json::field("harness", &R::harness, json::null_if_absent),
                           json::field("model", &R::model, json::null_if_absent),
                           json::field("effort", &R::effort, json::null_if_absent),
                           json::field("permission_mode", &R::permission_mode, json::null_if_absent),
                           json::field("system_prompt", &R::system_prompt, json::null_if_absent),
                           json::field("append_system_prompt", &R::append_system_prompt, json::null_if_absent),
                           json::field("concurrency_group", &R::concurrency_group, json::null_if_absent),
                           json::field("interactive_permissions", &R::interactive_permissions, json::null_if_absent),
                           json::field("permission_timeout", &R::permission_timeout, json::null_if_absent),
                           json::field("idle_timeout_secs", &R::idle_timeout_secs, json::null_if_absent),
                           json::field("account", &R::account, json::null_if_absent));
  }
};

// The machine's feature switches. The pages offer "on", "off" and "auto"
// (decided per session by the machine); any text is carried.
struct PublicFeatures {
  std::optional<std::string> widgets;
  std::optional<std::string> audio;
  std::optional<std::string> surface_tools;
  std::optional<std::string> watch;
  std::optional<std::string> session_mgmt;
  std::optional<std::string> secret_sharing;
  std::optional<std::string> interaction;

  bool operator==(const PublicFeatures&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = PublicFeatures;
    return json::record<R>("PublicFeatures",
                           json::array_any_length,
                           json::field("widgets", &R::widgets, json::null_if_absent),
                           json::field("audio", &R::audio, json::null_if_absent),
                           json::field("surface_tools", &R::surface_tools, json::null_if_absent),
                           json::field("watch", &R::watch, json::null_if_absent),
                           json::field("session_mgmt", &R::session_mgmt, json::null_if_absent),
                           json::field("secret_sharing", &R::secret_sharing, json::null_if_absent),
                           json::field("interaction", &R::interaction, json::null_if_absent));
  }
};

// The answer of "settings/read". Every value may be absent; every key is
// written.
struct MachineSettings {
  std::optional<PublicSettings> defaults;  // what every new session starts with
  std::optional<PublicFeatures> features;
  std::optional<bool> recap_enabled;
  std::optional<std::vector<SleepChoice>> sleep_choices;  // the sleep-after menu
  // The idle time-out set by the machine's flag, in seconds; the settings
  // page offers it as the default entry of its sleep menu.
  std::optional<std::uint64_t> idle_timeout_flag_secs;
  std::optional<std::uint64_t> idle_timeout_default_secs;
  std::optional<std::vector<ModelChoice>> models;  // offered for the default model

  bool operator==(const MachineSettings&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = MachineSettings;
    return json::record<R>(
        "MachineSettings",
        json::array_any_length,
        json::field("defaults", &R::defaults, json::null_if_absent),
        json::field("features", &R::features, json::null_if_absent),
        json::field("recap_enabled", &R::recap_enabled, json::null_if_absent),
        json::field("sleep_choices", &R::sleep_choices, json::null_if_absent),
        json::field("idle_timeout_flag_secs", &R::idle_timeout_flag_secs, json::null_if_absent),
        json::field("idle_timeout_default_secs", &R::idle_timeout_default_secs, json::null_if_absent),
        json::field("models", &R::models, json::null_if_absent));
  }
};

// The body of "settings/save": the machine's new defaults for new sessions.
// `idle_timeout_secs` is text here (the machine reads it), a number in
// `PublicSettings`. As an array all five values must be given, null or not.
struct DefaultsSaveRequest {
  std::optional<std::string> model;
  std::optional<std::string> system_prompt;
  std::optional<std::string> append_system_prompt;
  std::optional<std::string> concurrency_group;
  std::optional<std::string> idle_timeout_secs;

  bool operator==(const DefaultsSaveRequest&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = DefaultsSaveRequest;
    return json::record<R>("DefaultsSaveRequest",
                           json::array_with_all_fields,
                           json::field("model", &R::model, json::null_if_absent),
                           json::field("system_prompt", &R::system_prompt, json::null_if_absent),
                           json::field("append_system_prompt", &R::append_system_prompt, json::null_if_absent),
                           json::field("concurrency_group", &R::concurrency_group, json::null_if_absent),
                           json::field("idle_timeout_secs", &R::idle_timeout_secs, json::null_if_absent));
  }
};

// The body of "settings/features.save": switch name to value, for any names,
// not only those of `PublicFeatures`. The map is ordered by key bytes, so it
// is written in that order; when a body names a switch twice, the last value
// stands. An empty map is a valid request. As an array: exactly the map.
struct FeaturesSaveRequest {
  std::map<std::string, std::string> features;

  bool operator==(const FeaturesSaveRequest&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = FeaturesSaveRequest;
    return json::record<R>("FeaturesSaveRequest", json::array_with_all_fields, json::field("features", &R::features));
  }
};

}  // namespace tessaline_ui_contract::ops::machine

// Compiled once, in machine_settings.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::machine::PublicSettings);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::machine::PublicFeatures);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::machine::MachineSettings);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::machine::DefaultsSaveRequest);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::machine::FeaturesSaveRequest);
