#pragma once

// Preferences and subscriptions. Every key is always written, absent values
// as null.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "tessaline_ui_contract/ops/slice_common.hpp"

namespace tessaline_ui_contract::ops::slice {

// The person's preferences as the machine keeps them: what Enter does in the
// message box ("enter", "mod", "alt") and whether the cache warning is on
// ("on", "off"). The answer of "prefs.read" and "prefs.write".
struct Prefs {
  std::optional<std::string> enter_key;
  std::optional<std::string> cache_alert;

  bool operator==(const Prefs&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = Prefs;
    return json::record<R>("Prefs",
                           json::array_any_length,
                           json::field("enter_key", &R::enter_key, json::null_if_absent),
                           json::field("cache_alert", &R::cache_alert, json::null_if_absent));
  }
};

// The request of "prefs.write"; the pages send one preference at a time.
struct WritePrefs {
  std::optional<std::string> enter_key;
  std::optional<std::string> cache_alert;

  bool operator==(const WritePrefs&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = WritePrefs;
    return json::record<R>("WritePrefs",
                           json::array_any_length,
                           json::field("enter_key", &R::enter_key, json::null_if_absent),
                           json::field("cache_alert", &R::cache_alert, json::null_if_absent));
  }
};

// One subscription on the machine: a provider account added as a credential
// sealed to the machine's key.
struct Subscription {
  std::string id;
  std::optional<std::string> label;
  std::optional<std::string> added_by;
  std::optional<std::int64_t> added_at;
  std::optional<std::string> fingerprint;
  std::optional<std::string> status;        // "ready", "limit", "unavailable" or another word
  std::optional<std::string> status_human;  // one sentence about the state
  std::optional<std::uint32_t> sessions;

  bool operator==(const Subscription&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = Subscription;
    return json::record<R>("Subscription",
                           json::array_at_least(1),
                           json::field("id", &R::id),
                           json::field("label", &R::label, json::null_if_absent),
                           json::field("added_by", &R::added_by, json::null_if_absent),
                           json::field("added_at", &R::added_at, json::null_if_absent),
                           json::field("fingerprint", &R::fingerprint, json::null_if_absent),
                           json::field("status", &R::status, json::null_if_absent),
                           json::field("status_human", &R::status_human, json::null_if_absent),
                           json::field("sessions", &R::sessions, json::null_if_absent));
  }
};

// The answer of "subscriptions/read": the machine's key facts and its
// subscriptions.
struct SubscriptionsRead {
  std::optional<std::string> public_key;
  std::optional<std::string> fingerprint;
  std::optional<std::string> instance_id;
  std::optional<std::vector<Subscription>> subscriptions;
  std::optional<Notice> key_error;
  std::optional<bool> isolated;
  std::optional<std::string> free_model;

  bool operator==(const SubscriptionsRead&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SubscriptionsRead;
    return json::record<R>("SubscriptionsRead",
                           json::array_any_length,
                           json::field("public_key", &R::public_key, json::null_if_absent),
                           json::field("fingerprint", &R::fingerprint, json::null_if_absent),
                           json::field("instance_id", &R::instance_id, json::null_if_absent),
                           json::field("subscriptions", &R::subscriptions, json::null_if_absent),
                           json::field("key_error", &R::key_error, json::null_if_absent),
                           json::field("isolated", &R::isolated, json::null_if_absent),
                           json::field("free_model", &R::free_model, json::null_if_absent));
  }
};

// The request of "subscriptions/add": the credential sealed to the machine's
// public key (Base64), and the key fingerprint the sender expects.
struct SubscriptionAdd {
  std::string label;
  std::string sealed_b64;
  std::string pin;
  std::optional<std::string> added_by;

  bool operator==(const SubscriptionAdd&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SubscriptionAdd;
    return json::record<R>("SubscriptionAdd",
                           json::array_at_least(3),
                           json::field("label", &R::label),
                           json::field("sealed_b64", &R::sealed_b64),
                           json::field("pin", &R::pin),
                           json::field("added_by", &R::added_by, json::null_if_absent));
  }
};

// The request of "subscriptions/remove".
struct SubscriptionTarget {
  std::string id;

  bool operator==(const SubscriptionTarget&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SubscriptionTarget;
    return json::record<R>("SubscriptionTarget", json::array_with_all_fields, json::field("id", &R::id));
  }
};

// The answer of "subscriptions/add" and "subscriptions/remove".
struct SubscriptionChange {
  std::string id;
  std::optional<std::string> outcome;
  std::optional<std::string> human;
  std::optional<Subscription> subscription;
  std::optional<std::uint32_t> moved;
  std::optional<std::uint32_t> stopped;

  bool operator==(const SubscriptionChange&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SubscriptionChange;
    return json::record<R>("SubscriptionChange",
                           json::array_at_least(1),
                           json::field("id", &R::id),
                           json::field("outcome", &R::outcome, json::null_if_absent),
                           json::field("human", &R::human, json::null_if_absent),
                           json::field("subscription", &R::subscription, json::null_if_absent),
                           json::field("moved", &R::moved, json::null_if_absent),
                           json::field("stopped", &R::stopped, json::null_if_absent));
  }
};

}  // namespace tessaline_ui_contract::ops::slice

// Compiled once, in slice_prefs.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::slice::Prefs);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::slice::WritePrefs);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::slice::Subscription);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::slice::SubscriptionsRead);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::slice::SubscriptionAdd);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::slice::SubscriptionTarget);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::slice::SubscriptionChange);
