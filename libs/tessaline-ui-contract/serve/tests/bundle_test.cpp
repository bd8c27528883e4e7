// The bundle endpoint as a machine answers it: whole-bundle refusals, reads
// run through the router in order, late reads, refused reads, the byte
// budget. Runs on one io_context and a manual clock.

#include "serve/bundle.hpp"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "net/request.hpp"
#include "net/response.hpp"
#include "runtime/clock.hpp"
#include "json/json.hpp"
#include "tessaline_ui_contract/ops/phone_bundle.hpp"
#include "test_support/scripted_port.hpp"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace phone = contract::ops::phone;
namespace slice = contract::ops::slice;
using contract::Op;
using contract::PortError;
using test_support::ScriptedPort;

// Nothing here moves on its own: coroutines advance only when a test polls `ctx`, and time only
// when it advances `clock`. "Still waiting" is therefore a state a test can check without
// sleeping.
class BundleEndpointTest : public ::testing::Test {
 protected:
  // The result sits behind a shared pointer because the completion handler may run long after this
  // method has returned. An empty optional means the bundle is still waiting, or that the router
  // threw, which is also recorded as a test failure.
  std::shared_ptr<std::optional<net::Response>> send(std::string method, std::string body) {
    net::Request request(std::move(method), "/_bundle");
    request.headers().add("Content-Type", "application/json");
    request.set_body(net::Body(std::move(body)));
    auto out = std::make_shared<std::optional<net::Response>>();
    asio::co_spawn(ctx, router.call(std::move(request)), [out](std::exception_ptr error, net::Response response) {
      if (error) {
        ADD_FAILURE() << "the router threw";
      } else {
        *out = std::move(response);
      }
    });
    ctx.poll();
    return out;
  }

  // For bundles that need no time to pass. One still waiting after the first poll throws, so an
  // empty optional is never read.
  net::Response now(std::string method, std::string body) {
    auto done = send(std::move(method), std::move(body));
    if (!done->has_value()) throw std::logic_error("the bundle is still waiting");
    return std::move(**done);
  }

  static phone::DoorBundleAnswer answers_of(const net::Response& response) {
    // The ASSERT macros of gtest need a function returning void, so the status is only expected
    // here and an unreadable body throws.
    EXPECT_EQ(response.status(), 200);
    auto read = json::from_text<phone::DoorBundleAnswer>(response.body());
    if (!read) throw std::logic_error("not a DoorBundleAnswer: " + response.body());
    return *read;
  }

  // The order matters: members are built top to bottom, the port needs `ctx` and `clock`, and the
  // router needs the port.
  asio::io_context ctx;
  // Without the guard, a poll that finds no outstanding work stops the context, and later polls
  // would return at once without running anything.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(ctx);
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<ScriptedPort> port = std::make_shared<ScriptedPort>(ctx.get_executor(), clock);
  net::Router router = contract::serve::serve_with_bundle(port, clock);
};

TEST_F(BundleEndpointTest, ABundleOutsideTheFormatIsRefusedWhole) {
  const std::string invalid = json::to_text(PortError::invalid_request());
  std::string thirteen = R"({"v":1,"reads":[)";
  for (int i = 0; i < 13; ++i) thirteen += std::string(i ? "," : "") + R"({"op":"capabilities"})";
  thirteen += "]}";
  for (const std::string& body : {std::string(R"({"v":2,"reads":[{"op":"capabilities"}]})"),
                                  std::string(R"({"v":1,"reads":[]})"),
                                  thirteen,
                                  std::string("{"),
                                  std::string(R"({"reads":[{"op":"capabilities"}]})")}) {
    net::Response response = now("POST", body);
    EXPECT_EQ(response.status(), 403) << body;
    EXPECT_EQ(response.body(), invalid) << body;
  }
  // A wrong method is answered as an unknown operation, not as an invalid request.
  net::Response get = now("GET", "");
  EXPECT_EQ(get.status(), 501);
  EXPECT_EQ(get.body(), json::to_text(PortError::unknown_op()));
  // Several of these bodies hold a readable `capabilities` read, so an empty call list shows that
  // the refusal comes before any read is run.
  EXPECT_TRUE(port->calls().empty());
}

TEST_F(BundleEndpointTest, ReadsRunThroughTheRouterAndComeBackInOrder) {
  slice::Prefs prefs{};
  prefs.enter_key = "send";
  port->on<Op::PrefsRead>().answer(prefs);
  port->on<Op::SessionsHead>().fail(PortError::not_found());
  const std::string body = R"({"v":1,"reads":[)"
                           R"({"op":"sessions/head","query":"channel=chan+1"},)"
                           R"({"op":"sessions/watch","query":""},)"
                           R"({"op":"sessions/head","query":"x=1"},)"
                           R"({"op":"prefs/read"},)"
                           R"({"op":"sessions/info","query":"channel=c#x"}],"wait_ms":1000})";
  const phone::DoorBundleAnswer answer = answers_of(now("POST", body));
  ASSERT_EQ(answer.answers.size(), 5u);
  const auto& head = answer.answers[0];
  EXPECT_EQ(head.op, "sessions/head");
  // The query is echoed as it was sent, plus sign included, while the port sees it decoded as
  // "chan 1".
  EXPECT_EQ(head.query, "channel=chan+1");
  EXPECT_EQ(head.status, 404);
  EXPECT_EQ(json::from_text<PortError>(json::to_text(*head.body)), PortError::not_found());
  // A stream is not read in a bundle; an unreadable request never reaches
  // the port; both are answered, not dropped.
  EXPECT_EQ(answer.answers[1].status, 501);
  EXPECT_EQ(answer.answers[2].status, 403);
  EXPECT_EQ(answer.answers[3].status, 200);
  EXPECT_EQ(answer.answers[3].query, "");
  EXPECT_EQ(json::to_text(*answer.answers[3].body), R"({"cache_alert":null,"enter_key":"send"})");
  EXPECT_EQ(answer.answers[4].status, 403);
  // The third read names the same operation, but its query "x=1" has no channel, so just the first
  // one arrives.
  ASSERT_EQ(port->requests<Op::SessionsHead>().size(), 1u);
  EXPECT_EQ(port->requests<Op::SessionsHead>()[0].channel, "chan 1");
  EXPECT_EQ(port->calls().size(), 2u);
}

TEST_F(BundleEndpointTest, AReadNotAnsweredWithinTheWaitIsLate) {
  port->on<Op::PrefsRead>().answer(slice::Prefs{}).after(5s);
  port->on<Op::Capabilities>().answer(slice::Capabilities{});
  // `capabilities` has its answer at once, yet the whole bundle is held for the slow read until
  // the 2500 ms are over. The 5 s script is never waited out.
  auto pending = send("POST", R"({"v":1,"reads":[{"op":"prefs/read"},{"op":"capabilities"}],"wait_ms":2500})");
  EXPECT_FALSE(pending->has_value());
  clock->advance(2499ms);
  ctx.poll();
  EXPECT_FALSE(pending->has_value());
  // 2499 + 1 = 2500 ms: the bundle is answered on reaching the wait, not after passing it.
  clock->advance(1ms);
  ctx.poll();
  ASSERT_TRUE(pending->has_value());
  const phone::DoorBundleAnswer answer = answers_of(**pending);
  EXPECT_EQ(answer.answers[0], phone::late_answer(phone::DoorRead{"prefs/read", ""}));
  EXPECT_EQ(answer.answers[1].status, 200);
}

TEST_F(BundleEndpointTest, AnswersAreKeptWithinTheBudgetInReadOrder) {
  // The script queues one answer per read. 6,000,000 is kept, 5,000,000 more would make 11,000,000
  // and is dropped, then 4,000,000 brings the kept total to 10,000,000 and fits. A dropped answer
  // uses up no budget and does not end the bundle.
  for (std::size_t size : {6'000'000u, 5'000'000u, 4'000'000u}) {
    slice::Prefs prefs{};
    prefs.enter_key = std::string(size, 'x');
    port->on<Op::PrefsRead>().answer(prefs);
  }
  const phone::DoorBundleAnswer answer =
      answers_of(now("POST", R"({"v":1,"reads":[{"op":"prefs/read"},{"op":"prefs/read"},{"op":"prefs/read"}]})"));
  ASSERT_EQ(answer.answers.size(), 3u);
  EXPECT_EQ(answer.answers[0].status, 200);
  EXPECT_EQ(answer.answers[1].status, 0);
  EXPECT_EQ(answer.answers[1].missing, "too_large");
  EXPECT_FALSE(answer.answers[1].body);
  EXPECT_EQ(answer.answers[2].status, 200);
  EXPECT_EQ(answer.answers[2].body->find("enter_key")->as_string()->size(), 4'000'000u);
}

}  // namespace
