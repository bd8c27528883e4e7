// The Talk relay and the machine probe end to end over loopback: the web
// host's own router (both routes mounted as the application mounts them,
// behind every request layer, over a hosted core of the desktop source)
// served on a loopback port; a stand-in daemon of the member's machine on
// this computer, proving itself, with the fake talk socket mounted; the
// platform's registry, sign-in and pass mints played by the fake platform.
// A tab opens Talk with a WebSocket upgrade; refusals that come before the
// upgrade are asked of the router in the process. Every time limit runs on
// the scene's manual clock.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/strand.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host_fixture.hpp"
#include "local_fixture.hpp"
#include "net/server.hpp"
#include "net/websocket_frames.hpp"
#include "runtime/runtime.hpp"
#include "tessaline_ui_contract/op.hpp"
#include "tessaline_web/access/keys.hpp"
#include "tessaline_web/cache/limit.hpp"
#include "tessaline_web/cache/live_slots.hpp"
#include "tessaline_web/clients/viewer.hpp"
#include "tessaline_web/core/hosted_core.hpp"
#include "tessaline_web/host/router.hpp"
#include "tessaline_web/socket/bridge.hpp"
#include "test_support/eventually.hpp"
#include "test_support/fake_platform.hpp"
#include "test_support/fake_talk.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/spawned.hpp"
#include "test_support/stand_in_daemon.hpp"
#include "test_support/stand_in_machine.hpp"

namespace talk_host {
namespace {

namespace asio = boost::asio;
namespace clients = tessaline_web::clients;
namespace auth = morvane_app_kit::auth;
using fixture::MEMBER;
using fixture::MEMBER_MAC;
using fixture::MEMBER_TOKEN;
using fixture::ORG;
using fixture::uuid;
using net::WsClose;
using net::WsFrame;
using test_support::PlatformAnswer;
using test_support::PlatformCall;
using namespace std::chrono_literals;

// The minted passes are signed-token shaped (the desktop makes its probe
// credential of their header): this stem and the mint's number.
constexpr std::string_view PASS_STEM = "eyJhbGciOiJFZERTQSJ9.eyJzdWIiOiJ4In0.sig-";
std::string pass_token(int n) { return std::string(PASS_STEM) + std::to_string(n); }

constexpr const char* CHANNEL = "chat-1";
std::string talk_path(std::string_view machine = MEMBER_MAC, std::string_view channel = CHANNEL) {
  return fmt::format("/tessalines/{}/api/sessions/{}/talk", machine, channel);
}

WsFrame text(std::string data) { return WsFrame{WsFrame::Kind::text, std::move(data), std::nullopt}; }
WsFrame binary(std::string data) { return WsFrame{WsFrame::Kind::binary, std::move(data), std::nullopt}; }
WsFrame closing(std::optional<WsClose> close) { return WsFrame{WsFrame::Kind::close, {}, std::move(close)}; }

// One answer of the platform's pass mint: a pass of these capabilities
// that expires `left` after the mint, or a refusal.
struct Mint {
  std::chrono::seconds left = 1h;
  std::string cap = R"(["view","prompt"])";
  std::uint16_t status = 200;
  std::string refusal = {};
};

struct SceneOptions {
  // The operations the machine's handshake lists; when none, every routed
  // operation and "live/talk".
  std::optional<std::vector<std::string>> ops = std::nullopt;
  // What /api/info names.
  std::string version = "1.4.2";
  // The mints' answers in order, the last one again once they run out.
  std::vector<Mint> mints = {Mint{}};
  // Machines elsewhere are reached through the organisation's hosted door
  // (the fake's), and the member's requests name the door's organisation.
  bool door = false;
};

class Scene {
 public:
  explicit Scene(SceneOptions options = {}) : mints_(options.mints.begin(), options.mints.end()) {
    ::chmod(folder.path().c_str(), 0700);
    fake.add_org({ORG, "acme", std::nullopt});
    fake.add_member({MEMBER, ORG, "Mia Member", "mia@acme.test"});
    fake.add_credential(MEMBER_TOKEN, MEMBER);
    fake.add_machine(
        {MEMBER_MAC, ORG, MEMBER, "Mia's Mac", "1.4.2", std::nullopt, "private", "fp-1", "mia-mac", "ingress-1"});
    fake.respond(PlatformCall::pass_mint, [this](const test_support::PlatformRequest& request) {
      std::lock_guard lock(mutex_);
      ++minted_;
      const Mint mint = mints_.front();
      if (mints_.size() > 1) mints_.pop_front();
      if (mint.status != 200) return PlatformAnswer::json(mint.status, mint.refusal);
      return PlatformAnswer::json(200,
                                  fmt::format(R"({{"token":"{}","expires_at":"{}","instance_id":"{}","cap":{}}})",
                                              pass_token(minted_),
                                              clients::UtcTime::of(clock->wall_now() + mint.left).text(),
                                              request.param("id"),
                                              mint.cap));
    });

    // The member's machine on this computer, with its talk socket.
    for (int n = 1; n <= 12; ++n) talk->take_pass(pass_token(n));
    test_support::MachineSeed seed;
    seed.machine_id = MEMBER_MAC;
    seed.name = "Mia's Mac";
    seed.now = "2026-12-16T12:00:00Z";
    seed.version = options.version;
    if (options.ops) {
      seed.capabilities.ops = *options.ops;
    } else {
      // Every routed operation, and Talk over the socket.
      std::vector<std::string> names;
      for (std::size_t i = 0; i < tessaline_ui_contract::OP_COUNT; ++i) {
        names.emplace_back(tessaline_ui_contract::name(static_cast<tessaline_ui_contract::Op>(i)));
      }
      names.emplace_back("live/talk");
      seed.capabilities.ops = std::move(names);
    }
    test_support::StandInOptions machine_options;
    machine_options.keep_alive = 0s;
    auto machine = test_support::StandInMachine::create(rt.executor(), clock, std::move(seed), machine_options);
    test_support::DaemonOptions daemon_options;
    daemon_options.proof_folder = proof_folder();
    daemon_options.clock = clock;
    daemon_options.talk = talk;
    auto started = test_support::StandInDaemon::start(rt.executor(), std::move(machine), std::move(daemon_options));
    if (!started) throw std::runtime_error(started.error());
    daemon = std::move(*started);
    daemon->set_pass_check([](std::string_view pass) { return pass.starts_with(PASS_STEM); });
    lookup->set(daemon->port(), local_fixture::ours());

    // The hosted core of the desktop source over that daemon.
    tessaline_web::core::Config c;
    c.mount = "/tessalines";
    c.auth_base = fake.auth_base();
    c.link_secret = std::string(64, 'l');
    c.tunnel_domain = "tunnels.tessaline.invalid";
    tessaline_web::core::CoreRuntime r;
    r.executor = rt.executor();
    r.clock = clock;
    r.listeners = lookup;
    r.variable = [folder = proof_folder()](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "TESSALINE_LOCAL_PROOF_DIR") return folder;
      return std::nullopt;
    };
    const std::vector<std::uint16_t> ports{local_fixture::closed_port(rt.executor()), daemon->port()};
    const std::optional<std::string> door =
        options.door ? std::optional<std::string>(fake.door_template()) : std::nullopt;
    auto made = tessaline_web::core::HostedCore::with_source(
        c,
        tessaline_web::session_objects::SessionObjects::without_store(clock),
        tessaline_web::source::Desktop{ports, door},
        std::move(r));
    if (!made) throw std::runtime_error("no hosted core");
    core = *made;

    // The signed-in router, as the application builds it; the innermost
    // layer notes the viewer the sign-in put into each request.
    std::array<std::uint8_t, 64> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    http = clients::HttpClient::make(rt.executor(), clock, clients::REQUEST_TIME, net::ProxySettings{});
    auto config = std::make_shared<auth::AuthConfig>(auth::AuthConfig::create(
        "/tessalines", *wq8_auth::cookie::PrivateCookieKey::from_bytes(bytes), std::nullopt, {}));
    auto state = std::make_shared<wq8_auth::AuthState>(*http.http);
    store = std::make_shared<tessaline_web::remembered::Remembered>(clock, 30s, 120s);
    const tessaline_web::host::LayerTap tap = [this, door = options.door](std::string_view name,
                                                                          net::Layer layer) -> net::Layer {
      if (door && name == "open limit") {
        // As the desktop guard marks the requests of a signed-in window.
        return [layer = std::move(layer)](net::Request request, net::Next next) -> asio::awaitable<net::Response> {
          request.extensions().insert(tessaline_web::source::DoorOrg{"acme"});
          co_return co_await layer(std::move(request), std::move(next));
        };
      }
      if (name != "machine-fault mark") return layer;
      return [this, layer = std::move(layer)](net::Request request, net::Next next) -> asio::awaitable<net::Response> {
        if (const auto* viewer = request.extensions().get<clients::Viewer>()) {
          std::lock_guard lock(mutex_);
          viewer_ = *viewer;
        }
        co_return co_await layer(std::move(request), std::move(next));
      };
    };
    router = tessaline_web::host::router_gate_pages(
        core, {tessaline_web::remembered::SignIn{std::move(config), std::move(state)}, store}, tap);
    net::ServerOptions server_options;
    server_options.clock = clock;
    server = std::make_unique<net::Server>(rt.executor(), router.handler(), server_options);
    port = *server->listen("127.0.0.1");
    server->start();
  }

  ~Scene() {
    // Every relay ends with its tab; the sockets close before the runtime
    // stops.
    tabs.clear();
    if (viewer_) {
      EXPECT_TRUE(test_support::eventually([&] { return slots() == 0; }));
    }
    server->end_upgraded();
    run(server->abort_and_close());
    EXPECT_TRUE(test_support::eventually([&] { return store->asking_count() == 0; }));
    daemon.reset();
    core.reset();
    rt.shutdown();
  }

  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  std::string proof_folder() const { return folder.path() + "/local-proof"; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }

  template <class T>
  T run(asio::awaitable<T> work) {
    return test_support::spawn_future(asio::make_strand(rt.executor()), std::move(work)).get();
  }

  // A GET of the member asked of the router in the process, with the
  // headers a browser's WebSocket upgrade carries.
  net::Response ask(std::string target, std::optional<std::string> from, bool upgrade = true) {
    net::Request request("GET", std::move(target));
    request.set_peer(net::PeerAddress{"127.0.0.1", 50000});
    request.headers().add("host", "127.0.0.1:" + std::to_string(port));
    request.headers().add("authorization", std::string("Bearer ") + MEMBER_TOKEN);
    if (from) request.headers().add("origin", *from);
    if (upgrade) {
      request.headers().add("connection", "Upgrade");
      request.headers().add("upgrade", "websocket");
      request.headers().add("sec-websocket-version", "13");
      request.headers().add("sec-websocket-key", "dGhlIHNhbXBsZSBub25jZQ==");
    }
    return run(router.call(std::move(request)));
  }

  // A tab opening Talk over the loopback port.
  std::expected<std::shared_ptr<net::FrameSocket>, net::WsConnectFailure> connect(std::string path = talk_path()) {
    net::WsConnectOptions options;
    options.clock = clock;
    options.headers = {{"Origin", origin()}, {"Authorization", std::string("Bearer ") + MEMBER_TOKEN}};
    return run([](std::string url, net::WsConnectOptions options)
                   -> asio::awaitable<std::expected<std::shared_ptr<net::FrameSocket>, net::WsConnectFailure>> {
      auto opened = co_await net::connect_frame_socket(url, std::move(options));
      if (!opened) co_return std::unexpected(opened.error());
      co_return std::make_shared<net::FrameSocket>(std::move(*opened));
    }("ws://127.0.0.1:" + std::to_string(port) + path, std::move(options)));
  }
  // A tab that opened Talk; kept until the scene ends.
  std::shared_ptr<net::FrameSocket> open_tab() {
    auto tab = connect();
    EXPECT_TRUE(tab.has_value()) << (tab ? "" : tab.error().body);
    if (!tab) return nullptr;
    tabs.push_back(*tab);
    return *tab;
  }

  // The tab's next data or close frame (pings and pongs passed over).
  std::optional<WsFrame> next(net::FrameSocket& tab) {
    for (;;) {
      auto item = test_support::take(test_support::spawn_future(asio::make_strand(rt.executor()), tab.next()));
      if (!item || !*item) return std::nullopt;
      if ((*item)->kind == WsFrame::Kind::ping || (*item)->kind == WsFrame::Kind::pong) continue;
      return **item;
    }
  }
  void send(net::FrameSocket& tab, WsFrame frame) { EXPECT_TRUE(run(tab.send(std::move(frame))).has_value()); }

  // The relay key of the member's requests (the viewer the sign-in made,
  // without its scopes, for the machine).
  tessaline_web::cache::ViewerKey relay_key() {
    std::lock_guard lock(mutex_);
    EXPECT_TRUE(viewer_.has_value());
    return viewer_ ? viewer_->key.without_scopes().for_machine(uuid(MEMBER_MAC)) : tessaline_web::cache::ViewerKey{};
  }
  std::uint32_t slots() { return core->talk_slots->held(relay_key()); }
  // Spends what is left of the relay key's live budget this minute and
  // answers how much that was.
  std::uint32_t spend_budget() {
    const auto key = relay_key();
    std::uint32_t left = 0;
    while (!core->live_budget.take_wait(key)) ++left;
    return left;
  }
  // The key of the viewer's cached handshake of the machine, for a pass
  // with the scene's usual rights.
  tessaline_web::cache::ViewerKey handshake_key() {
    std::lock_guard lock(mutex_);
    EXPECT_TRUE(viewer_.has_value());
    if (!viewer_) return {};
    const std::vector<std::string> cap = {"view", "prompt"};
    return tessaline_web::access::pass_key(tessaline_web::access::pass_index(*viewer_, uuid(MEMBER_MAC)), cap);
  }
  std::size_t minted() {
    std::lock_guard lock(mutex_);
    return minted_;
  }

  runtime::Runtime rt{2};
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  test_support::FakePlatform fake{clock};
  host_fixture::Env auth_url{"AUTH_VALIDATE_URL", fake.auth_base()};
  host_fixture::Env tollen_url{"TOLLEN_VALIDATE_URL", fake.identity_base()};
  host_fixture::Env ttl{"WQ8_AUTH_COMPOSE_TTL_SECS", std::nullopt};
  host_fixture::Env resource{"WQ8_AUTH_RESOURCE", std::nullopt};
  host_fixture::Env hmac{"AUTH_VALIDATE_HMAC_SECRET", std::nullopt};
  std::shared_ptr<local_fixture::CannedLookup> lookup = std::make_shared<local_fixture::CannedLookup>(clock);
  local_fixture::TempFolder folder;
  std::shared_ptr<test_support::FakeTalk> talk = std::make_shared<test_support::FakeTalk>(clock);
  std::unique_ptr<test_support::StandInDaemon> daemon;
  std::shared_ptr<tessaline_web::core::HostedCore> core;
  clients::HttpClient http;
  std::shared_ptr<tessaline_web::remembered::Remembered> store;
  net::Router router;
  std::unique_ptr<net::Server> server;
  std::uint16_t port = 0;
  std::vector<std::shared_ptr<net::FrameSocket>> tabs;

 private:
  std::mutex mutex_;
  std::deque<Mint> mints_;
  std::size_t minted_ = 0;
  std::optional<clients::Viewer> viewer_;
};

std::string refusal_body(std::string_view code, std::string_view details, std::string_view message) {
  return fmt::format(R"({{"error":{{"code":"{}","details":"{}","message":"{}"}}}})", code, details, message);
}

// --- Refusals before the upgrade ---

TEST(TalkHost, RefusalsBeforeTheUpgradeComeInTheirOrderAndCostWhatTheySay) {
  const std::vector<std::string> no_talk = {"capabilities", "sessions_summary"};
  const std::vector<std::string> prompt_only = {"capabilities", "live/prompt"};
  struct Case {
    std::string name;
    SceneOptions options = {};
    std::string path = talk_path();
    // The Origin header; none when empty.
    std::string origin = "own";
    bool upgrade = true;
    std::uint16_t status = 0;
    std::string content_type = "application/json";
    std::string body;
    // Budget units the request used, whether it asked the daemon anything,
    // and the passes it had the platform mint.
    std::uint32_t budget = 0;
    bool daemon_asked = false;
    std::size_t mints = 0;
    // Whether the viewer's cached handshake of the machine is dropped.
    bool drops_handshake = false;
  };
  const std::vector<Case> cases = {
      {.name = "another site's page",
       .origin = "https://evil.example",
       .status = 403,
       .body = refusal_body("talk_origin_refused",
                            "talk_origin_refused; cause: the WebSocket Origin is missing or does not match the org "
                            "host; fix: open Talk from the chat page on the same address",
                            "Talk can only be opened from this org's own Tessaline pages.")},
      {.name = "no origin at all",
       .origin = "",
       .status = 403,
       .body = refusal_body("talk_origin_refused",
                            "talk_origin_refused; cause: the WebSocket Origin is missing or does not match the org "
                            "host; fix: open Talk from the chat page on the same address",
                            "Talk can only be opened from this org's own Tessaline pages.")},
      {.name = "a machine id that is not one, with a bad channel too",
       .path = talk_path("not-a-machine", "a%2Fb"),
       .status = 404,
       .content_type = "text/plain; charset=utf-8",
       .body = "Machine not found. Check the address or choose a machine you can access.\n"},
      {.name = "a channel holding an encoded slash",
       .path = talk_path(MEMBER_MAC, "a%2Fb"),
       .status = 400,
       .body = refusal_body("talk_channel_invalid",
                            "talk_channel_invalid; fix: use a non-blank channel of at most 200 bytes without path "
                            "separators",
                            "That session address is invalid.")},
      {.name = "a blank channel",
       .path = talk_path(MEMBER_MAC, "%20%20"),
       .status = 400,
       .body = refusal_body("talk_channel_invalid",
                            "talk_channel_invalid; fix: use a non-blank channel of at most 200 bytes without path "
                            "separators",
                            "That session address is invalid.")},
      {.name = "a pass without prompt",
       .options = {.mints = {Mint{.cap = R"(["view"])"}}},
       .status = 403,
       .body = refusal_body("talk_needs_prompt",
                            "live_prompt_capability; cause: the machine pass lacks prompt; fix: ask an org admin for "
                            "the prompt grant",
                            "You can read this session but not talk to it. Ask an admin for prompt access."),
       .budget = 1,
       .daemon_asked = true,
       .mints = 1},
      {.name = "a machine that offers no Talk operation",
       .options = {.ops = no_talk},
       .status = 501,
       .body = R"({"code":"unknown_op","lines":{"human":"This machine does not support that action yet. Reload the )"
               R"(page.","agent":"unknown_op; cause: operation unavailable; fix: discard cached capabilities and )"
               R"(use the page fallback"}})",
       .budget = 1,
       .daemon_asked = true,
       .mints = 1,
       .drops_handshake = true},
      {.name = "a plain GET that passes every check",
       .options = {.ops = prompt_only},
       .upgrade = false,
       .status = 426,
       .content_type = "text/plain; charset=utf-8",
       .body = "This address takes a WebSocket connection.\n",
       .budget = 1,
       .daemon_asked = true,
       .mints = 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene(c.options);
    // A first request shows who the member is (and costs no budget).
    ASSERT_EQ(scene.ask(talk_path(MEMBER_MAC, "%20"), scene.origin()).status(), 400);
    const std::size_t daemon_before = scene.daemon->requests();
    const std::size_t mints_before = scene.minted();
    scene.core->capabilities->insert(scene.handshake_key(), {}, scene.clock->now() + 60s);

    const std::string from = c.origin == "own" ? scene.origin() : c.origin;
    auto answer = scene.ask(c.path, from.empty() ? std::nullopt : std::optional<std::string>(from), c.upgrade);
    EXPECT_EQ(answer.status(), c.status);
    if (!c.content_type.empty()) {
      EXPECT_EQ(answer.headers().get("content-type").value_or(""), c.content_type);
      EXPECT_EQ(answer.body(), c.body);
    }
    EXPECT_EQ(answer.headers().get("cache-control").value_or(""), "no-store");
    EXPECT_EQ(scene.spend_budget(), tessaline_web::cache::Limit::SHARED_BUDGET - c.budget);
    EXPECT_EQ(scene.daemon->requests() > daemon_before, c.daemon_asked);
    EXPECT_EQ(scene.minted() - mints_before, c.mints);
    EXPECT_EQ(scene.core->capabilities->get(scene.handshake_key(), scene.clock->now()).has_value(), !c.drops_handshake);
    EXPECT_EQ(scene.slots(), 0u);
    EXPECT_EQ(scene.talk->requests().size(), 0u);
  }
}

TEST(TalkHost, TheBudgetIsTakenBeforeTheMachineOrThePlatformIsAsked) {
  Scene scene;
  ASSERT_EQ(scene.ask(talk_path(MEMBER_MAC, "%20"), scene.origin()).status(), 400);
  ASSERT_EQ(scene.spend_budget(), tessaline_web::cache::Limit::SHARED_BUDGET);
  const std::size_t daemon_before = scene.daemon->requests();

  auto answer = scene.ask(talk_path(), scene.origin());
  EXPECT_EQ(answer.status(), 429);
  EXPECT_TRUE(answer.headers().get("retry-after").has_value());
  EXPECT_EQ(scene.daemon->requests(), daemon_before);
  EXPECT_EQ(scene.minted(), 0u);
  EXPECT_EQ(scene.fake.count(PlatformCall::machine_get), 0u);
  EXPECT_TRUE(scene.talk->requests().empty());
}

// --- Over the upgrade ---

TEST(TalkHost, AnAdmittedTabTalksWithTheMachineBothWaysAndItsCloseEndsTheRelay) {
  test_support::LogCapture logs;
  Scene scene;
  scene.talk->set_echo(false);
  auto tab = scene.open_tab();
  ASSERT_TRUE(tab);
  ASSERT_TRUE(test_support::eventually([&] { return scene.talk->open() == 1; }));
  EXPECT_EQ(scene.slots(), 1u);
  ASSERT_EQ(scene.talk->requests().size(), 1u);
  EXPECT_EQ(scene.talk->requests()[0].target, "/ui-data/v1/live/talk?channel=chat-1");
  EXPECT_EQ(scene.talk->requests()[0].authorization, "Bearer " + pass_token(1));

  scene.send(*tab, text(R"({"type":"start"})"));
  scene.send(*tab, binary(std::string("\x00\x01mic", 5)));
  scene.send(*tab, text(R"({"type":"pass","token":"forged"})"));
  scene.send(*tab, text("after"));
  ASSERT_TRUE(test_support::eventually([&] { return scene.talk->received().size() >= 3; }));
  EXPECT_EQ(scene.talk->received(),
            (std::vector<WsFrame>{text(R"({"type":"start"})"), binary(std::string("\x00\x01mic", 5)), text("after")}));

  ASSERT_TRUE(scene.talk->push(binary("audio-1")));
  ASSERT_TRUE(scene.talk->push(text(R"({"type":"ready"})")));
  EXPECT_EQ(scene.next(*tab), binary("audio-1"));
  EXPECT_EQ(scene.next(*tab), text(R"({"type":"ready"})"));

  scene.send(*tab, closing(WsClose{1000, "bye"}));
  ASSERT_TRUE(test_support::eventually([&] { return scene.talk->ended() == 1; }));
  EXPECT_EQ(scene.talk->received().back(), closing(WsClose{1000, "bye"}));
  ASSERT_TRUE(test_support::eventually([&] { return scene.slots() == 0; }));
  EXPECT_TRUE(test_support::eventually([&] {
    const auto lines = logs.lines_of("tessaline_web::socket");
    return std::ranges::count(lines, "info Talk relay delivery delay samples=1 median_ms=0 p95_ms=0") == 1;
  }));
  EXPECT_EQ(scene.minted(), 1u);
}

TEST(TalkHost, AMachineOfferingOnlyTheOlderPromptOperationGetsTheOlderAddress) {
  Scene scene({.ops = std::vector<std::string>{"capabilities", "live/prompt"}});
  auto tab = scene.open_tab();
  ASSERT_TRUE(tab);
  ASSERT_TRUE(test_support::eventually([&] { return scene.talk->open() == 1; }));
  ASSERT_EQ(scene.talk->requests().size(), 1u);
  EXPECT_EQ(scene.talk->requests()[0].target, "/api/sessions/chat-1/talk");
}

TEST(TalkHost, AFifthTabIsRefusedUntilOneOfTheFourEnds) {
  Scene scene;
  std::vector<std::shared_ptr<net::FrameSocket>> four;
  for (int i = 0; i < 4; ++i) {
    four.push_back(scene.open_tab());
    ASSERT_TRUE(four.back());
  }
  ASSERT_TRUE(test_support::eventually([&] { return scene.talk->open() == 4; }));
  EXPECT_EQ(scene.slots(), 4u);

  auto fifth = scene.connect();
  ASSERT_FALSE(fifth.has_value());
  EXPECT_EQ(fifth.error().status, 429);
  EXPECT_EQ(fifth.error().body,
            refusal_body("talk_relay_limit",
                         "talk_relay_limit; cause: 4 open Talk relays for this viewer on this machine; fix: close one",
                         "You already have Talk open in several tabs. Close one and try again."));
  EXPECT_EQ(scene.talk->opened(), 4u);

  scene.send(*four[1], closing(WsClose{1000, "tab closed"}));
  ASSERT_TRUE(test_support::eventually([&] { return scene.slots() == 3; }));
  EXPECT_TRUE(scene.open_tab());
  ASSERT_TRUE(test_support::eventually([&] { return scene.talk->opened() == 5; }));
  EXPECT_EQ(scene.slots(), 4u);
  // One pass served all five.
  EXPECT_EQ(scene.minted(), 1u);
}

TEST(TalkHost, AMachineThatRefusesTheUpgradeIsToldToTheTabAndCostsOneBudgetUnit) {
  Scene scene;
  scene.talk->refuse(403, R"({"error":{"code":"talk_denied","message":"no talking with )" + pass_token(1) + R"("}})");
  auto tab = scene.open_tab();
  ASSERT_TRUE(tab);
  EXPECT_EQ(scene.next(*tab),
            text(R"({"code":"talk_denied","details":"talk_machine_unavailable; fix: check the machine and tunnel, )"
                 R"(then retry","message":"no talking with [redacted]","type":"error"})"));
  EXPECT_EQ(scene.next(*tab), closing(WsClose{1008, "Talk refused"}));
  ASSERT_TRUE(test_support::eventually([&] { return scene.slots() == 0; }));
  EXPECT_EQ(scene.talk->requests().size(), 1u);
  EXPECT_EQ(scene.spend_budget(), tessaline_web::cache::Limit::SHARED_BUDGET - 1);
}

TEST(TalkHost, ARenewedPassReachesTheMachineAsOnePassFrame) {
  test_support::LogCapture logs;
  // The pass that opens Talk has 40 seconds left: its renewal is due at
  // once, and the pass it had is too old to be served again.
  Scene scene({.mints = {Mint{.left = 40s}, Mint{.left = 1h}}});
  scene.talk->set_echo(false);
  auto tab = scene.open_tab();
  ASSERT_TRUE(tab);
  ASSERT_TRUE(test_support::eventually([&] { return scene.talk->pass_tokens().size() == 1; }));
  EXPECT_EQ(scene.talk->pass_tokens(), std::vector<std::string>{pass_token(2)});
  EXPECT_EQ(scene.talk->received().front(), text(R"({"token":")" + pass_token(2) + R"(","type":"pass"})"));
  EXPECT_EQ(scene.talk->requests()[0].authorization, "Bearer " + pass_token(1));
  EXPECT_EQ(scene.minted(), 2u);
  // The relay goes on.
  scene.send(*tab, text("still here"));
  ASSERT_TRUE(test_support::eventually([&] { return scene.talk->received().size() == 2; }));
  EXPECT_EQ(scene.talk->received().back(), text("still here"));
  const auto lines = logs.lines_of("tessaline_web::socket");
  EXPECT_EQ(std::ranges::count_if(lines,
                                  [](const std::string& l) {
                                    return l.starts_with("info Talk relay renewed the machine pass machine=" +
                                                         std::string(MEMBER_MAC));
                                  }),
            1);
}

TEST(TalkHost, ARenewalAnsweredByTheDoorHandsTheMachineNothing) {
  test_support::LogCapture logs;
  // The relay opens on the daemon of this computer; when its renewal is
  // due the daemon no longer proves itself, so the viewer's access takes
  // the hosted door, whose pass is the member's own platform credential.
  Scene scene({.mints = {Mint{.left = 60s}}, .door = true});
  scene.talk->set_echo(false);
  // The renewal is due 50 seconds before the pass expires.
  const auto due = scene.clock->now() + 10s;
  auto tab = scene.open_tab();
  ASSERT_TRUE(tab);
  ASSERT_TRUE(scene.clock->wait_for_sleeper_at(due));
  scene.daemon->set_proof_answer(test_support::ProofAnswer::wrong_machine);
  scene.clock->advance(10s);
  const auto renewal_said = [&] {
    for (const auto& line : logs.lines_of("tessaline_web::socket")) {
      if (line.starts_with("info Talk relay renewed") || line.starts_with("warning Talk relay pass renewal"))
        return true;
    }
    return false;
  };
  ASSERT_TRUE(test_support::eventually(renewal_said));
  EXPECT_GE(scene.fake.count(PlatformCall::door_access), 1u);
  // A message of the tab after the renewal reaches the machine alone: the
  // door's answer was a failed try, and nothing of it went to the machine.
  scene.send(*tab, text("after the renewal"));
  ASSERT_TRUE(test_support::eventually([&] { return !scene.talk->received().empty(); }));
  EXPECT_EQ(scene.talk->received(), std::vector<WsFrame>{text("after the renewal")});
  EXPECT_TRUE(scene.talk->pass_tokens().empty());
  EXPECT_EQ(std::ranges::count(logs.lines_of("tessaline_web::socket"),
                               "warning Talk relay pass renewal failed; cause: the member lookup or mint was refused; "
                               "retrying machine=" +
                                   std::string(MEMBER_MAC)),
            1);
}

TEST(TalkHost, ARenewalThatFindsTheAccessGoneClosesTheRelayWith1008) {
  Scene scene(
      {.mints = {Mint{.left = 40s}, Mint{.status = 403, .refusal = R"({"error":{"code":"TESSALINE_PRIVATE"}})"}}});
  auto tab = scene.open_tab();
  ASSERT_TRUE(tab);
  auto told = scene.next(*tab);
  ASSERT_TRUE(told);
  EXPECT_EQ(told->kind, WsFrame::Kind::text);
  EXPECT_NE(told->data.find(R"("code":"talk_access_ended")"), std::string::npos) << told->data;
  EXPECT_NE(told->data.find(R"("type":"error")"), std::string::npos) << told->data;
  EXPECT_EQ(scene.next(*tab), closing(WsClose{1008, "Talk access ended"}));
  ASSERT_TRUE(test_support::eventually([&] { return scene.talk->ended() == 1; }));
  EXPECT_EQ(scene.talk->received().back(), closing(WsClose{1008, "Talk access ended"}));
  EXPECT_TRUE(scene.talk->pass_tokens().empty());
  ASSERT_TRUE(test_support::eventually([&] { return scene.slots() == 0; }));
}

// --- The machine probe ---

TEST(MachineProbeHost, TheDaemonsVersionIsOneMaskedLineAndADaemonThatIsGoneIsSaid) {
  Scene scene({.version = "1.4.2\r\nbuilt for " + std::string(MEMBER_TOKEN) + " with " + pass_token(1)});
  const std::string probe = fmt::format("/tessalines/{}/_probe", MEMBER_MAC);
  auto answer = scene.ask(probe, std::nullopt, false);
  EXPECT_EQ(answer.status(), 200);
  EXPECT_EQ(answer.headers().get("content-type").value_or(""), "text/plain; charset=utf-8");
  EXPECT_EQ(answer.body(), "Version: 1.4.2  built for [redacted] with [redacted]\n");

  ASSERT_TRUE(scene.run(scene.daemon->set_fault(test_support::DaemonFault::gone)).has_value());
  // Past the time a confirmed connection is trusted.
  scene.clock->advance(3s);
  // A daemon met here a moment ago that is gone reads as offline (asleep
  // or restarting), not as a machine this computer cannot open.
  auto gone = scene.ask(probe, std::nullopt, false);
  EXPECT_EQ(gone.status(), 503);
  EXPECT_EQ(gone.body(), clients::Failure(clients::Failure::Offline).response().body());
}

}  // namespace
}  // namespace talk_host
