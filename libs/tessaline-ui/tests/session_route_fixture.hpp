#pragma once

// The session tab routes' tests on a scripted machine: the session's head
// and an empty sessions summary as the first step reads them, and one GET
// through a tab's router under the mount "/m/x".

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "json/record.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "net/router.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui_contract/ops/sessions_head.hpp"
#include "tessaline_ui_contract/ops/slice_summary.hpp"
#include "test_support/scripted_port.hpp"

namespace session_route_fixture {

inline constexpr std::string_view HEAD =
    R"({"channel":"c1","session":{"id":"s1","channel":"c1","status":"running","project_dir":"/w/c1","tags":[]},)"
    R"("fork":{"has_transcript":true,"suggested_fork_name":"c1-fork"},"family":[],"permissions":[],)"
    R"("cost":{"channel":"c1"},"context":{"channel":"c1"}})";
inline constexpr std::string_view SUMMARY =
    R"({"sessions":[],"now":1772366400,"cache_ttl_secs":300,"cache_alert_lead_secs":60})";

class SessionRoute : public ::testing::Test {
 protected:
  boost::asio::io_context io;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<test_support::ScriptedPort> port =
      std::make_shared<test_support::ScriptedPort>(io.get_executor(), clock);

  // The first step's reads: no preferences, the empty summary, the head.
  void first_step() {
    namespace contract = tessaline_ui_contract;
    port->on<contract::Op::PrefsRead>().answer({});
    port->on<contract::Op::SessionsSummary>().answer(record<contract::ops::slice::SessionsSummary>(SUMMARY));
    port->on<contract::Op::SessionsHead>().answer(record<contract::ops::sessions::SessionHead>(HEAD));
  }

  // The frame of the mount "/m/x".
  static tessaline_ui::request::Frame mount() {
    tessaline_ui::request::Frame frame;
    frame.base = tessaline_ui::base::LinkBase::constant("/m/x");
    return frame;
  }

  // One GET through `router`, run until the loop has nothing left to do.
  net::Response get_from(const net::Router& router, std::string target) {
    net::Request request("GET", std::move(target));
    std::optional<net::Response> out;
    boost::asio::co_spawn(io, router.call(std::move(request)), [&](std::exception_ptr e, net::Response got) {
      if (!e) out = std::move(got);
    });
    io.restart();
    io.run();
    EXPECT_TRUE(out.has_value());
    return out ? std::move(*out) : net::Response(0);
  }

 private:
  template <class T>
  static T record(std::string_view text) {
    auto got = json::from_text<T>(text);
    EXPECT_TRUE(got.has_value()) << text;
    return got.value_or(T{});
  }
};

}  // namespace session_route_fixture
