#pragma once

// The Accounts page's drawing: the session folds under every card (and the
// open-fold cookie `acct_open` they start from), the account and provider
// cards, and the whole page. All of it needs a rendering scope: links, local
// times and the Mac or machine words read the current context.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "markup/markup.hpp"
#include "tessaline_ui/pages/account_facts/account_facts.hpp"
#include "tessaline_ui/pages/usage_facts/usage_facts.hpp"
#include "tessaline_ui/request_view.hpp"
#include "tessaline_ui_contract/ops/slice_summary.hpp"

namespace tessaline_ui::accounts {

using SessionRow = tessaline_ui_contract::ops::slice::SessionSummary;

// The fold name of the machine-login card.
inline constexpr std::string_view MAC_FOLD = "~mac";

// The open folds the viewer left, from every `acct_open` cookie of the
// request: names decoded, empty ones and repeats dropped, first order kept.
// A `Cookie` header holding a byte outside visible text counts for nothing.
std::vector<std::string> open_folds(const RequestView& request);

// The fold of the sessions on one sign-in (or the empty sentence without
// any), with each session's cache state when `show_cache`.
markup::Markup session_fold_of(std::string_view fold, std::span<const SessionRow* const> rows, std::int64_t now,
                               bool open, bool show_cache);

// One Claude Max account's card; it polls itself while the machine reads
// the account afresh.
markup::Markup account_card(const account_facts::AccountView& view, std::span<const SessionRow* const> rows, bool open);
// One other provider's login.
markup::Markup provider_card(const account_facts::ProviderLogin& login, std::span<const SessionRow* const> rows,
                             std::int64_t now, bool open);
// The machine's own Claude login, which sessions without an account run on.
markup::Markup mac_login_card(std::span<const SessionRow* const> rows, std::int64_t now, bool open);

// The whole Accounts document. `unreadable` says the machine's report could
// not be read (the section then says "unknown").
markup::Markup page(const account_facts::Accounts& accounts, std::span<const SessionRow> rows,
                    const std::optional<usage_facts::Report>& report, bool unreadable,
                    const std::vector<std::string>& open);

// The folded detail under a sentence: "Details" and the detail line.
markup::Markup details_block(std::string_view detail);

}  // namespace tessaline_ui::accounts
