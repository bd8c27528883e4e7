#pragma once

// The accounts module's routes and the loading step they share (admin only;
// the page host applies the gate before any of them runs):
//
//   GET  {mount}/accounts                     the Accounts page
//   GET  {mount}/accounts/_card/{name}        one card (refreshing cards poll it)
//   GET  {mount}/accounts/_use/{name}         an account option's use line
//   GET  {mount}/accounts/_usage              the token-use section
//   GET  {mount}/sessions/{channel}/_account  a session's Account section
//   POST {mount}/sessions/{channel}/_account  moves the session to another login
//
// Failures answer the accounts error note with the error's own status; the
// picker and the switch answer a vanished session with the error toast.

#include <array>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "json/record.hpp"
#include "tessaline_ui/page_module.hpp"
#include "net/router.hpp"
#include "tessaline_ui/answer.hpp"
#include "tessaline_ui/pages/account_facts/account_facts.hpp"
#include "tessaline_ui/pages/accounts/account_picker.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui/request_view.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/ops/slice_summary.hpp"

namespace tessaline_ui_contract {
class UiPort;
}

namespace tessaline_ui::accounts {

// What every handler of the module holds: the machine's port (the page
// host's shared handle) and the mount's frame.
struct PageState {
  std::shared_ptr<const tessaline_ui_contract::UiPort> port;
  request::Frame frame;
};

// The loaded facts of an accounts handler.
struct Loaded {
  request::Context context;  // for the page path, with the machine's cache facts
  account_facts::Accounts accounts;
  std::vector<tessaline_ui_contract::ops::slice::SessionSummary> rows;  // the machine's order
};

// The refusal of a machine answer that lacks a fact the pages need.
tessaline_ui_contract::PortError missing_facts();

// Reads `accounts_read`, then `sessions_summary`, then `prefs_read`, each only
// after the one before succeeded, and builds the context for `page_path`
// (leading "/" dropped) with the summary's cache lifetime and alert lead.
boost::asio::awaitable<std::expected<Loaded, tessaline_ui_contract::PortError>> load(
    const tessaline_ui_contract::UiPort& port, const request::Frame& frame, const RequestView& request,
    std::string_view page_path);

// The form of a switch: `account` (missing reads as the empty text) and
// `confirm` (only "1" confirms).
struct AccountForm {
  std::string account;
  std::optional<std::string> confirm;

  template <class = void>
  static constexpr auto json_record() {
    using R = AccountForm;
    return json::record<R>("AccountForm",
                           json::no_array,
                           json::field("account", &R::account, json::defaulted),
                           json::field("confirm", &R::confirm, json::omit_if_absent));
  }
};

boost::asio::awaitable<Answer> accounts_page(const PageState& state, const RequestView& request);
boost::asio::awaitable<Answer> card_fragment(const PageState& state, std::string name, const RequestView& request);
boost::asio::awaitable<Answer> use_fragment(const PageState& state, std::string name, const RequestView& request);
boost::asio::awaitable<Answer> usage_fragment(const PageState& state, const RequestView& request);
// The Account section of one session with `note`, as a whole answer.
boost::asio::awaitable<Answer> picker_response(const PageState& state, std::string channel, const RequestView& request,
                                               PickerNote note);
boost::asio::awaitable<Answer> picker_fragment(const PageState& state, std::string channel, const RequestView& request);
boost::asio::awaitable<Answer> submit_account(const PageState& state, std::string channel, const RequestView& request,
                                              AccountForm form);

// `<p class="acct-note">unknown</p>`, 200: the session went away after a switch.
Answer unknown();

// Every route of the family, each with its handler in the family's router.
inline constexpr std::size_t ROUTE_COUNT = 6;
extern const std::array<page_module::Route, ROUTE_COUNT> ROUTES;

// Adds the family's routes to a router: the mount's, once at start.
void add_routes(net::Router& out);

}  // namespace tessaline_ui::accounts
