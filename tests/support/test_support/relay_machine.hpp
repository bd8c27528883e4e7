#pragma once

// The relay machine for tests: a port (usually a `ScriptedPort`) served as the
// machine contract over a loopback socket, under the contract prefix, behind
// the checks a machine makes of its caller: one `Authorization: Bearer`
// credential and, when the machine has a key, the query pair `k`. One call
// starts it; the test takes its base address and credentials from it.
//
// The page bundle (`_bundle`) is served when the machine is started with a
// clock for the bundle's wait; without one, a bundle is answered `unknown_op`
// (501), as by a machine that knows no bundles.
//
// Connections run on a strand each of the executor given, unless the machine
// is started with event loops of one thread each (`loops`): its connections
// are then handed to them in turn and run on their loop alone, as a server
// with a loop per thread runs them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "runtime/clock.hpp"
#include "tessaline_ui_contract/ui_port.hpp"

namespace net {
class Server;
}

namespace test_support {

namespace asio = boost::asio;

struct RelayMachineCredentials {
  std::string bearer = "fake-machine-bearer";
  // Empty: the machine takes requests without `k`.
  std::string key = "fake-machine-key";
};

class RelayMachine {
 public:
  // Serves `port` on 127.0.0.1 at a free port; throws when no port can be bound.
  static std::unique_ptr<RelayMachine> start(asio::any_io_executor executor,
                                             std::shared_ptr<const tessaline_ui_contract::UiPort> port,
                                             RelayMachineCredentials credentials = {},
                                             std::shared_ptr<runtime::Clock> bundle_clock = nullptr,
                                             std::vector<asio::any_io_executor> loops = {});
  ~RelayMachine();
  RelayMachine(const RelayMachine&) = delete;
  RelayMachine& operator=(const RelayMachine&) = delete;

  // "http://127.0.0.1:<port>/ui-data/v1/": an operation's path (without its
  // leading slash) goes after it.
  const std::string& base() const { return base_; }
  std::uint16_t port() const { return port_; }
  const std::string& bearer() const { return credentials_.bearer; }
  const std::string& key() const { return credentials_.key; }

  // Stops listening and lets the requests in flight finish.
  asio::awaitable<void> stop();

 private:
  RelayMachine() = default;
  std::unique_ptr<net::Server> server_;
  RelayMachineCredentials credentials_;
  std::uint16_t port_ = 0;
  std::string base_;
};

}  // namespace test_support
