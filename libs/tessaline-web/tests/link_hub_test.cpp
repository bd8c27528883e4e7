// The page link over the session hub, as the host opens a chat: the
// machine's reach and capabilities, then the typed watch of the session.
// A scripted machine relayed behind the hosted door replays a session
// whose reply draws a picture from another host and restyles a diagram;
// the page gets it as a row with notes in their place, its event masked.

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "link_fixture.hpp"
#include "stream_fixture.hpp"
#include "tessaline_web/hub/hub.hpp"
#include "test_support/scripted_port.hpp"
#include "test_support/stream_feed.hpp"

namespace link_hub_test {

using namespace link_fixture;
namespace contract = tessaline_ui_contract;

contract::ops::slice::Capabilities machine_caps() {
  contract::ops::slice::Capabilities c;
  c.contract_major = 1;
  c.ops = std::vector<std::string>{"capabilities", "live/page_events", "live/answer", "sessions/head"};
  c.time_zone = "UTC";
  return c;
}

class LinkHub : public LinkTest {
 protected:
  // The page's messages up to the first for which `done` holds, or up to
  // the end of the subscription.
  std::vector<lops::LinkDown> read_until(net::WebSocketClient& ws,
                                         const std::function<bool(const lops::LinkDown&)>& done) {
    std::vector<lops::LinkDown> out;
    for (int i = 0; i < 64; ++i) {
      out.push_back(read(ws));
      const auto& data = out.back().data;
      if (done(out.back()) || std::holds_alternative<lops::down::Refused>(data) ||
          std::holds_alternative<lops::down::Ended>(data) || std::holds_alternative<lops::down::Error>(data)) {
        break;
      }
    }
    return out;
  }
};

bool is_message_frame(const lops::LinkDown& down) {
  const auto* frame = std::get_if<lops::down::Frame>(&down.data);
  return frame && std::holds_alternative<HubFrame::Message>(frame->frame.data);
}

TEST_F(LinkHub, ASessionsRowsArriveInertAndMasked) {
  auto port = std::make_shared<test_support::ScriptedPort>(executor(), clock);
  port->on<contract::Op::Capabilities>().answer(machine_caps());
  auto feed = port->on<contract::Op::LivePageEvents>().stream("hub-main");
  fake.relay(MEMBER_MAC, port);
  // A reply whose first diagram shows a picture from another host and whose
  // second restyles itself; the credential slipped into its text.
  feed->frame(stream_fixture::replayed_frame(
      1,
      0,
      std::string(R"({"type":"assistant","uuid":"u1","message":{"content":[{"type":"text","text":")") +
          R"(```mermaid\ngraph LR\n  a[\"<img src='https://pics.example/a.png'>\"] --> b\n```\n\n)" +
          R"(```mermaid\n%%{init: {}}%%\ngraph LR\n  b --> c\n```\n\nkey )" + MEMBER_TOKEN + R"("}]}})"));
  feed->frame(stream_fixture::frame(
      R"({"kind":"replay_complete","data":{"position":2,"replay_count":null,"transcript_boundary":1,)"
      R"("snapshot":{"status":"idle","cost":{"channel":"hub-main","total_usd":0.5,"turn_count":1},"context":null}}})"));

  auto page = open();
  send(page.ws, subscribe("chat", MEMBER_MAC, "hub-main"));
  const auto messages = read_until(page.ws, is_message_frame);
  ASSERT_FALSE(messages.empty());
  ASSERT_TRUE(std::holds_alternative<lops::down::Subscribed>(messages.front().data)) << json::to_text(messages.front());
  ASSERT_TRUE(is_message_frame(messages.back())) << [&] {
    std::string all;
    for (const auto& m : messages) all += json::to_text(m) + "\n";
    return all;
  }();
  const auto& row = std::get<HubFrame::Message>(std::get<lops::down::Frame>(messages.back().data).frame.data);
  EXPECT_EQ(row.transcript_index, 0u);
  EXPECT_EQ(row.html.find("<img"), std::string::npos) << row.html;
  EXPECT_EQ(row.html.find("https://pics.example"), std::string::npos) << row.html;
  EXPECT_NE(row.html.find(R"(<span class="tessaline-outside-note" data-outside-host="pics.example">)"
                          "diagram image from pics.example, not loaded</span>"),
            std::string::npos)
      << row.html;
  EXPECT_NE(row.html.find(R"(<span class="tessaline-outside-note">diagram shown as text, not drawn</span>)"),
            std::string::npos)
      << row.html;
  const std::string event = json::to_text(row.event);
  EXPECT_EQ(event.find(MEMBER_TOKEN), std::string::npos) << event;
  EXPECT_NE(event.find("[redacted]"), std::string::npos) << event;
  // The first frame of the chat is its hello.
  const auto& first = std::get<lops::down::Frame>(messages.at(1).data);
  EXPECT_EQ(json::to_text(first.frame), R"({"type":"hello","channel":"hub-main"})");

  // Leaving lets the session's upstream go.
  send(page.ws, unsubscribe("chat"));
  const auto rest = read_until(
      page.ws, [](const lops::LinkDown& down) { return std::holds_alternative<lops::down::Unsubscribed>(down.data); });
  ASSERT_TRUE(std::holds_alternative<lops::down::Unsubscribed>(rest.back().data));
  EXPECT_TRUE(eventually([&] {
    for (const auto& up : core->hub->table()) {
      std::lock_guard lock(up->state_mutex);
      if (up->state.views != 0) return false;
    }
    return true;
  }));
  run(core->hub->shutdown());
}

}  // namespace link_hub_test
