// Sessions page draws per second for a machine of 500 sessions, drawn by the
// registry's page handler through `HttpPort` and `serve` on loopback (a relay
// machine holding the list), beside the chat page's first paint of a 30-turn
// session through the same path (the reference of chat_page_bench). Both are
// drawn alternately in the same run; the counters give each page's draws per
// second and their ratio.
//
//   build/bench/sessions_page_bench

#include <benchmark/benchmark.h>

#include <any>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <spdlog/spdlog.h>

#include "json/record.hpp"
#include "net/client.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "tessaline_ui/chat_machine.hpp"
#include "tessaline_ui/pages/chat_route.hpp"
#include "tessaline_ui/pages/registry.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "test_support/relay_machine.hpp"
#include "test_support/scripted_port.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
using contract::Op;

// A machine that answers with the same records every time; other
// operations are unknown to it.
class StandingPort final : public contract::UiPort {
 public:
  std::map<Op, std::any> answers;

#define TESSALINE_STANDING_METHOD(variant, method, name, path, verb, Request, Answer) \
  contract::Pending<contract::Answer> method(contract::Request) const override { return reply<Op::variant>(); }
  TESSALINE_UI_OPS(TESSALINE_STANDING_METHOD)
#undef TESSALINE_STANDING_METHOD

 private:
  template <Op op>
  contract::Pending<typename contract::OpTypes<op>::Answer> reply() const {
    if constexpr (contract::is_stream<op>) {
      co_return std::unexpected(contract::PortError::unknown_op());
    } else {
      auto found = answers.find(op);
      if (found == answers.end()) co_return std::unexpected(contract::PortError::unknown_op());
      co_return std::any_cast<typename contract::OpTypes<op>::Answer>(found->second);
    }
  }
};

template <Op op>
void take(runtime::Runtime& rt, test_support::ScriptedPort& scripted, StandingPort& standing) {
  using Request = typename contract::OpTypes<op>::Request;
  auto answer = asio::co_spawn(
                    rt.executor(),
                    [&]() -> contract::Pending<typename contract::OpTypes<op>::Answer> {
                      Request request{};
                      auto got = co_await contract::call<op>(scripted, std::move(request));
                      co_return got;
                    },
                    asio::use_future)
                    .get();
  if (!answer) throw std::runtime_error("demonstration machine did not answer");
  standing.answers[op] = std::move(*answer);
}

// A list of 500 sessions in every state, a tenth waiting for the person.
contract::ops::slice::SessionsSummary five_hundred() {
  constexpr const char* STATUSES[] = {"running", "busy", "sleeping", "closed", "starting"};
  std::string text = R"({"sessions":[)";
  for (int n = 0; n < 500; ++n) {
    if (n > 0) text += ',';
    const std::string name = "session-" + std::to_string(n);
    text += R"({"id":")" + name + R"(","channel":")" + name + R"(","status":")" + STATUSES[n % 5] +
            R"(","needs_you":)" + (n % 10 == 0 ? "true" : "false") +
            R"(,"scheduled":false,"tags":["team-a"],"project_dir":"/srv/app)" + std::to_string(n % 7) +
            R"(","activity_at":"2026-03-01T11:)" + (n % 60 < 10 ? "0" : "") + std::to_string(n % 60) +
            R"(:00Z","activity_preview":"Reply number )" + std::to_string(n) + R"("})";
  }
  text += R"(],"now":1772366400,"cache_ttl_secs":300,"cache_alert_lead_secs":60})";
  auto read = json::from_text<contract::ops::slice::SessionsSummary>(text);
  if (!read) throw std::runtime_error("the list does not read");
  return *read;
}

std::shared_ptr<contract::http::HttpPort> port_to(runtime::Runtime& rt, const test_support::RelayMachine& relay) {
  net::ClientOptions options;
  options.proxies = net::ProxySettings{};
  auto made = contract::http::HttpPort::with_client(std::make_shared<net::Client>(rt.executor(), options),
                                                    "http://127.0.0.1:" + std::to_string(relay.port()),
                                                    relay.bearer(),
                                                    relay.key());
  if (!made) throw std::runtime_error("no machine port");
  return std::make_shared<contract::http::HttpPort>(std::move(*made));
}

struct Rig {
  runtime::Runtime rt{3};
  std::shared_ptr<runtime::SystemClock> clock = std::make_shared<runtime::SystemClock>();
  std::shared_ptr<StandingPort> chat = std::make_shared<StandingPort>();
  std::shared_ptr<StandingPort> list = std::make_shared<StandingPort>();
  std::unique_ptr<test_support::RelayMachine> chat_relay;
  std::unique_ptr<test_support::RelayMachine> list_relay;
  std::shared_ptr<contract::http::HttpPort> chat_port;
  std::shared_ptr<contract::http::HttpPort> list_port;

  Rig() {
    auto scripted = std::make_shared<test_support::ScriptedPort>(rt.executor(), clock);
    tessaline_ui::chat_machine::script(*scripted, 1, 30);
    take<Op::SessionsTranscript>(rt, *scripted, *chat);
    take<Op::SessionsHead>(rt, *scripted, *chat);
    take<Op::SessionsSummary>(rt, *scripted, *chat);
    take<Op::SessionsComposerFacts>(rt, *scripted, *chat);
    take<Op::PrefsRead>(rt, *scripted, *chat);
    take<Op::Capabilities>(rt, *scripted, *chat);
    take<Op::SessionsActivity>(rt, *scripted, *chat);
    take<Op::RecapSettingsRead>(rt, *scripted, *chat);
    list->answers[Op::PrefsRead] = contract::ops::slice::Prefs{};
    list->answers[Op::SessionsSummary] = five_hundred();
    chat_relay = test_support::RelayMachine::start(rt.executor(), chat, {}, clock);
    list_relay = test_support::RelayMachine::start(rt.executor(), list, {}, clock);
    chat_port = port_to(rt, *chat_relay);
    list_port = port_to(rt, *list_relay);
  }
};

std::size_t draw_sessions(Rig& rig) {
  tessaline_ui::pages::registry::PageState state{rig.list_port, tessaline_ui::request::Frame{}, nullptr};
  tessaline_ui::HeaderList headers;
  auto answer =
      asio::co_spawn(rig.rt.executor(),
                     tessaline_ui::pages::registry::index(state, headers, tessaline_ui::RequestTarget{"/", {}}),
                     asio::use_future)
          .get();
  if (answer.status != 200 || answer.body.find("overview__recent") == std::string::npos) {
    throw std::runtime_error("the Sessions page was not drawn");
  }
  return answer.body.size();
}

std::size_t draw_chat(Rig& rig) {
  tessaline_ui::request::Frame frame;
  frame.read_budget = std::chrono::milliseconds(1200);
  frame.late_head = true;
  tessaline_ui::pages::chat_view::PageState state{rig.chat_port, frame, rig.clock};
  tessaline_ui::HeaderList headers;
  auto answer =
      asio::co_spawn(rig.rt.executor(),
                     tessaline_ui::pages::chat_view::draw(
                         state, headers, "demo", {}, tessaline_ui::RequestTarget::parse("/sessions/demo/chat"), false),
                     asio::use_future)
          .get();
  if (answer.status != 200) throw std::runtime_error("the chat page was not drawn");
  return answer.body.size();
}

Rig& rig() {
  static Rig instance;
  return instance;
}

void BM_SessionsPageBesideChatPage(benchmark::State& state) {
  Rig& r = rig();
  draw_sessions(r);
  draw_chat(r);
  using Clock = std::chrono::steady_clock;
  Clock::duration sessions{};
  Clock::duration chat{};
  std::int64_t pairs = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(draw_sessions(r));
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(draw_chat(r));
    auto t2 = Clock::now();
    sessions += t1 - t0;
    chat += t2 - t1;
    ++pairs;
  }
  const double sessions_s = std::chrono::duration<double>(sessions).count();
  const double chat_s = std::chrono::duration<double>(chat).count();
  state.counters["sessions_draws_per_s"] = static_cast<double>(pairs) / sessions_s;
  state.counters["chat_draws_per_s"] = static_cast<double>(pairs) / chat_s;
  state.counters["sessions_over_chat"] = chat_s / sessions_s;
  state.SetItemsProcessed(2 * pairs);
}
BENCHMARK(BM_SessionsPageBesideChatPage)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::fflush(nullptr);
  // The relay machines' coroutines still wait in the runtime; end here.
  std::_Exit(0);
}
