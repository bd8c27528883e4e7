// The hub against the stand-in world's daemon through a real HttpPort: two
// views of one session share one page-events stream, a prompt's reply
// reaches both as pieces in order, another member gets an upstream of
// their own, and shut-down ends the upstreams with "closed" for each.

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hub_fixture.hpp"
#include "net/client.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/stand_in_daemon.hpp"
#include "test_support/stand_in_data.hpp"
#include "test_support/stand_in_machine.hpp"

namespace {

using namespace std::chrono_literals;
using namespace hub_rig;
using ItemKind = hub::Subscription::Item::Kind;

// The daemon is told to accept this pass and the port presents it, so both sides must use the same
// constant.
constexpr std::string_view E2E_PASS = "hub-pass";
const std::string E2E_SESSION = "api-client";

// Each part is built on the one before: the seed makes the machine, the daemon serves the machine,
// and the port needs the address of a daemon that has already started. All of them share the base
// rig's clock and executor.
struct DaemonRig : Rig {
  DaemonRig() {
    auto text = test_support::read_data_file(test_support::sample_data_folder() + "/machine-laptop.json");
    auto seed = test_support::read_machine_seed(*text);
    test_support::StandInOptions options;
    options.keep_alive = 0s;
    options.reply_step = 0s;
    machine = test_support::StandInMachine::create(rt.executor(), clock, std::move(*seed), options);
    test_support::DaemonOptions daemon_options;
    daemon_options.passes = {std::string(E2E_PASS)};
    daemon_options.clock = clock;
    daemon = std::move(*test_support::StandInDaemon::start(rt.executor(), machine, std::move(daemon_options)));
    net::ClientOptions client_options;
    client_options.clock = clock;
    client_options.proxies = net::ProxySettings{};
    auto made = tessaline_ui_contract::http::HttpPort::with_client(
        std::make_shared<net::Client>(rt.executor(), client_options), daemon->root(), E2E_PASS, "");
    http = std::make_shared<tessaline_ui_contract::http::HttpPort>(std::move(*made));
  }
  // Runs before any member is destroyed, so the upstreams end while the port and daemon they use
  // still exist. A test may already have shut the hub down, in which case this is a second call.
  ~DaemonRig() { run(hub.shutdown()); }

  // Hands back the result unopened, so a test can look at the error of a refused subscription.
  tessaline_ui_contract::Result<hub::Subscription> view(hub::HubKey key) {
    return take_value(hub.subscribe(std::move(key), *http));
  }

  // Reads until the replay's end; answers the frames read.
  std::size_t through_replay(hub::Subscription& s) {
    // The count includes the closing replay_complete frame. Any other kind of item fails the test
    // and ends the loop.
    std::size_t n = 0;
    for (;;) {
      auto item = next(s);
      EXPECT_EQ(item.kind, ItemKind::frame);
      if (item.kind != ItemKind::frame) return n;
      ++n;
      if (item.frame->kind() == live::LiveFrameKind::replay_complete) return n;
    }
  }

  // Members are destroyed in reverse order: the port first, then the daemon, then the machine it
  // serves.
  std::shared_ptr<test_support::StandInMachine> machine;
  std::unique_ptr<test_support::StandInDaemon> daemon;
  std::shared_ptr<tessaline_ui_contract::http::HttpPort> http;
};

TEST(HubOverHttp, TwoViewsShareOneStreamAndGetTheReplyAsPiecesInOrder) {
  test_support::LogCapture logs;
  DaemonRig rig;
  auto one = std::move(*rig.view(key_of(E2E_SESSION)));
  auto two = std::move(*rig.view(key_of(E2E_SESSION)));
  EXPECT_EQ(one.upstream(), two.upstream());
  EXPECT_EQ(rig.machine->open_streams(), 1u);
  // Both views ask for pieces before the prompt is sent, so neither can miss the start of the
  // reply.
  one.with_pieces();
  two.with_pieces();
  const std::size_t replayed = rig.through_replay(one);
  // The second view joined a stream that was already there, yet must be given as many replay
  // frames as the first.
  EXPECT_EQ(rig.through_replay(two), replayed);

  live::LivePrompt prompt;
  prompt.channel = E2E_SESSION;
  prompt.content = "Please say hello to everyone here";
  ASSERT_TRUE(rig.take_value(rig.http->live_prompt(std::move(prompt))).has_value());

  // Each view gets the reply's pieces in order, before the events that
  // write the reply into the transcript.
  for (auto* view : {&one, &two}) {
    std::string text;
    // Each piece must start where the text so far ends: after a 6-byte piece at offset 0, the next
    // has to say 6. A lost, repeated or swapped piece breaks the sum.
    std::uint64_t offset = 0;
    bool saw_piece = false;
    // Bounds the reading at 200 items per view, so a reply that never completes can't keep the
    // loop going.
    for (int guard = 0; guard < 200; ++guard) {
      auto item = rig.next(*view);
      if (item.kind == ItemKind::piece) {
        EXPECT_EQ(item.piece->offset, offset);
        offset += item.piece->text.size();
        text += item.piece->text;
        saw_piece = true;
        continue;
      }
      ASSERT_EQ(item.kind, ItemKind::frame);
      const auto* event = std::get_if<live::LiveEvent>(&item.frame->data);
      // An assistant event ends the reading only after a piece has been seen and only when
      // broadcast live, which is what puts the pieces ahead of the written reply.
      if (saw_piece && event != nullptr && event->source == "live_broadcast") {
        const json::Value* type = event->event ? event->event->find("type") : nullptr;
        if (type != nullptr && type->as_string() != nullptr && *type->as_string() == "assistant") break;
      }
    }
    EXPECT_TRUE(saw_piece);
    EXPECT_FALSE(text.empty());
  }
  EXPECT_EQ(rig.machine->open_streams(), 1u);

  // Another member of the organisation gets an upstream of their own.
  auto other = rig.view(key_of(E2E_SESSION, 2));
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(other->upstream(), one.upstream());
  EXPECT_EQ(rig.machine->open_streams(), 2u);

  rig.run(rig.hub.shutdown());
  const auto lines = logs.lines();
  // Three views were open over two upstreams, and the log has one line for each upstream, so two
  // are expected.
  EXPECT_EQ(std::count_if(lines.begin(),
                          lines.end(),
                          [](const std::string& l) {
                            return l.find("tessaline hub closed an upstream") != std::string::npos &&
                                   l.find("reason=closed") != std::string::npos;
                          }),
            2);
}

TEST(HubOverHttp, AnUnknownSessionFailsEveryWaitingView) {
  DaemonRig rig;
  auto missing = rig.view(key_of("no-such-session"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, tessaline_ui_contract::ErrorCode::not_found);
  // Polled, because the failed upstream may leave the hub slightly later than the view gets its
  // error.
  EXPECT_TRUE(test_support::eventually([&] { return rig.hub.upstreams() == 0; }));
}

}  // namespace
