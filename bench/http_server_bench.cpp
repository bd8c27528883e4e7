// The server side of bench/http_server_bench.sh, served by net::Server on
// loopback and driven by wrk beside nginx in the same run:
// - `/file`: a small answer from memory, beside nginx's `return 200` of the
//   same bytes;
// - `/static/{name}`: the page's embedded files through the asset route
//   (ETag, 304), beside nginx serving the same bytes from a file with
//   sendfile.
//
//   build/bench/http_server_bench PORT BODY_BYTES THREADS [strands]
//
// THREADS is the number of event loops, one thread each, that connections
// are spread over; with `strands`, the number of threads of one runtime
// whose strands the connections run on, as the desktop host runs them.
// Prints "listening PORT" once bound, serves until SIGINT or SIGTERM, then
// stops (draining) and exits.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_future.hpp>

#include "net/router.hpp"
#include "net/server.hpp"
#include "runtime/loops.hpp"
#include "runtime/runtime.hpp"
#include "tessaline_ui/assets.hpp"

namespace asio = boost::asio;

int main(int argc, char** argv) {
  const bool on_strands = argc == 5 && std::string_view(argv[4]) == "strands";
  if (argc < 4 || (argc > 4 && !on_strands)) {
    std::fprintf(stderr, "usage: %s PORT BODY_BYTES THREADS [strands]\n", argv[0]);
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  const auto body_bytes = static_cast<std::size_t>(std::atol(argv[2]));
  const auto threads = static_cast<std::size_t>(std::atol(argv[3]));

  // Connections run on THREADS loops of one thread each, as nginx runs one
  // loop per worker; the runtime's one thread accepts and stops. On
  // strands, the runtime's THREADS threads run everything.
  std::optional<runtime::Loops> loops;
  if (!on_strands) loops.emplace(threads);
  runtime::Runtime rt(on_strands ? threads : 1);
  const std::string body(body_bytes, 'x');
  net::Router router;
  // The body outlives the server: answered from where it lies, as nginx's
  // `return 200` answers from its configuration, not copied per request.
  router.get("/file", [&body](net::Request) -> asio::awaitable<net::Response> {
    co_return net::Response::with_static_body(200, "application/octet-stream", body);
  });
  router.get("/static/{*asset}", tessaline_ui::assets::static_handler());

  net::ServerOptions options;
  if (loops) options.loops = loops->executors();
  net::Server server(rt.executor(), router.handler(), std::move(options));
  auto bound = server.listen("127.0.0.1", port);
  if (!bound) {
    std::fprintf(stderr, "listen failed: %s\n", std::string(net::describe(bound.error())).c_str());
    return 1;
  }
  server.start();
  std::printf("listening %u\n", static_cast<unsigned>(*bound));
  std::fflush(stdout);

  asio::signal_set signals(rt.context(), SIGINT, SIGTERM);
  auto stopped = signals.async_wait(asio::use_future);
  stopped.wait();
  asio::co_spawn(rt.executor(), server.stop(), asio::use_future).wait();
  return 0;
}
