#pragma once

// The flow pages' tests on a scripted machine: the port, the page state
// under the mount "/m/ab12" at a fixed time, and ways to run a page step,
// call the router and draw inside a context of the mount.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "json/record.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/pages/flows/flows_pages.hpp"
#include "tessaline_ui/pages/flows/flows_router.hpp"
#include "tessaline_ui/request.hpp"
#include "test_support/scripted_port.hpp"
#include "test_support/spawned.hpp"

namespace flow_fixture {

inline constexpr std::string_view NOW = "2025-06-02T09:00:00Z";

template <class T>
T read(const std::string& text) {
  auto got = json::from_text<T>(text);
  EXPECT_TRUE(got) << text;
  return got.value_or(T{});
}

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class FlowFixture : public ::testing::Test {
 public:
  boost::asio::io_context io;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<test_support::ScriptedPort> port =
      std::make_shared<test_support::ScriptedPort>(io.get_executor(), clock);
  tessaline_ui::pages::flows::PageState state;
  tessaline_ui::HeaderList headers;
  tessaline_ui::pages::flows::Instant now = tessaline_ui::pages::flows::at(std::string(NOW)).value();

  void SetUp() override {
    state.frame.base = tessaline_ui::base::LinkBase::constant("/m/ab12");
    state.port = port;
    const auto at = now;
    state.now = [at] { return std::chrono::system_clock::time_point(at.time_since_epoch()); };
  }

  // A page step run to its end on the test's loop.
  template <class Awaitable>
  auto run(Awaitable&& work) {
    using T = typename std::decay_t<Awaitable>::value_type;
    auto answer = std::make_shared<std::optional<T>>();
    run_here(test_support::into(boost::asio::awaitable<T>(std::forward<Awaitable>(work)), answer));
    EXPECT_TRUE(*answer);
    return std::move(*answer).value();
  }
  // Starts `work` on the test's loop and runs what is ready; one body for
  // every result type of `run`.
  void run_here(boost::asio::awaitable<void> work) {
    test_support::spawn(io.get_executor(), std::move(work), [](std::exception_ptr) {});
    io.restart();
    io.poll();
  }

  // One request through the flow pages' router.
  net::Response route(std::string method, std::string target, std::optional<std::string> type = std::nullopt,
                      std::string body = "") {
    auto router = tessaline_ui::pages::flows::router_at(port, state.frame, state.now);
    net::Request request(std::move(method), std::move(target));
    if (type) request.headers().add("content-type", *type);
    request.set_body(net::Body(std::move(body)));
    std::optional<net::Response> answer;
    boost::asio::co_spawn(io, router.call(std::move(request)), [&](std::exception_ptr e, net::Response got) {
      if (!e) answer = std::move(got);
    });
    io.restart();
    io.poll();
    EXPECT_TRUE(answer);
    return answer ? std::move(*answer) : net::Response(0);
  }

  void prefs() {
    port->on<tessaline_ui_contract::Op::PrefsRead>().answer(
        tessaline_ui_contract::ops::slice::Prefs{"mod", std::nullopt});
  }

  // The operations asked, in order.
  std::vector<tessaline_ui_contract::Op> ops() const {
    std::vector<tessaline_ui_contract::Op> out;
    for (const auto& call : port->calls()) out.push_back(call.op);
    return out;
  }

  // A drawing step inside a context of this mount.
  template <class F>
  auto scoped(F&& draw) {
    auto ctx = tessaline_ui::request::Context::make(state.frame, headers, "/m/ab12/flows", {});
    return ctx.sync_scope(std::forward<F>(draw));
  }
};

}  // namespace flow_fixture
