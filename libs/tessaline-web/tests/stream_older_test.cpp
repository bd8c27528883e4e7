// The older-messages route through the whole signed-in router against a
// scripted machine: its refusals, up to four windows back until one holds
// a row a person sees, and rows that arrive inert and masked on the page's
// own plain-http origin.

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "host_fixture.hpp"
#include "json/record.hpp"
#include "tessaline_ui_contract/ops/hub.hpp"
#include "test_support/scripted_port.hpp"

namespace {

using namespace host_fixture;
namespace contract = tessaline_ui_contract;

constexpr std::string_view WIRE_CONTEXT =
    R"({"turn_meta":[],"tool_ms":[],"result_calls":[],"date_starts":[],"tool_outcomes":[],"result_permissions":[],)"
    R"("merged_receipts":[]})";

contract::ops::slice::Capabilities caps() {
  contract::ops::slice::Capabilities c;
  c.contract_major = 1;
  c.ops = std::vector<std::string>{"capabilities", "live/page_events", "sessions/raw_window"};
  c.time_zone = "UTC";
  return c;
}

contract::ops::sessions::SessionTranscript window(std::uint64_t start, std::vector<std::string> events,
                                                  std::string channel = "main") {
  contract::ops::sessions::SessionTranscript w;
  w.channel = std::move(channel);
  w.start = start;
  w.end = start + events.size();
  w.events.emplace();
  for (const auto& e : events) w.events->push_back(*json::from_text<json::Value>(e));
  w.log_context = *json::from_text<json::Value>(WIRE_CONTEXT);
  return w;
}

class OlderRoute : public HostTest {
 protected:
  net::Response older(std::string query, bool with_host = true, std::string_view machine = MEMBER_MAC,
                      std::string credential = MEMBER_TOKEN) {
    auto request = member_request(
        "GET", "/tessalines/" + std::string(machine) + "/sessions/main/_older" + query, std::move(credential));
    if (with_host) request.headers().add("Host", "127.0.0.1:8080");
    return call(signed_in, std::move(request));
  }
};

TEST_F(OlderRoute, RefusesWhatItCannotRead) {
  auto port = std::make_shared<test_support::ScriptedPort>(executor(), clock);
  fake.relay(MEMBER_MAC, port);
  struct Case {
    const char* name;
    std::string query;
    bool host;
    int status;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"no origin", "?before=5", false, 403, "older_origin_refused"},
      {"no before", "", true, 400, "older_invalid"},
      {"signed before", "?before=-1", true, 400, "older_invalid"},
      {"n zero", "?before=5&n=0", true, 400, "older_invalid"},
      {"n too large", "?before=5&n=201", true, 400, "older_invalid"},
  };
  for (const auto& c : cases) {
    const auto answer = older(c.query, c.host);
    EXPECT_EQ(answer.status(), c.status) << c.name << answer.body();
    EXPECT_NE(answer.body().find("\"code\":\"" + c.code + "\""), std::string::npos) << c.name << answer.body();
    EXPECT_EQ(answer.header("cache-control"), "no-store") << c.name;
  }
  EXPECT_EQ(port->calls().size(), 0u);
}

TEST_F(OlderRoute, AsksAtMostFourWindowsForARow) {
  auto port = std::make_shared<test_support::ScriptedPort>(executor(), clock);
  port->on<contract::Op::Capabilities>().answer(caps());
  for (std::uint64_t start : {90, 80, 70, 60}) {
    port->on<contract::Op::SessionsRawWindow>().answer(window(start, std::vector<std::string>(10, R"({"type":"x"})")));
  }
  fake.relay(MEMBER_MAC, port);
  const auto answer = older("?before=100&n=10");
  ASSERT_EQ(answer.status(), 200) << answer.body();
  EXPECT_EQ(answer.body(), R"({"channel":"main","start":60,"end":100,"rows":[]})");
  const auto asked = port->requests<contract::Op::SessionsRawWindow>();
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[3].before, 70u);
  EXPECT_EQ(asked[3].n, 10u);
  EXPECT_EQ(asked[3].history, true);
}

TEST_F(OlderRoute, RowsArriveInertOnThePagesOwnOrigin) {
  auto port = std::make_shared<test_support::ScriptedPort>(executor(), clock);
  port->on<contract::Op::Capabilities>().answer(caps());
  port->on<contract::Op::SessionsRawWindow>().answer(window(3, {R"({"type":"x"})"}));
  port->on<contract::Op::SessionsRawWindow>().answer(window(
      2,
      {R"x({"type":"assistant","message":{"content":[{"type":"text","text":"see ![p](https://pics.example/a.png) [l](/x)"}]}})x"}));
  fake.relay(MEMBER_MAC, port);
  const auto answer = older("?before=4");
  ASSERT_EQ(answer.status(), 200) << answer.body();
  const auto read = json::from_text<contract::ops::hub::HubOlder>(answer.body());
  ASSERT_TRUE(read) << answer.body();
  EXPECT_EQ(read->start, 2u);
  EXPECT_EQ(read->end, 4u);
  ASSERT_EQ(read->rows.size(), 1u);
  const auto& row = std::get<contract::ops::hub::HubFrame::Message>(read->rows[0].data);
  EXPECT_EQ(row.transcript_index, 2u);
  EXPECT_NE(row.html.find("see"), std::string::npos) << row.html;
  EXPECT_EQ(row.html.find("<img"), std::string::npos) << row.html;
  EXPECT_NE(row.html.find(R"(href="http://127.0.0.1:8080/x")"), std::string::npos) << row.html;
  EXPECT_EQ(port->requests<contract::Op::SessionsRawWindow>().size(), 2u);
}

TEST_F(OlderRoute, TheBudgetIsKeptPerViewerAndMachine) {
  auto port = std::make_shared<test_support::ScriptedPort>(executor(), clock);
  fake.relay(MEMBER_MAC, port);
  const auto spent = member().key.without_scopes().for_machine(uuid(MEMBER_MAC));
  while (!core->live_budget.take_wait(spent)) {
  }
  const auto over = older("?before=5");
  EXPECT_EQ(over.status(), 429) << over.body();
  EXPECT_NE(over.body().find(R"("code":"rate_limited")"), std::string::npos) << over.body();
  EXPECT_EQ(over.header("cache-control"), "no-store");
  EXPECT_EQ(port->calls().size(), 0u);
  // The same viewer on another machine, and another viewer on this one,
  // keep their own budgets (they are answered by the later steps).
  for (const auto& [machine, token] : {std::pair{SHARED_MAC, MEMBER_TOKEN}, std::pair{MEMBER_MAC, COLLEAGUE_TOKEN}}) {
    const auto other = older("?before=5", true, machine, token);
    EXPECT_NE(other.status(), 429) << machine << " " << token << other.body();
    EXPECT_EQ(other.body().find("rate_limited"), std::string::npos) << other.body();
  }
}

TEST_F(OlderRoute, AWindowThatDoesNotEndAtBeforeIsRefused) {
  auto port = std::make_shared<test_support::ScriptedPort>(executor(), clock);
  port->on<contract::Op::Capabilities>().answer(caps());
  port->on<contract::Op::SessionsRawWindow>().answer(window(8, {R"({"type":"x"})", R"({"type":"x"})"}));
  fake.relay(MEMBER_MAC, port);
  const auto answer = older("?before=9");
  EXPECT_EQ(answer.status(), 502) << answer.body();
  EXPECT_NE(answer.body().find("machine_invalid"), std::string::npos);
}

}  // namespace
