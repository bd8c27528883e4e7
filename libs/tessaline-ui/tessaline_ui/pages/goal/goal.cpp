// The goal check and the goal strip.

#include "tessaline_ui/events/stream_events.hpp"
#include "tessaline_ui/pages/goal/goal.hpp"

#include <cstdio>

#include "markup/builder.hpp"
#include "web_text/rfc3339.hpp"

namespace tessaline_ui::pages::goal {

namespace contract = tessaline_ui_contract;
using markup::Builder;
using markup::Markup;

// The one failure for everything `from_fact` can refuse, which is why its cause line lists all the
// conditions together. A new check in `from_fact` needs its condition added to that line, or the
// agent's text will not explain the refusal.
contract::PortError missing_goal() {
  return contract::PortError{
      contract::ErrorCode::refused,
      {"This machine sent an incomplete goal, so the session can't be shown. Update the Tessaline on that "
       "machine, then reload this page.",
       "missing_facts; cause: sessions/goal returned a goal without its condition or status, a status outside "
       "active|met|cleared|gave_up, an active goal without checks, or a time that is not RFC 3339; fix: update "
       "the machine's Tessaline so sessions/goal sends every fact"}};
}

// Gives three outcomes that callers must keep apart: an error for an incomplete fact, a success
// holding an empty optional for a null `fact`, and a success holding a goal. The checks run in
// order and the first one that fails ends the reading.
std::expected<std::optional<GoalState>, contract::PortError> GoalState::from_fact(
    const contract::ops::sessions::GoalFact* fact) {
  const auto missing = [] { return std::unexpected(missing_goal()); };
  if (fact == nullptr) return std::optional<GoalState>{};
  if (!fact->condition) return missing();
  std::optional<Time> at;
  // An absent time is accepted but an unreadable one is refused. This happens before the status is
  // looked at, so a malformed `at` refuses even an active goal, which does not keep the time.
  if (fact->at) {
    at = events::parse_rfc3339(*fact->at);
    if (!at) return missing();
  }
  if (!fact->status) return missing();
  // Starts as `Active` with 0 checks, the variant's first alternative. Each branch below either
  // replaces it or returns, so this default does not get into a result.
  GoalStatus status;
  const std::string& word = *fact->status;
  if (word == "active") {
    // The count has to be sent even when it is zero, so that a 0 in `Active::checks` is what the
    // machine reported and not a gap.
    if (!fact->checks) return missing();
    status = Active{*fact->checks, fact->last_reason};
  } else if (word == "met") {
    status = Met{fact->iterations, fact->reason, at};
  } else if (word == "cleared") {
    status = Cleared{at};
  } else if (word == "gave_up") {
    status = GaveUp{fact->reason, at};
  } else {
    return missing();
  }
  std::optional<Time> set_at;
  if (fact->set_at) {
    set_at = events::parse_rfc3339(*fact->set_at);
    if (!set_at) return missing();
  }
  return std::optional<GoalState>{GoalState{*fact->condition, set_at, std::move(status)}};
}

namespace {

// RFC 3339 in UTC with "+00:00", fractions of a second as 3, 6 or 9 digits
// when there are any.
std::string utc_rfc3339(Now t) { return web_text::rfc3339_utc(t, web_text::Fraction::groups_of_three, "+00:00"); }

void goal_separator(Builder& b) { b.el("span").cls("goal-strip__sep").attr("aria-hidden", "true").text("·"); }

// The leading space is written here, together with the time, so an absent time leaves no stray
// blank: "Met" is then followed directly by " after 3 checks".
void goal_time_text(Builder& b, const std::optional<Time>& at, Now now) {
  if (!at) return;
  b.text(" ");
  b.html(local_time(at->instant, now));
}

}  // namespace

// Both moments are turned into local time before their dates are compared, so "today" follows the
// environment's zone and not UTC. At 00:10 on 3 June, a goal set 40 minutes earlier is shown as "2
// Jun 23:30", not "23:30".
Markup local_time(Now t, Now now) {
  const Time local = events::local_datetime(t);
  const Time local_now = events::local_datetime(now);
  std::string shown;
  if (local.format("%Y-%m-%d") == local_now.format("%Y-%m-%d")) {
    shown = local.format("%H:%M");
  } else {
    shown = local.format("%-d ") + local.format("%B").substr(0, 3) + local.format(" %H:%M");
  }
  return markup::build([&](Builder& b) {
    b.el("time").attr("datetime", utc_rfc3339(t)).attr("title", local.format("%Y-%m-%d %H:%M:%S %:z")).text(shown);
  });
}

Markup strip(const std::optional<GoalState>& goal, Now now) {
  // Past this line the status is `Active`, `Met` or `GaveUp`, so exactly one of the three pointers
  // below is set. The final else branches rely on that when they read through `gave_up`; a new
  // alternative in `GoalStatus` needs its own case here first.
  if (!goal || std::holds_alternative<Cleared>(goal->status)) return {};
  const Active* active = std::get_if<Active>(&goal->status);
  const Met* met = std::get_if<Met>(&goal->status);
  const GaveUp* gave_up = std::get_if<GaveUp>(&goal->status);
  const std::string_view class_word = active ? "active" : met ? "met" : "gave-up";
  const std::string_view now_word = active ? "Working on it" : met ? "Met" : "Could not be met";
  return markup::build([&](Builder& b) {
    b.el("details").cls("goal-strip").cls("goal-strip--" + std::string(class_word)).body([&] {
      b.el("summary").cls("goal-strip__summary").body([&] {
        b.el("span").cls("goal-strip__dot").attr("aria-hidden", "true").end();
        b.el("span").cls("goal-strip__line").body([&] {
          b.el("span").cls("goal-strip__word").text("Goal");
          b.text(" ");
          b.el("span").cls("goal-strip__condition").attr("title", goal->condition).text(goal->condition);
        });
        b.el("span").cls("goal-strip__now").text(now_word);
        b.el("svg").cls("goal-strip__chevron").attr("viewBox", "0 0 16 16").attr("aria-hidden", "true").body([&] {
          b.el("path").attr("d", "M6 4l4 4-4 4").end();
        });
      });
      b.el("div").cls("goal-strip__more").body([&] {
        b.el("p").cls("goal-strip__full").text(goal->condition);
        b.el("span").cls("goal-strip__state").body([&] {
          if (goal->set_at) {
            b.el("span").cls("goal-strip__set").body([&] {
              b.text("Set ");
              b.html(local_time(goal->set_at->instant, now));
            });
            goal_separator(b);
          }
          if (active) {
            b.el("span").cls("goal-strip__status").text("Working on it");
            // Before the first check there is no result to tell, so the count is left out, and
            // with it any `last_reason`.
            if (active->checks != 0) {
              goal_separator(b);
              b.el("span").cls("goal-strip__check").attr("title", active->last_reason).body([&] {
                b.text("checked ");
                b.number(active->checks);
                b.text("× — not met yet");
                if (active->last_reason) {
                  b.text(": ");
                  b.text(*active->last_reason);
                }
              });
            }
          } else if (met) {
            b.el("span").cls("goal-strip__status").body([&] {
              b.text("Met");
              goal_time_text(b, met->at, now);
              if (met->iterations) {
                b.text(" after ");
                b.number(*met->iterations);
                // One iteration reads "Met after 1 check", three read "Met after 3 checks";
                // without a count the sentence stops after the time.
                b.text(*met->iterations == 1 ? " check" : " checks");
              }
            });
          } else {
            b.el("span").cls("goal-strip__status").cls("goal-strip__check").attr("title", gave_up->reason).body([&] {
              b.text("Could not be met");
              goal_time_text(b, gave_up->at, now);
              if (gave_up->reason) {
                b.text(": ");
                b.text(*gave_up->reason);
              }
            });
          }
        });
        // Only an active goal can still be ended, so only it gets the hint. A reason for giving up
        // already stands in the status line above, which leaves the separate reason paragraph to a
        // met goal.
        if (active) {
          b.el("p").cls("goal-strip__hint").body([&] {
            b.text("Type ");
            b.el("code").text("/goal clear");
            b.text(" to end it early. It takes effect when the current turn ends.");
          });
        } else if (met && met->reason) {
          b.el("p").cls("goal-strip__reason").body([&] {
            b.text("Last check: ");
            b.text(*met->reason);
          });
        }
      });
    });
  });
}

// The div is drawn even when the strip is empty, because `sse_listener` targets `#goal-slot` and a
// goal set later needs a place to appear.
Markup slot(const std::optional<GoalState>& goal, Now now) {
  return markup::build(
      [&](Builder& b) { b.el("div").attr("id", "goal-slot").cls("goal-slot").html(strip(goal, now)); });
}

// The swap is `innerHTML`, so the slot itself stays in the page and can take the next event too.
Markup sse_listener() {
  return markup::build([](Builder& b) {
    b.el("div")
        .attr("sse-swap", events::stream_event::GOAL_UPDATE)
        .attr("hx-target", "#goal-slot")
        .attr("hx-swap", "innerHTML")
        .attr("style", "display:none;")
        .end();
  });
}

// The comment standing in for an empty strip keeps the data from being empty, and swapping it in
// removes the goal shown before.
std::string sse_data(const Markup& strip_markup) {
  if (strip_markup.empty()) return "<!-- no goal -->";
  std::string out;
  out.reserve(strip_markup.size());
  // A raw line break would end the event's data line, and a goal's condition may hold several
  // lines. The character references are read back by the HTML parser as the same characters, so
  // "a", line feed, "b" travels as "a&#10;b".
  for (const char c : strip_markup.view()) {
    if (c == '\r') {
      out += "&#13;";
    } else if (c == '\n') {
      out += "&#10;";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace tessaline_ui::pages::goal
