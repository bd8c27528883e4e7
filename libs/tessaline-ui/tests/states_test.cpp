// The machine state panels and their words, as exact markup.

#include <gtest/gtest.h>

#include <string>

#include "tessaline_ui/assets.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui/states.hpp"

namespace {

using namespace tessaline_ui;
using namespace tessaline_ui::states;

// Checks the words and the HTML built for machine states by calling the rendering functions
// directly, with no server or port. Tests build a machine, pair it with a panel kind and compare
// the result, either as a whole string or by looking for fragments. Whole comparisons pin
// attribute order and spacing too, so any change to the markup has to be repeated here. The two
// chevron constants are spliced into those strings, this one for the machine switcher.
const std::string CHEV =
    "<svg class=\"st-chev\" viewBox=\"0 0 16 16\" aria-hidden=\"true\" focusable=\"false\"><path "
    "d=\"M4 6l4 4 4-4\"></path></svg>";
// Draws the same path as the switcher's chevron but has its own class, so the two can't stand in
// for each other in the exact comparisons.
const std::string DETAILS_CHEV =
    "<svg class=\"st-details-chev\" viewBox=\"0 0 16 16\" aria-hidden=\"true\" "
    "focusable=\"false\"><path d=\"M4 6l4 4 4-4\"></path></svg>";

// The link is derived from the id, so "s1" gives /m/s1. The name stays optional, which lets tests
// pass both no name and an empty one.
Machine machine(std::string id, std::optional<std::string> name, Seen seen) {
  Machine m;
  m.id = std::move(id);
  m.href = "/m/" + m.id;
  m.name = std::move(name);
  m.seen = seen;
  return m;
}

TEST(StateWords, AgoWordsAtTheirEdges) {
  struct Case {
    std::int64_t s;
    std::string_view words;
  };
  // Each unit is rounded down: 3599 seconds are 59 minutes and 172799 are 47 hours. Hours run on
  // to 48 before days begin, so "1 day ago" never comes up. A negative age, as when clocks
  // disagree, reads as "just now".
  for (const Case& c : {Case{59, "just now"},
                        Case{-5, "just now"},
                        Case{60, "1 minute ago"},
                        Case{3599, "59 minutes ago"},
                        Case{3600, "1 hour ago"},
                        Case{7200, "2 hours ago"},
                        Case{172799, "47 hours ago"},
                        Case{172800, "2 days ago"},
                        Case{864000, "10 days ago"}}) {
    EXPECT_EQ(ago_words(c.s), c.words) << c.s;
  }
  // Only a known age gets the "last seen" prefix; 120 seconds become "last seen 2 minutes ago".
  EXPECT_EQ(Seen::word(Seen::ago(120)), "last seen 2 minutes ago");
  EXPECT_EQ(Seen::word(Seen::not_seen()), "status unknown");
  EXPECT_EQ(Seen::word(Seen::online()), "online");
}

TEST(StateWords, OwnersAndStatus) {
  // An unowned machine and one owned by an unnamed member need different advice: the first has
  // nobody to ask for a share, so it points to an org owner.
  EXPECT_EQ(Owner::sentence(Owner::nobody()),
            "Nobody owns this machine yet. Ask an org owner to take it over, then open it again.");
  EXPECT_EQ(Owner::sentence(Owner::member()),
            "This is another member\u2019s private machine. Ask its owner to share it with you, then open it again.");
  EXPECT_EQ(Owner::line(Owner::named("Ada")), "This is Ada\u2019s private machine.");
  EXPECT_EQ(Owner::next(Owner::named("Ada")), "Ask Ada to share it with you, then open it again.");
  EXPECT_EQ(Owner::label(Owner::named("Ada")), "Ada\u2019s private machine");
  EXPECT_EQ(Owner::label(Owner::member()), "Another member\u2019s private machine");
  EXPECT_EQ(Owner::label(Owner::nobody()), "Private, no owner yet");
  // A failed lookup has no word of its own and falls back to when the machine was last seen, while
  // a needed update hides even "online".
  EXPECT_EQ(Status::word(Panel::Kind::lookup_failed, Seen::ago(60)), "last seen 1 minute ago");
  EXPECT_EQ(Status::word(Panel::Kind::needs_update, Seen::online()), "needs an update");
  EXPECT_EQ(reach_label(Reach::platform), "Through Morvane");
  EXPECT_EQ(reach_key(Reach::this_mac), "this-mac");
}

TEST(StatePanels, DetailsHoldOneParagraphALine) {
  // The first argument becomes the first paragraph and the further lines follow in order. Text is
  // escaped, so "a<b" can't open a tag.
  EXPECT_EQ(details("a<b", {}).str(),
            "<details class=\"err-details st-details\"><summary>Details" + DETAILS_CHEV +
                "</summary><div class=\"err-body\"><p>a&lt;b</p></div></details>");
  EXPECT_EQ(details("x", {"y", "z"}).str(),
            "<details class=\"err-details st-details\"><summary>Details" + DETAILS_CHEV +
                "</summary><div class=\"err-body\"><p>x</p><p>y</p><p>z</p></div></details>");
}

TEST(StatePanels, SlowPanelOfAnOnlineMachineGolden) {
  // This machine is both the current one and an entry in the list. The list marks it with
  // aria-current and shows it as online, while the summary above shows the panel's state, "slow to
  // answer", with a neutral dot.
  Machine studio = machine("s1", "studio", Seen::online());
  // A name of blanks is shown as "Unnamed machine", and 7200 seconds as "2 hours ago".
  Machine other = machine("o2", "  ", Seen::ago(7200));
  Panel p{Panel::Kind::slow, "", "timeout; cause: slow", {}};
  std::string html = panel(studio, std::vector<Machine>{studio, other}, "/connect", p).str();
  // The panel carries role="status", which lets screen readers announce it, and for an online
  // machine it says "Last seen just now".
  EXPECT_EQ(
      html,
      "<div class=\"st-frame\"><details class=\"st-switch\"><summary aria-label=\"Machine: studio, slow to "
      "answer. Switch machine\"><span class=\"st-dot st-dot--neutral\" aria-hidden=\"true\"></span><span "
      "class=\"st-name\">studio</span><span class=\"st-sep\" aria-hidden=\"true\">·</span><span "
      "class=\"st-word\">slow to answer</span>" +
          CHEV +
          "</summary><div class=\"st-menu\"><p class=\"st-menu-h\" id=\"st-menu-h\">Your machines</p><ul "
          "aria-labelledby=\"st-menu-h\"><li><a class=\"st-item\" href=\"/m/s1\" aria-current=\"page\"><span "
          "class=\"st-dot\" aria-hidden=\"true\"></span><span class=\"st-item-name\">studio</span><span "
          "class=\"st-when\">online</span></a></li><li><a class=\"st-item\" href=\"/m/o2\"><span class=\"st-dot "
          "st-dot--neutral\" aria-hidden=\"true\"></span><span class=\"st-item-name\">Unnamed machine</span><span "
          "class=\"st-when\">last seen 2 hours ago</span></a></li></ul><div class=\"st-menu-sep\"></div><a "
          "class=\"st-item st-item--connect\" href=\"/connect\">Connect a machine</a></div></details><section "
          "class=\"st-panel\" aria-labelledby=\"st-line\" role=\"status\"><h1 class=\"st-line\" "
          "id=\"st-line\">Your studio is slow to answer right now.</h1><p class=\"st-next\">Last seen just now. "
          "This page will try again by itself.</p><details class=\"err-details st-details\"><summary>Details" +
          DETAILS_CHEV +
          "</summary><div class=\"err-body\"><p>timeout; cause: slow</p></div></details></section></div>");
}

TEST(StatePanels, UnreachableWithAndWithoutAMachine) {
  Panel p{Panel::Kind::unreachable, "", "d", {}};
  // No list at all means the other machines couldn't be loaded, and the menu says so. An empty
  // list, used in a later test, means there are none.
  std::string blank = panel(machine("b", "", Seen::not_seen()), std::nullopt, "/c", p).str();
  EXPECT_NE(blank.find("Your Unnamed machine isn\u2019t reachable right now."), std::string::npos);
  EXPECT_NE(blank.find("Could not load your other machines."), std::string::npos);
  // Without a machine there is nothing to switch from, so the whole switcher is left out and the
  // sentence speaks of "Your machine".
  std::string none = panel(std::nullopt, std::nullopt, "/c", p).str();
  EXPECT_EQ(none,
            "<div class=\"st-frame\"><section class=\"st-panel\" aria-labelledby=\"st-line\" role=\"status\"><h1 "
            "class=\"st-line\" id=\"st-line\">Your machine isn\u2019t reachable right now.</h1><p class=\"st-next\">It "
            "may be asleep or restarting. Last seen: unknown. This page will try again by itself.</p><details "
            "class=\"err-details st-details\"><summary>Details" +
                DETAILS_CHEV + "</summary><div class=\"err-body\"><p>d</p></div></details></section></div>");
}

TEST(StateWords, ANameOfOnlyWhiteSpaceIsNoName) {
  struct Case {
    std::optional<std::string> name;
    std::string shown;
  };
  // White space is judged by whole UTF-8 characters, not bytes: C2 A0 alone is blank, but followed
  // by "x" it is a name and is kept with its leading space. The cut-off sequence is written as two
  // literals because "A" is a hex digit and would otherwise be read as part of the \x80 escape.
  for (const Case& c : {
           Case{std::nullopt, "Unnamed machine"},
           Case{"", "Unnamed machine"},
           Case{" \t\n", "Unnamed machine"},
           Case{"\xC2\xA0\xE2\x80\x83\xE3\x80\x80", "Unnamed machine"},  // no-break, em and ideographic spaces
           Case{" studio ", " studio "},                                 // shown untrimmed
           Case{"\xC2\xA0x", "\xC2\xA0x"},
           Case{"\xE2\x80"
                "A",
                "\xE2\x80"
                "A"},  // a cut-off sequence is not white space
       }) {
    EXPECT_EQ(machine("m", c.name, Seen::online()).shown_name(), c.shown) << c.shown;
  }
}

TEST(StatePanels, RefusalsAndUpdateSayWhatTheyMust) {
  // In the expected text the angle brackets are escaped and the apostrophe is left as it is.
  Machine online = machine("a", "Ada's <box>", Seen::online());
  Machine away = machine("a", "box", Seen::ago(100));
  // A refused page says nothing about the machine's health, so the dot and the word still follow
  // when it was seen: plain and "online" here, neutral for the machine that is away. The reason is
  // shown escaped.
  std::string page = panel(online, std::vector<Machine>{}, "/c", {Panel::Kind::page_refused, "No & no", "x", {}}).str();
  EXPECT_NE(page.find("<span class=\"st-dot\" aria-hidden=\"true\"></span><span class=\"st-name\">Ada's "
                      "&lt;box&gt;</span>"),
            std::string::npos);
  EXPECT_NE(page.find("<span class=\"st-word\">online</span>"), std::string::npos);
  EXPECT_NE(page.find("You can\u2019t open this page.</h1><p class=\"st-next\">No &amp; no</p>"), std::string::npos);
  EXPECT_NE(page.find("No other machines are connected to this org."), std::string::npos);
  // Refusals have no status role, unlike the slow and unreachable panels, which say they will try
  // again by themselves.
  EXPECT_EQ(page.find("role="), std::string::npos);
  std::string page_away = panel(away, std::nullopt, "/c", {Panel::Kind::page_refused, "r", "x", {}}).str();
  EXPECT_NE(page_away.find("st-dot st-dot--neutral"), std::string::npos);
  // When the machine itself is refused, its online state is not shown: the dot turns neutral and
  // the word becomes "private".
  std::string machine_refused = panel(online, std::nullopt, "/c", {Panel::Kind::machine_refused, "r", "x", {}}).str();
  EXPECT_NE(machine_refused.find("<span class=\"st-dot st-dot--neutral\" aria-hidden=\"true\"></span>"),
            std::string::npos);
  EXPECT_NE(machine_refused.find("<span class=\"st-word\">private</span>"), std::string::npos);
  EXPECT_EQ(machine_refused.find("role="), std::string::npos);
  // The panel kind decides the dot here too: the same online machine gets a warning dot for an
  // update and a bad one for a failed lookup. The command's && has to appear escaped inside the
  // code element.
  std::string update = panel(online, std::nullopt, "/c", {Panel::Kind::needs_update, "", "x", {}}).str();
  EXPECT_NE(update.find("<code>morvane self-update &amp;&amp; morvane tessaline update</code>"), std::string::npos);
  EXPECT_NE(update.find("st-dot st-dot--warn"), std::string::npos);
  std::string lookup = panel(online, std::nullopt, "/c", {Panel::Kind::lookup_failed, "", "x", {}}).str();
  EXPECT_NE(lookup.find("st-dot st-dot--bad"), std::string::npos);
  EXPECT_NE(lookup.find("We couldn\u2019t look up this machine just now.</h1><p class=\"st-next\">This page will try "
                        "again by itself.</p>"),
            std::string::npos);
}

TEST(StatePanels, SessionRefusalAndNotMovedGolden) {
  // With no action the actions block is left out entirely, not drawn empty. The heading is an h2
  // here, while the full-page panels use an h1.
  std::string bare = session_refusal("Gone.", "not_found; cause: x", std::nullopt).str();
  EXPECT_EQ(bare,
            "<div class=\"st-frame\"><section class=\"st-panel\" aria-labelledby=\"st-line\"><h2 class=\"st-line\" "
            "id=\"st-line\">This conversation can\u2019t be opened.</h2><p class=\"st-next\">Gone.</p><details "
            "class=\"err-details st-details\"><summary>Details" +
                DETAILS_CHEV +
                "</summary><div class=\"err-body\"><p>not_found; cause: x</p></div></details></section></div>");
  // The ampersand in the address must be escaped inside the href, so ?a=1&b=2 is written with
  // &amp;.
  std::string with_action = session_refusal("r", "a", Action{"Back", "/s?a=1&b=2"}).str();
  EXPECT_NE(with_action.find("<div class=\"st-actions\"><a class=\"xkr-btn xkr-btn--outline xkr-btn--md\" "
                             "href=\"/s?a=1&amp;b=2\">Back</a></div>"),
            std::string::npos);
  // The first address gets the primary button and the second the outlined one. This panel has no
  // details block, since no error lies behind it.
  EXPECT_EQ(not_moved("/classic", "/ui/sessions").str(),
            "<div class=\"st-frame\"><section class=\"st-panel\" aria-labelledby=\"st-line\"><h1 class=\"st-line\" "
            "id=\"st-line\">This page isn\u2019t on Morvane yet.</h1><p class=\"st-next\">It still opens on your "
            "machine, in the Classic UI.</p><div class=\"st-actions\"><a class=\"xkr-btn xkr-btn--primary "
            "xkr-btn--md\" href=\"/classic\">Open in the Classic UI</a><a class=\"xkr-btn xkr-btn--outline "
            "xkr-btn--md\" href=\"/ui/sessions\">Back to sessions</a></div></section></div>");
}

TEST(StatePanels, StylesheetLinksTheVersionedSheet) {
  request::Frame frame;
  // The stylesheet function takes no arguments, so it is called inside the scope of a request
  // context. The default frame adds no prefix, which is why the expected link starts at
  // /ui/static.
  auto ctx = request::Context::make(frame, HeaderList{}, "/ui/", {});
  EXPECT_EQ(
      ctx.sync_scope([] { return stylesheet().str(); }),
      "<link rel=\"stylesheet\" href=\"/ui/static/states.css?v=" + assets::UiAsset::get("states.css")->tag() + "\">");
}

}  // namespace
