#pragma once

// The desktop web host's outer edge: the options the application hands
// over, the assembly of everything the requests need (`router_with_own`),
// the start (`serve`) and the running host with its ordered stop.
//
// The page router is handed in (`DesktopOptions::pages`), built twice by
// the assembly: with the platform sign-in layer (the form that is served)
// and without it (the remembered-sign-in form the guard uses while the
// platform is silent). The sign-in routes are handed in the same way
// (`DesktopOptions::sign_in_routes`), given the `Desk`.
//
// Shut-down: the stop signal ends every streaming answer and upgraded
// connection at once (they never end on their own, so they would
// otherwise hold the whole drain), the server stops accepting and drains
// the answers in flight, the hub is shut down within 5 s, and the drain is
// given up 10 s after the signal; both limits count from the signal.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "host/desk.hpp"
#include "host/direct.hpp"
#include "net/layer.hpp"
#include "net/router.hpp"
#include "tessaline_web/core/hosted_core.hpp"
#include "tessaline_web/host/router.hpp"
#include "tessaline_web/source/source.hpp"

namespace morvane_app_kit::auth {
struct AuthConfig;
}
namespace net {
class Server;
}

namespace tessaline_desktop::host {

// The platform domain under which each organisation has its own host, and
// the auth service's address: build settings.
std::string_view platform_domain();
std::string_view auth_service();

// Builds the page router from the hosted core, the sign-in configuration
// (none: the remembered-sign-in form) and the remembered sign-ins.
using PageRouterBuilder = std::function<std::expected<net::Router, std::string>(
    std::shared_ptr<tessaline_web::core::HostedCore>, std::shared_ptr<const morvane_app_kit::auth::AuthConfig>,
    std::shared_ptr<tessaline_web::remembered::Remembered>)>;

// Builds the viewer check of the served form from the same arguments and
// the same sign-in state as the page router
// (`tessaline_web::host::viewer_check`).
using ViewerCheckBuilder = std::function<tessaline_web::host::ViewerCheck(
    std::shared_ptr<tessaline_web::core::HostedCore>, std::shared_ptr<const morvane_app_kit::auth::AuthConfig>,
    std::shared_ptr<tessaline_web::remembered::Remembered>)>;

// The sign-in pages and posts, given the desk.
using SignInRoutes = std::function<net::Router(std::shared_ptr<Desk>)>;

struct DesktopOptions {
  // Keeps the desktop sign-in between runs.
  std::shared_ptr<TokenStore> store;
  // Opens an address in the person's browser and tells whether it opened.
  BrowserOpener open_browser;
  // How the hosted core reaches machines; the tunnel source is refused.
  tessaline_web::source::SessionSource source = tessaline_web::source::NotYet{};
  // The auth service's base address.
  std::string auth;
  // The organisation's own sign-in address of a slug.
  std::function<std::string(const std::string&)> org_sign_in;
  // The organisation's own platform address of a slug, no trailing "/"
  // (https://{slug}.{platform domain}), where the platform's previous
  // interface lives.
  std::function<std::string(const std::string&)> org_home;
  // Called with the new sign-in generation after each change of the sign-in.
  std::function<void(std::uint64_t)> on_change;
  // Whether the application hands addresses to the person's browser itself:
  // the window does (an address of the platform's opens there). The
  // headless form does not: its pages are in that browser already, so such
  // an address is shown to open instead of replacing the app's page.
  bool opens_outside = true;
  // The loopback address the host listens on, and so the host name of its
  // addresses and of the window cookie unless `host_name` names another.
  // A browser keeps cookies per host name, not per port, so on 127.0.0.1
  // every other server of that address would be handed the window cookie,
  // and could replace it: the headless form serves under a name of its own.
  std::string address = "127.0.0.1";
  // The host name of the host's addresses, its Host and Origin, and so of
  // the window cookie; empty: `address`. The headless form takes a random
  // name under "localhost" (`random_local_name`), which browsers resolve to
  // this computer's loopback without asking anyone and which no socket
  // table shows; the host then listens on `address` and on "::1" at the
  // same port, so that no other program can take the address the browser
  // tries first. The fallback is a random `address` of its own
  // (`random_loopback`), which a socket table does show.
  std::string host_name;
  std::chrono::steady_clock::duration remembered_reask = std::chrono::seconds(30);
  std::chrono::steady_clock::duration remembered_reuse = std::chrono::seconds(120);
  std::chrono::steady_clock::duration record_reask = std::chrono::seconds(30);
  std::chrono::steady_clock::duration record_reuse = std::chrono::seconds(120);
  std::chrono::steady_clock::duration sign_out_wait = std::chrono::seconds(3);
  std::chrono::steady_clock::duration log_out_pause = std::chrono::seconds(1);
  // The page router and the sign-in routes (none: no sign-in pages yet).
  PageRouterBuilder pages;
  SignInRoutes sign_in_routes;
  // The served form's viewer check (none: `Direct` refuses every ask).
  ViewerCheckBuilder viewers;
  // Where time, the environment and the core's clients come from (tests
  // give a manual clock and their own environment).
  std::shared_ptr<runtime::Clock> clock;
  std::function<std::optional<std::string>(const char*)> variable;
  tessaline_web::core::ClientBuilder clients;
  std::shared_ptr<tessaline_web::local::ListenerLookup> listeners;

  // The defaults, with the store and the browser opener.
  static DesktopOptions create(std::shared_ptr<TokenStore> store, BrowserOpener open_browser);
};

// The host's way in to its own router: the `Host`, `Origin` and `Cookie`
// values the guard accepts from the window, and the served handler.
struct Own {
  std::string host;
  std::string origin;
  std::string cookie;
  net::Handler handler;

  // Sends a request to the host in the process, as the window would.
  asio::awaitable<net::Response> call(net::Request request) const;
};

// What the assembly gives back.
struct Assembly {
  std::string entry;
  Own own;
  Direct direct;
  std::shared_ptr<tessaline_web::core::HostedCore> core;
  std::shared_ptr<Desk> desk;
};

// `n` random bytes of /dev/urandom as 2n lower-case hex digits.
std::expected<std::string, std::string> random_hex(std::size_t n);

// A loopback address drawn at random, "127.a.b.c" (a from 1 to 254, b from
// 0 to 255, c from 1 to 254), or why no random bytes could be read.
std::expected<std::string, std::string> random_loopback();

// A host name under "localhost" drawn at random: "t" and 32 hex digits (128
// bits) as its label, or why no random bytes could be read.
std::expected<std::string, std::string> random_local_name();

// Everything the server serves with, for the port the listener got.
std::expected<Assembly, std::string> router_with_own(DesktopOptions options, std::uint16_t port,
                                                     asio::any_io_executor executor);

// The stop signal every stream body and upgraded connection watches.
class StopSignal;

// Ends streaming answers and WebSocket sessions once the signal is given.
net::Layer stoppable(std::shared_ptr<StopSignal> signal);

class Running {
 public:
  struct State;
  // An empty value (what a failed start leaves); `stop` does nothing.
  Running() = default;
  explicit Running(std::shared_ptr<State> state);
  Running(Running&&) noexcept;
  Running& operator=(Running&&) noexcept;
  // A host dropped without `stop` still stops in the same order.
  ~Running();

  std::uint16_t port() const;
  // The host name of its addresses (`DesktopOptions::host_name`, else the
  // loopback address it listens on).
  const std::string& address() const;
  const std::string& entry() const;
  const Own& own() const;
  const Direct& direct() const;
  const std::shared_ptr<Desk>& desk() const;
  const std::shared_ptr<tessaline_web::core::HostedCore>& core() const;

  // The ordered stop; returns once the server has ended (at most about 10
  // s after the signal).
  asio::awaitable<void> stop();

 private:
  std::shared_ptr<State> state_;
};

// Checks the environment, listens on the options' loopback address at a
// port the system picks,
// assembles the routers and starts serving.
asio::awaitable<std::expected<Running, std::string>> serve(DesktopOptions options);

}  // namespace tessaline_desktop::host
