// Account chips and badges.

#include "tessaline_ui/pages/accounts/account_chips.hpp"

#include <fmt/format.h>

#include "markup/builder.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/request.hpp"

namespace tessaline_ui::accounts {

using markup::Builder;
using markup::Markup;
using namespace markup::literals;
namespace facts = account_facts;

namespace account_chips_impl {

// Matches the whole name, so "kimi:work" isn't found under "kimi". The result points into the
// caller's `accounts` and must not outlive it. Null facts, an absent provider list and an unknown
// name all give null, which callers take as "not listed".
const facts::ProviderLogin* listed(std::string_view name, const facts::Accounts* accounts) {
  if (!accounts || !accounts->providers) return nullptr;
  for (const auto& login : *accounts->providers) {
    if (login.name == name) return &login;
  }
  return nullptr;
}

// The words are plain text for a `title` attribute: display "Kimi" with extra "work" gives "Runs
// on the Kimi login (work)".
std::string provider_title(const ProviderName& who) {
  if (who.extra) return fmt::format("Runs on the {} login ({})", who.display, *who.extra);
  return fmt::format("Runs on the {} login", who.display);
}

std::string_view login_label() { return facts::on_a_mac() ? "Mac login" : "Machine login"; }

// Nothing is put between the value and `word`, so the caller passes the leading space itself, as
// in " 5-hour".
void window_part(Builder& b, const facts::WindowView& window, std::string_view title, std::string_view word) {
  b.el("span").cls("acct-option__window").body([&] {
    b.html(meter(window, title, false));
    b.el("span").cls("num").text(facts::AccountView::window_words(window));
    b.text(word);
  });
}

// A view without a reading isn't stale, and an age of exactly 1800 isn't either; 1801 is. The head
// chip and the rail badge use this test, while `option_use` asks `view.stale()`.
bool stale(const facts::AccountView& view) { return view.reading_age && *view.reading_age > 1800; }

void acct_label(Builder& b, std::string_view name) {
  b.el("span").cls("head-acct__label").text("Account");
  b.el("span").cls("head-acct__name").text(name);
}

}  // namespace account_chips_impl

using namespace account_chips_impl;

ProviderName ProviderName::of(std::string_view name, const facts::Accounts* accounts) {
  // A listed login supplies its own label and extra words; the name is only taken apart when the
  // facts don't know it.
  if (const auto* login = listed(name, accounts)) return {login->label, login->who()};
  // Only the first colon splits, so "glm:a:b" gives "GLM" with "a:b". Without a colon `substr(0,
  // npos)` takes the whole name as the head.
  const auto colon = name.find(':');
  const std::string_view head = name.substr(0, colon);
  ProviderName out;
  if (head == "glm") {
    out.display = "GLM";
  } else if (head == "kimi") {
    out.display = "Kimi";
  } else if (head == "grok") {
    out.display = "Grok";
  } else if (head == "codex") {
    out.display = "Codex";
  } else if (head == "gemini") {
    out.display = "Gemini";
  } else if (head.empty()) {
    // An empty head means the name is empty or starts with a colon; the full name is then shown,
    // so ":work" displays as ":work".
    out.display = std::string(name);
  } else {
    out.display = std::string(head);
  }
  // The check is needed because `npos + 1` wraps to 0: without it a plain "kimi" would get itself
  // as its extra words.
  if (colon != std::string_view::npos) {
    const std::string_view rest = name.substr(colon + 1);
    // "kimi:" and "kimi:default" both show just "Kimi".
    if (!rest.empty() && rest != "default") out.extra = std::string(rest);
  }
  return out;
}

// The bar is hidden from assistive technology, so whoever draws a meter has to give the value in
// text as well.
Markup meter(const facts::WindowView& window, std::string_view label, bool wide) {
  int percent = 0;
  std::string classes = "acct-meter";
  if (wide) classes += " acct-meter--wide";
  if (const auto* used = std::get_if<std::uint8_t>(&window)) {
    percent = *used;
    // The test for 100 has to come before the one for 90. A reading of 130 gets `--full` and is
    // capped to a width of 100%, so the fill stays inside its track; 95 gets `--high` and 89 no
    // modifier.
    if (percent >= 100) {
      classes += " acct-meter--full";
      percent = 100;
    } else if (percent >= 90) {
      classes += " acct-meter--high";
    }
  } else {
    // Every window that isn't a number lands here with `percent` still 0. Its track is empty like
    // that of a real 0% reading, and only this class tells the two apart.
    classes += " acct-meter--none";
  }
  return markup::build([&](Builder& b) {
    b.el("span").cls(classes).attr("aria-hidden", "true").attr("title", label).body([&] {
      if (percent != 0) b.el("span").cls("acct-meter__fill").attr("style", fmt::format("width:{}%", percent)).end();
    });
  });
}

std::string_view login_name() { return login_label(); }
std::string_view machine_place() { return facts::on_a_mac() ? "this Mac" : "this machine"; }
std::string_view machine_owner() { return facts::on_a_mac() ? "This Mac" : "This machine"; }

Markup unknown_track(std::string_view words) {
  return markup::build([&](Builder& b) {
    b.el("span").cls("acct-unknown").body([&] { b.el("span").cls("acct-unknown__why").text(words); });
  });
}

Markup usage_row(const facts::AccountState& state, std::int64_t now, const facts::WindowView& window,
                 std::optional<std::int64_t> resets_at, std::string_view label) {
  return markup::build([&](Builder& b) {
    b.el("div").cls("acct-usage").body([&] {
      b.el("span").cls("acct-usage__label").text(label);
      // The account's state only chooses the words here: an unavailable account explains the gap
      // by its expired login, any other by a reading that hasn't come yet.
      if (std::holds_alternative<facts::NoReading>(window)) {
        b.html(unknown_track(std::holds_alternative<facts::Unavailable>(state) ? "Unknown \u00B7 login expired"
                                                                               : "Unknown \u00B7 no reading yet"));
      } else if (std::holds_alternative<facts::ResetSince>(window)) {
        // A window that has reset since its reading shows no old percentage. If the reset time is
        // absent, `now` stands in for it.
        b.html(unknown_track("Unknown since its reset at " + request::local_time_words(resets_at.value_or(now), now)));
      } else {
        b.html(meter(window, label, true));
        b.el("span").cls("acct-usage__value num").body([&] {
          b.text(facts::AccountView::window_words(window));
          if (resets_at) {
            b.el("span").cls("acct-usage__reset").text(" \u00B7 resets " + request::local_time_words(*resets_at, now));
          }
        });
      }
    });
  });
}

// While refreshing, the span asks for its own replacement and is swapped out whole. Polling
// therefore ends by itself once a reply comes without the `hx-` attributes, which are written only
// when `view.refreshing` is set.
Markup option_use(std::string_view name, const facts::AccountView& view) {
  return markup::build([&](Builder& b) {
    b.el("span")
        .cls("acct-option__use")
        .attr("id", "acct-use-" + std::string(name))
        .attr_if(view.refreshing, "hx-get", base::href("accounts/_use/" + base::segment(name)))
        .attr_if(view.refreshing, "hx-trigger", "every 2s")
        .attr_if(view.refreshing, "hx-swap", "outerHTML")
        .attr_if(view.refreshing, "hx-target", "this")
        .body([&] {
          // The hint doesn't depend on what follows: it can stand before a short state as well as
          // before the meters.
          if (const auto soon = view.use_first_words()) {
            b.el("span").cls("acct-option__soon").body([&] {
              b.html("<span class=\"acct-dot acct-dot--warn\" aria-hidden=\"true\"></span>"_html);
              b.text(*soon);
            });
          }
          // A short state takes the place of both meters, but the refresh, failure or age note
          // below is still written.
          if (const auto state = view.short_state()) {
            b.el("span").cls("acct-state").cls(state->cls).text(state->words);
          } else {
            b.el("span")
                .cls("acct-option__meters")
                .cls_if(view.stale(), "acct-option__meters--stale")
                .attr("title", view.sentence_with_age(true))
                .body([&] {
                  window_part(b, view.five_hour, "5-hour limit", " 5-hour");
                  window_part(b, view.seven_day, "Weekly limit", " weekly");
                });
          }
          // The order sets the priority: a running refresh hides an earlier failure, and a failure
          // hides the reading's age. With none of the three nothing is added.
          if (view.refreshing) {
            b.el("span").cls("acct-option__stale acct-refreshing").text("Refreshing\u2026");
          } else if (view.probe_failure) {
            b.el("span")
                .cls("acct-option__stale acct-state--bad")
                .attr("title", view.probe_failure->human)
                .text("couldn't refresh");
          } else if (view.reading_age) {
            b.el("span").cls("acct-option__stale").text(facts::read_ago(*view.reading_age));
          }
        });
  });
}

Markup provider_chip(std::string_view name, const std::optional<facts::Accounts>& accounts) {
  const facts::Accounts* facts = accounts ? &*accounts : nullptr;
  const ProviderName who = ProviderName::of(name, facts);
  const std::string title = provider_title(who);
  // The link and the span share this body, so they differ only in the element and its `href`.
  auto label = [&](Builder& b) {
    acct_label(b, who.display);
    if (who.extra) b.el("span").cls("head-acct__use").text(*who.extra);
  };
  return markup::build([&](Builder& b) {
    // Only a listed login is linked, since the link goes to that login's card on the Accounts
    // page.
    if (listed(name, facts)) {
      b.el("a")
          .attr("id", "head-account")
          .cls("head-acct")
          .attr("href", base::href(fmt::format("accounts#acct-card-{}", name)))
          .attr("title", title)
          .body(label);
    } else {
      b.el("span").attr("id", "head-account").cls("head-acct").attr("title", title).body(label);
    }
  });
}

// The badge shows the display name alone; extra words such as "work" appear only in the title.
Markup provider_badge(std::string_view name, const std::optional<facts::Accounts>& accounts) {
  const ProviderName who = ProviderName::of(name, accounts ? &*accounts : nullptr);
  return markup::build([&](Builder& b) {
    b.el("span").cls("rail-acct").attr("title", provider_title(who)).body([&] {
      b.el("span").cls("rail-acct__name").text(who.display);
    });
  });
}

Markup head_chip(std::string_view session, const std::optional<std::string>& account, const facts::Accounts& accounts) {
  const std::string target = base::href("sessions/" + base::segment(session) + "/settings#account");
  return markup::build([&](Builder& b) {
    b.el("a").attr("id", "head-account").cls("head-acct").attr("href", target).body([&] {
      // The return leaves only the body lambda, so the link around it is still written. The
      // machine's own login has no view to look up, hence no state and no meters.
      if (!account) {
        acct_label(b, login_label());
        return;
      }
      const facts::AccountView view = accounts.view(*account);
      acct_label(b, view.display);
      // With a short state the chip ends here, so neither the meters nor the reading's age are
      // drawn.
      if (const auto state = view.short_state()) {
        b.el("span").cls("acct-state").cls(state->cls).text(state->words);
        return;
      }
      b.el("span")
          .cls("head-acct__use")
          .cls_if(stale(view), "head-acct__use--stale")
          .attr("title", view.sentence_with_age(true))
          .body([&] {
            b.html(meter(view.five_hour, "5-hour limit", false));
            b.el("span").cls("num").text(facts::AccountView::window_words(view.five_hour));
            b.el("span").cls("head-acct__sep").text("5-hour");
            b.html(meter(view.seven_day, "Weekly limit", false));
            b.el("span").cls("num").text(facts::AccountView::window_words(view.seven_day));
            b.el("span").cls("head-acct__sep").text("weekly");
            if (view.reading_age) b.el("span").cls("head-acct__stale").text(facts::read_ago(*view.reading_age));
          });
    });
  });
}

Markup head_chip_name_only(std::string_view session, const std::optional<std::string>& account) {
  const std::string target = base::href("sessions/" + base::segment(session) + "/settings#account");
  return markup::build([&](Builder& b) {
    b.el("a").attr("id", "head-account").cls("head-acct").attr("href", target).body([&] {
      // Without facts there is no display name to look up, so the account's name is shown as
      // given.
      acct_label(b, account ? std::string_view(*account) : login_label());
    });
  });
}

Markup rail_badge_marked(const std::optional<std::string>& account, const facts::Accounts& accounts,
                         const BadgeMark& mark) {
  // The machine's own login is never tracked: `mark` is ignored and no rail script attributes are
  // written, whatever its mode.
  if (!account) {
    const std::string title =
        fmt::format("Runs on {}'s own Claude login", facts::on_a_mac() ? "this Mac" : "this machine");
    return markup::build([&](Builder& b) {
      b.el("span").cls("rail-acct").attr("title", title).body([&] {
        b.el("span").cls("rail-acct__label").text(login_label());
      });
    });
  }
  const facts::AccountView view = accounts.view(*account);
  // The flag asks for the age in the sentence. It is false only for `Clocked`, where the age would
  // otherwise appear twice.
  const std::string sentence = view.sentence_with_age(mark.mode != BadgeMode::Clocked);
  const bool tracked = mark.mode != BadgeMode::Plain;
  // The time of the reading is handed to the rail script only for a set-up account in the normal
  // state that has a reading. It is `now` minus the age: with `now` 10000 and an age of 600 the
  // attribute holds 9400.
  const bool read_mark =
      tracked && view.set_up && std::holds_alternative<facts::Normal>(view.state) && view.reading_age.has_value();
  // The arguments of `attr_if` are evaluated even when its condition is false, so the optional
  // version and age are read with `value_or`; `value()` would throw on an empty one.
  return markup::build([&](Builder& b) {
    b.el("span")
        .cls("rail-acct")
        .cls_if(stale(view), "rail-acct--stale")
        .attr("title", sentence)
        .attr_if(tracked, "data-rail-acct", *account)
        .attr_if(tracked && mark.version.has_value(), "data-rail-acct-v", mark.version.value_or(""))
        .attr_if(read_mark, "data-rail-read", view.now - view.reading_age.value_or(0))
        .body([&] {
          b.el("span").cls("rail-acct__name").text(view.display);
          if (const auto state = view.short_state()) {
            b.el("span").cls("acct-state").cls(state->cls).text(state->words);
          } else {
            b.html(meter(view.five_hour, "5-hour limit", false));
            b.html(meter(view.seven_day, "Weekly limit", false));
          }
          // The meters are hidden from screen readers, so the title's sentence is repeated here as
          // text for them. The leading ". " separates it from the name or state before it.
          b.el("span").cls("xkr-visually-hidden").text(". " + sentence);
        });
  });
}

}  // namespace tessaline_ui::accounts
