// The desktop host with its sign-in pages, for the real-browser tests: the
// real host on 127.0.0.1 with the sign-in routes, the fake platform as the
// auth service and the organisation's sign-in address, the headless "open
// outside" hook, and a stand-in machine list page (a heading, the menu's
// small sign-out form and an image pointing at the sign-out address).
//
// It prints "listening on {port}" for its control server:
//   GET  /entry    the window's one-time entry address
//   GET  /opened   the addresses opened outside, one a line
//   GET  /state    "signed-in" or "signed-out"
//   POST /approve  the person approves the device code on the platform
// and runs until SIGINT or SIGTERM.

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "host/host.hpp"
#include "net/router.hpp"
#include "net/server.hpp"
#include "platform/open_outside.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "signin/pages.hpp"
#include "test_support/fake_platform.hpp"

namespace {

namespace asio = boost::asio;
namespace host = tessaline_desktop::host;
using test_support::PlatformAnswer;
using test_support::PlatformCall;
namespace bodies = test_support::platform_bodies;

constexpr const char* MACHINES_PAGE = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Machines · Tessaline</title></head>
<body><h1>Your machines</h1>
<img src="/auth/logout" alt="">
<form method="post" action="/auth/logout"><button type="submit">Sign out</button></form>
</body></html>
)";

net::Router stand_in_pages() {
  net::Router router;
  router.get("/tessalines/{*rest}", [](net::Request) -> asio::awaitable<net::Response> {
    auto answer = net::Response::html(200, MACHINES_PAGE);
    answer.headers().set("cache-control", "no-store");
    co_return answer;
  });
  router.get("/health", [](net::Request) -> asio::awaitable<net::Response> {
    co_return net::Response::json(200, R"({"ok":true})");
  });
  return router;
}

}  // namespace

int main() {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto clock = std::make_shared<runtime::SystemClock>();
  runtime::Runtime rt(2);
  auto platform = std::make_shared<test_support::FakePlatform>(clock);
  auto approved = std::make_shared<std::atomic<bool>>(false);
  platform->respond(PlatformCall::device_code, [platform](const test_support::PlatformRequest& request) {
    const std::string verification = platform->org_sign_in(request.param("org")) + "/device?code=WDJB-MJHT";
    return PlatformAnswer::json(200, bodies::device_grant("dev-1", "WDJB-MJHT", verification, 600, 2));
  });
  platform->respond(PlatformCall::device_token, [approved](const test_support::PlatformRequest&) {
    if (!approved->load()) return PlatformAnswer::json(400, bodies::token_refusal("authorization_pending"));
    return PlatformAnswer::json(200, bodies::minted("tok-browser-1", "member-1", "org-1", "acme", "Ada"));
  });
  platform->always(PlatformCall::auth_logout, PlatformAnswer::json(200, R"({"ok":true})"));

  auto outside = std::make_shared<tessaline_desktop::platform::HeadlessOpenOutside>();
  auto options = host::DesktopOptions::create(std::make_shared<host::MemoryTokenStore>(),
                                              [outside](const std::string& address, std::function<void(bool)> opened) {
                                                outside->open(address, std::move(opened));
                                              });
  options.auth = platform->auth_base();
  options.clock = clock;
  options.org_sign_in = [platform](const std::string& slug) { return platform->org_sign_in(slug); };
  options.pages = [](auto, auto, auto) -> std::expected<net::Router, std::string> { return stand_in_pages(); };
  options.sign_in_routes = [](std::shared_ptr<host::Desk> desk) {
    return tessaline_desktop::signin::sign_in_routes(std::move(desk));
  };
  const std::string auth = options.auth;
  options.variable = [auth](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "AUTH_VALIDATE_URL") return auth;
    return std::nullopt;
  };
  auto started = asio::co_spawn(rt.executor(), host::serve(std::move(options)), asio::use_future).get();
  if (!started) {
    std::fprintf(stderr, "the desktop host did not start: %s\n", started.error().c_str());
    return 1;
  }
  auto running = std::make_shared<host::Running>(std::move(*started));

  net::Router control;
  control.get("/entry", [running](net::Request) -> asio::awaitable<net::Response> {
    co_return net::Response::text(200, running->entry());
  });
  control.get("/opened", [outside](net::Request) -> asio::awaitable<net::Response> {
    std::string lines;
    for (const auto& address : outside->opened()) lines += address + "\n";
    co_return net::Response::text(200, lines);
  });
  control.get("/state", [running](net::Request) -> asio::awaitable<net::Response> {
    co_return net::Response::text(200, running->desk()->session() ? "signed-in" : "signed-out");
  });
  control.post("/approve", [approved](net::Request) -> asio::awaitable<net::Response> {
    approved->store(true);
    co_return net::Response::text(200, "approved");
  });
  net::Server server(rt.executor(), control.handler());
  auto port = server.listen("127.0.0.1", 0);
  if (!port) return 1;
  server.start();
  std::printf("listening on %u\n", static_cast<unsigned>(*port));
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stop_signals, &signal);
  server.abort();
  asio::co_spawn(rt.executor(), running->stop(), asio::use_future).get();
  return 0;
}
