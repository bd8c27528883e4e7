// The accounts module's handlers and router.

#include "tessaline_ui/net_answer.hpp"
#include "tessaline_ui/pages/accounts/accounts_routes.hpp"

#include <array>
#include <algorithm>
#include <utility>

#include "json/query_impl.hpp"
#include "tessaline_ui/accounts.hpp"
#include "tessaline_ui/answers.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/page_route.hpp"
#include "tessaline_ui/pages/accounts/account_cards.hpp"
#include "tessaline_ui/pages/accounts/account_chips.hpp"
#include "tessaline_ui/pages/usage/usage.hpp"
#include "tessaline_ui/pages/usage_facts/usage_facts.hpp"
#include "markup/builder.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"
#include "web_text/unicode_text.hpp"

namespace tessaline_ui::accounts {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace slice = contract::ops::slice;
namespace facts = account_facts;
using contract::PortError;
using namespace markup::literals;

namespace accounts_routes_impl {

std::string page_here(const request::Frame& frame) { return frame.base.str() + "/accounts"; }

// The pointer leads into rows and is valid only while that vector lives unchanged. Null means no
// such session; with duplicates the first row wins.
const slice::SessionSummary* row_of(const std::vector<slice::SessionSummary>& rows, std::string_view channel) {
  for (const auto& row : rows) {
    if (row.channel == channel) return &row;
  }
  return nullptr;
}

// The member pointer lets one loop serve both account and provider_account. An absent field equals
// no name, not even an empty one, so sessions on the machine's own login are never returned. The
// pointers lead into rows.
std::vector<const slice::SessionSummary*> rows_where(const std::vector<slice::SessionSummary>& rows,
                                                     const std::optional<std::string> slice::SessionSummary::*field,
                                                     std::string_view name) {
  std::vector<const slice::SessionSummary*> out;
  for (const auto& row : rows) {
    if (row.*field == name) out.push_back(&row);
  }
  return out;
}

Answer gone() { return Answer::html(404, error_toast("That session no longer exists.", std::nullopt)); }

// 303 makes the browser follow with a GET, so reloading the page it lands on does not post the
// form again.
Answer see_other(std::string location) {
  Answer answer;
  answer.status = 303;
  answer.set_header("Location", std::move(location));
  return answer;
}

// The Settings tab's address of a session, with the query and "#account".
std::string settings_address(const request::Frame& frame, std::string_view channel, std::string_view query) {
  // The channel is escaped here but the query is not: callers must pass values already run through
  // base::segment, as in "pick=" plus the escaped account.
  return frame.base.href("sessions/" + base::segment(channel) + "/settings?" + std::string(query) + "#account");
}

}  // namespace accounts_routes_impl

using namespace accounts_routes_impl;

// Used when a read succeeded but lacks data the pages cannot be drawn without, so callers treat it
// like any other port error.
PortError missing_facts() {
  return PortError{contract::ErrorCode::refused,
                   contract::ErrorLines{"unknown",
                                        "missing_facts; cause: required account data absent; fix: check the "
                                        "machine's contract adapter"}};
}

// Reads accounts, summary and prefs one after another and stops at the first error. The result
// owns all the data, so handlers can keep it across later awaits and point into its rows.
asio::awaitable<std::expected<Loaded, PortError>> load(const contract::UiPort& port, const request::Frame& frame,
                                                       const RequestView& request, std::string_view page_path) {
  slice::Read read_accounts{};
  auto accounts = co_await port.accounts_read(std::move(read_accounts));
  if (!accounts) co_return std::unexpected(std::move(accounts.error()));
  slice::Read read_summary{};
  auto summary = co_await port.sessions_summary(std::move(read_summary));
  if (!summary) co_return std::unexpected(std::move(summary.error()));
  slice::Read read_prefs{};
  auto prefs = co_await port.prefs_read(std::move(read_prefs));
  if (!prefs) co_return std::unexpected(std::move(prefs.error()));
  while (page_path.starts_with('/')) page_path.remove_prefix(1);
  // The path has lost its leading slashes by now, so "/accounts" and "accounts" both give one
  // slash after the base. The prefs are moved into the context here.
  request::Context context =
      request::Context::make(frame, request, frame.base.str() + "/" + std::string(page_path), std::move(*prefs));
  // The cache times come with the summary, not the prefs, so they are filled in after the context
  // is made and before anything is drawn.
  context.cache_ttl_secs = summary->cache_ttl_secs;
  context.cache_alert_lead_secs = summary->cache_alert_lead_secs;
  auto made = facts::Accounts::from_read(std::move(*accounts));
  if (!made) co_return std::unexpected(missing_facts());
  // Only an absent list is an error; a present but empty one passes and means there are no
  // sessions.
  if (!summary->sessions) co_return std::unexpected(missing_facts());
  co_return Loaded{std::move(context), std::move(*made), std::move(*summary->sessions)};
}

Answer unknown() { return Answer::html(200, markup::Markup("<p class=\"acct-note\">unknown</p>"_html)); }

asio::awaitable<Answer> accounts_page(const PageState& state, const RequestView& request) {
  const request::Frame frame = state.frame;
  auto loaded = co_await load(*state.port, frame, request, "accounts");
  if (!loaded) co_return port_error(std::move(loaded.error()));
  slice::Read read{};
  auto usage_answer = co_await state.port->usage_report(std::move(read));
  if (!usage_answer) co_return port_error(std::move(usage_answer.error()));
  // Three outcomes reach the page: no report sent leaves both at their defaults, a readable one
  // fills report, and one that from_wire rejects leaves report empty with unreadable true.
  std::optional<usage_facts::Report> report;
  bool unreadable = false;
  if (usage_answer->report) {
    report = usage_facts::Report::from_wire(std::move(*usage_answer->report));
    unreadable = !report;
  }
  // Drawing needs the context's scope, and the lambda is a plain function that cannot await, so
  // port calls have to finish before it.
  co_return loaded->context.sync_scope(
      [&] { return Answer::html(200, page(loaded->accounts, loaded->rows, report, unreadable, open_folds(request))); });
}

// Redraws one card by name, for a Max account or for a provider login. The fold state is taken
// from the request, so an opened card stays open.
asio::awaitable<Answer> card_fragment(const PageState& state, std::string name, const RequestView& request) {
  const request::Frame frame = state.frame;
  auto loaded = co_await load(*state.port, frame, request, "accounts");
  if (!loaded) co_return port_error(std::move(loaded.error()));
  co_return loaded->context.sync_scope([&] {
    const auto open = open_folds(request);
    const bool is_open = std::find(open.begin(), open.end(), name) != open.end();
    const auto& facts = loaded->accounts;
    const auto* listed = std::get_if<std::vector<facts::AccountEntry>>(&facts.accounts);
    const bool in_list =
        listed && std::any_of(listed->begin(), listed->end(), [&](const auto& e) { return e.name == name; });
    // The account list has priority: a name found in both places draws the account card. Provider
    // logins are searched only when the name is not listed, and their sessions are matched on
    // provider_account.
    if (!in_list && facts.providers) {
      for (const auto& login : *facts.providers) {
        if (login.name != name) continue;
        const auto on = rows_where(loaded->rows, &slice::SessionSummary::provider_account, name);
        return Answer::html(200, provider_card(login, on, facts.now, is_open));
      }
    }
    // Also reached by a name found nowhere, which gets a card from view(name) and not a 404.
    const auto on = rows_where(loaded->rows, &slice::SessionSummary::account, name);
    return Answer::html(200, account_card(facts.view(name), on, is_open));
  });
}

// Unlike card_fragment, this answers 404 for a name outside the list, and also when the list
// itself could not be read.
asio::awaitable<Answer> use_fragment(const PageState& state, std::string name, const RequestView& request) {
  const request::Frame frame = state.frame;
  auto loaded = co_await load(*state.port, frame, request, "accounts");
  if (!loaded) co_return port_error(std::move(loaded.error()));
  co_return loaded->context.sync_scope([&] {
    const auto* listed = std::get_if<std::vector<facts::AccountEntry>>(&loaded->accounts.accounts);
    if (listed && std::any_of(listed->begin(), listed->end(), [&](const auto& e) { return e.name == name; })) {
      return Answer::html(200, option_use(name, loaded->accounts.view(name)));
    }
    return Answer::html(404, markup::Markup("<span class=\"acct-option__use\">Not in the account list</span>"_html));
  });
}

// Skips load because the usage section needs neither accounts nor sessions; prefs alone are enough
// to make the drawing context.
asio::awaitable<Answer> usage_fragment(const PageState& state, const RequestView& request) {
  const request::Frame frame = state.frame;
  slice::Read read_prefs{};
  auto prefs = co_await state.port->prefs_read(std::move(read_prefs));
  if (!prefs) co_return port_error(std::move(prefs.error()));
  const request::Context context = request::Context::make(frame, request, page_here(frame), std::move(*prefs));
  slice::Read read{};
  auto usage_answer = co_await state.port->usage_report(std::move(read));
  if (!usage_answer) co_return port_error(std::move(usage_answer.error()));
  // A missing report still draws the section, with nullopt, while a report that from_wire rejects
  // gets the separate unreadable section below.
  if (!usage_answer->report) {
    co_return context.sync_scope([] { return Answer::html(200, usage::section(std::nullopt)); });
  }
  auto report = usage_facts::Report::from_wire(std::move(*usage_answer->report));
  if (!report) co_return Answer::html(200, usage::unreadable_section());
  co_return context.sync_scope([&] { return Answer::html(200, usage::section(report)); });
}

// Draws the picker from freshly read facts for both the plain GET and the confirmation step, which
// differ only in the note. The row is looked up before the eligibility call, so a vanished session
// ends as 404 without it.
asio::awaitable<Answer> picker_response(const PageState& state, std::string channel, const RequestView& request,
                                        PickerNote note) {
  const request::Frame frame = state.frame;
  auto loaded = co_await load(*state.port, frame, request, "accounts");
  if (!loaded) co_return port_error(std::move(loaded.error()));
  const auto* row = row_of(loaded->rows, channel);
  if (!row) co_return gone();
  slice::AccountEligibilityRequest ask{channel};
  auto eligibility = co_await state.port->sessions_account_eligibility(std::move(ask));
  if (!eligibility) co_return port_error(std::move(eligibility.error()));
  co_return loaded->context.sync_scope(
      [&] { return Answer::html(200, picker(loaded->accounts, *row, *eligibility, note)); });
}

asio::awaitable<Answer> picker_fragment(const PageState& state, std::string channel, const RequestView& request) {
  PickerNote plain;
  co_return co_await picker_response(state, std::move(channel), request, std::move(plain));
}

// Answers in two styles: htmx requests get fragments, plain form posts get redirects to the
// Settings tab carrying the outcome in the query. A switch that needs confirmation comes through
// twice, the second time with confirm set to "1" by the picker's warning button.
asio::awaitable<Answer> submit_account(const PageState& state, std::string channel, const RequestView& request,
                                       AccountForm form) {
  // Trimmed before it is compared or sent, so a field of spaces means the machine's own login just
  // as an empty one does.
  const std::string account(web_text::unicode_trimmed(form.account));
  const bool htmx = request.header("hx-request").has_value();
  const request::Frame frame = state.frame;
  auto loaded = co_await load(*state.port, frame, request, "accounts");
  if (!loaded) co_return port_error(std::move(loaded.error()));
  const auto* row = row_of(loaded->rows, channel);
  if (!row) co_return gone();
  // Choosing the current account changes nothing, so sessions_set_account is not called. A row
  // without an account and an empty field compare equal here.
  if (account == row->account.value_or("")) {
    if (!htmx) co_return see_other(settings_address(frame, channel, ""));
    slice::AccountEligibilityRequest ask{channel};
    auto eligibility = co_await state.port->sessions_account_eligibility(std::move(ask));
    if (!eligibility) co_return port_error(std::move(eligibility.error()));
    co_return loaded->context.sync_scope(
        [&] { return Answer::html(200, picker(loaded->accounts, *row, *eligibility, PickerNote{})); });
  }
  // The first post normally sends false, which leaves it to the port to ask for confirmation; only
  // the exact value "1" sends true.
  slice::SetAccount set{channel, account, form.confirm == "1"};
  auto switched = co_await state.port->sessions_set_account(std::move(set));
  if (!switched) {
    const PortError& error = switched.error();
    if (htmx) {
      co_return Answer::html(error_status(error), error_toast(error.lines.human, error.lines.agent));
    }
    // The redirect carries just the human sentence; the agent line goes only into the htmx toast.
    co_return answers::domain(see_other(settings_address(frame, channel, "error=" + base::segment(error.lines.human))));
  }
  // Tested before the success path, because an answer without an error can still mean that the
  // switch is waiting for consent.
  if (switched->confirm_required.value_or(false)) {
    if (!htmx) co_return see_other(settings_address(frame, channel, "pick=" + base::segment(account)));
    PickerNote pending;
    // Set even when account is empty: the picker tells a pending move to the machine's login from
    // no pending move by the optional having a value.
    pending.pending = account;
    co_return co_await picker_response(state, channel, request, std::move(pending));
  }
  if (!htmx) co_return see_other(settings_address(frame, channel, "moved=" + base::segment(account)));
  // The first load holds the row from before the switch, and drawing from it would leave "In use"
  // on the old account.
  auto fresh = co_await load(*state.port, frame, request, "accounts");
  if (!fresh) co_return port_error(std::move(fresh.error()));
  const auto* now_row = row_of(fresh->rows, channel);
  // The switch has already been accepted, so a row missing from the second read gives a neutral
  // 200 and not the 404 used before the switch.
  if (!now_row) co_return unknown();
  slice::AccountEligibilityRequest ask{channel};
  auto eligibility = co_await state.port->sessions_account_eligibility(std::move(ask));
  if (!eligibility) co_return port_error(std::move(eligibility.error()));
  co_return fresh->context.sync_scope([&] {
    markup::Markup body =
        picker(fresh->accounts, *now_row, *eligibility, PickerNote{std::nullopt, std::nullopt, account});
    body += markup::build([&](markup::Builder& b) {
      // The picker replaces the #account section, while this out-of-band part lets the same answer
      // replace #head-account elsewhere on the page. Without it the chip there would keep the old
      // account until a reload.
      b.el("div").attr("hx-swap-oob", "outerHTML:#head-account").body([&] {
        b.html(head_chip(channel, switched->account, fresh->accounts));
      });
    });
    return Answer::html(200, std::move(body));
  });
}

namespace accounts_bound_impl {

using page_module::Route;

// The routes with their handlers, each made over the state of one request.
constexpr auto BOUND = std::to_array<page_module::Bound<PageState>>({
    page_route::plain<accounts_page>(Route{.method = "GET", .path = "/accounts", .page = true}),
    page_route::plain<card_fragment, "name">(Route{.method = "GET", .path = "/accounts/_card/{name}"}),
    page_route::plain<use_fragment, "name">(Route{.method = "GET", .path = "/accounts/_use/{name}"}),
    page_route::plain<usage_fragment>(Route{.method = "GET", .path = "/accounts/_usage"}),
    page_route::plain<picker_fragment, "channel">(Route{.method = "GET", .path = "/sessions/{channel}/_account"}),
    page_route::form<submit_account, "channel">(Route{.method = "POST", .path = "/sessions/{channel}/_account"}),
});

}  // namespace accounts_bound_impl

// Both functions read the same BOUND table, so the listed routes and the registered handlers
// cannot drift apart; a new route is added there once.
std::span<const page_module::Route> route_table() { return page_module::routes_in<accounts_bound_impl::BOUND>(); }

void add_routes(net::Router& out) { page_module::add_routes(out, accounts_bound_impl::BOUND); }

}  // namespace tessaline_ui::accounts
