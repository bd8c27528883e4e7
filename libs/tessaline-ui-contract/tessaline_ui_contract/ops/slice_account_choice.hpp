#pragma once

// Records of a session's account choice: whether its login can change,
// and the change.

#include <optional>
#include <string>

#include "json/record.hpp"

namespace tessaline_ui_contract::ops::slice {

// The request of "sessions.set_account": switch the session on `channel` to
// the login named `account`; `confirm` gives the confirmation the machine
// asked for.
struct SetAccount {
  std::string channel;
  std::string account;
  std::optional<bool> confirm;

  bool operator==(const SetAccount&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SetAccount;
    return json::record<R>("SetAccount",
                           json::array_at_least(2),
                           json::field("channel", &R::channel),
                           json::field("account", &R::account),
                           json::field("confirm", &R::confirm, json::null_if_absent));
  }
};

// The answer of "sessions.set_account".
struct AccountSet {
  std::string channel;
  std::optional<std::string> account;
  std::optional<bool> confirm_required;
  std::optional<std::int64_t> last_context_tokens;

  bool operator==(const AccountSet&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = AccountSet;
    return json::record<R>("AccountSet",
                           json::array_at_least(1),
                           json::field("channel", &R::channel),
                           json::field("account", &R::account, json::null_if_absent),
                           json::field("confirm_required", &R::confirm_required, json::null_if_absent),
                           json::field("last_context_tokens", &R::last_context_tokens, json::null_if_absent));
  }
};

// Refuses a channel that is blank after trimming Unicode white space or
// longer than 200 bytes; the record keeps the channel untrimmed.
const char* check_eligibility_channel(const std::string& channel);

// The request of "sessions.account_eligibility", sent as the query pair
// `channel`.
struct AccountEligibilityRequest {
  std::string channel;

  bool operator==(const AccountEligibilityRequest&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = AccountEligibilityRequest;
    return json::record<R>("AccountEligibilityRequest",
                           json::array_with_all_fields,
                           json::field("channel", &R::channel, json::required, &check_eligibility_channel));
  }
};

// The answer of "sessions.account_eligibility": the session's login and
// harness as the machine names them, and what keeps the login from changing.
struct AccountEligibility {
  std::string channel;
  std::optional<std::string> account;
  std::optional<std::string> harness;
  std::optional<std::string> blocker_code;

  bool operator==(const AccountEligibility&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = AccountEligibility;
    return json::record<R>("AccountEligibility",
                           json::array_at_least(1),
                           json::field("channel", &R::channel),
                           json::field("account", &R::account, json::null_if_absent),
                           json::field("harness", &R::harness, json::null_if_absent),
                           json::field("blocker_code", &R::blocker_code, json::null_if_absent));
  }
};

}  // namespace tessaline_ui_contract::ops::slice

// Compiled once, in slice_account_choice.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::slice::SetAccount);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::slice::AccountSet);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::slice::AccountEligibilityRequest);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::slice::AccountEligibility);
