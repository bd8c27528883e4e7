// A small server of the sign-in refusal page, for the browser tests:
//
//   morvane_app_kit_test_server [PORT]
//
// Listens on 127.0.0.1 (the port the system picks when none is given),
// prints "listening on PORT" once it accepts, and serves until it is ended.
// Every answer goes through the request-id layer, so a page shows the id its
// answer carries in x-request-id.
//   GET /signin/refusal/{en|fr}?kind=…   the refusal page a browser gets, in
//                                        that language; kind is one of
//                                        ended, unavailable, denied,
//                                        cross_site (the default)
//   GET /favicon.ico                     204, so that a browser's own
//                                        request for an icon stays quiet

#include <spdlog/spdlog.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "morvane_app_kit/auth.hpp"
#include "morvane_app_kit/i18n.hpp"
#include "morvane_app_kit/request_id.hpp"
#include "morvane_app_kit/signin.hpp"
#include "net/router.hpp"
#include "net/server.hpp"

namespace asio = boost::asio;
namespace kit = morvane_app_kit;

namespace {

std::optional<kit::i18n::Locale> locale_of(std::string_view code) {
  if (code == "en") return kit::i18n::Locale::en;
  if (code == "fr") return kit::i18n::Locale::fr;
  return std::nullopt;
}

kit::signin::SignInRefusal refusal_of(std::string_view query) {
  using kit::signin::Reading;
  if (query == "kind=ended") return kit::signin::classify(Reading::unauthorized("invalid or expired token"));
  if (query == "kind=unavailable") return kit::signin::classify(Reading::service_unavailable("busy"));
  if (query == "kind=denied") {
    return kit::signin::app_access_denied("Acme has not given you access to Board. Ask an admin of Acme.", "", "board");
  }
  return kit::signin::cross_site();
}

net::Response refusal_page(const net::Request& request) {
  const auto locale = locale_of(request.param("lang"));
  if (!locale) return net::Response::text(404, "no such language");
  // The catalogue follows the thread's language; the scope holds no await.
  kit::i18n::LocaleScope scope(*locale);
  return kit::auth::kit_refusal_page(refusal_of(request.query()), kit::request_id::of(request));
}

}  // namespace

int main(int argc, char** argv) {
  const auto port = static_cast<std::uint16_t>(argc > 1 ? std::atoi(argv[1]) : 0);
  spdlog::set_level(spdlog::level::warn);

  net::Router router;
  router.get("/signin/refusal/{lang}",
             [](net::Request r) -> asio::awaitable<net::Response> { co_return refusal_page(r); });
  router.get("/favicon.ico", [](net::Request) -> asio::awaitable<net::Response> { co_return net::Response(204); });

  asio::io_context io;
  net::Server server(io.get_executor(), net::wrap(kit::request_id::layer(), router.handler()));
  auto bound = server.listen("127.0.0.1", port);
  if (!bound) {
    std::fprintf(stderr, "cannot listen: %s\n", std::string(net::describe(bound.error())).c_str());
    return 1;
  }
  server.start();
  std::printf("listening on %u\n", static_cast<unsigned>(*bound));
  std::fflush(stdout);

  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](auto, int) { io.stop(); });
  std::thread second([&] { io.run(); });
  io.run();
  second.join();
  return 0;
}
