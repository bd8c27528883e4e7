#pragma once

// Choosing the login a session runs on: the session's Account section (the
// picker, drawn by the session page's Settings tab and by its own fragment
// route), and the account fields of the New session form. The empty account
// name stands for the machine's own login throughout. All of it needs a
// rendering scope (links, the Mac or machine words, the use lines).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "markup/markup.hpp"
#include "tessaline_ui/pages/account_facts/account_facts.hpp"
#include "tessaline_ui_contract/ops/machine_choices.hpp"
#include "tessaline_ui_contract/ops/slice_account_choice.hpp"
#include "tessaline_ui_contract/ops/slice_summary.hpp"

namespace tessaline_ui::accounts {

// A switch that failed: its sentence, and a detail line when there is one.
struct PickerFailure {
  std::string sentence;
  std::optional<std::string> detail;
  bool operator==(const PickerFailure&) const = default;
};

// What the picker is told besides the facts. The Settings tab fills it from
// its query keys: `pick` as `pending`, `error` as `failure` (sentence only)
// and `moved` as `switched_to`.
struct PickerNote {
  std::optional<std::string> pending;      // waiting for the warm-cache confirmation
  std::optional<PickerFailure> failure;    // a switch that failed
  std::optional<std::string> switched_to;  // the account the session was just moved to
  bool operator==(const PickerNote&) const = default;
};

// The session's Account section (`section#account`).
markup::Markup picker(const account_facts::Accounts& accounts,
                      const tessaline_ui_contract::ops::slice::SessionSummary& row,
                      const tessaline_ui_contract::ops::slice::AccountEligibility& eligibility, const PickerNote& note);

// What keeps the session off every Max account; none without a blocker.
std::optional<std::string> picker_blocker(const tessaline_ui_contract::ops::slice::AccountEligibility& eligibility);

// One Max account's radio option, with `tag` after its name.
markup::Markup account_option(const account_facts::AccountEntry& entry, const account_facts::AccountView& view,
                              bool checked, const std::optional<markup::Markup>& tag);
// The machine's own login's radio option (the empty value).
markup::Markup mac_login_option(bool checked, const std::optional<markup::Markup>& tag);
// "In use".
markup::Markup in_use_tag();
// The confirmation step's warning: about `tokens` tokens when above zero,
// else the whole conversation.
std::string warm_warning(std::optional<std::int64_t> tokens);

// The account suggested for a new session, or the note saying why it starts
// on the machine's own login.
struct Suggested {
  std::string name;
  bool operator==(const Suggested&) const = default;
};
struct SuggestNote {
  std::string sentence;
  bool operator==(const SuggestNote&) const = default;
};
std::variant<Suggested, SuggestNote> suggest(const account_facts::Accounts& accounts);

// The New session form's "Account" field, the suggestion checked.
markup::Markup new_session_choice(const account_facts::Accounts& accounts);
// Its "Codex account" field; empty with fewer than two logins.
markup::Markup codex_session_choice(const std::vector<tessaline_ui_contract::ops::machine::CodexAccountChoice>& logins,
                                    const std::optional<std::string>& chosen);

}  // namespace tessaline_ui::accounts
