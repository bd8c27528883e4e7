// The chat page's body and document: the channel as one encoded segment in
// every address, the window toolbar's forms, the list order, and the
// page-bundle reads.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "tessaline_ui/events/environment.hpp"
#include "tessaline_ui/pages/chat_view/chat_bundle.hpp"
#include "tessaline_ui/pages/chat_view/chat_page.hpp"
#include "tessaline_ui/request.hpp"

namespace {

using namespace tessaline_ui;
using namespace tessaline_ui::pages::chat_view;
namespace contract = tessaline_ui_contract;

// Makes a window whose turns run from start + 1 to end: window_of(30, 60, 60, 30) holds turns 31
// to 60, and equal bounds hold none. The turns carry no records. The total of 77 differs from the
// turn counts used here, so a mix-up of the two would show.
Window window_of(std::uint64_t start, std::uint64_t end, std::uint64_t count, std::uint64_t page) {
  Window w;
  w.turn_count = count;
  w.window_start = start;
  w.window_end = end;
  w.page = page;
  w.transcript_total = 77;
  w.replayable = true;
  w.status = pages::rail::Status::Running;
  for (std::uint64_t n = start + 1; n <= end; ++n) w.turns.push_back(Turn{n, {}, false});
  return w;
}

std::string draw_body(std::string_view channel, const Window& window, Parts parts, bool embed = false,
                      bool focus = false) {
  request::Frame frame;
  frame.base = base::LinkBase::constant("/m/ab12");
  frame.embed = embed;
  frame.focus = focus;
  // Focus implies the embed form for the parts, while the frame keeps the two flags as given. The
  // parts are a copy, so the caller's object does not change.
  parts.embed = embed || focus;
  parts.focus = focus;
  return request::Context::make(frame, HeaderList{}, "/m/ab12/sessions/x/chat", {}).sync_scope([&] {
    return body(channel, window, parts).str();
  });
}

// Every value of the attribute `name` in the markup.
std::vector<std::string> values_of(const std::string& html, std::string_view name) {
  std::vector<std::string> out;
  // The leading space keeps a name from matching the tail of a longer one, so "href" does not find
  // "data-href". Values come back as written in the markup, with entities such as &amp; left in
  // place.
  const std::string mark = " " + std::string(name) + "=\"";
  for (auto at = html.find(mark); at != std::string::npos; at = html.find(mark, at + 1)) {
    const auto start = at + mark.size();
    out.push_back(html.substr(start, html.find('"', start) - start));
  }
  return out;
}

TEST(ChatPage, TheChannelIsOneEncodedSegmentInEveryAddress) {
  const std::string channel = "a b?c#d%e/f&g";
  // A newest window (older links, the stream) and an older one (the latest
  // link).
  const std::string html =
      draw_body(channel, window_of(30, 90, 90, 30), Parts{}) + draw_body(channel, window_of(30, 60, 90, 30), Parts{});
  std::vector<std::string> addresses;
  for (std::string_view name : {"href", "hx-get", "sse-connect", "data-sse-base"}) {
    for (auto& value : values_of(html, name)) {
      // Links that do not point at a session are passed over, so the prefix check below applies to
      // the conversation's own addresses.
      if (value.find("/sessions/") != std::string::npos) addresses.push_back(value);
    }
  }
  // The older link (twice), the latest link, the stream and its base.
  EXPECT_GE(addresses.size(), 5u);
  for (const std::string& address : addresses) {
    SCOPED_TRACE(address);
    EXPECT_TRUE(address.starts_with("/m/ab12/sessions/a%20b%3Fc%23d%25e%2Ff%26g/"));
  }
  // Two pages were drawn but one stream is expected, because the older window does not open one.
  // Its numbers come from window_of: turns=90 is the turn count, and 77 is the transcript total.
  EXPECT_EQ(values_of(html, "sse-connect"),
            std::vector<std::string>{"/m/ab12/sessions/a%20b%3Fc%23d%25e%2Ff%26g/events/"
                                     "stream?goal=1&amp;turns=90&amp;turns_from=77&amp;since=77"});
  // The channel itself is written escaped, once, for the copy island.
  EXPECT_EQ(values_of(html, "data-channel"), (std::vector<std::string>{"a b?c#d%e/f&amp;g", "a b?c#d%e/f&amp;g"}));
}

TEST(ChatPage, TheToolbarFollowsTheWindow) {
  struct Row {
    const char* name;
    Window window;
    // When set, this is the number of turns the older link asks for; when empty, the window's own
    // page is used. With start 40 and page 20, a value of 30 gives n=30.
    std::optional<std::uint64_t> older_page;
    bool embed;
    std::vector<std::string> shows;
    std::vector<std::string> lacks;
  };
  // The older link is capped by the turns that exist: start 10 with a page of 30 gives "Load older
  // (10)". A window that begins at 0 has no such link, and one that ends before the last turn
  // offers "Back to latest" in place of the stream.
  const Row rows[] = {
      {"newest window",
       window_of(30, 60, 60, 30),
       std::nullopt,
       false,
       {"Showing turns 31\u201360 of 60", "Load older (30)", "chat?before=30&amp;n=30", "sse-connect", "id=\"latest\""},
       {"Back to latest"}},
      {"older window",
       window_of(0, 30, 60, 30),
       std::nullopt,
       false,
       {"Back to latest", "chat#latest"},
       {"Load older", "sse-connect", "chat-recap-lane", "id=\"latest\""}},
      {"label capped by the start", window_of(10, 20, 20, 30), std::nullopt, false, {"Load older (10)"}, {}},
      {"older page asked for", window_of(40, 60, 60, 20), 30, false, {"chat?before=40&amp;n=30"}, {}},
      {"embed form",
       window_of(30, 60, 60, 30),
       std::nullopt,
       true,
       {"embed-toolbar", "chat?before=30&amp;n=30&amp;embed=1"},
       {"chat-window-note", "cost_update", "ctx_update"}},
      {"empty conversation",
       window_of(0, 0, 0, 30),
       std::nullopt,
       false,
       {"No messages yet. Write the first one below.", "id=\"chat-turns\"", "id=\"sse-root\""},
       {"event-toolbar"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Parts parts;
    parts.older_page = row.older_page;
    const std::string html = draw_body("c1", row.window, parts, row.embed);
    for (const auto& text : row.shows) EXPECT_NE(html.find(text), std::string::npos) << text;
    for (const auto& text : row.lacks) EXPECT_EQ(html.find(text), std::string::npos) << text;
  }
}

// The conversation's wait for its reply widgets is the page's own mark on
// the conversation, drawn when a reply in the window holds a widget block:
// the sheet keeps such a conversation hidden until the widgets' host has
// drawn them, and reads nothing else.
TEST(ChatPage, TheConversationIsMarkedToWaitWhenAReplyHoldsAWidgetBlock) {
  // A reply keeps its text in a list of blocks under message, while a prompt below has it directly
  // in content. The test depends on this difference, since the same fence must count in a reply
  // and not in a prompt.
  auto reply = [](std::string_view text) {
    json::Value content = json::Value(
        json::Value::Array{json::Value::object({{"type", json::Value("text")}, {"text", json::Value(text)}})});
    return json::Value::object(
        {{"type", json::Value("assistant")}, {"message", json::Value::object({{"content", std::move(content)}})}});
  };
  auto prompt = [](std::string_view text) {
    return json::Value::object({{"type", json::Value("user_prompt")}, {"content", json::Value(text)}});
  };
  struct Row {
    const char* name;
    std::vector<json::Value> events;
    std::vector<std::string> pending;
    bool waits;
  };
  const Row rows[] = {
      {"a reply's widget block", {prompt("Pick one"), reply("```widget:buttons\n[\"Yes\", \"No\"]\n```")}, {}, true},
      {"a widget block after words",
       {prompt("Chart it"), reply("Here it is:\n\n```widget:chart\n{}\n```\n\nAnything else?")},
       {},
       true},
      {"words only", {prompt("Hi"), reply("Just words.")}, {}, false},
      {"a diagram is no widget", {prompt("Draw"), reply("```mermaid\ngraph TD; A-->B\n```")}, {}, false},
      {"a person's own widget fence", {prompt("```widget:buttons\n[\"Yes\"]\n```"), reply("Noted.")}, {}, false},
      {"a waiting prompt's widget fence",
       {prompt("Hi"), reply("Hello.")},
       {"```widget:buttons\n[\"Yes\"]\n```"},
       false},
      {"an empty conversation", {}, {}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // With no events the window is 0 to 0 and has no turns. Otherwise it has exactly one, which is
    // what makes turns.front() valid below.
    Window w = window_of(0, row.events.empty() ? 0 : 1, row.events.empty() ? 0 : 1, 30);
    if (!row.events.empty()) {
      std::uint64_t index = 10;
      for (const json::Value& event : row.events) w.turns.front().records.push_back(TurnRecord{index++, event});
    }
    for (const std::string& text : row.pending) {
      w.pending.push_back(Pending{text, *events::parse_rfc3339("2026-12-16T10:00:00Z")});
    }
    const std::string html = draw_body("c1", w, Parts{});
    const auto scroll = html.find("chat-scroll--from-end");
    ASSERT_NE(scroll, std::string::npos);
    // Cuts from the class name to the end of that tag, so the mark must sit on the conversation's
    // own element and come after its class.
    const std::string tag = html.substr(scroll, html.find('>', scroll) - scroll);
    EXPECT_EQ(tag.find("data-replies-wait=\"1\"") != std::string::npos, row.waits) << tag;
    // Counts over the whole page, so the mark may not turn up on a second element either.
    EXPECT_EQ(std::ranges::count(values_of(html, "data-replies-wait"), "1"), row.waits ? 1 : 0);
  }
}

TEST(ChatPage, FocusFormKeepsItsAddresses) {
  // Embed is off and focus is on, yet the address must carry both flags. The window ends at 30 of
  // 60 turns, so the link back to the latest turn is drawn.
  const std::string html = draw_body("c1", window_of(0, 30, 60, 30), Parts{}, false, true);
  EXPECT_NE(html.find("/m/ab12/sessions/c1/focus?embed=1&amp;focus=1#latest"), std::string::npos) << html;
}

TEST(ChatPage, PendingPromptsComeFirstNewestFirst) {
  // Waiting prompts are numbered on from the turn count: after 7 turns, the three pending ones
  // become turns 8, 9 and 10.
  Window w = window_of(0, 7, 7, 30);
  for (const char* text : {"eight", "nine", "ten"}) {
    w.pending.push_back(Pending{text, *events::parse_rfc3339("2026-12-16T10:00:00Z")});
  }
  const std::string html = draw_body("c1", w, Parts{});
  const auto ten = html.find("id=\"turn-10\"");
  const auto eight = html.find("id=\"turn-8\"");
  const auto seven = html.find("id=\"turn-7\"");
  ASSERT_NE(ten, std::string::npos);
  EXPECT_LT(ten, eight);
  // A missing turn 8 fails here too, because npos is not less than any position.
  EXPECT_LT(eight, seven);
}

TEST(ChatBundle, ListsTheFirstPaintsReads) {
  using contract::Op;
  auto reads = bundle_reads("a b/c", false, {});
  ASSERT_EQ(reads.size(), 7u);
  EXPECT_EQ(reads[0].op, Op::SessionsTranscript);
  // The query is form-encoded, with "+" for the space, unlike the page addresses, which use %20.
  // The value checked next holds the channel as it was given.
  EXPECT_EQ(reads[0].query, "channel=a+b%2Fc&n=3&view=chat");
  // Position 1 is right after the opening brace, so channel must be the first key of the value.
  EXPECT_EQ(json::to_text(reads[0].value).find("\"channel\":\"a b/c\""), 1u);
  EXPECT_EQ(reads[1].op, Op::SessionsComposerFacts);
  EXPECT_EQ(reads[2].op, Op::PrefsRead);
  EXPECT_EQ(reads[2].query, "");
  EXPECT_EQ(json::to_text(reads[2].value), "{}");
  EXPECT_EQ(reads[3].op, Op::Capabilities);
  EXPECT_EQ(reads[4].op, Op::SessionsActivity);
  EXPECT_EQ(reads[5].op, Op::RecapSettingsRead);
  EXPECT_EQ(reads[6].op, Op::SessionsSummary);
  EXPECT_EQ(reads[6].query, "window=first&sel=a+b%2Fc");

  // An admin gets one more read, added at the end so that the others keep their places. The open
  // list is joined with a comma, encoded as %2C, and goes into the summary's query; when it is
  // empty, as above, there is no open parameter.
  auto admin = bundle_reads("c1", true, {"a", "b"});
  ASSERT_EQ(admin.size(), 8u);
  EXPECT_EQ(admin[6].query, "window=first&sel=c1&open=a%2Cb");
  EXPECT_EQ(admin[7].op, Op::AccountsRead);
}

}  // namespace
