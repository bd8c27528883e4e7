/*
 * Turns what is known about a machine (when it was seen, who owns it, why its page can't open)
 * into short English phrases and into HTML fragments. The phrase functions return plain text,
 * owner names included as given, and the fragment builders escape that text as they write it. Each
 * builder appends fixed markup and escaped values to one string, then wraps it as Markup. `panel`
 * is the largest: it nests `switcher` and `details`, which both nest `chevron`, and adds their
 * output unescaped because it is markup already. Nothing is kept between calls.
 */
#include "tessaline_ui/states.hpp"

#include <fmt/format.h>

#include "tessaline_ui/assets.hpp"
#include "platform_words/words.hpp"
#include "web_text/unicode_text.hpp"

namespace tessaline_ui::states {

namespace {

using markup::append_escaped;

// Only exactly 1 drops the "s": 1 gives "1 minute ago", 5 gives "5 minutes ago".
std::string plural(std::int64_t n, std::string_view unit) {
  return fmt::format("{} {}{} ago", n, unit, n == 1 ? "" : "s");
}

// The sentence about when the machine was seen, inside a panel.
std::string seen_sentence(const Seen& seen) {
  // `not_seen` breaks out to the last return, so a value outside the enumerators gets the same
  // wording instead of running off the end. The other switches with a return after them work the
  // same way.
  switch (seen.kind) {
    case Seen::Kind::online: return "Last seen just now.";
    case Seen::Kind::ago: return "Last seen " + ago_words(seen.seconds) + ".";
    case Seen::Kind::not_seen: break;
  }
  return "Last seen: unknown.";
}

// Goes with the word `Status::word` gives for the same kind. For `page_refused` that word is the
// machine's own seen state, so the dot follows it too and is `DOT` only when the machine is
// online.
std::string_view panel_dot(Panel::Kind kind, const Seen& seen) {
  switch (kind) {
    case Panel::Kind::lookup_failed: return DOT_BAD;
    case Panel::Kind::needs_update: return DOT_WARN;
    case Panel::Kind::page_refused: return seen.kind == Seen::Kind::online ? DOT : DOT_NEUTRAL;
    default: return DOT_NEUTRAL;
  }
}

}  // namespace

// Division rounds down, and hours run on to 48 so that days start at two: 3599 gives "59 minutes
// ago", 172799 gives "47 hours ago", 172800 gives "2 days ago". A negative age, as from clocks
// that disagree, falls under the first test and reads "just now".
std::string ago_words(std::int64_t s) {
  if (s < 60) return "just now";
  if (s < 3600) return plural(s / 60, "minute");
  if (s < 172800) return plural(s / 3600, "hour");
  return plural(s / 86400, "day");
}

std::string Seen::word(const Seen& seen) {
  switch (seen.kind) {
    case Kind::online: return "online";
    case Kind::ago: return "last seen " + ago_words(seen.seconds);
    case Kind::not_seen: break;
  }
  return "status unknown";
}

std::string Owner::line(const Owner& owner) {
  switch (owner.kind) {
    case Kind::named: return "This is " + owner.name + "\u2019s private machine.";
    case Kind::member: return "This is another member\u2019s private machine.";
    case Kind::nobody: break;
  }
  return "Nobody owns this machine yet.";
}

std::string Owner::next(const Owner& owner) {
  switch (owner.kind) {
    case Kind::named: return "Ask " + owner.name + " to share it with you, then open it again.";
    case Kind::member: return "Ask its owner to share it with you, then open it again.";
    case Kind::nobody: break;
  }
  return "Ask an org owner to take it over, then open it again.";
}

std::string Owner::label(const Owner& owner) {
  switch (owner.kind) {
    case Kind::named: return owner.name + "\u2019s private machine";
    case Kind::member: return "Another member\u2019s private machine";
    case Kind::nobody: break;
  }
  return "Private, no owner yet";
}

std::string Owner::sentence(const Owner& owner) { return line(owner) + " " + next(owner); }

// The label is joined from adjacent literals at compile time, so `TESSALINE_WORD_THIS_COMPUTER`
// must be a string literal. The returned view then stays valid for the life of the program.
std::string_view reach_label(Reach reach) {
  switch (reach) {
    case Reach::this_mac: return "On " TESSALINE_WORD_THIS_COMPUTER;
    case Reach::platform: return "Through Morvane";
    case Reach::waiting: break;
  }
  return "Waiting for Morvane";
}

// A fixed identifier for each reach, kept apart from the label so that the label's wording can
// change without changing the key.
std::string_view reach_key(Reach reach) {
  switch (reach) {
    case Reach::this_mac: return "this-mac";
    case Reach::platform: return "morvane";
    case Reach::waiting: break;
  }
  return "waiting";
}

std::string Machine::shown_name() const {
  if (!name || web_text::unicode_blank(*name)) return "Unnamed machine";
  return *name;
}

// A refused page or a failed lookup says nothing about the machine itself, so those two kinds fall
// back to when it was last seen.
std::string Status::word(Panel::Kind kind, const Seen& seen) {
  switch (kind) {
    case Panel::Kind::unreachable: return "not reachable";
    case Panel::Kind::slow: return "slow to answer";
    case Panel::Kind::needs_update: return "needs an update";
    case Panel::Kind::machine_refused: return "private";
    case Panel::Kind::lookup_failed:
    case Panel::Kind::page_refused: break;
  }
  return Seen::word(seen);
}

markup::Markup chevron(std::string_view cls) {
  std::string out = "<svg class=\"";
  append_escaped(out, cls);
  out += "\" viewBox=\"0 0 16 16\" aria-hidden=\"true\" focusable=\"false\"><path d=\"M4 6l4 4 4-4\"></path></svg>";
  // The result is not escaped again when it is nested, so every value must have been escaped
  // before this point.
  return markup::Markup::assume_safe(std::move(out));
}

markup::Markup details(std::string_view first, const std::vector<std::string>& more) {
  std::string out = "<details class=\"err-details st-details\"><summary>Details";
  // The temporary Markup lives until the end of the statement, long enough for its view to be
  // copied into `out`.
  out += chevron("st-details-chev").view();
  out += "</summary><div class=\"err-body\"><p>";
  append_escaped(out, first);
  out += "</p>";
  for (const auto& line : more) {
    out += "<p>";
    append_escaped(out, line);
    out += "</p>";
  }
  out += "</div></details>";
  return markup::Markup::assume_safe(std::move(out));
}

// `words` and `dot` come from the caller, so the summary can show a page state such as "slow to
// answer" while the menu rows show each machine's seen state.
markup::Markup switcher(const Machine& machine, std::string_view words, std::string_view dot,
                        const std::optional<std::vector<Machine>>& machines, std::string_view connect) {
  std::string name = machine.shown_name();
  std::string out = "<details class=\"st-switch\"><summary aria-label=\"";
  // An `aria-label` replaces the summary's content for screen readers, so it has to repeat both
  // the name and the state.
  append_escaped(out, "Machine: " + name + ", " + std::string(words) + ". Switch machine");
  out += "\"><span class=\"";
  append_escaped(out, dot);
  out += "\" aria-hidden=\"true\"></span><span class=\"st-name\">";
  append_escaped(out, name);
  out += "</span><span class=\"st-sep\" aria-hidden=\"true\">·</span><span class=\"st-word\">";
  append_escaped(out, words);
  out += "</span>";
  out += chevron("st-chev").view();
  out += "</summary><div class=\"st-menu\">";
  // No list means that loading failed, an empty list means that there is nothing to show; each has
  // its own note. The connect link below is written in all three cases.
  if (!machines) {
    out += "<p class=\"st-menu-note\">Could not load your other machines.</p>";
  } else if (machines->empty()) {
    out += "<p class=\"st-menu-note\">No other machines are connected to this org.</p>";
  } else {
    out += "<p class=\"st-menu-h\" id=\"st-menu-h\">Your machines</p><ul aria-labelledby=\"st-menu-h\">";
    for (const auto& item : *machines) {
      out += "<li><a class=\"st-item\" href=\"";
      append_escaped(out, item.href);
      out += "\"";
      // Matched by id, since several machines can share a shown name, "Unnamed machine" for one.
      if (item.id == machine.id) out += " aria-current=\"page\"";
      out += "><span class=\"";
      out += item.seen.kind == Seen::Kind::online ? DOT : DOT_NEUTRAL;
      out += "\" aria-hidden=\"true\"></span><span class=\"st-item-name\">";
      append_escaped(out, item.shown_name());
      out += "</span><span class=\"st-when\">";
      append_escaped(out, Seen::word(item.seen));
      out += "</span></a></li>";
    }
    out += "</ul>";
  }
  out += "<div class=\"st-menu-sep\"></div><a class=\"st-item st-item--connect\" href=\"";
  append_escaped(out, connect);
  out += "\">Connect a machine</a></div></details>";
  return markup::Markup::assume_safe(std::move(out));
}

// Without a machine the switcher is left out and `machines` and `connect` go unused. The ids are
// fixed, so a page can hold one such panel.
markup::Markup panel(const std::optional<Machine>& machine, const std::optional<std::vector<Machine>>& machines,
                     std::string_view connect, const Panel& p) {
  using K = Panel::Kind;
  Seen seen = machine ? machine->seen : Seen::not_seen();
  std::string out = "<div class=\"st-frame\">";
  if (machine) out += switcher(*machine, Status::word(p.kind, seen), panel_dot(p.kind, seen), machines, connect).view();
  out += "<section class=\"st-panel\" aria-labelledby=\"st-line\"";
  // These three kinds are the ones whose text promises another try; the role lets screen readers
  // announce the text politely.
  if (p.kind == K::unreachable || p.kind == K::slow || p.kind == K::lookup_failed) out += " role=\"status\"";
  out += "><h1 class=\"st-line\" id=\"st-line\">";
  std::string who = machine ? "Your " + machine->shown_name() : std::string("Your machine");
  // The `h1` is still open here. Each case must close it and any paragraph it opens, because
  // `details` follows directly.
  switch (p.kind) {
    case K::unreachable:
      append_escaped(out, who + " isn\u2019t reachable right now.");
      out += "</h1><p class=\"st-next\">It may be asleep or restarting. ";
      append_escaped(out, seen_sentence(seen));
      out += " This page will try again by itself.</p>";
      break;
    case K::slow:
      append_escaped(out, who + " is slow to answer right now.");
      out += "</h1><p class=\"st-next\">";
      append_escaped(out, seen_sentence(seen));
      out += " This page will try again by itself.</p>";
      break;
    case K::lookup_failed:
      out +=
          "We couldn\u2019t look up this machine just now.</h1><p class=\"st-next\">This page will try again by "
          "itself.</p>";
      break;
    case K::needs_update:
      out +=
          "This machine needs an update for this page.</h1><p class=\"st-next\">Its Tessaline is older than this "
          "page needs. Whoever looks after the machine can update it by running this on it, then open this page "
          "again:</p><pre class=\"st-cmd\"><code>";
      // The command contains ampersands, so it is escaped like any outside text.
      append_escaped(out, "morvane self-update && morvane tessaline update");
      out += "</code></pre><p class=\"st-next\">Other pages still open as before.</p>";
      break;
    case K::page_refused:
    case K::machine_refused:
      out += p.kind == K::page_refused ? "You can\u2019t open this page." : "You can\u2019t open this machine.";
      out += "</h1><p class=\"st-next\">";
      append_escaped(out, p.reason);
      out += "</p>";
      break;
  }
  out += details(p.detail, p.more).view();
  out += "</section></div>";
  return markup::Markup::assume_safe(std::move(out));
}

// Without an `action` the whole button row is left out. `agent` becomes the single paragraph under
// Details.
markup::Markup session_refusal(std::string_view reason, std::string_view agent, const std::optional<Action>& action) {
  std::string out =
      "<div class=\"st-frame\"><section class=\"st-panel\" aria-labelledby=\"st-line\"><h2 class=\"st-line\" "
      "id=\"st-line\">This conversation can\u2019t be opened.</h2><p class=\"st-next\">";
  append_escaped(out, reason);
  out += "</p>";
  if (action) {
    out += "<div class=\"st-actions\"><a class=\"xkr-btn xkr-btn--outline xkr-btn--md\" href=\"";
    append_escaped(out, action->href);
    out += "\">";
    append_escaped(out, action->label);
    out += "</a></div>";
  }
  out += details(agent, {}).view();
  out += "</section></div>";
  return markup::Markup::assume_safe(std::move(out));
}

markup::Markup not_moved(std::string_view classic, std::string_view back) {
  std::string out =
      "<div class=\"st-frame\"><section class=\"st-panel\" aria-labelledby=\"st-line\"><h1 class=\"st-line\" "
      "id=\"st-line\">This page isn\u2019t on Morvane yet.</h1><p class=\"st-next\">It still opens on your machine, in "
      "the Classic UI.</p><div class=\"st-actions\"><a class=\"xkr-btn xkr-btn--primary xkr-btn--md\" href=\"";
  append_escaped(out, classic);
  out += "\">Open in the Classic UI</a><a class=\"xkr-btn xkr-btn--outline xkr-btn--md\" href=\"";
  append_escaped(out, back);
  out += "\">Back to sessions</a></div></section></div>";
  return markup::Markup::assume_safe(std::move(out));
}

markup::Markup stylesheet() {
  std::string out = "<link rel=\"stylesheet\" href=\"";
  append_escaped(out, assets::ui_href("states.css"));
  out += "\">";
  return markup::Markup::assume_safe(std::move(out));
}

}  // namespace tessaline_ui::states
