// The Accounts page: folds, cards and the page itself.

#include "tessaline_ui/pages/accounts/account_cards.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "markup/builder.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/layout.hpp"
#include "tessaline_ui/pages/accounts/account_chips.hpp"
#include "tessaline_ui/pages/usage/usage.hpp"
#include "tessaline_ui/request.hpp"
#include "web_text/ascii.hpp"
#include "web_text/percent.hpp"
#include "web_text/space.hpp"

namespace tessaline_ui::accounts {

using markup::Builder;
using markup::Markup;
namespace facts = account_facts;
using Rows = std::span<const SessionRow* const>;

namespace account_cards_impl {

// Draws the Accounts page from the checked account facts and the session rows. `page` hands each
// account, provider login and the machine's own login the rows that belong to it, and each card
// shows a status line, usage meters and a fold of its sessions. Account and provider cards share
// `card_frame`, which makes a card poll for itself while its reading is being refreshed. Folds are
// known by name: `open_folds` reads the names of open ones from a cookie, and a card is drawn open
// when its name is in the list given to `page`.
constexpr markup::Literal CHEVRON = "<svg viewBox=\"0 0 20 20\" aria-hidden=\"true\"><path d=\"M8 5l5 5-5 5\"/></svg>";

void dot(Builder& b, std::string_view word) {
  b.el("span").cls("acct-dot").cls(fmt::format("acct-dot--{}", word)).attr("aria-hidden", "true").end();
}

// The card frame: the article (polling while refreshing), the header with
// its title and second line, and the body.
template <class Body>
void card_frame(Builder& b, std::string_view name, bool refreshing, std::string_view title,
                const std::optional<std::string>& second, Body&& body) {
  // While refreshing, the article asks for its own card every 2 seconds and is replaced whole by
  // the reply. The polling attributes live on the replaced element, so a card that comes back with
  // `refreshing` false carries none and the polling ends by itself.
  const std::string address = base::href("accounts/_card/" + base::segment(name));
  b.el("article")
      .cls("card acct-card")
      .attr("id", "acct-card-" + std::string(name))
      .attr_if(refreshing, "hx-get", address)
      .attr_if(refreshing, "hx-trigger", "every 2s")
      .attr_if(refreshing, "hx-swap", "outerHTML")
      .attr_if(refreshing, "hx-target", "this")
      .body([&] {
        b.el("header").cls("card-h").body([&] {
          b.el("strong").text(title);
          if (second) b.el("span").attr("title", *second).text(*second);
        });
        b.el("div").cls("card-b").body(body);
      });
}

// A status line: the dot, the line, and the detail folded under it.
template <class Line>
void status(Builder& b, std::string_view dot_word, Line&& line, const std::optional<std::string>& detail) {
  // The line is a callable, not a string, so that `provider_card` can mix plain text with command
  // spans. Without a detail there is no fold.
  b.el("div").cls("acct-status").body([&] {
    dot(b, dot_word);
    b.el("span").cls("acct-status__line").body(line);
    if (detail) b.html(details_block(*detail));
  });
}

// "Reading read 3 h ago" reads "Reading 3 h ago".
std::string reading_words(std::int64_t age) {
  // The leading word goes because the new one replaces it; "read just now" likewise becomes
  // "Reading just now".
  std::string trimmed = facts::read_ago(age);
  while (trimmed.starts_with("read ")) trimmed.erase(0, 5);
  return "Reading " + trimmed;
}

void refreshing_line(Builder& b) {
  b.html("<p class=\"acct-age\"><span class=\"acct-refreshing\" role=\"status\">Refreshing\u2026</span></p>");
}

// The fix sentence of a provider notice, its backticked commands as spans.
void fix_sentence(Builder& b, std::string_view sentence) {
  // Each backtick flips between text and command: "Run `codex login` again." gives "Run ", then
  // "codex login" as a command, then " again.". A backtick without a partner makes the rest a
  // command, and one at the very end gives a last empty piece.
  std::size_t start = 0;
  bool command = false;
  while (true) {
    const auto tick = sentence.find('`', start);
    const std::string_view piece = sentence.substr(start, tick == std::string_view::npos ? tick : tick - start);
    if (command) {
      b.el("span").cls("acct-cmd").text(piece);
    } else {
      b.text(piece);
    }
    if (tick == std::string_view::npos) break;
    start = tick + 1;
    command = !command;
  }
}

std::string lowered(std::string_view text) { return web_text::ascii_lowered(text); }

// The percent of a provider window, clamped and rounded half away from zero.
int provider_percent(double used) {
  // NaN would pass through the clamp and make the integer cast undefined. The input is already on
  // a 0 to 100 scale, unlike the 0 to 1 shares of the Claude windows.
  if (std::isnan(used)) return 0;
  return static_cast<int>(std::round(std::clamp(used, 0.0, 100.0)));
}

}  // namespace account_cards_impl

using namespace account_cards_impl;

Markup details_block(std::string_view detail) {
  return markup::build([&](Builder& b) {
    b.el("details").cls("err-details").body([&] {
      b.el("summary").body([&] {
        b.html(CHEVRON);
        b.text("Details");
      });
      b.el("p").cls("err-body").text(detail);
    });
  });
}

// Collects names across all cookie headers and all `acct_open` pairs, in the order first seen:
// "acct_open=work,home,,work" gives "work" and "home".
std::vector<std::string> open_folds(const RequestView& request) {
  std::vector<std::string> out;
  for (std::string_view header : request.header_values("cookie")) {
    // A header that fails this test is skipped whole; the others are still read.
    if (!web_text::all_tab_or_visible_ascii(header)) continue;
    std::size_t start = 0;
    // `start` moves one past each separator. After the last piece it is size + 1, which ends the
    // loop, and inside the loop it never exceeds the size, which `substr` needs to avoid throwing.
    // The comma loop below works the same way.
    while (start <= header.size()) {
      auto end = header.find(';', start);
      if (end == std::string_view::npos) end = header.size();
      const std::string_view piece = web_text::trim_ows(header.substr(start, end - start));
      start = end + 1;
      const auto eq = piece.find('=');
      // A piece without "=" is no pair, and the cookie's name must match exactly, case included.
      if (eq == std::string_view::npos || piece.substr(0, eq) != "acct_open") continue;
      std::string_view value = piece.substr(eq + 1);
      std::size_t from = 0;
      while (from <= value.size()) {
        // Commas are split before the names are decoded, so a comma inside a name survives when it
        // is written as %2C.
        auto comma = value.find(',', from);
        if (comma == std::string_view::npos) comma = value.size();
        std::string_view part = value.substr(from, comma - from);
        from = comma + 1;
        // Read as a form value: anything from a raw "&" on is another pair.
        if (const auto amp = part.find('&'); amp != std::string_view::npos) part = part.substr(0, amp);
        std::string name = web_text::form_decode(part);
        // Empty names come from doubled or trailing commas and are dropped, as are repeats.
        if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
      }
    }
  }
  return out;
}

Markup session_fold_of(std::string_view fold, Rows rows, std::int64_t now, bool open, bool show_cache) {
  return markup::build([&](Builder& b) {
    // Without sessions there is no fold at all, so `open` has no effect.
    if (rows.empty()) {
      b.html("<p class=\"acct-card__empty\">No sessions on this account.</p>");
      return;
    }
    // Worked out before any drawing because the summary, which comes first, needs the warm count.
    // `caches` runs parallel to `rows`, and stays empty when `show_cache` is false.
    std::vector<facts::CacheState> caches;
    std::size_t warm = 0;
    if (show_cache) {
      for (const SessionRow* row : rows) {
        caches.push_back(facts::cache_of(*row, now));
        if (std::holds_alternative<facts::CacheWarm>(caches.back())) ++warm;
      }
    }
    // The fold carries its name in `data-acct-fold`, the same name that `page` looks up among the
    // open ones.
    b.el("details").cls("acct-fold").attr("data-acct-fold", fold).flag_if(open, "open").body([&] {
      b.el("summary").cls("acct-fold__sum").body([&] {
        b.html(CHEVRON);
        b.el("span").text(fmt::format("{} {}", rows.size(), rows.size() == 1 ? "session" : "sessions"));
        if (show_cache && warm != 0) {
          b.el("span").cls("acct-fold__warm").text(fmt::format(" \u00B7 {} with a warm cache", warm));
        }
      });
      b.el("ul").cls("acct-sessions").body([&] {
        for (std::size_t i = 0; i < rows.size(); ++i) {
          b.el("li").cls("acct-session").body([&] {
            b.el("a").attr("href", base::session_href(rows[i]->channel)).text(rows[i]->channel);
            // Leaves only this list item's body; the loop goes on. It also keeps the line below
            // from indexing the empty `caches`.
            if (!show_cache) return;
            const auto& cache = caches[i];
            const auto* hot = std::get_if<facts::CacheWarm>(&cache);
            std::string words;
            if (std::holds_alternative<facts::CacheNoReply>(cache)) {
              words = "No reply yet";
            } else if (hot) {
              // Rounded up, so a cache with one second left reads "1 more min", not 0; 3000
              // seconds reads 50. `cache_of` never reports a warm cache with nothing remaining.
              words = fmt::format("Cache warm for {} more min", (hot->remaining + 59) / 60);
            } else if (std::holds_alternative<facts::CacheCold>(cache)) {
              words = "Cache cold";
            } else {
              words = "Cache unknown";
            }
            b.el("span").cls(hot ? "acct-cache acct-cache--warm" : "acct-cache").text(words);
          });
        }
      });
    });
  });
}

Markup account_card(const facts::AccountView& view, Rows rows, bool open) {
  return markup::build([&](Builder& b) {
    card_frame(b, view.name, view.refreshing, view.display, view.email, [&] {
      // The status line, its dot and detail.
      std::string line;
      // Kept by the branches that do not set it: not set up, at a limit and unavailable.
      std::string_view dot_word = "bad";
      std::optional<std::string> detail;
      // Tested before the state, since an account missing from the list can still have usage and
      // so any state.
      if (!view.set_up) {
        line = view.sentence_with_age(true);
      } else if (const auto* limit = std::get_if<facts::AtLimit>(&view.state)) {
        // Worded without the account's name, which already stands in the card's header.
        line = "Reached its " + limit->limit + ". Takes work again at " +
               request::local_time_words(limit->until, view.now) + ".";
      } else if (std::holds_alternative<facts::Normal>(view.state)) {
        line = view.stale() ? "Ready, but these numbers may be out of date." : "Ready.";
        dot_word = view.stale() ? "none" : "ok";
      } else if (std::holds_alternative<facts::NoReadingYet>(view.state)) {
        line = "No reading yet.";
        dot_word = "none";
      } else {
        const auto& gone = std::get<facts::Unavailable>(view.state);
        // A failure blamed on the sign-in token explains the unavailability better than the
        // general notice, so its texts take the status line and the fold.
        if (view.probe_failure && view.probe_failure->token) {
          line = view.probe_failure->human;
          detail = view.probe_failure->detail;
        } else {
          line = gone.sentence;
          detail = gone.detail;
        }
      }
      status(
          b, dot_word, [&] { b.text(line); }, detail);
      // Present only for a set-up, normal account with weekly room about to lapse. The words come
      // without a full stop, so it is added here.
      if (const auto soon = view.use_first_words()) {
        b.el("div").cls("acct-status").attr("role", "status").body([&] {
          dot(b, "warn");
          b.el("span").cls("acct-status__line").text(*soon + ".");
        });
      }
      // For a set-up account such a failure has already become the status line, and the note below
      // would show it twice. Any other failure gets its own note, even beside a "Ready." line.
      const bool token_line =
          std::holds_alternative<facts::Unavailable>(view.state) && view.probe_failure && view.probe_failure->token;
      if (view.probe_failure && !token_line) {
        b.el("div").cls("acct-note acct-note--bad").attr("role", "status").body([&] {
          dot(b, "bad");
          b.el("div").body([&] {
            b.el("span").text(view.probe_failure->human);
            b.html(details_block(view.probe_failure->detail));
          });
        });
      }
      // Meters are left out only when the account is neither set up nor has any reading, as with a
      // name known just from a session row.
      if (view.set_up || !std::holds_alternative<facts::NoReadingYet>(view.state)) {
        b.el("div").cls(view.stale() ? "acct-usages acct-usages--stale" : "acct-usages").body([&] {
          b.html(usage_row(view.state, view.now, view.five_hour, view.five_hour_resets_at, "5-hour"));
          b.html(usage_row(view.state, view.now, view.seven_day, view.seven_day_resets_at, "Weekly"));
        });
      }
      // A refresh under way replaces the age line. `reading_age` can be dereferenced below because
      // `stale()` is true only when it is set.
      if (view.refreshing) {
        refreshing_line(b);
      } else if (view.stale()) {
        b.el("p").cls("acct-age").text(reading_words(*view.reading_age));
      }
      b.html(session_fold_of(view.name, rows, view.now, open, true));
    });
  });
}

Markup provider_card(const facts::ProviderLogin& login, Rows rows, std::int64_t now, bool open) {
  using facts::ProviderState;
  const ProviderState state = facts::provider_state(login);
  const auto code = login.unreadable ? login.unreadable->code : std::nullopt;
  // An absent code compares unequal, so without a notice this is false.
  const bool expired = code == "login_expired";
  return markup::build([&](Builder& b) {
    card_frame(b, login.name, login.refreshing, login.label, login.who(), [&] {
      std::string line;
      std::string_view dot_word = "none";
      switch (state) {
        case ProviderState::NotSignedIn:
          // The machine's own sentence is preferred, and the fixed wording stands in when the
          // notice has no text.
          line = login.why_line().value_or("Not signed in on " + std::string(machine_place()) + ".");
          break;
        case ProviderState::Unreadable:
        case ProviderState::Unknown:
          line = login.why_line().value_or("State unknown.");
          // Only a refused login earns the red dot; other unreadable states stay neutral, and
          // `Stale` below does the same.
          dot_word = expired ? "bad" : "none";
          break;
        case ProviderState::Limited: {
          dot_word = "bad";
          // Stays as the line when no window is reported at 100 percent or more.
          line = "Reached a usage limit.";
          for (const auto& use : login.uses) {
            // `login_of` sorted the windows shortest first, so with several used up the shortest
            // is named. A window labelled "Weekly" at 100 percent without a reset time gives
            // "Reached its weekly limit."
            if (!use.used_percent || *use.used_percent < 100) continue;
            const std::string words = lowered(use.label) + " limit";
            line = use.resets_at ? "Reached its " + words + ". Takes work again at " +
                                       request::local_time_words(*use.resets_at, now) + "."
                                 : "Reached its " + words + ".";
            break;
          }
          break;
        }
        case ProviderState::Stale:
          line = login.why_line().value_or("Ready, but these numbers may be out of date.");
          dot_word = expired ? "bad" : "none";
          break;
        case ProviderState::Ready:
          line = "Ready.";
          dot_word = "ok";
          break;
        case ProviderState::NoReading: line = "No reading yet."; break;
      }
      // The fix: the detail's last "; " part, for the codes that carry one.
      std::string fix;
      // A code can only come from a notice, so `unreadable` is set whenever `code` is.
      if (code && login.unreadable->detail && state != ProviderState::Limited && state != ProviderState::Ready) {
        static constexpr std::string_view FIXED[] = {
            "token_stale", "rate_limited", "not_signed_in", "login_expired", "provider_error", "no_usage_source"};
        if (std::find(std::begin(FIXED), std::end(FIXED), *code) != std::end(FIXED)) {
          const std::string& d = *login.unreadable->detail;
          const auto cut = d.rfind("; ");
          // From "token expired; run `codex login`" this takes "Run `codex login`.", which
          // `fix_sentence` then splits into text and command. A detail without "; " adds nothing
          // to the line.
          if (cut != std::string::npos) fix = facts::sentence_case(std::string_view(d).substr(cut + 2));
        }
      }
      // The fold keeps the whole detail, including the part already shown in the status line.
      const std::optional<std::string> detail = login.unreadable ? login.unreadable->detail : std::nullopt;
      status(
          b,
          dot_word,
          [&] {
            b.text(line);
            if (!fix.empty()) {
              b.text(" ");
              fix_sentence(b, fix);
            }
          },
          detail);
      b.el("div").cls(state == ProviderState::Stale ? "acct-usages acct-usages--stale" : "acct-usages").body([&] {
        for (const auto& use : login.uses) {
          b.el("div").cls("acct-usage").body([&] {
            b.el("span").cls("acct-usage__label").text(use.label);
            // The order matters: a signed-out login shows no number even if one was reported, and
            // a window whose reset has come shows none either, because its percentage describes a
            // period that is over. Only then is the percentage drawn.
            if (state == ProviderState::NotSignedIn) {
              b.html(unknown_track("Unknown \u00B7 not signed in"));
            } else if (use.resets_at && now >= *use.resets_at) {
              b.html(unknown_track("Unknown since its reset at " + request::local_time_words(*use.resets_at, now)));
            } else if (use.used_percent) {
              const int p = provider_percent(*use.used_percent);
              // `provider_percent` stays within 0 to 100, so the cast to one byte loses nothing,
              // and the meter can take the same `WindowView` as the Claude windows.
              b.html(meter(facts::WindowView{static_cast<std::uint8_t>(p)}, use.label, true));
              b.el("span").cls("acct-usage__value num").body([&] {
                b.text(fmt::format("{}%", p));
                if (use.resets_at) {
                  b.el("span")
                      .cls("acct-usage__reset")
                      .text(" \u00B7 resets " + request::local_time_words(*use.resets_at, now));
                }
              });
            } else {
              b.html(unknown_track("Unknown \u00B7 not reported"));
            }
          });
        }
        // With no windows the card still gets one row, so that it says why there is no number. The
        // state is asked first because a login can be signed out without carrying any code; a code
        // not in the chain, such as "provider_error", reads as "could not be read".
        if (login.uses.empty()) {
          std::string words = "Unknown \u00B7 no reading yet";
          if (state == ProviderState::NotSignedIn) {
            words = "Unknown \u00B7 not signed in";
          } else if (code) {
            words = *code == "token_stale"       ? "Unknown \u00B7 sign-in lapsed"
                    : *code == "rate_limited"    ? "Unknown \u00B7 usage service busy"
                    : *code == "not_signed_in"   ? "Unknown \u00B7 not signed in"
                    : *code == "login_expired"   ? "Unknown \u00B7 sign-in refused"
                    : *code == "no_usage_source" ? "Unknown \u00B7 no usage source"
                                                 : "Unknown \u00B7 could not be read";
          }
          b.el("div").cls("acct-usage").body([&] {
            b.el("span").cls("acct-usage__label").text("Usage");
            b.html(unknown_track(words));
          });
        }
      });
      if (login.note) b.el("p").cls("acct-plan-note").text(*login.note);
      if (login.refreshing) {
        refreshing_line(b);
      } else if (state == ProviderState::Stale) {
        // The age belongs to the numbers on show, so the time the windows were read is preferred
        // to that of the login.
        const auto read = login.windows_read_at ? login.windows_read_at : login.read_at;
        if (read) b.el("p").cls("acct-age").text(reading_words(std::max<std::int64_t>(0, now - *read)));
      } else if (login.read_at && now - *login.read_at >= 1801) {
        b.el("p").cls("acct-age").text(reading_words(now - *login.read_at));
      }
      // The machine may count sessions that no row was matched to. Its count is then shown in
      // place of the fold, which would claim there are none: 1 gives "1 session runs on it.", 3
      // gives "3 sessions run on it."
      if (rows.empty() && login.sessions && *login.sessions != 0) {
        b.el("p")
            .cls("acct-card__empty")
            .text(fmt::format(
                "{} {}", *login.sessions, *login.sessions == 1 ? "session runs on it." : "sessions run on it."));
      } else {
        // The cache argument is false, so provider sessions are listed without cache states and
        // without a warm count.
        b.html(session_fold_of(login.name, rows, now, open, false));
      }
    });
  });
}

Markup mac_login_card(Rows rows, std::int64_t now, bool open) {
  return markup::build([&](Builder& b) {
    // Built without `card_frame`: this login has no refresh state, so the card never polls, and
    // its id is fixed.
    b.el("article").cls("card acct-card").attr("id", "acct-card-mac-login").body([&] {
      b.el("header").cls("card-h").body([&] {
        b.el("strong").text(login_name());
        b.el("span").text(std::string(machine_owner()) + "'s own Claude login");
      });
      b.el("div").cls("card-b").body([&] {
        b.el("div").cls("acct-status").body([&] {
          dot(b, "none");
          b.el("span").cls("acct-status__line").text("Sessions with no account run on it.");
        });
        b.el("div").cls("acct-usages").body([&] {
          b.el("div").cls("acct-usage").body([&] {
            b.el("span").cls("acct-usage__label").text("Usage");
            b.html(unknown_track("Unknown \u00B7 not tracked here"));
          });
        });
        // `MAC_FOLD` is also the name that `page` looks up to decide whether this fold is open.
        b.html(session_fold_of(MAC_FOLD, rows, now, open, true));
      });
    });
  });
}

Markup page(const facts::Accounts& accounts, std::span<const SessionRow> rows,
            const std::optional<usage_facts::Report>& report, bool unreadable, const std::vector<std::string>& open) {
  // Null when the registry answered with an error; the account grid and its two header facts
  // depend on it.
  const auto* listed = std::get_if<std::vector<facts::AccountEntry>>(&accounts.accounts);
  // An absent and an empty provider list are treated alike: no heading and no grid.
  const bool providers = accounts.providers && !accounts.providers->empty();
  auto is_open = [&](std::string_view name) { return std::find(open.begin(), open.end(), name) != open.end(); };
  // Gives pointers into `rows` in their given order, so the results are valid only as long as the
  // caller's rows.
  auto rows_where = [&](auto pick) {
    std::vector<const SessionRow*> out;
    for (const auto& row : rows) {
      if (pick(row)) out.push_back(&row);
    }
    return out;
  };
  std::vector<Markup> facts_line;
  if (listed) {
    // Counts registered accounts only; names that come in from session rows get a card but are not
    // counted.
    facts_line.push_back(markup::escape(listed->size() == 1 ? std::string("1 Max account")
                                                            : fmt::format("{} Max accounts", listed->size())));
  }
  if (providers) {
    const auto n = accounts.providers->size();
    facts_line.push_back(markup::escape(fmt::format("{} {} on other providers", n, n == 1 ? "login" : "logins")));
  }
  if (listed) {
    facts_line.push_back(markup::escape(
        fmt::format("Readings are shared by every tessaline on {} and refreshed every 5 minutes", machine_place())));
  }
  const Markup body = markup::build([&](Builder& b) {
    b.html(layout::masthead("Accounts", layout::readout(facts_line), Markup()));
    if (providers) b.html("<h2 class=\"acct-group__h\">Claude Max</h2>");
    if (listed) {
      b.el("div").cls("acct-grid").body([&] {
        std::vector<std::string> names;
        // Registered accounts come first, in answer order, followed by accounts that only a
        // session names, each once. `Accounts::view` reports the latter as not set up, so their
        // sessions still appear on a card.
        for (const auto& entry : *listed) names.push_back(entry.name);
        for (const auto& row : rows) {
          if (!row.account) continue;
          if (std::find(names.begin(), names.end(), *row.account) == names.end()) names.push_back(*row.account);
        }
        for (const auto& name : names) {
          // An optional without a value never equals a name, so sessions without an account match
          // no card here.
          const auto on = rows_where([&](const SessionRow& r) { return r.account == name; });
          b.html(account_card(accounts.view(name), on, is_open(name)));
        }
        // Sessions with neither an account nor a provider login run on the machine's own login.
        const auto own = rows_where([](const SessionRow& r) { return !r.account && !r.provider_account; });
        b.html(mac_login_card(own, accounts.now, is_open(MAC_FOLD)));
      });
      b.el("p")
          .cls("acct-billing")
          .text(fmt::format("Billing dates: none known. The readings carry only the 5-hour and weekly windows, and no "
                            "sign-in data on {} has a renewal date.",
                            machine_place()));
    } else {
      // The variant has just two alternatives, so with no list this one is held and `std::get`
      // cannot throw. The account cards and the machine's own login are not drawn in this case,
      // while the provider cards below still are.
      const auto& error = std::get<facts::AccountError>(accounts.accounts);
      b.el("div").cls("acct-note").attr("role", "status").body([&] {
        b.el("span").text(error.human);
        b.html(details_block(error.detail));
      });
    }
    if (providers) {
      b.html("<h2 class=\"acct-group__h\">Other providers</h2>");
      b.el("div").cls("acct-grid").body([&] {
        for (const auto& login : *accounts.providers) {
          const auto on = rows_where([&](const SessionRow& r) { return r.provider_account == login.name; });
          b.html(provider_card(login, on, accounts.now, is_open(login.name)));
        }
      });
    }
    // `unreadable` takes precedence, and the report is then not looked at.
    b.html(unreadable ? usage::unreadable_section() : usage::section(report));
  });
  return layout::base_inner("Accounts", "accounts", body, Markup());
}

}  // namespace tessaline_ui::accounts
