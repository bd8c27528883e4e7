// The machine list on loopback against the fakes, for the browser tests of
// the Machines page: the page host's rig (page_host_rig.hpp) in the Mac
// app's form, with more people and machines in the organisation: Olive, an
// organisation owner; Cal, whose private machine Mia sees but cannot open;
// a build box everyone opens; a runner of Mia's that was never seen. Prints
// "listening on PORT" once it serves, stops on SIGINT or SIGTERM.
//
//   tessaline_web_machines_server [PORT]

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
  using page_host_rig::ORG;
  const auto port = static_cast<std::uint16_t>(argc > 1 ? std::atoi(argv[1]) : 0);
  runtime::Runtime rt(2);
  auto rig = page_host_rig::make(rt.executor(), std::nullopt, true);
  auto& fake = *rig->fake;
  constexpr const char* OLIVE = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
  constexpr const char* CAL = "cccccccc-dddd-4eee-8fff-000000000000";
  fake.add_member({OLIVE, ORG, "Olive Owner", "olive@acme.test", true, true, "owner"});
  fake.add_member({CAL, ORG, "Cal Colleague", "cal@acme.test"});
  const std::string now = test_support::rfc3339_text(rig->clock->wall_now());
  fake.registry([&](test_support::RegistryModel& model) {
    for (auto& m : model.machines) m.last_heartbeat = now;
  });
  fake.add_machine({"10000000-0000-4000-8000-000000000002",
                    ORG,
                    CAL,
                    "Cal's Mac",
                    "1.4.2",
                    test_support::rfc3339_text(rig->clock->wall_now() - std::chrono::hours(3)),
                    "private",
                    std::nullopt,
                    "cal-mac",
                    "ingress-2"});
  fake.add_machine({"10000000-0000-4000-8000-000000000003",
                    ORG,
                    OLIVE,
                    "build box",
                    "1.4.0",
                    now,
                    "org",
                    std::nullopt,
                    "build-box",
                    "ingress-3"});
  fake.add_machine({"10000000-0000-4000-8000-000000000004",
                    ORG,
                    page_host_rig::MEMBER,
                    "lab runner",
                    "1.4.2",
                    std::nullopt,
                    "private",
                    std::nullopt,
                    "lab-runner",
                    "ingress-4"});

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
