// Live fragments: golden bytes of the status pill and head dot for every
// status word, the cost pill's decimals and plural, the token words and the
// context meter's three forms with its clamps and bar thresholds.

#include <gtest/gtest.h>

#include <string>

#include "tessaline_ui/events/live_fragments.hpp"

namespace live_fragments_test {

using namespace tessaline_ui::events;

// A status word picks three things at once: the pill's class, the visible label and the dot's
// colour. They need not agree in wording: running keeps its own class but is labelled idle, and it
// shares the success dot with starting.
TEST(LiveFragments, StatusPillAndHeadDotForEveryWord) {
  struct Case {
    std::string status, cls, label, dot;
  };
  // Matching is exact and case-sensitive, so Busy with a capital lands on unknown just as the
  // empty word does. The last row matters for markup: an unrecognised word is replaced by the
  // fixed label unknown, so its angle brackets never reach the page.
  const Case cases[] = {
      {"starting", "status-pill--starting", "starting", "success"},
      {"running", "status-pill--running", "idle", "success"},
      {"busy", "status-pill--busy", "busy", "accent"},
      {"sleeping", "status-pill--sleeping", "sleeping", "neutral"},
      {"closed", "status-pill--closed", "closed", "neutral"},
      {"observing", "status-pill--observing", "observing", "neutral"},
      {"historical", "status-pill--historical", "historical", "neutral"},
      {"Busy", "status-pill--unknown", "unknown", "neutral"},
      {"", "status-pill--unknown", "unknown", "neutral"},
      {"<b>", "status-pill--unknown", "unknown", "neutral"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_status_pill(c.status).str(),
              "<span class=\"status-pill " + c.cls + "\" title=\"Status: " + c.label +
                  "\"><span class=\"status-pill__dot\">\u25CF</span><span class=\"status-pill__label\">" + c.label +
                  "</span></span>")
        << c.status;
    // The label appears twice on purpose: the mark with its title is hidden from assistive
    // technology, so the second span has to carry the same words for screen readers.
    EXPECT_EQ(render_head_status_dot(c.status).str(),
              "<span class=\"head-status-dot__mark\" aria-hidden=\"true\" title=\"Status: " + c.label +
                  "\"><span class=\"xkr-status-dot xkr-status-dot--" + c.dot +
                  "\" aria-hidden=\"true\"></span></span><span class=\"head-status-dot__sr\">Status: " + c.label +
                  "</span>")
        << c.status;
  }
}

TEST(LiveFragments, CostPill) {
  struct Case {
    double usd;
    std::uint64_t turns;
    std::string html;
  };
  // The number of decimals follows the size of the amount: 0.004 and zero get four, 0.123 gets
  // three, 3.5 and 12.3 get two. Only a count of exactly 1 takes the singular. With zero turns
  // nothing is drawn, even when the cost is 99.0.
  const Case cases[] = {
      {0.004, 1, "<span class=\"cost-pill\">$0.0040 \u00B7 1 turn</span>"},
      {3.5, 12, "<span class=\"cost-pill\">$3.50 \u00B7 12 turns</span>"},
      {0.123, 2, "<span class=\"cost-pill\">$0.123 \u00B7 2 turns</span>"},
      {12.3, 3, "<span class=\"cost-pill\">$12.30 \u00B7 3 turns</span>"},
      {0.0, 1, "<span class=\"cost-pill\">$0.0000 \u00B7 1 turn</span>"},
      {99.0, 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(render_cost_pill({c.usd, c.turns}).str(), c.html) << c.usd;
}

TEST(LiveFragments, LongSessionNote) {
  EXPECT_EQ(render_long_session_note("cost").str(),
            R"(<span class="ctx-meter__text" title="Not shown for very long sessions">cost not shown</span>)");
  // The subject is plain text and is escaped, while the title is the same fixed sentence for both
  // subjects.
  EXPECT_EQ(render_long_session_note("<ctx>").str(),
            R"(<span class="ctx-meter__text" title="Not shown for very long sessions">&lt;ctx&gt; not shown</span>)");
}

TEST(LiveFragments, TokenWords) {
  // Thousands are rounded to the nearest whole k, so 1499 gives 1k and 1500 gives 2k. The unit is
  // chosen from the raw number before rounding, which is why 999999 reads 1000k and not 1.0M. From
  // a million on, one decimal is kept: 1234567 gives 1.2M.
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, "0"},
      {950, "950"},
      {999, "999"},
      {1000, "1k"},
      {1499, "1k"},
      {1500, "2k"},
      {999999, "1000k"},
      {1000000, "1.0M"},
      {1234567, "1.2M"},
  };
  for (const auto& [n, words] : cases) EXPECT_EQ(token_words(n), words) << n;
}

// Expected markup for a meter whose window is known. u and w are already token words, bar is the
// full class list and share is the percentage without its sign. Nothing is escaped here, so pass
// plain words only.
std::string measured(std::string u, std::string w, std::string bar, std::string share) {
  return "<span class=\"ctx-meter__track\" aria-hidden=\"true\" title=\"context after last turn: " + u + " / " + w +
         "\"><span class=\"" + bar + "\" style=\"width:" + share +
         "%\"></span></span><span class=\"ctx-meter__text\">" + u + " / " + w + " ctx</span>";
}

TEST(LiveFragments, ContextMeter) {
  const std::string plain = "ctx-meter__bar";
  const std::string warning = "ctx-meter__bar ctx-meter__bar--warning";
  const std::string critical = "ctx-meter__bar ctx-meter__bar--critical";
  struct Case {
    ContextReading reading;
    std::string html;
  };
  // Shares are used over window: 100 of 200000 is 0.05% and shows 0.1, while 199900 is 99.95% and
  // stays at 99.9, so 100.0 is kept for a full window. 80.0 is still plain and 85.0 warns; 92.0
  // still warns and 95.0 is critical. A use above the window, or a window that is zero, negative
  // or absent, drops the bar and names the model instead. When measured is false the text is a
  // plain total, whatever the window says.
  const Case cases[] = {
      {{0, 200000, "m", true}, measured("0", "200k", plain, "0.0")},
      {{std::nullopt, 200000, "m", true}, measured("0", "200k", plain, "0.0")},
      {{100, 200000, "m", true}, measured("100", "200k", plain, "0.1")},
      {{199900, 200000, "m", true}, measured("200k", "200k", critical, "99.9")},
      {{200000, 200000, "m", true}, measured("200k", "200k", critical, "100.0")},
      {{170000, 200000, "m", true}, measured("170k", "200k", warning, "85.0")},
      {{190000, 200000, "m", true}, measured("190k", "200k", critical, "95.0")},
      {{160000, 200000, "m", true}, measured("160k", "200k", plain, "80.0")},
      {{184000, 200000, "m", true}, measured("184k", "200k", warning, "92.0")},
      {{250000, 200000, "opus <4>", true},
       R"(<span class="ctx-meter__text" title="window unknown for opus &lt;4&gt;">250k ctx</span>)"},
      {{5, 0, "m", true}, R"(<span class="ctx-meter__text" title="window unknown for m">5 ctx</span>)"},
      {{5, -3, std::nullopt, true},
       R"(<span class="ctx-meter__text" title="window unknown for unknown model">5 ctx</span>)"},
      {{5, std::nullopt, std::nullopt, true},
       R"(<span class="ctx-meter__text" title="window unknown for unknown model">5 ctx</span>)"},
      {{1234567, 2000000, "m", false}, R"(<span class="ctx-meter__text">1.2M tokens used</span>)"},
      {{std::nullopt, std::nullopt, std::nullopt, false}, R"(<span class="ctx-meter__text">0 tokens used</span>)"},
  };
  for (const auto& c : cases) {
    // An absent count is printed as 0 in a failure, the same value the meter draws for it.
    EXPECT_EQ(render_ctx_meter(c.reading).str(), c.html) << c.reading.used.value_or(0);
  }
}

// Any record with the four facts draws the same meter.
struct OtherReading {
  // The four names are the ones ContextReading has too. This type has no base or conversion
  // linking it to ContextReading, so the call below compiles only while the renderer takes its
  // reading by member names.
  std::optional<std::uint64_t> used;
  std::optional<std::uint64_t> window;
  std::optional<std::string> model;
  bool measured = false;
};

TEST(LiveFragments, ContextMeterOverAnyReading) {
  // 170000 of 200000 is 85.0, the same warning bar as in the table above, which ties the two
  // reading types to one result.
  EXPECT_EQ(render_ctx_meter(OtherReading{170000, 200000, "m", true}).str(),
            measured("170k", "200k", "ctx-meter__bar ctx-meter__bar--warning", "85.0"));
}

}  // namespace live_fragments_test
