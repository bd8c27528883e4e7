// The goal: the fact's checks, the strip's golden markup for each status,
// the slot and listener, local times and the one-line event data.

#include <gtest/gtest.h>

#include <string>

#include "json/record.hpp"
#include "tessaline_ui/events/environment.hpp"
#include "tessaline_ui/pages/goal/goal.hpp"

namespace goal_strip_test {

using namespace tessaline_ui::pages::goal;
using tessaline_ui::events::Environment;
using tessaline_ui_contract::ops::sessions::GoalFact;

// JSON texts go through GoalFact and GoalState::from_fact to strip, and the HTML is compared
// whole, so a changed word or attribute order fails. fact_of covers only the parsing; an
// incomplete goal has to get past it, because the refusal under test is from_fact's. That result
// has two layers: an error for a bad fact, and an empty optional for no goal. draw fixes both the
// clock and the zone, so the local times in the expected markup never move.
GoalFact fact_of(std::string_view text) {
  auto fact = json::from_text<GoalFact>(text);
  EXPECT_TRUE(fact.has_value()) << text;
  return fact.value_or(GoalFact{});
}

// The parse result is dereferenced unchecked, so pass only full RFC 3339 times with seconds and an
// offset.
Now at(std::string_view text) { return tessaline_ui::events::parse_rfc3339(text)->instant; }

// Drawn at UTC+01:00, "now" on 2025-03-07 at 15:00 there.
std::string draw(std::string_view fact_text) {
  Environment zone;
  zone.utc_offset_seconds = 3600;
  const GoalFact fact = fact_of(fact_text);
  // The state keeps a pointer's worth of choice: null means no goal, so the fact is passed by
  // address and must outlive this call.
  auto state = GoalState::from_fact(&fact);
  EXPECT_TRUE(state.has_value()) << fact_text;
  // The zone isn't an argument of strip, so the drawing and str() both run inside the scope. After
  // a refused fact, value_or draws "no goal" instead of reading a value that isn't there.
  return zone.scope([&] { return strip(state.value_or(std::nullopt), at("2025-03-07T14:00:00Z")).str(); });
}

TEST(GoalState, FromTheFact) {
  // No fact is a success holding an empty optional, not an error.
  EXPECT_EQ(*GoalState::from_fact(nullptr), std::optional<GoalState>{});
  const GoalFact active = fact_of(R"({"condition":"c","status":"active","checks":2,"last_reason":"r"})");
  EXPECT_EQ(*GoalState::from_fact(&active), (std::optional<GoalState>{GoalState{"c", std::nullopt, Active{2, "r"}}}));
  const GoalFact met = fact_of(R"({"condition":"c","status":"met","set_at":"2025-03-07T10:00:00+02:00"})");
  auto met_state = GoalState::from_fact(&met);
  ASSERT_TRUE(met_state.has_value() && met_state->has_value());
  // The offset is kept as it was sent: +02:00 is 7200 seconds, not folded into UTC.
  EXPECT_EQ((*met_state)->set_at->offset_seconds, 7200);

  // Each text parses as a GoalFact and fails only in from_fact: a missing condition, status or
  // check count, an unknown or wrongly cased status word, or a malformed time. The "at" of an
  // active goal is checked too, although the active strips below are drawn without one.
  const std::string failing[] = {
      R"({"status":"active","checks":1})",
      R"({"condition":"c"})",
      R"({"condition":"c","status":"done"})",
      R"({"condition":"c","status":"Active","checks":1})",
      R"({"condition":"c","status":"active"})",
      R"({"condition":"c","status":"active","checks":1,"at":"yesterday"})",
      R"({"condition":"c","status":"cleared","at":"2025-03-07 10:00"})",
      R"({"condition":"c","status":"met","set_at":"noon"})",
  };
  for (const std::string& text : failing) {
    const GoalFact fact = fact_of(text);
    auto state = GoalState::from_fact(&fact);
    ASSERT_FALSE(state.has_value()) << text;
    EXPECT_EQ(state.error(), missing_goal()) << text;
  }
  EXPECT_EQ(missing_goal().code, tessaline_ui_contract::ErrorCode::refused);
  EXPECT_EQ(missing_goal().lines.human,
            "This machine sent an incomplete goal, so the session can't be shown. Update the Tessaline on that "
            "machine, then reload this page.");
}

TEST(GoalStrip, GoldenMarkupPerStatus) {
  // Shared by both active cases. The condition appears three times, in the title, the short line
  // and the full text, and must be escaped in each.
  const std::string head_active =
      R"(<details class="goal-strip goal-strip--active"><summary class="goal-strip__summary">)"
      R"(<span class="goal-strip__dot" aria-hidden="true"></span><span class="goal-strip__line">)"
      R"(<span class="goal-strip__word">Goal</span> <span class="goal-strip__condition" title="Tests &lt;pass&gt;">)"
      R"(Tests &lt;pass&gt;</span></span><span class="goal-strip__now">Working on it</span>)"
      R"(<svg class="goal-strip__chevron" viewBox="0 0 16 16" aria-hidden="true"><path d="M6 4l4 4-4 4"></path></svg>)"
      R"(</summary><div class="goal-strip__more"><p class="goal-strip__full">Tests &lt;pass&gt;</p>)";
  const std::string hint =
      R"(<p class="goal-strip__hint">Type <code>/goal clear</code> to end it early. It takes effect when the )"
      R"(current turn ends.</p></div></details>)";
  // With zero checks and no set time the state line holds the status alone, with no separators.
  EXPECT_EQ(draw(R"({"condition":"Tests <pass>","status":"active","checks":0})"),
            head_active +
                R"(<span class="goal-strip__state"><span class="goal-strip__status">Working on it</span></span>)" +
                hint);
  // The datetime attribute keeps the offset sent, while the title and the words are local:
  // 13:05:09Z becomes 14:05:09 +01:00. That is the same local day as "now", so the words are just
  // 14:05.
  EXPECT_EQ(
      draw(R"({"condition":"Tests <pass>","status":"active","checks":3,"last_reason":"2 fail",)"
           R"("set_at":"2025-03-07T13:05:09Z"})"),
      head_active +
          R"(<span class="goal-strip__state"><span class="goal-strip__set">Set <time datetime="2025-03-07T13:05:09+00:00" )"
          R"(title="2025-03-07 14:05:09 +01:00">14:05</time></span><span class="goal-strip__sep" aria-hidden="true">·</span>)"
          R"(<span class="goal-strip__status">Working on it</span><span class="goal-strip__sep" aria-hidden="true">·</span>)"
          R"(<span class="goal-strip__check" title="2 fail">checked 3× — not met yet: 2 fail</span></span>)" +
          hint);

  // Two days before "now", so the day and month join the time. The .250 fraction survives only in
  // datetime. One iteration gives the singular "check", and the end hint of active goals is gone.
  EXPECT_EQ(
      draw(R"({"condition":"c","status":"met","iterations":1,"reason":"all green","at":"2025-03-05T09:30:00.250Z"})"),
      R"(<details class="goal-strip goal-strip--met"><summary class="goal-strip__summary">)"
      R"(<span class="goal-strip__dot" aria-hidden="true"></span><span class="goal-strip__line">)"
      R"(<span class="goal-strip__word">Goal</span> <span class="goal-strip__condition" title="c">c</span></span>)"
      R"(<span class="goal-strip__now">Met</span><svg class="goal-strip__chevron" viewBox="0 0 16 16" aria-hidden="true">)"
      R"(<path d="M6 4l4 4-4 4"></path></svg></summary><div class="goal-strip__more"><p class="goal-strip__full">c</p>)"
      R"(<span class="goal-strip__state"><span class="goal-strip__status">Met <time datetime="2025-03-05T09:30:00.250+00:00" )"
      R"(title="2025-03-05 10:30:00 +01:00">5 Mar 10:30</time> after 1 check</span></span>)"
      R"(<p class="goal-strip__reason">Last check: all green</p></div></details>)");
  EXPECT_NE(draw(R"({"condition":"c","status":"met","iterations":0})").find("after 0 checks"), std::string::npos);
  EXPECT_NE(draw(R"({"condition":"c","status":"met","iterations":2})").find("after 2 checks"), std::string::npos);

  // The reason lands in an attribute and in text, with its quotes escaped in both. The status
  // gave_up turns into the class suffix gave-up, and without "at" no time is drawn.
  EXPECT_EQ(
      draw(R"({"condition":"c","status":"gave_up","reason":"flaky \"net\""})"),
      R"(<details class="goal-strip goal-strip--gave-up"><summary class="goal-strip__summary">)"
      R"(<span class="goal-strip__dot" aria-hidden="true"></span><span class="goal-strip__line">)"
      R"(<span class="goal-strip__word">Goal</span> <span class="goal-strip__condition" title="c">c</span></span>)"
      R"(<span class="goal-strip__now">Could not be met</span><svg class="goal-strip__chevron" viewBox="0 0 16 16" )"
      R"(aria-hidden="true"><path d="M6 4l4 4-4 4"></path></svg></summary><div class="goal-strip__more">)"
      R"(<p class="goal-strip__full">c</p><span class="goal-strip__state"><span class="goal-strip__status goal-strip__check" )"
      R"(title="flaky &quot;net&quot;">Could not be met: flaky &quot;net&quot;</span></span></div></details>)");

  // A cleared goal is a valid fact, since draw expects a state, yet it draws nothing.
  EXPECT_EQ(draw(R"({"condition":"c","status":"cleared","at":"2025-03-07T10:00:00Z"})"), "");
}

TEST(GoalStrip, SlotListenerAndEventData) {
  // The slot is drawn even without a goal, because the listener below targets it by id and a later
  // update needs somewhere to land.
  EXPECT_EQ(slot(std::nullopt, Now{}).str(), R"(<div id="goal-slot" class="goal-slot"></div>)");
  EXPECT_EQ(sse_listener().str(),
            R"(<div sse-swap="goal_update" hx-target="#goal-slot" hx-swap="innerHTML" style="display:none;"></div>)");
  // Empty markup is sent as an HTML comment, so the event still has data and swapping it in clears
  // the visible strip.
  EXPECT_EQ(sse_data(markup::Markup{}), "<!-- no goal -->");
  // A raw CR or LF would end a data line of the event stream. Written as character references the
  // text stays on one line, and the browser turns them back into the same breaks.
  const std::string line = sse_data(strip(GoalState{"one\r\ntwo\nthree", std::nullopt, Active{0, {}}}, Now{}));
  EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
  EXPECT_NE(line.find(R"(title="one&#13;&#10;two&#10;three">one&#13;&#10;two&#10;three</span>)"), std::string::npos)
      << line;
}

}  // namespace goal_strip_test
