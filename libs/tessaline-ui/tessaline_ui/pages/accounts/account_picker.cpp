// The session account picker and the New session account fields.

#include "tessaline_ui/pages/accounts/account_picker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "markup/builder.hpp"
#include "platform_words/words.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/pages/accounts/account_cards.hpp"
#include "tessaline_ui/pages/accounts/account_chips.hpp"
#include "tessaline_ui/pages/usage/usage.hpp"
#include "web_text/unicode_text.hpp"

namespace tessaline_ui::accounts {

using markup::Builder;
using markup::Markup;
namespace facts = account_facts;
namespace slice = tessaline_ui_contract::ops::slice;

namespace account_picker_impl {

// Absent, empty and whitespace-only text all count as blank. The test for an absent value comes
// first, so the dereference is reached only with a value, and callers dereference once this
// returns false.
bool blank(const std::optional<std::string>& text) { return !text || web_text::unicode_trimmed(*text).empty(); }

// An empty name is a real case, the machine's own login, and takes the login_name() wording; the
// other branch would leave a hole in the sentence.
void ok_note(Builder& b, std::string_view name) {
  b.el("div").cls("acct-note acct-note--ok").attr("role", "status").body([&] {
    b.html("<span class=\"acct-dot acct-dot--ok\" aria-hidden=\"true\"></span>");
    if (name.empty()) {
      b.text("This session now uses the " + std::string(login_name()) + ".");
    } else {
      b.text("This session now uses ");
      b.el("strong").text(name);
      b.text(".");
    }
  });
}

// Picks a sentence by the alternative the cache state holds; a state that matches none of the
// three tests ends as unknown. The warm sentence names the row's account, so cache and row must
// describe the same session.
std::string cache_sentence(const facts::CacheState& cache, const slice::SessionSummary& row) {
  if (const auto* warm = std::get_if<facts::CacheWarm>(&cache)) {
    const std::string on = row.account ? *row.account : "the " + std::string(login_name());
    return "Its memory cache is warm on " + on + " for " + facts::duration_words(warm->remaining) + " more.";
  }
  if (std::holds_alternative<facts::CacheCold>(cache))
    return "Its memory cache is cold, so a switch costs nothing extra.";
  if (std::holds_alternative<facts::CacheNoReply>(cache)) {
    return "It has not replied yet, so a switch costs nothing extra.";
  }
  return "Its memory cache is unknown.";
}

// A candidate of the suggestion with its ordering keys.
struct Candidate {
  // Points into the list held by the Accounts argument, so a candidate must not outlive it.
  const facts::AccountEntry* entry;
  // Lower is better: 0 is weekly room that resets within a day, 1 is other weekly room, 2 is a
  // used-up week, 3 is an account without a weekly figure.
  int cls;
  // Set only for a reset still ahead of now.
  std::optional<std::int64_t> reset;
  // Unused share of the week, from 0 to 1; stays 0 in class 3.
  double room;
};

}  // namespace account_picker_impl

using namespace account_picker_impl;

Markup in_use_tag() {
  return markup::build([](Builder& b) { b.el("span").cls("acct-option__current").text("In use"); });
}

std::string warm_warning(std::optional<std::int64_t> tokens) {
  // The sign test also guards the cast: a negative count made unsigned would print as an enormous
  // number.
  if (tokens && *tokens > 0) {
    return "This session's memory cache is still warm. Switching accounts makes its next reply re-read about " +
           usage::exact(static_cast<std::uint64_t>(*tokens)) +
           " tokens (slower, uses more of the new account's limit).";
  }
  return "This session's memory cache is still warm. Switching accounts makes its next reply re-read its whole "
         "conversation (slower, uses more of the new account's limit).";
}

// Returning nullopt is what lets picker go on towards the form. A code not matched here still
// blocks, with the general sentence at the end.
std::optional<std::string> picker_blocker(const slice::AccountEligibility& eligibility) {
  if (!eligibility.blocker_code) return std::nullopt;
  const std::string& code = *eligibility.blocker_code;
  if (code == "seat") {
    return "Team seats run on " + std::string(machine_place()) +
           "'s own login for now, so a seat's session cannot use a Max account. Leave the account empty for this "
           "session.";
  }
  if (code == "dev_box") {
    return "Max accounts work only for sessions on " + std::string(machine_place()) +
           ". This session runs in a dev box.";
  }
  if (code == "not_claude_code") {
    return "Max accounts apply only to Claude Code sessions. This session runs on " +
           eligibility.harness.value_or("unknown") + ".";
  }
  return "This session cannot use a Max account.";
}

// The radio submits entry.name even when a label is shown, because submit_account compares that
// name with the row's account. The radios share one group name, so callers must mark at most one
// of them checked.
Markup account_option(const facts::AccountEntry& entry, const facts::AccountView& view, bool checked,
                      const std::optional<Markup>& tag) {
  return markup::build([&](Builder& b) {
    b.el("label").cls("acct-option").body([&] {
      b.el("input")
          .attr("type", "radio")
          .attr("name", "account")
          .attr("value", entry.name)
          .flag_if(checked, "checked")
          .end();
      b.el("span").cls("acct-option__main").body([&] {
        b.el("span").cls("acct-option__name").body([&] {
          b.text(entry.label.value_or(entry.name));
          if (tag) b.html(*tag);
        });
        if (entry.email) b.el("span").cls("acct-option__email").text(*entry.email);
      });
      b.html(option_use(entry.name, view));
    });
  });
}

Markup mac_login_option(bool checked, const std::optional<Markup>& tag) {
  return markup::build([&](Builder& b) {
    b.el("label").cls("acct-option").body([&] {
      b.el("input").attr("type", "radio").attr("name", "account").attr("value", "").flag_if(checked, "checked").end();
      b.el("span").cls("acct-option__main").body([&] {
        b.el("span").cls("acct-option__name").body([&] {
          b.text(login_name());
          if (tag) b.html(*tag);
        });
        b.el("span")
            .cls("acct-option__email")
            .text(std::string(machine_owner()) + "'s own Claude login. Its use is not tracked here.");
      });
      // Stays empty, in the place where account_option puts its use line.
      b.el("span").cls("acct-option__use").end();
    });
  });
}

Markup picker(const facts::Accounts& accounts, const slice::SessionSummary& row,
              const slice::AccountEligibility& eligibility, const PickerNote& note) {
  // Worked out once, so the opening sentence and the warning further down agree on whether the
  // cache is warm.
  const facts::CacheState cache = facts::cache_of(row, accounts.now);
  // One address serves both verbs: POST submits a switch, and GET redraws the plain picker for the
  // Keep link.
  const std::string action = base::href("sessions/" + base::segment(row.channel) + "/_account");
  return markup::build([&](Builder& b) {
    b.el("section").cls("acct-picker page-section").attr("id", "account").body([&] {
      b.el("h2").cls("section-label").text("Account");
      b.el("p")
          .cls("acct-picker__lede")
          .text(
              "Which Claude Max login this session uses. A change applies between replies, and the session keeps its "
              "conversation. " +
              cache_sentence(cache, row));
      // Tests whether a name was given, not whether it has text: an empty switched_to reports a
      // move to the machine's own login.
      if (note.switched_to) ok_note(b, *note.switched_to);
      if (note.failure) {
        b.el("div").cls("acct-note acct-note--bad").attr("role", "alert").body([&] {
          b.html("<span class=\"acct-dot acct-dot--bad\" aria-hidden=\"true\"></span>");
          b.el("span").text(note.failure->sentence);
          if (note.failure->detail) b.html(details_block(*note.failure->detail));
        });
      }
      // The return leaves only the section's body lambda, so the lede and the notes above stay and
      // the form is left out.
      if (const auto blocker = picker_blocker(eligibility)) {
        b.el("p").cls("acct-note").text(*blocker);
        return;
      }
      const auto* listed = std::get_if<std::vector<facts::AccountEntry>>(&accounts.accounts);
      if (!listed) {
        const auto& error = std::get<facts::AccountError>(accounts.accounts);
        b.el("div").cls("acct-note").body([&] {
          b.el("span").text(error.human);
          b.html(details_block(error.detail));
        });
        return;
      }
      const std::string current = row.account.value_or("");
      // A pending choice wins even when it is empty. With the row on "work" and pending "", the
      // machine's login is checked while "In use" stays beside "work".
      const std::string selected = note.pending ? *note.pending : current;
      b.el("form")
          .cls("acct-picker__form")
          .attr("method", "post")
          .attr("action", action)
          .attr("hx-post", action)
          .attr("hx-target", "#account")
          .attr("hx-swap", "outerHTML")
          .body([&] {
            b.el("fieldset").cls("acct-list").body([&] {
              b.el("legend").cls("xkr-visually-hidden").text("Account for " + row.channel);
              for (const auto& entry : *listed) {
                const bool in_use = row.account && *row.account == entry.name;
                // Checked follows the selection and the tag follows the row, so the two can sit on
                // different options. The test for an empty selection keeps that case for the
                // machine's login option alone.
                b.html(account_option(entry,
                                      accounts.view(entry.name),
                                      !selected.empty() && entry.name == selected,
                                      in_use ? std::optional<Markup>(in_use_tag()) : std::nullopt));
              }
              b.html(
                  mac_login_option(selected.empty(), row.account ? std::nullopt : std::optional<Markup>(in_use_tag())));
            });
            if (!note.pending) {
              b.html(
                  "<div class=\"form-actions\"><button type=\"submit\" class=\"btn primary\">Switch "
                  "account</button></div>");
              return;
            }
            // A pending choice does not prove that the cache is still warm at this redraw. If it
            // has cooled there is no token count, and warm_warning falls back to its wording
            // without a figure.
            const auto* warm = std::get_if<facts::CacheWarm>(&cache);
            const std::string to = note.pending->empty() ? std::string(login_name()) : *note.pending;
            const std::string keep = row.account ? *row.account : std::string(login_name());
            b.el("div").cls("acct-warn").attr("role", "alert").body([&] {
              b.html("<span class=\"acct-dot acct-dot--warn\" aria-hidden=\"true\"></span>");
              b.el("div").body([&] {
                b.el("p").cls("acct-warn__line").text(warm_warning(warm ? warm->tokens : std::nullopt));
                b.el("div").cls("acct-warn__actions").body([&] {
                  // Sends confirm=1 along with the checked radio. submit_account treats exactly
                  // "1" as confirmation, so the two must change together.
                  b.el("button")
                      .attr("type", "submit")
                      .cls("btn primary")
                      .attr("name", "confirm")
                      .attr("value", "1")
                      .text("Switch to " + to + " anyway");
                  // With htmx this fetches the picker again without a pending note, which drops
                  // the warning. Without it, the plain link opens the Settings tab with no pick in
                  // the query.
                  b.el("a")
                      .cls("btn quiet")
                      .attr("href", base::href("sessions/" + base::segment(row.channel) + "/settings#account"))
                      .attr("hx-get", action)
                      .attr("hx-target", "#account")
                      .attr("hx-swap", "outerHTML")
                      .text("Keep " + keep);
                });
              });
            });
          });
    });
  });
}

// Drops accounts that cannot take work now, ranks the rest by weekly room that would expire first,
// and keeps the best in one pass. An unreadable list, an empty list and a list with no fit each
// give their own note.
std::variant<Suggested, SuggestNote> suggest(const facts::Accounts& accounts) {
  const auto* listed = std::get_if<std::vector<facts::AccountEntry>>(&accounts.accounts);
  if (!listed) return SuggestNote{std::get<facts::AccountError>(accounts.accounts).human};
  if (listed->empty()) {
    return SuggestNote{"No Max accounts are set up on " + std::string(machine_place()) + ", so it starts on the " +
                       std::string(login_name()) + "."};
  }
  std::optional<Candidate> best;
  // A strict order: class first, then the earlier reset, then more room. Two absent resets compare
  // equal and fall through to room, while a known reset beats an absent one.
  auto better = [](const Candidate& a, const Candidate& b) {
    if (a.cls != b.cls) return a.cls < b.cls;
    if (a.reset != b.reset) {
      if (!a.reset) return false;
      if (!b.reset) return true;
      return *a.reset < *b.reset;
    }
    return a.room > b.room;
  };
  for (const auto& entry : *listed) {
    const facts::AccountView view = accounts.view(entry.name);
    if (!view.set_up || !std::holds_alternative<facts::Normal>(view.state)) continue;
    // The 5-hour window passes when it has reset since the reading or stands below 90: 89 passes
    // and 90 does not. Any other alternative, such as an unknown figure, counts as no room.
    const bool room_now =
        std::holds_alternative<facts::ResetSince>(view.five_hour) ||
        (std::holds_alternative<std::uint8_t>(view.five_hour) && std::get<std::uint8_t>(view.five_hour) < 90);
    if (!room_now) continue;
    // Class 3 holds unless a weekly figure turns up below, so an account without one is suggested
    // only when no other candidate has one.
    Candidate c{&entry, 3, std::nullopt, 0};
    const auto usage = accounts.usage.find(entry.name);
    if (usage != accounts.usage.end() && usage->second.seven_day) {
      const auto& week = *usage->second.seven_day;
      // NaN is replaced first because std::clamp would hand it back, and a NaN room would break
      // the comparisons in better. A reading of 1.2 becomes 1.0, which leaves no room.
      double used = std::isnan(week.utilization) ? 0.0 : std::clamp(week.utilization, 0.0, 1.0);
      if (week.resets_at && *week.resets_at > accounts.now) {
        c.reset = week.resets_at;
      } else if (week.resets_at) {
        // The reset time has passed, so the reading belongs to a finished week. A utilization of
        // 0.8 then counts as 0 used and room 1.0, and the candidate's reset stays empty.
        used = 0;
      }
      c.room = 1.0 - used;
      // 86400 is one day in seconds, and a reset exactly that far ahead still counts as soon.
      const bool soon = week.resets_at && *week.resets_at - accounts.now > 0 && *week.resets_at - accounts.now <= 86400;
      // Take 0.4 used with a reset in 3600 seconds: class 0. Another account with 0.1 used and a
      // reset in 259200 seconds is class 1, so the first wins with 0.6 room against 0.9. A fully
      // used week is class 2 however soon it resets.
      c.cls = soon && used < 1 ? 0 : c.room > 0 ? 1 : 2;
    }
    // On a full tie better is false, so the account listed earlier stays.
    if (!best || better(c, *best)) best = c;
  }
  if (!best) {
    return SuggestNote{"It starts on the " + std::string(login_name()) +
                       ": every Max account is at a limit, logged out, or past 90% of its 5-hour limit."};
  }
  return Suggested{best->entry->name};
}

Markup new_session_choice(const facts::Accounts& accounts) {
  // Must outlive the drawing below, since picked points into it. A null picked means the variant
  // holds the note, whose sentence then becomes the hint.
  const auto suggestion = suggest(accounts);
  const auto* picked = std::get_if<Suggested>(&suggestion);
  const Markup tag = markup::build([](Builder& b) { b.el("span").cls("acct-option__hint").text("suggested"); });
  const Markup drawn = markup::build([&](Builder& b) {
    b.el("div").cls("create-field acct-picker acct-picker--new").body([&] {
      b.el("fieldset").cls("acct-list").body([&] {
        b.el("legend").cls("xkr-field__label acct-list__legend").text("Account");
        // An unreadable list draws no account radios, but the machine's login below is still
        // offered.
        if (const auto* listed = std::get_if<std::vector<facts::AccountEntry>>(&accounts.accounts)) {
          for (const auto& entry : *listed) {
            const bool chosen = picked && picked->name == entry.name;
            b.html(account_option(
                entry, accounts.view(entry.name), chosen, chosen ? std::optional<Markup>(tag) : std::nullopt));
          }
        }
        // Checked exactly when nothing was suggested, so the form starts with a choice either way.
        b.html(mac_login_option(picked == nullptr, std::nullopt));
      });
      b.el("p")
          .cls("xkr-field__description")
          .attr("id", "account-hint")
          .text(picked
                    ? std::string("Choose which Claude Max login the session runs on. The suggested one is the account "
                                  "whose unused weekly room runs out soonest, so none goes to waste.")
                    : std::get<SuggestNote>(suggestion).sentence);
    });
  });
  // Every radio names the hint.
  static constexpr std::string_view NAME = "name=\"account\"";
  // The option helpers are shared with picker, which has no such hint, so the attribute is added
  // to the finished text here. The search depends on the builder writing the name attribute
  // exactly as NAME spells it.
  std::string text(drawn.view());
  std::string out;
  // The inserted attribute is 32 characters long, so 256 extra covers eight radios before the
  // string has to grow.
  out.reserve(text.size() + 256);
  std::size_t from = 0;
  for (auto at = text.find(NAME); at != std::string::npos; at = text.find(NAME, from)) {
    out.append(text, from, at + NAME.size() - from);
    out.append(" aria-describedby=\"account-hint\"");
    // Resuming after the match copies each stretch once and lets the loop move on. The tail after
    // the last match is appended below; with no match that is the whole text.
    from = at + NAME.size();
  }
  out.append(text, from);
  // The text is already markup, so it is wrapped as it stands; escaping it again would show the
  // tags on the page.
  return Markup::assume_safe(std::move(out));
}

Markup codex_session_choice(const std::vector<tessaline_ui_contract::ops::machine::CodexAccountChoice>& logins,
                            const std::optional<std::string>& chosen) {
  if (logins.size() < 2) return Markup();
  // A view into chosen, so nothing is copied; an absent choice becomes an empty view.
  const std::string_view wanted = chosen ? web_text::unicode_trimmed(*chosen) : std::string_view();
  std::string selected;
  for (const auto& login : logins) {
    // Only an explicit false counts as signed out. A chosen login that is signed out is passed
    // over, so a disabled radio never starts checked, and with no match no radio is checked at
    // all.
    if (login.value == wanted && login.signed_in != false) {
      selected = login.value;
      break;
    }
  }
  // The explicit return type gives back a reference into the login instead of a copy, valid as
  // long as logins is.
  auto shown = [](const auto& login) -> const std::string& { return login.name ? *login.name : login.value; };
  return markup::build([&](Builder& b) {
    b.el("div").cls("create-field acct-picker acct-picker--new").body([&] {
      b.el("fieldset").cls("acct-list").body([&] {
        b.el("legend").cls("xkr-field__label acct-list__legend").text("Codex account");
        for (const auto& login : logins) {
          const bool signed_in = login.signed_in != false;
          b.el("label").cls("acct-option").body([&] {
            // The test for an empty selection matters when nothing was chosen: a login whose value
            // is empty would otherwise match and be checked.
            b.el("input")
                .attr("type", "radio")
                .attr("name", "account")
                .attr("value", login.value)
                .flag_if(!selected.empty() && login.value == selected, "checked")
                .flag_if(!signed_in, "disabled")
                .attr("aria-describedby", "codex-account-hint")
                .end();
            b.el("span").cls("acct-option__main").body([&] {
              b.el("span").cls("acct-option__name").text(shown(login));
              if (!blank(login.email)) b.el("span").cls("acct-option__email").text(*login.email);
            });
            b.el("span").cls("acct-option__use").body([&] {
              if (!signed_in) {
                b.el("span").cls("acct-state acct-state--quiet").text("Not signed in");
              } else if (!blank(login.use_words)) {
                b.el("span").cls("acct-option__stale").text(*login.use_words);
              }
            });
          });
        }
      });
      b.el("p").cls("xkr-field__description").attr("id", "codex-account-hint").body([&] {
        b.text(
            "Choose which ChatGPT login the session runs on. Each account keeps its own sign-in and history; "
            "settings are shared.");
        // Adds one sentence per signed-out login, explaining its disabled radio. With a sign-in
        // command the sentence ends in a colon and the command; without one it closes after the
        // place.
        for (const auto& login : logins) {
          if (login.signed_in != false) continue;
          b.text(" To use " + shown(login) + ", sign it in once in a terminal on " TESSALINE_WORD_THIS_COMPUTER);
          if (!blank(login.sign_in)) {
            b.text(": ");
            b.el("code").text(*login.sign_in);
          }
          b.text(".");
        }
      });
    });
  });
}

}  // namespace tessaline_ui::accounts
