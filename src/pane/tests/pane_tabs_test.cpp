// The tab list and what the bar is told of tabs, place, questions and notes.

#include <cmath>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "pane/bar.hpp"
#include "pane/tabs.hpp"
#include "platform_words/words.hpp"

namespace {

using namespace tessaline_desktop::pane;

std::string strip(const tabs::Tabs& tabs) {
  std::string out;
  for (const auto& tab : tabs.list) {
    out += std::to_string(tab.id);
    out += tabs.current == tab.id ? "* " : " ";
  }
  return out;
}

TEST(PaneTabs, NewTabsGoAfterTheCurrentOneAndClosingPicksTheRightNeighbourFirst) {
  tabs::Tabs tabs;
  ASSERT_EQ(tabs.add(std::nullopt, std::nullopt, false), 1U);
  ASSERT_EQ(tabs.add(std::nullopt, std::nullopt, false), 2U);
  ASSERT_EQ(tabs.add(std::nullopt, std::nullopt, false), 3U);
  tabs.current = 2;
  ASSERT_EQ(tabs.add(std::nullopt, std::nullopt, false), 4U);
  EXPECT_EQ(strip(tabs), "1 2 4* 3 ");
  EXPECT_TRUE(tabs.remove(4));
  EXPECT_EQ(strip(tabs), "1 2 3* ");
  EXPECT_TRUE(tabs.remove(3));
  EXPECT_EQ(strip(tabs), "1 2* ");
  // Ids are never reused.
  EXPECT_EQ(tabs.add(std::nullopt, std::nullopt, false), 5U);
  EXPECT_EQ(strip(tabs), "1 2 5* ");
  // Closing a tab that is not current leaves the current one.
  EXPECT_TRUE(tabs.remove(1));
  EXPECT_EQ(strip(tabs), "2 5* ");
  EXPECT_FALSE(tabs.remove(9));
  EXPECT_TRUE(tabs.remove(5));
  EXPECT_TRUE(tabs.remove(2));
  EXPECT_EQ(tabs.current, std::nullopt);
  EXPECT_EQ(tabs.add(std::nullopt, std::nullopt, false), 6U);
}

TEST(PaneTabs, BackgroundTabsAnAnchorAndTheNinthTab) {
  tabs::Tabs tabs;
  // With no current tab a background tab still comes to the front.
  ASSERT_EQ(tabs.add("chat-a", std::nullopt, true), 1U);
  EXPECT_EQ(strip(tabs), "1* ");
  ASSERT_EQ(tabs.add(std::nullopt, 1, true), 2U);
  ASSERT_EQ(tabs.add(std::nullopt, 1, true), 3U);
  EXPECT_EQ(strip(tabs), "1* 3 2 ");
  // An anchor that is gone puts the tab at the end.
  ASSERT_EQ(tabs.add(std::nullopt, 42, false), 4U);
  EXPECT_EQ(strip(tabs), "1 3 2 4* ");
  EXPECT_EQ(tabs.find(1)->opener, "chat-a");
  for (std::uint64_t id = 5; id <= 8; ++id) {
    ASSERT_EQ(tabs.add(std::nullopt, std::nullopt, false), id);
  }
  EXPECT_TRUE(tabs.full());
  EXPECT_FALSE(tabs.add("chat-b", std::nullopt, false).has_value());
  EXPECT_EQ(tabs.last, 8U);
  EXPECT_EQ(tabs.list.size(), 8U);
}

TEST(PaneBar, TheTabListNamesOnlyUsedTabsAndMarksTheFrontOneWhileAnAgentHolds) {
  tabs::Tabs tabs;
  (void)tabs.add(std::nullopt, std::nullopt, false);
  (void)tabs.add("chat \"a\"", std::nullopt, false);
  (void)tabs.add(std::nullopt, std::nullopt, true);
  tabs.find(2)->used = true;
  std::map<std::uint64_t, observe::Shown> shown;
  // Tab 1 has a page that was never given a web address.
  shown[1] = observe::Shown{.url = "about:blank", .title = "blank", .loading = true};
  shown[2] = observe::Shown{.url = "https://example.com/", .title = "Example", .loading = false};
  EXPECT_EQ(bar::tab_list(tabs, shown, true),
            R"({"full":false,"tabs":[)"
            R"({"agent":null,"front":false,"id":1,"loading":true,"title":"","url":"","using":false},)"
            R"({"agent":"chat \"a\"","front":true,"id":2,"loading":false,"title":"Example",)"
            R"("url":"https://example.com/","using":true},)"
            R"({"agent":null,"front":false,"id":3,"loading":false,"title":"","url":"","using":false}]})");
  EXPECT_EQ(bar::tab_list(tabs, shown, false).find(R"("using":true)"), std::string::npos);
  for (int i = 0; i < 4; ++i) (void)tabs.add(std::nullopt, std::nullopt, false);
  EXPECT_EQ(bar::tab_list(tabs, {}, false).substr(0, 14), R"({"full":false,)");
  (void)tabs.add(std::nullopt, std::nullopt, false);
  EXPECT_EQ(bar::tab_list(tabs, {}, false).substr(0, 13), R"({"full":true,)");
}

TEST(PaneBar, ThePlaceObject) {
  EXPECT_EQ(bar::place(false, 80), R"({"window":false})");
  EXPECT_EQ(bar::place(true, 80), R"({"lead":80.0,"window":true})");
  EXPECT_EQ(bar::place(true, 3.5), R"({"lead":3.5,"window":true})");
  EXPECT_EQ(bar::place(true, std::nan("")), R"({"lead":null,"window":true})");
}

TEST(PaneBar, TheThreeQuestionForms) {
  const std::string domain = "morvane.test";
  sites::Question outside{.site = "example.com",
                          .channel = "chat-1",
                          .ask = sites::Outside{.host = "example.com", .address = "https://example.com/a", .verb = 1},
                          .id = 12,
                          .action = std::nullopt};
  EXPECT_EQ(bar::question(outside, domain),
            R"({"address":"https://example.com/a","always":false,"channel":"chat-1","id":"12",)"
            R"("said":"Let the agent click on example.com? An agent has seen Morvane pages in this browser.",)"
            R"("site":"example.com","why":"Full address: https://example.com/a"})");
  EXPECT_EQ(bar::band_of(outside, domain), QuestionBand::without_always);

  struct Case {
    std::uint8_t action;
    std::string channel;
    std::string expected;
  };
  const Case cases[] = {
      {0,
       "chat-1",
       R"({"always":false,"channel":"chat-1","id":"7","kept":false,"said":"Let the agent open this morvane.test page?",)"
       R"("site":"morvane.test","why":"chat-1 asks for this one action. Morvane pages ask every time."})"},
      {1,
       "",
       R"({"always":false,"channel":"","id":"7","kept":true,"said":"Let the agent read this morvane.test page?",)"
       R"("site":"morvane.test","why":"The agent asks for this one action. Morvane pages ask every time. )"
       "What it reads stays in this session’s history.\"}"},
      {2,
       "c",
       R"({"always":false,"channel":"c","id":"7","kept":true,)"
       R"("said":"Let the agent take a picture of this morvane.test page?","site":"morvane.test",)"
       R"("why":"c asks for this one action. Morvane pages ask every time. )"
       "The picture stays in this session’s history.\"}"},
      {3,
       "c",
       R"({"always":false,"channel":"c","id":"7","kept":false,"said":"Let the agent click on morvane.test?",)"
       R"("site":"morvane.test","why":"c asks for this one action. Morvane pages ask every time."})"},
      {4,
       "c",
       R"({"always":false,"channel":"c","id":"7","kept":false,"said":"Let the agent type on morvane.test?",)"
       R"("site":"morvane.test","why":"c asks for this one action. Morvane pages ask every time."})"},
  };
  for (const auto& c : cases) {
    sites::Question q{.site = domain, .channel = c.channel, .ask = std::nullopt, .id = 7, .action = c.action};
    EXPECT_EQ(bar::question(q, domain), c.expected) << int(c.action);
    EXPECT_EQ(bar::band_of(q, domain), QuestionBand::without_always);
  }

  sites::Question site{.site = "example.com", .channel = "c", .ask = std::nullopt, .id = 3, .action = std::nullopt};
  EXPECT_EQ(bar::question(site, domain), R"({"always":true,"channel":"c","id":"3","site":"example.com"})");
  EXPECT_EQ(bar::band_of(site, domain), QuestionBand::with_always);
  site.site = domain;
  EXPECT_EQ(bar::question(site, domain), R"({"always":false,"channel":"c","id":"3","site":"morvane.test"})");
  EXPECT_EQ(bar::band_of(site, domain), QuestionBand::without_always);

  EXPECT_EQ(bar::question(std::nullopt, domain), "null");
  EXPECT_EQ(bar::band_of(std::nullopt, domain), QuestionBand::none);
}

TEST(PaneBar, NotesAndTheirTexts) {
  EXPECT_EQ(bar::note(std::string("Hi \"there\""), 3, true), R"({"open":true,"seq":3,"text":"Hi \"there\""})");
  EXPECT_EQ(bar::note(std::nullopt, 3, false), "null");
  EXPECT_EQ(bar::is_using_note(""),
            "The session’s agent is using this browser. Press Stop to switch, open or close tabs.");
  EXPECT_EQ(bar::is_using_note("chat-1"),
            "chat-1’s agent is using this browser. Press Stop to switch, open or close tabs.");
  EXPECT_EQ(bar::held_tab_note("example.com"),
            "This tab was used by an agent on Morvane, so it stays on Morvane. Open example.com in a new tab?");
  EXPECT_EQ(bar::could_not_open_note(""),
            "The session’s agent could not open a tab. This browser holds 8 tabs at most. Close one "
            "(" TESSALINE_WORD_SHORTCUT_KEY "W), then try again.");
}

}  // namespace
