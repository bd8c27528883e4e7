#pragma once

// Accounts: the machine's AI-provider logins with their usage windows, and
// its provider accounts. Times are whole seconds since 1970-01-01 UTC on the
// machine's clock (`now`). The web host keeps accounts answers as held values
// and reads them back with the same rules.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "tessaline_ui_contract/ops/slice_common.hpp"

namespace tessaline_ui_contract::ops::slice {

// The use of one login in one of the provider's limit windows. `utilization`
// is a fraction (1 is the whole limit), kept as given even outside 0 to 1.
struct UsageWindow {
  std::optional<double> utilization;
  std::optional<std::int64_t> resets_at;

  bool operator==(const UsageWindow&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = UsageWindow;
    return json::record<R>("UsageWindow",
                           json::array_any_length,
                           json::field("utilization", &R::utilization, json::null_if_absent),
                           json::field("resets_at", &R::resets_at, json::null_if_absent));
  }
};

// Why the last refresh of a login failed. `token` is a flag that travels
// with the failure, never a credential.
struct ProbeFailure {
  std::optional<std::string> code;
  std::optional<std::string> human;
  std::optional<std::string> detail;
  std::optional<std::int64_t> at;
  std::optional<bool> token;

  bool operator==(const ProbeFailure&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = ProbeFailure;
    return json::record<R>("ProbeFailure",
                           json::array_any_length,
                           json::field("code", &R::code, json::null_if_absent),
                           json::field("human", &R::human, json::null_if_absent),
                           json::field("detail", &R::detail, json::null_if_absent),
                           json::field("at", &R::at, json::null_if_absent),
                           json::field("token", &R::token, json::null_if_absent));
  }
};

// One login that sessions run on, named by `name` (the key other records
// use), with its five-hour and seven-day windows.
struct Account {
  std::string name;
  std::optional<std::string> email;
  std::optional<bool> registered;
  std::optional<UsageWindow> five_hour;
  std::optional<UsageWindow> seven_day;
  std::optional<std::int64_t> rejected_until;
  std::optional<Notice> unavailable;
  std::optional<std::int64_t> last_seen;
  std::optional<bool> refreshing;
  std::optional<ProbeFailure> refresh_error;
  std::optional<std::string> rate_limit_type;  // "five_hour", "seven_day", ... or another word
  std::optional<std::string> label;

  bool operator==(const Account&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = Account;
    return json::record<R>("Account",
                           json::array_at_least(1),
                           json::field("name", &R::name),
                           json::field("email", &R::email, json::null_if_absent),
                           json::field("registered", &R::registered, json::null_if_absent),
                           json::field("five_hour", &R::five_hour, json::null_if_absent),
                           json::field("seven_day", &R::seven_day, json::null_if_absent),
                           json::field("rejected_until", &R::rejected_until, json::null_if_absent),
                           json::field("unavailable", &R::unavailable, json::null_if_absent),
                           json::field("last_seen", &R::last_seen, json::null_if_absent),
                           json::field("refreshing", &R::refreshing, json::null_if_absent),
                           json::field("refresh_error", &R::refresh_error, json::null_if_absent),
                           json::field("rate_limit_type", &R::rate_limit_type, json::null_if_absent),
                           json::field("label", &R::label, json::omit_if_absent));
  }
};

// One usage window of a provider account. `used_percent` is in percent and
// taken as given; a value that is not finite is written as null.
struct ProviderWindow {
  std::optional<std::string> label;
  std::optional<std::int64_t> window_minutes;
  std::optional<double> used_percent;
  std::optional<std::int64_t> resets_at;

  bool operator==(const ProviderWindow&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = ProviderWindow;
    return json::record<R>("ProviderWindow",
                           json::array_any_length,
                           json::field("label", &R::label, json::null_if_absent),
                           json::field("window_minutes", &R::window_minutes, json::null_if_absent),
                           json::field("used_percent", &R::used_percent, json::null_if_absent),
                           json::field("resets_at", &R::resets_at, json::null_if_absent));
  }
};

// One sign-in the machine holds with an AI provider. `name` is a provider
// word, a colon and an account label; `status` is one of "ready", "stale",
// "limited", "unreadable", "no_reading", "not_signed_in" or any other word,
// carried unchanged.
struct ProviderAccount {
  std::string name;
  std::optional<std::string> provider;
  std::optional<std::string> provider_label;
  std::optional<std::string> harness;
  std::optional<std::string> email;
  std::optional<std::string> plan;
  std::optional<bool> signed_in;
  std::optional<std::string> status;
  std::optional<std::vector<ProviderWindow>> windows;
  std::optional<std::string> note;
  std::optional<Notice> unreadable;
  std::optional<std::int64_t> read_at;
  std::optional<std::int64_t> windows_read_at;
  std::optional<bool> refreshing;
  std::optional<std::string> home;
  std::optional<std::uint32_t> sessions;

  bool operator==(const ProviderAccount&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = ProviderAccount;
    return json::record<R>("ProviderAccount",
                           json::array_at_least(1),
                           json::field("name", &R::name),
                           json::field("provider", &R::provider, json::null_if_absent),
                           json::field("provider_label", &R::provider_label, json::null_if_absent),
                           json::field("harness", &R::harness, json::null_if_absent),
                           json::field("email", &R::email, json::null_if_absent),
                           json::field("plan", &R::plan, json::null_if_absent),
                           json::field("signed_in", &R::signed_in, json::null_if_absent),
                           json::field("status", &R::status, json::null_if_absent),
                           json::field("windows", &R::windows, json::null_if_absent),
                           json::field("note", &R::note, json::null_if_absent),
                           json::field("unreadable", &R::unreadable, json::null_if_absent),
                           json::field("read_at", &R::read_at, json::null_if_absent),
                           json::field("windows_read_at", &R::windows_read_at, json::null_if_absent),
                           json::field("refreshing", &R::refreshing, json::null_if_absent),
                           json::field("home", &R::home, json::null_if_absent),
                           json::field("sessions", &R::sessions, json::null_if_absent));
  }
};

// The answer of "accounts.read". `providers` is left out when the machine
// sent no provider list.
struct AccountsRead {
  std::optional<std::vector<Account>> accounts;
  std::optional<std::int64_t> now;
  std::optional<std::int64_t> last_refresh_at;
  std::optional<Notice> registry_error;
  std::optional<std::vector<ProviderAccount>> providers;

  bool operator==(const AccountsRead&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = AccountsRead;
    return json::record<R>("AccountsRead",
                           json::array_any_length,
                           json::field("accounts", &R::accounts, json::null_if_absent),
                           json::field("now", &R::now, json::null_if_absent),
                           json::field("last_refresh_at", &R::last_refresh_at, json::null_if_absent),
                           json::field("registry_error", &R::registry_error, json::null_if_absent),
                           json::field("providers", &R::providers, json::omit_if_absent));
  }
};

// The answer of "accounts.refresh": the logins being read afresh and when
// the machine last refreshed.
struct AccountsRefresh {
  std::optional<std::vector<std::string>> refreshing;
  std::optional<std::int64_t> last_refresh_at;

  bool operator==(const AccountsRefresh&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = AccountsRefresh;
    return json::record<R>("AccountsRefresh",
                           json::array_any_length,
                           json::field("refreshing", &R::refreshing, json::null_if_absent),
                           json::field("last_refresh_at", &R::last_refresh_at, json::null_if_absent));
  }
};

}  // namespace tessaline_ui_contract::ops::slice

// Compiled once, in slice_accounts.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::slice::UsageWindow);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::slice::ProbeFailure);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::slice::Account);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::slice::ProviderWindow);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::slice::ProviderAccount);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::slice::AccountsRead);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::slice::AccountsRefresh);
