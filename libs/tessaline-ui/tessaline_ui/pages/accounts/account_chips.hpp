#pragma once

// The login a session runs on, wherever a session is drawn: the chip in a
// session's page head (a Claude account with both usage meters, or another
// provider's login) and the compact badge of the session rail and the
// cleanup list. Every text is escaped, in content and in attributes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "markup/markup.hpp"
#include "tessaline_ui/pages/account_facts/account_facts.hpp"

namespace tessaline_ui::accounts {

// The name to show for a provider login, and its extra words.
struct ProviderName {
  std::string display;
  std::optional<std::string> extra;

  // From the login listed under `name` when the facts list it; otherwise
  // from the name itself ("kimi:work" shows "Kimi" with "work").
  static ProviderName of(std::string_view name, const account_facts::Accounts* accounts);
};

// The meter of one window: `acct-meter`, `--wide` when asked, then `--none`,
// `--full` or `--high`.
markup::Markup meter(const account_facts::WindowView& window, std::string_view label, bool wide);

// "Mac login" or "Machine login", "this Mac" or "this machine", "This Mac" or
// "This machine", by the rendering scope's machine system.
std::string_view login_name();
std::string_view machine_place();
std::string_view machine_owner();

// A track without a reading, saying why.
markup::Markup unknown_track(std::string_view words);

// One window line of an account card, labelled "5-hour" or "Weekly". Needs a
// rendering scope.
markup::Markup usage_row(const account_facts::AccountState& state, std::int64_t now,
                         const account_facts::WindowView& window, std::optional<std::int64_t> resets_at,
                         std::string_view label);

// The use line of an account option (`#acct-use-{name}`): the use-first hint,
// the two narrow meters or the short state, then the reading's age; while
// the machine refreshes the account it asks for itself every 2 s. Needs a
// rendering scope.
markup::Markup option_use(std::string_view name, const account_facts::AccountView& view);

// The head chip of a session on another provider's login: a link to the
// login's card when the facts list it, else a plain span.
markup::Markup provider_chip(std::string_view name, const std::optional<account_facts::Accounts>& accounts);
// The rail badge of such a session.
markup::Markup provider_badge(std::string_view name, const std::optional<account_facts::Accounts>& accounts);

// The head chip of a Claude session: a link to the session's account
// setting with the account's state or both meters. `account` is absent for
// the machine's own login. Needs a rendering scope.
markup::Markup head_chip(std::string_view session, const std::optional<std::string>& account,
                         const account_facts::Accounts& accounts);

// The head chip of a session drawn without account facts: the same link
// with the label "Account" and the account's name, or the machine's own
// login ("Mac login" or "Machine login") without one. Needs a rendering
// scope.
markup::Markup head_chip_name_only(std::string_view session, const std::optional<std::string>& account);

// How the rail tracks a badge.
enum class BadgeMode : std::uint8_t {
  Aged,     // rail script attributes; the sentence carries the reading's age
  Clocked,  // rail script attributes; the rail script adds the age itself
  Plain,    // no rail script attributes; the sentence carries the age
};
struct BadgeMark {
  std::optional<std::string> version;  // the badge's version as the rail tracks it
  BadgeMode mode = BadgeMode::Plain;
};

// The rail badge of a Claude session.
markup::Markup rail_badge_marked(const std::optional<std::string>& account, const account_facts::Accounts& accounts,
                                 const BadgeMark& mark);

}  // namespace tessaline_ui::accounts
