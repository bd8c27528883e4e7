#pragma once

// The page benches' machine: the demonstration machine's answers taken once,
// then answered the same every time by a relay machine on loopback, so that a
// bench measures the page's draw and the port's HTTP, never the script.

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "net/client.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "standing_port.hpp"
#include "tessaline_ui/chat_machine.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "test_support/relay_machine.hpp"
#include "test_support/scripted_port.hpp"

namespace bench_support {

namespace contract = tessaline_ui_contract;

// The runtime, the standing answers, the relay machine that serves them and
// the port that reads them over HTTP. A bench's rig copies the operations it
// draws from the demonstration machine (`copy`), adds its own answers to
// `standing`, then serves them (`serve`).
struct StandingMachine {
  runtime::Runtime rt{3};
  std::shared_ptr<runtime::SystemClock> clock = std::make_shared<runtime::SystemClock>();
  std::shared_ptr<StandingPort> standing = std::make_shared<StandingPort>();
  std::unique_ptr<test_support::RelayMachine> relay;
  std::shared_ptr<contract::http::HttpPort> port;

  // The demonstration machine's answers for `ops`, for a 30-turn session.
  template <contract::Op... ops>
  void copy() {
    auto scripted = std::make_shared<test_support::ScriptedPort>(rt.executor(), clock);
    tessaline_ui::chat_machine::script(*scripted, 1, 30);
    (take<ops>(*scripted), ...);
  }

  // Starts the relay machine and the port that reads it.
  void serve() {
    relay = test_support::RelayMachine::start(rt.executor(), standing, {}, clock);
    net::ClientOptions options;
    options.proxies = net::ProxySettings{};
    auto made = contract::http::HttpPort::with_client(std::make_shared<net::Client>(rt.executor(), options),
                                                      "http://127.0.0.1:" + std::to_string(relay->port()),
                                                      relay->bearer(),
                                                      relay->key());
    if (!made) throw std::runtime_error("no machine port");
    port = std::make_shared<contract::http::HttpPort>(std::move(*made));
  }

 private:
  template <contract::Op op>
  void take(test_support::ScriptedPort& scripted) {
    using Answer = typename contract::OpTypes<op>::Answer;
    auto answer = boost::asio::co_spawn(
                      rt.executor(),
                      [&]() -> contract::Pending<Answer> {
                        // A named request and a named answer: g++ 12 frees a
                        // temporary of a co_await expression twice.
                        typename contract::OpTypes<op>::Request request{};
                        auto got = co_await contract::call<op>(scripted, std::move(request));
                        co_return got;
                      },
                      boost::asio::use_future)
                      .get();
    if (!answer) throw std::runtime_error("demonstration machine did not answer");
    standing->answers[op] = std::move(*answer);
  }
};

}  // namespace bench_support
