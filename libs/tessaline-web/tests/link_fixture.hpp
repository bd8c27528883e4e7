#pragma once

// The page link on loopback: the hosted core against the fake platform, a
// server with the link's two routes behind a layer that marks the viewer
// and the mount (as the signed-in limit and mount layers do), and pages
// that open the link with the WebSocket client. Chats open through a
// scripted opener: channels named "refuse-…" are refused, channels named
// "hub-…" open as the host opens them (the machine's reach, then the typed
// watch over the session hub), every other one reads the frames the test
// publishes. The sign-in watch asks a scripted
// check. Every time limit runs on the fixture's manual clock.

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "host_fixture.hpp"
#include "json/record.hpp"
#include "net/server.hpp"
#include "net/websocket_client.hpp"
#include "tessaline_web/cache/secret.hpp"
#include "tessaline_web/pages/pages.hpp"
#include "tessaline_web/link/link.hpp"
#include "test_support/channel_items.hpp"

namespace link_fixture {

using namespace host_fixture;
namespace link = tessaline_web::link;
namespace lops = tessaline_ui_contract::ops::link;
using HubFrame = tessaline_ui_contract::ops::hub::HubFrame;

// The sign-in watch's answers, in order; confirmed once they run out. A
// check marked `hang` never answers.
struct ScriptedCheck {
  std::mutex mutex;
  std::deque<link::SignIn> answers;
  bool hang = false;
  std::size_t asked = 0;

  link::SignInCheck check(std::shared_ptr<runtime::Clock> clock) {
    return [this, clock](tessaline_web::clients::Viewer, link::ProofSubject) -> asio::awaitable<link::SignIn> {
      bool waits = false;
      link::SignIn answer = link::SignIn::confirmed;
      {
        std::lock_guard lock(mutex);
        ++asked;
        waits = hang;
        if (!answers.empty()) {
          answer = answers.front();
          answers.pop_front();
        }
      }
      if (waits) co_await clock->sleep_for(std::chrono::hours(24));
      co_return answer;
    };
  }
  std::size_t asked_count() {
    std::lock_guard lock(mutex);
    return asked;
  }
};

class LinkTest : public HostTest {
 protected:
  LinkTest() {
    link::Services services;
    services.check = checks.check(clock);
    services.open = [items = items](std::shared_ptr<tessaline_web::core::HostedCore> core,
                                    link::ChatRequest request) -> asio::awaitable<link::OpenResult> {
      if (request.channel.starts_with("refuse-")) {
        co_return std::unexpected(link::Refusal{"machine_offline", "the machine is away"});
      }
      if (request.channel.starts_with("hub-")) co_return co_await link::open_through_core(core, std::move(request));
      struct Items final : link::FrameStream {
        std::unique_ptr<test_support::ItemWatch> watch;
        asio::awaitable<std::optional<HubFrame>> next() override { return watch->next(); }
      };
      auto chat = std::make_unique<Items>();
      chat->watch = items->watch(core->executor(), link::uuid_text(request.machine), request.channel);
      co_return std::unique_ptr<link::FrameStream>(std::move(chat));
    };
    net::Router r;
    r.get("/tessalines/_hub",
          [core = core, services](net::Request request) { return link::route(core, services, std::move(request)); });
    r.get("/tessalines/_hub/join",
          [core = core](net::Request request) { return link::join(core, std::move(request)); });
    // The viewer of the request's bearer credential.
    r.layer([](net::Request request, net::Next next) -> asio::awaitable<net::Response> {
      const auto bearer = request.header("authorization").value_or("");
      if (bearer == std::string("Bearer ") + COLLEAGUE_TOKEN) {
        request.extensions().insert(viewer_of(COLLEAGUE_TOKEN, COLLEAGUE, ORG));
      } else if (bearer == "Bearer no-member") {
        tessaline_web::clients::Viewer v;
        v.credential = "no-member";
        v.key.who = tessaline_web::cache::Who::address(tessaline_web::cache::IpAddress::loopback_v4());
        request.extensions().insert(std::move(v));
      } else {
        // Signed in at the organisation's door, as the desktop's guard marks
        // it: the member's machines are reached through the door.
        auto member = viewer_of(MEMBER_TOKEN, MEMBER, ORG);
        member.door_org = "acme";
        request.extensions().insert(std::move(member));
      }
      request.extensions().insert(tessaline_web::pages::Mount{"/tessalines", {}, {}});
      co_return co_await next(std::move(request));
    });
    router = r;
    server = std::make_unique<net::Server>(executor(), r.handler());
    port = *server->listen("127.0.0.1");
    server->start();
  }

  ~LinkTest() override {
    run(server->abort_and_close());
    EXPECT_TRUE(eventually([&] { return server->stats().connections == 0; }));
    server.reset();
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }

  std::expected<net::WebSocketClient, net::WebSocketRefusal> connect(std::optional<std::string> from,
                                                                     std::string credential = MEMBER_TOKEN,
                                                                     std::optional<int> receive_buffer = {}) {
    net::WebSocketTarget target;
    target.port = port;
    target.target = "/tessalines/_hub";
    if (from) target.headers.emplace_back("Origin", *from);
    target.headers.emplace_back("Authorization", "Bearer " + credential);
    target.receive_buffer = receive_buffer;
    auto opened = [](asio::any_io_executor executor, net::WebSocketTarget target)
        -> asio::awaitable<std::optional<std::expected<net::WebSocketClient, net::WebSocketRefusal>>> {
      co_return co_await net::WebSocketClient::connect(std::move(executor), std::move(target));
    };
    return std::move(*run(opened(executor(), std::move(target))));
  }

  // A page with its link open, past the welcome.
  struct Page {
    net::WebSocketClient ws;
    lops::down::Welcome welcome;
  };
  Page open(std::string credential = MEMBER_TOKEN) {
    auto ws = connect(origin(), credential);
    EXPECT_TRUE(ws.has_value()) << (ws ? "" : ws.error().body);
    auto first = read(*ws);
    const auto* welcome = std::get_if<lops::down::Welcome>(&first.data);
    EXPECT_NE(welcome, nullptr);
    return Page{std::move(*ws), welcome ? *welcome : lops::down::Welcome{}};
  }

  lops::LinkDown read(net::WebSocketClient& ws) {
    auto message = run(ws.read());
    if (!message) throw std::runtime_error(std::string(net::describe(message.error())));
    auto parsed = json::from_text<lops::LinkDown>(message->data);
    if (!parsed) throw std::runtime_error("unreadable: " + message->data);
    return *parsed;
  }
  std::string read_text(net::WebSocketClient& ws) {
    auto message = run(ws.read());
    return message ? message->data : std::string("<") + std::string(net::describe(message.error())) + ">";
  }
  void send(net::WebSocketClient& ws, std::string text, bool binary = false) {
    EXPECT_TRUE(run(ws.write(std::move(text), binary)).has_value());
  }

  std::string proof(std::string credential = MEMBER_TOKEN, std::string_view member = MEMBER) {
    link::ProofSubject who{tessaline_web::cache::Secret::fingerprint(credential), uuid(ORG), uuid(member)};
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(clock->wall_now().time_since_epoch()).count();
    return link::mint_proof(core->link_secret, who, static_cast<std::uint64_t>(now));
  }

  std::string subscribe(std::string_view sub, std::string_view machine, std::string_view channel,
                        std::optional<std::string> with_proof = std::nullopt) {
    lops::LinkUp up{lops::up::Subscribe{std::string(sub),
                                        with_proof.value_or(proof()),
                                        std::string(machine),
                                        std::string(channel),
                                        std::nullopt,
                                        std::nullopt,
                                        false}};
    return json::to_text(up);
  }
  static std::string unsubscribe(std::string_view sub) {
    return json::to_text(lops::LinkUp{lops::up::Unsubscribe{std::string(sub)}});
  }

  std::size_t publish(std::string_view machine, std::string_view channel, HubFrame frame) {
    return run(items->publish(std::string(machine), std::string(channel), std::move(frame)));
  }
  static HubFrame notice(std::string code) { return HubFrame{HubFrame::Notice{"seen", std::move(code)}}; }

  std::uint32_t links_held(std::string_view member = MEMBER) {
    return core->link_slots->held(viewer_of(MEMBER_TOKEN, member, ORG).key);
  }

  // The link routes called in the process, without a socket.
  asio::awaitable<net::Response> server_router_call(net::Request request) { return router.call(std::move(request)); }

  ScriptedCheck checks;
  // The chats' frames, published by the tests.
  std::shared_ptr<test_support::ChannelItems> items = std::make_shared<test_support::ChannelItems>();
  net::Router router;
  std::unique_ptr<net::Server> server;
  std::uint16_t port = 0;
};

}  // namespace link_fixture
