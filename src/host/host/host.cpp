#include "host/host.hpp"

#include <array>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "host/guard.hpp"
#include "host/paths.hpp"
#include "host/routes.hpp"
#include "log_text/log.hpp"
#include "log_text/quoted.hpp"
#include "morvane_app_kit/auth_layer.hpp"
#include "net/server.hpp"
#include "net/stream_waits.hpp"
#include "net/websocket.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/clock.hpp"
#include "runtime/on_strand.hpp"
#include "runtime/serial.hpp"
#include "runtime/stop.hpp"
#include "tessaline_web/finishing/viewer_clock.hpp"
#include "tessaline_web/hub/hub.hpp"
#include "tessaline_web/security/random.hpp"
#include "tessaline_web/remembered/store.hpp"
#include "platform_words/words.hpp"
#include "web_text/hex.hpp"

#ifndef TESSALINE_PLATFORM_DOMAIN
#define TESSALINE_PLATFORM_DOMAIN "morvane.app"
#endif

namespace tessaline_desktop::host {

namespace {

constexpr std::string_view TARGET = "tessaline_web::desktop";
constexpr std::chrono::seconds HUB_LIMIT{5};
constexpr std::chrono::seconds DRAIN_LIMIT{10};
constexpr std::size_t HEAD_LIMIT = 128 * 1024;

// The system's random source, or why it failed, in the words the start-up
// error shows.
std::expected<void, std::string> read_random(unsigned char* out, std::size_t n) {
  auto read = tessaline_web::security::urandom(std::as_writable_bytes(std::span(out, n)));
  if (!read) return std::unexpected("could not read random bytes from /dev/urandom: " + read.error().message());
  return {};
}

std::string trimmed_auth(std::string_view auth) {
  while (auth.ends_with('/')) auth.remove_suffix(1);
  return std::string(auth);
}

// Ports tried on both loopback addresses before the host gives up.
constexpr int LISTEN_ATTEMPTS = 16;

}  // namespace

std::string_view platform_domain() { return TESSALINE_PLATFORM_DOMAIN; }
std::string_view auth_service() {
  static const std::string address = std::string("https://auth.") + TESSALINE_PLATFORM_DOMAIN;
  return address;
}

DesktopOptions DesktopOptions::create(std::shared_ptr<TokenStore> store, BrowserOpener open_browser) {
  DesktopOptions options;
  options.store = std::move(store);
  options.open_browser = std::move(open_browser);
  options.auth = std::string(auth_service());
  options.org_sign_in = [](const std::string& slug) {
    return fmt::format("https://{}.{}/auth", slug, platform_domain());
  };
  options.org_home = [](const std::string& slug) { return fmt::format("https://{}.{}", slug, platform_domain()); };
  return options;
}

std::expected<std::string, std::string> random_hex(std::size_t n) {
  std::vector<unsigned char> bytes(n);
  if (auto read = read_random(bytes.data(), n); !read) return std::unexpected(read.error());
  return web_text::lower_hex(bytes.data(), n);
}

std::expected<std::string, std::string> random_local_name() {
  auto label = random_hex(16);
  if (!label) return std::unexpected(label.error());
  return fmt::format("t{}.localhost", *label);
}

std::expected<std::string, std::string> random_loopback() {
  std::array<unsigned char, 3> bytes{};
  if (auto read = read_random(bytes.data(), bytes.size()); !read) return std::unexpected(read.error());
  return fmt::format("127.{}.{}.{}", 1 + bytes[0] % 254, bytes[1], 1 + bytes[2] % 254);
}

asio::awaitable<net::Response> Own::call(net::Request request) const {
  request.headers().set("host", host);
  request.headers().set("origin", origin);
  request.headers().set("cookie", cookie);
  request.set_peer(net::PeerAddress{"127.0.0.1", 0});
  co_return co_await handler(std::move(request));
}

std::expected<Assembly, std::string> router_with_own(DesktopOptions options, std::uint16_t port,
                                                     asio::any_io_executor executor) {
  auto clock = options.clock ? options.clock : std::make_shared<runtime::SystemClock>();
  const std::string mount(MOUNT);
  const std::string auth = trimmed_auth(options.auth);
  auto link_secret = random_hex(32);
  if (!link_secret) return std::unexpected(link_secret.error());

  tessaline_web::core::Config config;
  config.mount = mount;
  config.auth_base = auth;
  config.link_secret = std::move(*link_secret);
  config.tunnel_domain = "desktop.invalid";
  config.platform_timeout = std::chrono::seconds(15);
  config.bundle_wait = std::chrono::milliseconds(1200);
  config.answer_cap = 10'485'760;
  config.open_per_minute = 600;
  config.signed_in_per_minute = 1800;
  config.live_per_minute = 1200;

  if (std::holds_alternative<tessaline_web::source::Tunnel>(options.source)) {
    return std::unexpected(
        "the desktop cannot use the tunnel source: it needs the platform route key, which " TESSALINE_WORD_DESKTOP_APP
        " never holds; "
        "choose SessionSource::NotYet or a desktop source");
  }
  auto objects = tessaline_web::session_objects::SessionObjects::without_store(clock);
  tessaline_web::core::CoreRuntime core_runtime{executor, clock, options.listeners, options.variable, options.clients};
  auto made = tessaline_web::core::HostedCore::with_source(config, objects, options.source, std::move(core_runtime));
  if (!made) return std::unexpected(made.error());
  std::shared_ptr<tessaline_web::core::HostedCore> core = std::move(*made);
  const auto millis = [](auto d) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
  core->record_fresh_ms = millis(options.record_reask);
  core->record_keep_ms = millis(options.record_reuse);
  // No cookie passes the guard, the viewer's clock cookie neither: the pages
  // draw local times on this computer's clock, the viewer's own.
  core->own_clock = std::make_shared<tessaline_web::finishing::ComputerClock>();

  std::array<unsigned char, wq8_auth::cookie::PrivateCookieKey::SIZE> key_bytes{};
  if (auto read = read_random(key_bytes.data(), key_bytes.size()); !read) return std::unexpected(read.error());
  auto cookie_key = wq8_auth::cookie::PrivateCookieKey::from_bytes(key_bytes);
  std::fill(key_bytes.begin(), key_bytes.end(), 0);
  if (!cookie_key) return std::unexpected("could not read random bytes from /dev/urandom: no key");
  auto auth_config = std::make_shared<const morvane_app_kit::auth::AuthConfig>(
      morvane_app_kit::auth::AuthConfig::create(mount, *cookie_key, std::nullopt, {}));

  const auto reuse =
      tessaline_web::remembered::Remembered::reuse_for_of(options.remembered_reask, options.remembered_reuse);
  auto remembered = std::make_shared<tessaline_web::remembered::Remembered>(clock, options.remembered_reask, reuse);
  std::weak_ptr<tessaline_web::core::HostedCore> weak_core = core;
  remembered->on_refused(
      std::make_shared<const tessaline_web::remembered::RefusedHook>([weak_core](const std::string& credential) {
        if (auto held = weak_core.lock()) held->forget_person(credential);
      }));

  if (!options.pages) return std::unexpected("the desktop host was given no page router");
  auto served = options.pages(core, auth_config, remembered);
  if (!served) return std::unexpected(served.error());
  auto remembered_form = options.pages(core, nullptr, remembered);
  if (!remembered_form) return std::unexpected(remembered_form.error());

  auto enter_key = random_hex(32);
  if (!enter_key) return std::unexpected(enter_key.error());
  const std::string& name = options.host_name.empty() ? options.address : options.host_name;
  const std::string host = fmt::format("{}:{}", name, port);
  const std::string origin = fmt::format("http://{}:{}", name, port);
  const std::string cookie_name = fmt::format("morvane_desktop_{}", port);
  auto cookie_value = random_hex(32);
  if (!cookie_value) return std::unexpected(cookie_value.error());

  net::ClientOptions client_options;
  client_options.clock = clock;
  client_options.connect_limit = std::chrono::seconds(15);
  client_options.proxies = net::ProxySettings{};
  std::shared_ptr<net::Client> client;
  try {
    client = std::make_shared<net::Client>(executor, client_options);
  } catch (...) {
    return std::unexpected("could not create the sign-in HTTP client");
  }

  DeskParts parts;
  parts.host = host;
  parts.origin = origin;
  parts.enter_key = *enter_key;
  parts.cookie_name = cookie_name;
  parts.cookie_value = *cookie_value;
  parts.store = options.store;
  parts.open_browser = options.open_browser;
  parts.org_sign_in = options.org_sign_in;
  parts.org_home = options.org_home;
  parts.on_change = options.on_change;
  parts.opens_outside = options.opens_outside;
  parts.client = std::move(client);
  parts.auth = auth;
  parts.remembered_pages = std::move(*remembered_form);
  parts.files = files_router();
  parts.remembered = remembered;
  parts.core = core;
  parts.sign_out_wait = options.sign_out_wait;
  parts.log_out_pause = options.log_out_pause;
  parts.clock = clock;
  parts.executor = executor;
  auto desk = std::make_shared<Desk>(std::move(parts));

  net::Router sign_in = options.sign_in_routes ? options.sign_in_routes(desk) : net::Router{};
  net::Router own = own_router(desk, sign_in);
  net::Handler handler = net::wrap(log_request(clock), guard(desk, std::move(own), std::move(*served)));

  Assembly out;
  if (options.viewers) out.direct = Direct(desk, core, options.viewers(core, auth_config, remembered));
  out.entry = fmt::format("{}/_desktop/enter?k={}", origin, *enter_key);
  out.own = Own{host, origin, cookie_name + "=" + *cookie_value, std::move(handler)};
  out.core = std::move(core);
  out.desk = std::move(desk);
  return out;
}

// --- The stop signal ---

class StopSignal {
 public:
  void give() { stop_.request(); }
  bool given() const { return stop_.requested(); }
  runtime::Stop& stop() { return stop_; }

 private:
  runtime::Stop stop_;
};

namespace {

// A streaming body that ends at the stop signal.
//
// A body whose waits end by the server's signal (`net::StreamWaitsEnd`, the
// page streams' outboxes) is watched once for the whole stream: one
// listener of the stop and one watch of it, which at the stop ends the wait
// under way through the same hook the server's own signal reaches; each
// piece is then the inner body's own wait, with no coroutine, cancellation
// hook or executor copy of this wrapper's; an inner body that keeps its
// pieces and is read by steps (`net::StreamSteps`) is read so through this
// wrapper too, in the server's coroutine. Any other body has each wait for
// a piece bound to the stream's own listener of the stop, which the signal
// cancels, rather than raced against a wait on the signal.
class StoppableSource final : public net::StreamSource, public net::StreamWaitsEnd, public net::StreamSteps {
 public:
  StoppableSource(std::unique_ptr<net::StreamSource> inner, std::shared_ptr<StopSignal> signal)
      : inner_(std::move(inner)),
        inner_ends_(dynamic_cast<net::StreamWaitsEnd*>(inner_.get())),
        inner_steps_(dynamic_cast<net::StreamSteps*>(inner_.get())),
        signal_(std::move(signal)) {}

  ~StoppableSource() override {
    // Unhooked before the inner body goes; a watch that wakes later finds
    // the stream gone.
    if (ends_) {
      ends_->gone = true;
      ends_->signal.slot().clear();
      if (ends_->never) ends_->never->cancel();
    }
  }

  // The server's signal, passed on to the inner body through this wrapper's
  // own, which the stop emits too.
  void end_waits_with(asio::cancellation_slot slot) override {
    if (inner_ends_ == nullptr || !slot.is_connected() || ends_) return;
    ends_ = std::make_shared<Ends>();
    inner_ends_->end_waits_with(ends_->signal.slot());
    slot.assign([ends = ends_](asio::cancellation_type type) { ends->signal.emit(type); });
  }

  asio::awaitable<std::optional<std::string>> next_piece() override {
    if (watched_) {
      if (listener_->stopped()) return none();
      return inner_->next_piece();
    }
    return first_or_bound();
  }

  // An inner body that keeps its pieces is written from where it keeps
  // them once watched, and read by its own steps in the server's coroutine
  // when it offers them; its first piece (and every piece of a body not
  // watched) comes through `next_piece` above, kept here.
  bool keeps_pieces() const override { return inner_->keeps_pieces(); }
  asio::awaitable<bool> next_kept_piece() override {
    if (watched_) {
      if (listener_->stopped()) return no_more();
      from_inner_ = true;
      return inner_->next_kept_piece();
    }
    return kept_here();
  }
  std::string_view kept_piece() const override { return from_inner_ ? inner_->kept_piece() : std::string_view(own_); }
  Step start_kept_piece(bool cancelled) override {
    if (!watched_ || inner_steps_ == nullptr || !inner_->keeps_pieces()) return Step{};
    if (listener_->stopped()) return Step{Step::What::end};
    from_inner_ = true;
    return inner_steps_->start_kept_piece(cancelled);
  }
  // Only after a wait one of the inner body's steps named.
  Step resume_kept_piece(bool woken, bool cancelled) override {
    return inner_steps_->resume_kept_piece(woken, cancelled);
  }

 private:
  // What the stop and the server end the inner body's waits with. Shared
  // with the watch and the server's hook, both on the stream's executor.
  struct Ends {
    asio::cancellation_signal signal;
    // A wait that never ends by itself: the watch's, until the stop or the
    // stream's end cancels it.
    std::optional<asio::steady_timer> never;
    bool gone = false;
  };

  static asio::awaitable<std::optional<std::string>> none() { co_return std::nullopt; }
  static asio::awaitable<bool> no_more() { co_return false; }

  asio::awaitable<bool> kept_here() {
    std::optional<std::string> piece = co_await next_piece();
    from_inner_ = false;
    if (!piece) co_return false;
    own_ = std::move(*piece);
    co_return true;
  }

  // The watch of one stream: at the stop, the inner body's wait under way
  // ends (a later one ends at `next_piece`'s look at the listener).
  static asio::awaitable<void> watch(std::shared_ptr<runtime::Stop::Listener> listener, std::shared_ptr<Ends> ends) {
    if (!listener->stopped()) {
      try {
        co_await listener->run([](std::shared_ptr<Ends> held) -> asio::awaitable<void> {
          co_await held->never->async_wait(asio::use_awaitable);
        }(ends));
      } catch (const std::exception&) {
        // Cancelled: by the stop, or by the stream's end.
      }
    }
    if (!ends->gone && listener->stopped()) ends->signal.emit(asio::cancellation_type::terminal);
  }

  asio::awaitable<std::optional<std::string>> first_or_bound() {
    if (signal_->given()) co_return std::nullopt;
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    if (!runtime::is_serial(executor)) co_return co_await runtime::on_strand(wait());
    if (ends_) {
      listener_ = signal_->stop().listen(executor);
      if (!listener_ || listener_->stopped()) co_return std::nullopt;
      ends_->never.emplace(executor, asio::steady_timer::time_point::max());
      asio::co_spawn(executor, watch(listener_, ends_), asio::detached);
      watched_ = true;
      co_return co_await inner_->next_piece();
    }
    co_return co_await wait();
  }

  // On a serial executor.
  asio::awaitable<std::optional<std::string>> wait() {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    if (!listener_ || listener_->executor() != executor) listener_ = signal_->stop().listen(executor);
    if (!listener_ || listener_->stopped()) co_return std::nullopt;
    std::optional<std::string> piece = co_await listener_->run(inner_->next_piece());
    // A piece that came as the stop did still goes out; the next call ends.
    co_return piece;
  }

  std::unique_ptr<net::StreamSource> inner_;
  net::StreamWaitsEnd* inner_ends_ = nullptr;
  net::StreamSteps* inner_steps_ = nullptr;
  std::shared_ptr<StopSignal> signal_;
  std::shared_ptr<runtime::Stop::Listener> listener_;
  std::shared_ptr<Ends> ends_;
  // The stream is watched once (above); its pieces are the inner body's.
  bool watched_ = false;
  // The kept piece is the inner body's (else `own_`, taken through
  // `next_piece`).
  bool from_inner_ = false;
  std::string own_;
};

}  // namespace

net::Layer stoppable(std::shared_ptr<StopSignal> signal) {
  return [signal = std::move(signal)](net::Request request, net::Next next) -> asio::awaitable<net::Response> {
    auto answer = co_await next(std::move(request));
    if (answer.is_stream()) {
      answer.set_stream(std::make_unique<StoppableSource>(answer.take_stream(), signal));
    } else if (answer.is_upgrade()) {
      auto upgrade = answer.upgrade();
      auto inner = std::make_shared<net::WebSocketSession>(std::move(upgrade->session));
      upgrade->session = [inner, signal](net::WebSocket socket) -> asio::awaitable<void> {
        // A session that would start after the signal does not; one under
        // way is ended by the server closing its connection at the signal.
        if (signal->given()) co_return;
        co_await (*inner)(std::move(socket));
      };
    }
    co_return answer;
  };
}

// --- Running ---

struct Running::State {
  std::uint16_t port = 0;
  std::string address;
  std::string entry;
  Own own;
  Direct direct;
  std::shared_ptr<tessaline_web::core::HostedCore> core;
  std::shared_ptr<Desk> desk;
  std::shared_ptr<net::Server> server;
  std::shared_ptr<StopSignal> signal;
  std::shared_ptr<runtime::Clock> clock;
  asio::any_io_executor executor;
  std::atomic<bool> stopping{false};
  std::shared_ptr<runtime::Broadcast<bool>> stopped;
};

namespace {

asio::awaitable<void> drain(std::shared_ptr<net::Server> server, std::shared_ptr<runtime::Broadcast<bool>> drained) {
  co_await server->stop();
  drained->set(true);
}

asio::awaitable<void> hub_shutdown(std::shared_ptr<tessaline_web::core::HostedCore> core) {
  if (core && core->hub) co_await core->hub->shutdown();
}

asio::awaitable<void> stop_in_order(std::shared_ptr<Running::State> state) {
  // The signal: streams and upgraded connections end; the server stops
  // accepting and drains what is in flight.
  state->signal->give();
  state->server->end_upgraded();
  const auto t = state->clock->now();
  auto drained = std::make_shared<runtime::Broadcast<bool>>(state->executor);
  asio::co_spawn(state->executor, drain(state->server, drained), asio::detached);
  // The hub within 5 s of the signal.
  auto hub_done = std::make_shared<runtime::Broadcast<bool>>(state->executor);
  asio::co_spawn(
      state->executor,
      [](std::shared_ptr<tessaline_web::core::HostedCore> core, std::shared_ptr<runtime::Broadcast<bool>> done)
          -> asio::awaitable<void> {
        co_await hub_shutdown(std::move(core));
        done->set(true);
      }(state->core, hub_done),
      asio::detached);
  auto hub = co_await hub_done->wait_until(*state->clock, t + HUB_LIMIT);
  if (hub.outcome == runtime::Broadcast<bool>::Outcome::timed_out) {
    log_text::warn("tessaline_web", "tessaline cleanup reached its 5 s shutdown deadline");
  }
  // The drain until 10 s after the signal.
  auto got = co_await drained->wait_until(*state->clock, t + DRAIN_LIMIT);
  if (got.outcome == runtime::Broadcast<bool>::Outcome::timed_out) {
    log_text::warn("tessaline_web", "tessaline HTTP drain reached its 10 s shutdown deadline");
    state->server->abort();
  }
  state->stopped->set(true);
}

}  // namespace

Running::Running(std::shared_ptr<State> state) : state_(std::move(state)) {}
Running::Running(Running&&) noexcept = default;
Running& Running::operator=(Running&&) noexcept = default;

Running::~Running() {
  if (!state_ || state_->stopping.exchange(true)) return;
  asio::co_spawn(state_->executor, stop_in_order(state_), asio::detached);
}

std::uint16_t Running::port() const { return state_->port; }
const std::string& Running::address() const { return state_->address; }
const std::string& Running::entry() const { return state_->entry; }
const Own& Running::own() const { return state_->own; }
const Direct& Running::direct() const { return state_->direct; }
const std::shared_ptr<Desk>& Running::desk() const { return state_->desk; }
const std::shared_ptr<tessaline_web::core::HostedCore>& Running::core() const { return state_->core; }

asio::awaitable<void> Running::stop() {
  auto state = state_;
  if (!state) co_return;
  if (!state->stopping.exchange(true)) asio::co_spawn(state->executor, stop_in_order(state), asio::detached);
  co_await state->stopped->wait();
}

asio::awaitable<std::expected<Running, std::string>> serve(DesktopOptions options) {
  auto executor = co_await asio::this_coro::executor;
  const auto variable = options.variable ? options.variable : [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  };
  const std::string found = variable("AUTH_VALIDATE_URL").value_or("");
  if (found != options.auth) {
    co_return std::unexpected(
        fmt::format("AUTH_VALIDATE_URL is {}, not {}; the sign-in check would ask the wrong service. Call "
                    "tessaline_web::desktop::set_process_env() first in main, before any thread starts",
                    log_text::quoted(found),
                    log_text::quoted(options.auth)));
  }
  auto clock = options.clock ? options.clock : std::make_shared<runtime::SystemClock>();
  options.clock = clock;

  // The server is made before the port is known; its handler is filled in
  // once the routers are assembled, before it starts accepting.
  auto slot = std::make_shared<net::Handler>();
  auto signal = std::make_shared<StopSignal>();
  net::ServerOptions server_options;
  server_options.clock = clock;
  // A rail's difference ask names every piece version the page holds in
  // `X-Rail-Have`, up to 8,192 tokens of 13 bytes a value: past a thousand
  // sessions that outgrows the default 16 KiB head, and the rail would stop
  // following the machine with a 431.
  server_options.header_limit = HEAD_LIMIT;
  // The server's own drain limit lies past the host's, which gives up the
  // drain first, logs it, and closes what is left.
  server_options.drain_limit = DRAIN_LIMIT + std::chrono::seconds(1);
  // The guard marks the answers of the window (its cookie, or the one-time
  // entry): a full server closes a connection that never showed it first.
  server_options.clients_prove_themselves = true;
  const auto make_server = [&] {
    return std::make_shared<net::Server>(
        executor,
        [slot](net::Request request) -> asio::awaitable<net::Response> {
          co_return co_await (*slot)(std::move(request));
        },
        server_options);
  };
  const std::string address = options.address;
  const std::string name = options.host_name.empty() ? address : options.host_name;
  std::shared_ptr<net::Server> server;
  std::expected<std::uint16_t, net::ListenError> port = std::unexpected(net::ListenError::bind_failed);
  if (options.host_name.empty()) {
    server = make_server();
    port = server->listen(address, 0);
  } else {
    // A browser resolves the name to both loopback addresses and may try
    // either first, so the host holds the port on both: no other program
    // can then answer the name and be handed the window cookie. Where this
    // computer has no "::1" no program can listen there either. A port
    // some other program already holds on "::1" is given up for another.
    for (int attempt = 0; attempt < LISTEN_ATTEMPTS && !port; ++attempt) {
      server = make_server();
      auto six = server->listen("::1", 0);
      port = server->listen(address, six ? *six : 0);
      if (!port && six) server->abort();
    }
  }
  if (!port) {
    co_return std::unexpected(fmt::format(
        "could not listen on {}: {}; another app may hold every free port", address, net::describe(port.error())));
  }
  auto assembled = router_with_own(std::move(options), *port, executor);
  if (!assembled) {
    server->abort();
    co_return std::unexpected(assembled.error());
  }
  *slot = net::wrap(stoppable(signal), assembled->own.handler);
  server->start();

  auto state = std::make_shared<Running::State>();
  state->port = *port;
  state->address = name;
  state->entry = std::move(assembled->entry);
  state->own = std::move(assembled->own);
  state->direct = std::move(assembled->direct);
  state->core = std::move(assembled->core);
  state->desk = std::move(assembled->desk);
  state->server = std::move(server);
  state->signal = std::move(signal);
  state->clock = std::move(clock);
  state->executor = executor;
  state->stopped = std::make_shared<runtime::Broadcast<bool>>(executor);
  co_return Running(std::move(state));
}

}  // namespace tessaline_desktop::host
