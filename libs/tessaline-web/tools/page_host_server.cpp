// The page host on loopback against the fakes (page_host_rig.hpp), for the
// browser tests: prints "listening on PORT" once it serves, stops on
// SIGINT or SIGTERM.
//
//   tessaline_web_page_host_server [PORT]

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_future.hpp>

#include "net/server.hpp"
#include "page_host_rig.hpp"
#include "runtime/runtime.hpp"

int main(int argc, char** argv) {
  namespace asio = boost::asio;
  const auto port = static_cast<std::uint16_t>(argc > 1 ? std::atoi(argv[1]) : 0);
  runtime::Runtime rt(2);
  auto rig = page_host_rig::make(rt.executor());
  net::Server server(rt.executor(), rig->handler);
  auto bound = server.listen("127.0.0.1", port);
  if (!bound) {
    std::fprintf(stderr, "listen failed: %s\n", std::string(net::describe(bound.error())).c_str());
    return 1;
  }
  server.start();
  std::printf("listening on %u\n", static_cast<unsigned>(*bound));
  std::fflush(stdout);
  asio::signal_set signals(rt.context(), SIGINT, SIGTERM);
  auto stopped = signals.async_wait(asio::use_future);
  stopped.wait();
  asio::co_spawn(rt.executor(), server.stop(), asio::use_future).wait();
  return 0;
}
