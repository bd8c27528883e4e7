// The rail's narrowing (Show filter, search by name, folder, tag or card
// code, tag byte for byte), the top bar's counts, the rail's frame (its
// head, refresh trigger and drawing mode) and the two documents around it.
// The stand-in world's machines give lists the rail accepts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "rail_fixtures.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/assets.hpp"
#include "tessaline_ui/pages/rail/rail_frame.hpp"
#include "tessaline_ui/pages/rail/rail_narrow.hpp"
#include "tessaline_ui/pages/rail/rail_row.hpp"
#include "test_support/spawned.hpp"
#include "test_support/stand_in_data.hpp"
#include "test_support/stand_in_machine.hpp"
#include "web_text/percent.hpp"

namespace rail_frame_test {

using namespace rail_fixtures;

// Returns one row's JSON members without braces, the form row_json expects: r("a", "busy") gives
// "id":"a","channel":"a","status":"busy", and row_json then adds needs_you, scheduled and tags
// where they are absent. The id and the channel are the same text, so a test can name a session,
// or a child's parent_id, by either. The arguments go in unescaped, so a quote or backslash in
// them must already be written as JSON.
std::string r(std::string_view id, std::string_view status, std::string_view more = {}) {
  std::string out = "\"id\":\"" + std::string(id) + "\",\"channel\":\"" + std::string(id) + "\",\"status\":\"" +
                    std::string(status) + "\"";
  // The comma is added here, so `more` must start with a member and not with a comma. The `extra`
  // text of facts_of_rows is the opposite case: it is appended as it stands and brings its own
  // leading comma.
  if (!more.empty()) out += "," + std::string(more);
  return out;
}

// The channels in the order given, so comparing with a list checks the order of the kept sessions
// as well as which ones were kept.
std::vector<std::string> names(const std::vector<rail::Session>& sessions) {
  std::vector<std::string> out;
  for (const auto& session : sessions) out.push_back(session.row.channel);
  return out;
}

TEST(RailNarrow, TheShowWord) {
  // The word is trimmed of spaces and tabs, then must match exactly: "Busy" fails on its capital
  // and "needs_you" on its underscore. "closed" is a status a row can have but no filter word. An
  // absent word and an empty one both give no filter.
  const std::pair<std::optional<std::string_view>, std::optional<rail::Show>> words[] = {
      {"needs-you", rail::Show::NeedsYou},
      {"  busy\t", rail::Show::Busy},
      {"idle", rail::Show::Idle},
      {"asleep", rail::Show::Asleep},
      {"Busy", std::nullopt},
      {"needs_you", std::nullopt},
      {"closed", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [word, show] : words) EXPECT_EQ(rail::parse_show(word), show) << word.value_or("(absent)");
}

TEST(RailNarrow, WhatEachShowFilterKeeps) {
  // The rows "run" and "bg" have the same status and differ only in the background member. Its
  // presence moves a running session from idle to busy, even with zero agents. The row "asks" is
  // closed, yet its open question puts it under needs-you.
  const auto facts = facts_of_rows({
      r("start", "starting"),
      r("run", "running"),
      r("bg", "running", R"("background":{"agents":0})"),
      r("busy", "busy"),
      r("watch", "observing"),
      r("sleep", "sleeping"),
      r("closed", "closed"),
      r("old", "historical"),
      r("asks", "closed", R"("attention":"replied","ask":"?","ask_kind":"question")"),
  });
  // "closed" and "old" appear in none of the four lists, so those sessions are seen only without a
  // Show filter. The expected names follow the order of the rows above.
  const std::pair<std::string_view, std::vector<std::string>> cases[] = {
      {"needs-you", {"asks"}},
      {"busy", {"bg", "busy"}},
      {"idle", {"start", "run", "watch"}},
      {"asleep", {"sleep"}},
  };
  for (const auto& [word, kept] : cases) {
    SCOPED_TRACE(word);
    EXPECT_EQ(names(rail::Narrow::make(std::nullopt, word, std::nullopt).apply(facts.sessions)), kept);
  }
  // An unknown word counts as no filter and not as one that matches nothing, so all nine rows
  // stay.
  EXPECT_EQ(rail::Narrow::make(std::nullopt, std::string_view("nope"), std::nullopt).apply(facts.sessions).size(),
            facts.sessions.size());
}

TEST(RailNarrow, SearchAndTag) {
  // The tags "Api", "api" and "api-v2" differ by case or by a suffix, which tells an exact tag
  // match from a loose one. The row "plain" has a dash only in its tag, so the search "-" finds it
  // through the tag alone.
  const auto facts = facts_of_rows({
      r("Fix-Login", "running", R"("project_dir":"/src/Web","tags":["Api","urgent"])"),
      r("abc123-notes", "running", R"("project_dir":"/src/docs")"),
      r("ÉTÉ-plan", "sleeping", R"("tags":["api"])"),
      r("plain", "sleeping", R"("project_dir":"/x/y","tags":["api-v2"])"),
      r("dash-", "sleeping"),
  });
  struct Case {
    std::optional<std::string_view> search;
    std::optional<std::string_view> tag;
    std::vector<std::string> kept;
  };
  // A search is tried as lower-cased text over name, folder and tags: "login /src" matches across
  // the space between "fix-login" and "/src/web". It is also tried with just its letters and
  // numbers, so "ABC-123" becomes "abc123". A search with neither, such as "-", has no such form
  // and is taken literally; otherwise its empty form would match every row and "--" would not come
  // back empty. With a search and a tag together, both must hold: "login" with "api" finds nothing
  // because that row's tag is "Api".
  const std::vector<Case> cases = {
      {"fix-login", std::nullopt, {"Fix-Login"}},   // case does not matter
      {"  LOGIN ", std::nullopt, {"Fix-Login"}},    // trimmed
      {"login /src", std::nullopt, {"Fix-Login"}},  // spans the name and the folder
      {"ABC-123", std::nullopt, {"abc123-notes"}},  // a card code with a dash
      {"abc 123", std::nullopt, {"abc123-notes"}},  // or a space
      {"fixlogin", std::nullopt, {"Fix-Login"}},    // a code without the dash finds the name with it
      {"été", std::nullopt, {"ÉTÉ-plan"}},          // Unicode lower-casing
      {"urgent", std::nullopt, {"Fix-Login"}},      // tags are searched
      {"-", std::nullopt, {"Fix-Login", "abc123-notes", "ÉTÉ-plan", "plain", "dash-"}},  // no code: literal text
      {"--", std::nullopt, {}},
      {"   ", std::nullopt, {"Fix-Login", "abc123-notes", "ÉTÉ-plan", "plain", "dash-"}},
      {std::nullopt, "api", {"ÉTÉ-plan"}},  // byte for byte
      {std::nullopt, "Api", {"Fix-Login"}},
      {std::nullopt, "ap", {}},
      {"plan", "api", {"ÉTÉ-plan"}},
      {"login", "api", {}},
  };
  for (const Case& c : cases) {
    // An absent value is shown as "-" in the trace, the same text as the search for a single dash;
    // the tag beside it and the expected list tell the cases apart.
    SCOPED_TRACE(std::string(c.search.value_or("-")) + " / " + std::string(c.tag.value_or("-")));
    // The tag comes before the search here, while Narrow::make takes search, show word, tag. Both
    // arguments have the same type, so the compiler would not notice a swap.
    EXPECT_EQ(names(rail::filter_sessions(facts.sessions, c.tag, c.search)), c.kept);
  }
  // A blank search and an empty tag are no narrowing.
  const rail::Narrow blank = rail::Narrow::make(std::string_view("  "), std::string_view(""), std::string_view(""));
  // Each part is given but blank, and the result must count as inactive, just as if all three had
  // been absent.
  EXPECT_FALSE(blank.active());
  const rail::Narrow both = rail::Narrow::make(std::string_view(" plan"), std::string_view("asleep"), std::nullopt);
  // The search is kept as typed, with its leading space; the trimming happens when it is matched.
  // The next check shows both parts at work: " plan" finds "ÉTÉ-plan", which is also asleep, while
  // "plain" does not contain "plan".
  EXPECT_EQ(both.search, " plan");
  EXPECT_EQ(names(both.apply(facts.sessions)), (std::vector<std::string>{"ÉTÉ-plan"}));
}

TEST(RailNarrow, CompactKeepsLettersAndNumbers) {
  // Only letters and numbers stay, lower-cased, and this holds beyond ASCII: the long dash goes
  // while "ÉTÉ" becomes "été". The combining dot U+0307 stays in the result for "İx" although it
  // is a mark itself, because it comes from lowering a letter.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"ABC-123", "abc123"},
      {"a b\tc!?", "abc"},
      {"Ünïcode—ÉTÉ", "ünïcodeété"},
      {"İx", "i\u0307x"},                            // one letter lowered to two characters
      {"\u00aa\u00b2\u00bd", "\u00aa\u00b2\u00bd"},  // a letter and numbers past U+00A9
      {"\u00a9\u00ae", ""},                          // symbols
      {"caf\xff", "caf"},                            // a byte that is no character
      {"", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(rail::compact(text), want) << text;
}

TEST(RailNarrow, NothingMatches) {
  // In `kept` one row of the two has the source "machine", and that is enough for the special
  // notice. `fresh` has no such row. The tags are empty in both lists, so the source is what
  // separates them.
  const auto kept = facts_of_rows({r("a", "sleeping", R"("source":"machine")"), r("b", "sleeping")});
  const auto fresh = facts_of_rows({r("a", "sleeping")});
  // The checks run inside the rendering scope because the notice's link to the tags page takes its
  // "/ui" from the link base. The special notice needs both a tag and a row with the source
  // "machine"; without the tag, without such a row or without rows at all, the plain one is drawn.
  in_render([&] {
    EXPECT_EQ(
        rail::nothing_matches(kept.sessions, std::string_view("t")).str(),
        R"(<p class="rail__empty">This list can’t show sessions by tag right now. <a href="/ui/tags">Tags</a> lists them.</p>)");
    EXPECT_EQ(rail::nothing_matches(kept.sessions, std::nullopt).str(),
              R"(<p class="rail__empty">No sessions match.</p>)");
    EXPECT_EQ(rail::nothing_matches(fresh.sessions, std::string_view("t")).str(),
              R"(<p class="rail__empty">No sessions match.</p>)");
    EXPECT_EQ(rail::nothing_matches({}, std::string_view("t")).str(),
              R"(<p class="rail__empty">No sessions match.</p>)");
  });
}

TEST(RailNarrow, TopBarCounts) {
  // "q" needs the person through its open question and "a" through its needs_you flag, so both
  // ways of asking are covered.
  const auto facts = facts_of_rows({
      r("q", "busy", R"("attention":"replied","ask":"?","ask_kind":"question")"),
      r("a", "running", R"("needs_you":true)"),
      r("b", "busy"),
      r("s", "starting"),
      r("z", "sleeping"),
  });
  const auto stats = rail::stats_with(facts, markup::Markup::assume_safe("<x>"));
  // ASSERT ends the test here when the size is wrong, so the indexing below cannot run past the
  // end. The expected order puts "a" first although "q" is the earlier row.
  ASSERT_EQ(stats.needs.size(), 2u);
  EXPECT_EQ(stats.needs[0].channel, "a");
  EXPECT_EQ(stats.needs[1].channel, "q");
  EXPECT_EQ(stats.needs_block.str(), "<x>");
  // The total covers all five rows. Busy counts "q" and "b", so a session that needs the person
  // still counts by its status; idle counts "a" (running) and "s" (starting). "z" is asleep and
  // appears in the total alone.
  EXPECT_EQ(stats.total, 5u);
  EXPECT_EQ(stats.busy, 2u);
  EXPECT_EQ(stats.idle, 2u);
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(r("s" + std::to_string(i), "sleeping"));
  const auto windowed = facts_of_rows(ten, R"(,"window":{"sessions":40,"asleep":1,"closed":0})");
  // The window's sessions are added to the rows that were sent: 10 + 40 = 50. Its asleep count of
  // 1 is not added on top.
  EXPECT_EQ(rail::stats_with(windowed, {}).total, 50u);
  auto huge = windowed;
  // Ten rows plus the largest 64-bit number would wrap round to 9. The sum must stop at the
  // maximum instead.
  huge.window->sessions = UINT64_MAX;
  EXPECT_EQ(rail::stats_with(huge, {}).total, UINT64_MAX);
}

// ---- the frame --------------------------------------------------------------------

std::string attribute_of(const std::string& html, std::string_view element_start, std::string_view name) {
  // Looks at the first element that starts with `element_start` and reads up to the next ">", so
  // it relies on no raw ">" inside an attribute value. The value comes back as written, with
  // entities such as &quot; left in place. A missing element and a missing attribute give
  // different marker texts, so a failed comparison tells which it was.
  const auto at = html.find(element_start);
  if (at == std::string::npos) return "(no element)";
  const auto end = html.find('>', at);
  const std::string tag = html.substr(at, end - at);
  // The leading space keeps a name from matching the tail of a longer one, such as "trigger"
  // inside "hx-trigger".
  const auto attr = tag.find(" " + std::string(name) + "=\"");
  if (attr == std::string::npos) return "(none)";
  // Skips the space, the name, the equals sign and the opening quote: for hx-get that is 6 + 3 = 9
  // characters past the match.
  const auto value = attr + name.size() + 3;
  return tag.substr(value, tag.find('"', value) - value);
}

rail::RailView frame_of(const rail::Facts& facts, std::optional<std::string_view> selected = {},
                        const rail::Narrow& narrow = {}, const tessaline_ui::request::Frame& page = {}) {
  // The frame gets the full facts next to the narrowed sessions, as well as the narrowing itself,
  // so all three must belong together. Drawing and narrowing both happen inside the scope, which
  // carries the page's settings such as first_paint.
  return in_render([&] { return rail::frame(facts, narrow.apply(facts.sessions), selected, narrow); }, page);
}

TEST(RailFrame, TheRefreshTriggerAndTheDrawingMode) {
  // `first_paint_flag` is what the request asks for, and `first_paint` is what the frame is
  // expected to do. They are separate because a window can bring on the short form without the
  // flag, and kept rows can prevent it despite the flag.
  struct Case {
    std::string name;
    rail::Facts facts;
    bool first_paint_flag;
    std::string trigger;
    bool first_paint;  // a folded group sent without its rows
  };
  // A busy or starting session shortens the interval from 30 to 5 seconds. "load" is added for
  // rows with the source "machine" and for provisional facts, so those lists are asked for again
  // at once. A window or the request's flag leaves out the rows of a folded group, but not when
  // the rows have the source "machine": that case has both a window and the flag and is still
  // drawn in full.
  const std::vector<Case> cases = {
      {"all asleep", facts_of_rows({r("a", "sleeping"), r("b", "closed")}), false, "every 30s, refreshRail", false},
      {"one starting",
       facts_of_rows({r("a", "sleeping"), r("b", "closed"), r("c", "starting")}),
       false,
       "every 5s, refreshRail",
       false},
      {"empty", facts_of_rows({}), false, "every 30s, refreshRail", false},
      {"kept, with a window",
       facts_of_rows({r("a", "sleeping", R"("source":"machine")"),
                      r("b", "closed", R"("source":"machine")"),
                      r("c", "busy", R"("source":"machine")")},
                     R"(,"window":{"sessions":1,"asleep":0,"closed":0})"),
       true,
       "load, every 5s, refreshRail",
       false},
      {"a window",
       facts_of_rows({r("a", "sleeping"), r("b", "closed"), r("c", "busy")},
                     R"(,"window":{"sessions":1,"asleep":0,"closed":0})"),
       false,
       "every 5s, refreshRail",
       true},
      {"first paint asked",
       facts_of_rows({r("a", "sleeping"), r("b", "closed"), r("c", "busy")}),
       true,
       "every 5s, refreshRail",
       true},
      {"provisional", rail::Facts::provisional_at(NOW), false, "load, every 30s, refreshRail", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tessaline_ui::request::Frame page;
    page.first_paint = c.first_paint_flag;
    const std::string html = frame_of(c.facts, std::nullopt, {}, page).markup.str();
    EXPECT_EQ(attribute_of(html, "<div class=\"rail__groups\"", "hx-trigger"), c.trigger);
    // The placeholder text and the data-rail-rest mark must appear together or not at all, so both
    // are checked against the same expectation.
    EXPECT_EQ(html.find("Loading these sessions") != std::string::npos, c.first_paint);
    EXPECT_EQ(attribute_of(html, "<div class=\"rail__groups\"", "data-rail-rest"), c.first_paint ? "1" : "(none)");
  }
}

TEST(RailFrame, TheWholeRailOfOneSession) {
  // The source "machine" puts "load" into the expected trigger, and the print must come back
  // unchanged in data-rail-print.
  const auto facts = facts_of_rows({r("demo", "sleeping", R"("source":"machine")")}, R"(,"print":"00112233445566ff")");
  const rail::RailView view = frame_of(facts, "demo");
  EXPECT_TRUE(view.selected);
  EXPECT_EQ(view.counts.total, 1u);
  // The row is drawn in two steps: first with `true` as the fourth argument and no version, to
  // compute the version from that text, then with `false` and the version put in. The row's own
  // markup comes from rail::row, so this test fixes where the row stands and not what it looks
  // like.
  const std::string row = in_render([&] {
    return rail::row(facts.sessions[0],
                     true,
                     facts,
                     false,
                     rail::version(rail::row(facts.sessions[0], true, facts, true, std::nullopt)));
  });
  // The whole markup is compared byte for byte, including attribute order and the order of the six
  // scripts, so any change to the frame must be repeated here. Script addresses are asked from
  // ui_href inside a rendering scope, which supplies the link base, because they carry a version.
  EXPECT_EQ(
      view.markup.str(),
      R"(<aside class="rail" aria-label="Sessions"><div class="rail__head"><form class="rail__search" action="/ui/" method="get">)"
      R"(<select class="rail__show" name="show" aria-label="Show sessions" hx-get="/ui/sessions/_rows?sel=demo" hx-trigger="change")"
      R"( hx-target="#rail-groups" hx-swap="innerHTML" hx-include=".rail__filter, .rail__show, .rail__tag">)"
      R"(<option value="" selected>All sessions</option><option value="needs-you">Needs you</option>)"
      R"(<option value="busy">Busy</option><option value="idle">Idle</option><option value="asleep">Asleep</option></select>)"
      R"(<input class="rail__filter" type="search" name="q" placeholder="Name or card" aria-label="Search sessions by name or card code")"
      R"( hx-get="/ui/sessions/_rows?sel=demo" hx-trigger="input changed delay:150ms, search" hx-target="#rail-groups" hx-swap="innerHTML")"
      R"( id="rail-q" hx-include=".rail__show, .rail__tag" autocomplete="off" hidden>)"
      R"(<button type="button" class="rail__search-toggle" aria-controls="rail-q" aria-expanded="false" aria-label="Search sessions">)"
      R"(<svg class="ui-ico rail__glyph rail__glyph--open" viewBox="0 0 20 20" aria-hidden="true"><circle cx="9" cy="9" r="5.6"/>)"
      R"(<path d="M13.2 13.2L17 17"/></svg><svg class="ui-ico rail__glyph rail__glyph--close" viewBox="0 0 20 20" aria-hidden="true">)"
      R"(<path d="M6 6l8 8M14 6l-8 8"/></svg></button></form><a class="rail__new" href="/ui/?new=1" data-pending="Opening…">New</a></div>)"
      R"(<div class="rail__lists"><div id="rail-needs-you"></div><div class="rail__groups" id="rail-groups" data-rail-now="1772366400")"
      R"( data-rail-watch="/ui/sessions/_watch" data-rail-print="00112233445566ff" hx-get="/ui/sessions/_rows?sel=demo")"
      R"( hx-trigger="load, every 30s, refreshRail" hx-target="#rail-groups" hx-swap="innerHTML")"
      R"( hx-include=".rail__filter, .rail__show, .rail__tag">)"
      R"(<details class="rail-group" open data-group="asleep" data-rail-v=")" +
          rail::version(
              R"(<details class="rail-group" open data-group="asleep"><summary class="rail-group__header"><span class="rail-group__label">Asleep</span><span class="rail-group__count">1</span></summary><div class="rail-group__rows">)" +
              in_render([&] {
                // The group's version is taken from the group without its data-rail-v attribute,
                // since a version cannot cover itself. Its row is the form drawn with `true` as
                // the fourth argument, whereas the group on the page holds the form drawn with
                // `false`. Mixing up the two forms gives another version and fails the comparison.
                return rail::row(facts.sessions[0],
                                 true,
                                 facts,
                                 true,
                                 rail::version(rail::row(facts.sessions[0], true, facts, true, std::nullopt)));
              }) +
              R"(<a class="rail-group__more" href="/ui/sessions/_cleanup">Clean up asleep sessions</a></div></details>)") +
          R"("><summary class="rail-group__header"><span class="rail-group__label">Asleep</span><span class="rail-group__count">1</span>)"
          R"(</summary><div class="rail-group__rows">)" +
          row +
          R"(<a class="rail-group__more" href="/ui/sessions/_cleanup">Clean up asleep sessions</a></div></details></div></div>)"
          R"(<script src=")" +
          in_render([] { return tessaline_ui::assets::ui_href("islands/rail-poll.js"); }) +
          R"(" defer></script>)"
          R"(<script src=")" +
          in_render([] { return tessaline_ui::assets::ui_href("islands/pending-link.js"); }) +
          R"(" defer></script>)"
          R"(<script src=")" +
          in_render([] { return tessaline_ui::assets::ui_href("islands/pane-nav.js"); }) +
          R"(" defer></script>)"
          R"(<script src=")" +
          in_render([] { return tessaline_ui::assets::ui_href("islands/attention.js"); }) +
          R"(" defer></script>)"
          R"(<script src=")" +
          in_render([] { return tessaline_ui::assets::ui_href("islands/rail-kids.js"); }) +
          R"(" defer></script>)"
          R"(<script src=")" +
          in_render([] { return tessaline_ui::assets::ui_href("islands/rail-search.js"); }) +
          R"(" defer></script>)"
          R"(</aside>)");
  // Every embedded script is linked by its versioned address.
  EXPECT_NE(view.markup.str().find("/ui/static/islands/rail-kids.js?v="), std::string::npos);
}

TEST(RailFrame, TheHeadFollowsTheNarrowing) {
  const auto facts = facts_of_rows({r("a", "busy"), r("b", "sleeping", R"("tags":["t"])")});
  // The quote, the angle bracket and the ampersand check escaping, and the leading space in "
  // busy" checks that the Show word is trimmed. No session fits all three parts, so the groups
  // show the notice.
  const std::string searching =
      frame_of(facts,
               std::nullopt,
               rail::Narrow::make(std::string_view("a\"<"), std::string_view(" busy"), std::string_view("t&")))
          .markup.str();
  EXPECT_EQ(attribute_of(searching, "<input class=\"rail__filter\"", "value"), "a&quot;&lt;");
  // With a search in force the field must be visible; without one it ends in "hidden", as in the
  // whole rail above. The toggle button has to agree, with aria-expanded "true" and the label for
  // closing.
  EXPECT_EQ(searching.find("autocomplete=\"off\" hidden>"), std::string::npos);
  EXPECT_EQ(attribute_of(searching, "<button type=\"button\" class=\"rail__search-toggle\"", "aria-expanded"), "true");
  EXPECT_EQ(attribute_of(searching, "<button type=\"button\" class=\"rail__search-toggle\"", "aria-label"),
            "Close search");
  // The tag has no visible control in the head. This hidden field carries it, and the requests
  // pick it up through ".rail__tag" in hx-include; without it the next refresh would drop the tag.
  EXPECT_NE(searching.find(R"(<input class="rail__tag" type="hidden" name="tag" value="t&amp;">)"), std::string::npos);
  EXPECT_NE(searching.find(R"(<option value="">All sessions</option>)"), std::string::npos);
  EXPECT_NE(searching.find(R"(<option value="busy" selected>Busy</option>)"), std::string::npos);
  // Without a selected session the link has no "sel" part at all, not an empty one.
  EXPECT_EQ(attribute_of(searching, "<div class=\"rail__groups\"", "hx-get"), "/ui/sessions/_rows");
  // Nothing matches: the notice in the groups.
  EXPECT_NE(
      searching.find(
          R"(refreshRail" hx-target="#rail-groups" hx-swap="innerHTML" hx-include=".rail__filter, .rail__show, .rail__tag"><p class="rail__empty">No sessions match.</p></div>)"),
      std::string::npos);
  // A narrowing opens every family fold.
  const auto families =
      facts_of_rows({r("p", "busy", R"("tags":["t"])"), r("k", "sleeping", R"("parent_id":"p","tags":["t"])")});
  // Both the parent and the child carry the tag, so both pass the narrowing and the fold still
  // exists to be opened. The same family drawn without a narrowing stays folded, which shows that
  // the narrowing opens it and not the family's own state.
  const std::string opened =
      frame_of(families, std::nullopt, rail::Narrow::make(std::nullopt, std::nullopt, std::string_view("t")))
          .markup.str();
  EXPECT_NE(opened.find(R"(aria-expanded="true" aria-controls="kids-p")"), std::string::npos);
  EXPECT_NE(frame_of(families).markup.str().find(R"(aria-expanded="false" aria-controls="kids-p")"), std::string::npos);
  // No session at all.
  EXPECT_NE(frame_of(facts_of_rows({})).markup.str().find(R"(<p class="rail__empty">No sessions yet.</p></div></div>)"),
            std::string::npos);
}

TEST(RailFrame, TheRowsLinkCarriesTheSelectedChannel) {
  // Only "*", ".", "-" and "_" among these signs stay as they are; "~" is encoded. "+" must become
  // %2B because form decoding reads a bare plus as a space, and "é" gives two escapes, one for
  // each of its UTF-8 bytes.
  const std::pair<std::string_view, std::string_view> channels[] = {
      {"a&b", "/ui/sessions/_rows?sel=a%26b"},
      {"x#1 y", "/ui/sessions/_rows?sel=x%231%20y"},
      {"é+*.-_~", "/ui/sessions/_rows?sel=%C3%A9%2B*.-_%7E"},
  };
  for (const auto& [channel, link] : channels) {
    // The row is written out by hand because r would use the channel as the id too; here the id
    // stays plain.
    const auto facts = facts_of_rows({"\"id\":\"i\",\"channel\":\"" + std::string(channel) + "\",\"status\":\"busy\""});
    const std::string html = frame_of(facts, channel).markup.str();
    EXPECT_EQ(attribute_of(html, "<div class=\"rail__groups\"", "hx-get"), link);
    // The round trip: the text after the first "=" must decode to the channel again, so
    // "x%231%20y" gives "x#1 y".
    EXPECT_EQ(web_text::form_decode(std::string(link).substr(std::string(link).find('=') + 1)), channel);
  }
}

// ---- the documents ---------------------------------------------------------------

TEST(RailShell, TheSessionDocument) {
  const auto facts = facts_of_rows({r("q", "running", R"("needs_you":true)"), r("demo", "busy")});
  const std::string html = in_render([&] {
                             return rail::shell(facts,
                                                "demo",
                                                "demo · chat",
                                                markup::Markup::assume_safe("<meta name=\"extra\">"),
                                                markup::Markup::assume_safe("<p id=\"body\">hi</p>"));
                           }).str();
  // The page's body must follow directly after the tag that names the session, so the two are
  // matched as one piece.
  EXPECT_NE(html.find(R"(<meta name="morvane-session" data-channel="demo" data-name="demo"><p id="body">hi</p>)"),
            std::string::npos);
  EXPECT_NE(html.find(R"(<meta name="extra">)"), std::string::npos);
  EXPECT_NE(html.find(R"(<details class="session-rail" id="session-rail-panel">)"), std::string::npos);
  EXPECT_NE(html.find(R"(<aside class="rail" aria-label="Sessions">)"), std::string::npos);
  // The count is the total of two sessions; just one of them needs the person and one is busy, so
  // neither of those numbers would pass.
  EXPECT_NE(html.find(R"(id="topbar-nav-count">2</span>)"), std::string::npos);
  EXPECT_NE(html.find(R"(<a class="rail-row rail-row--selected" href="/ui/sessions/demo" aria-current="page")"),
            std::string::npos);

  // Before the list arrived: no counts, and the rows asked at load.
  const std::string provisional =
      in_render([&] {
        return rail::shell(rail::Facts::provisional_at(NOW), "demo", "t", {}, markup::Markup::assume_safe("<p></p>"));
      }).str();
  EXPECT_NE(provisional.find(R"(<p class="rail__empty" role="status">Loading sessions…</p>)"), std::string::npos);
  // Before a list is known the count is left empty and not shown as 0, which would read as having
  // no sessions.
  EXPECT_NE(provisional.find(R"(id="topbar-nav-count"></span>)"), std::string::npos);
}

TEST(RailShell, TheMissingSessionDocument) {
  const auto facts = facts_of_rows({r("other", "sleeping")});
  // Draws the page for a name that is not among the facts. The name holds angle brackets, so the
  // checks below also cover escaping.
  const auto drawn = [&](const std::optional<std::string>& renamed, bool embed) {
    tessaline_ui::request::Frame page;
    page.embed = embed;
    return in_render([&] { return rail::shell_missing(facts, "old <name>", renamed).str(); }, page);
  };
  const std::string renamed = drawn(std::string("new name"), false);
  // The new name is percent-encoded in the link, "new%20name", but stands as plain text in the
  // sentence.
  EXPECT_NE(
      renamed.find(
          R"(<div class="detail__head"><h1 class="detail__title vy-display">Session renamed</h1></div>)"
          R"(<div class="detail__body"><p class="overview__hint">Renamed to <a href="/ui/sessions/new%20name">new name</a> — opening it</p></div>)"),
      std::string::npos);
  const std::string plain = drawn(std::nullopt, false);
  EXPECT_NE(
      plain.find(
          R"(<h1 class="detail__title vy-display">Session not found</h1></div><div class="detail__body"><p class="overview__hint">)"
          R"(No session named <code>old &lt;name&gt;</code>. It may have been deleted, or the link may be stale. Pick one from the rail.</p></div>)"),
      std::string::npos);
  EXPECT_NE(plain.find("<title>Not found"), std::string::npos);
  // The notice is drawn in the page, not in the document's head.
  EXPECT_LT(plain.find(R"(<main class="detail")"), plain.find("Session not found"));
  // The embedded page has its own wording, and its link opens in a new browsing context, since it
  // does not send the reader to a rail.
  const std::string embedded = drawn(std::nullopt, true);
  EXPECT_NE(
      embedded.find(
          R"(This chat is no longer on this machine. It may have been deleted. <a href="/ui/" target="_blank" rel="noopener">Open Tessaline</a> to find your sessions.)"),
      std::string::npos);
}

// The stand-in world's machines answer lists the rail takes whole; at the
// data's present the studio's rail shows every group, a family waiting on
// a child's question, a busy child under a sleeping root, a session waiting
// on tool requests, and a pinned session whose cache cools a few minutes on.
rail::Facts sample_facts(const char* name) {
  auto text = test_support::read_data_file(test_support::sample_data_folder() + "/" + name);
  // EXPECT and not ASSERT, here and below, because ASSERT can be used only in functions that
  // return nothing.
  EXPECT_TRUE(text);
  auto seed = test_support::read_machine_seed(*text);
  EXPECT_TRUE(seed);
  // The data's present is read before the seed is moved into the machine further down; afterwards
  // the seed's contents can no longer be relied on.
  const auto present = rail::parse_time(seed->now);
  boost::asio::io_context io;
  auto clock = std::make_shared<runtime::ManualClock>();
  // Moves the manual clock by the difference between the data's present and its own reading, so
  // the machine tells the data's time and the result does not depend on the day the test runs. The
  // check on facts->now below confirms it.
  clock->advance(std::chrono::seconds(present->unix_seconds()) -
                 std::chrono::duration_cast<std::chrono::seconds>(clock->wall_now().time_since_epoch()));
  auto machine = test_support::StandInMachine::create(io.get_executor(), clock, std::move(*seed));
  auto summary = test_support::spawn_future(io.get_executor(), machine->session_list_summary());
  // The machine keeps work of its own on the context: run only until the
  // answer is in.
  while (summary.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io.run_one();
  // A future gives its result once, and get() would also rethrow an exception from the task. The
  // value is itself a result that can hold an error, hence the check after it.
  auto list = summary.get();
  EXPECT_TRUE(list);
  auto facts = rail::facts_of(std::move(*list), std::nullopt);
  EXPECT_TRUE(facts) << facts.error().lines.agent;
  EXPECT_EQ(facts->now, present->unix_seconds());
  return std::move(*facts);
}

TEST(RailSampleData, TheStandInMachinesListsLoad) {
  EXPECT_FALSE(sample_facts("machine-laptop.json").sessions.empty());
  const rail::Facts studio = sample_facts("machine-studio.json");
  const std::string html =
      in_render([&] { return rail::frame(studio, studio.sessions, std::nullopt, {}).markup.str(); });
  // Cuts out the text from the group's mark to the next closing details tag, so the searches below
  // cannot match a link in another group. A missing group gives an empty text, which is what the
  // loop tests for.
  const auto group = [&](std::string_view key) {
    const auto at = html.find("data-group=\"" + std::string(key) + "\"");
    return at == std::string::npos ? std::string() : html.substr(at, html.find("</details>", at) - at);
  };
  for (const char* key : {"needs-you", "pinned", "background", "inturn", "observing", "asleep", "closed"}) {
    EXPECT_FALSE(group(key).empty()) << key;
  }
  // The closing quote in the searched text ends the channel name, so a longer name with the same
  // beginning would not match.
  EXPECT_NE(group("needs-you").find("/sessions/search-index\""), std::string::npos);
  EXPECT_NE(group("needs-you").find("/sessions/search-schema\""), std::string::npos);
  // api-docs has tool requests open: it waits for the person.
  EXPECT_NE(group("needs-you").find("/sessions/api-docs\""), std::string::npos);
  EXPECT_NE(group("inturn").find("/sessions/checkout-flow\""), std::string::npos);
  EXPECT_NE(group("pinned").find("/sessions/release-notes\""), std::string::npos);
  // api-docs waits on tool requests in a turn of its own, with no reply yet
  // to keep warm.
  EXPECT_NE(html.find(R"(<a class="rail-row rail-row--attention" href="/ui/sessions/api-docs")"), std::string::npos);
  // Four minutes on, the pinned session's prompt cache is about to go cold.
  rail::Facts later = studio;
  // Only the clock of the copy moves, by 240 seconds; the sessions stay the same, so the changed
  // row class comes from the passing of time alone.
  later.now += 240;
  const std::string cooling =
      in_render([&] { return rail::frame(later, later.sessions, std::nullopt, {}).markup.str(); });
  EXPECT_NE(cooling.find(R"(<a class="rail-row rail-row--cooling" href="/ui/sessions/release-notes")"),
            std::string::npos);
}

}  // namespace rail_frame_test
