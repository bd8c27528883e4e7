// A read that is late at the chat page's deadline is dropped together with
// its machine call: the HTTP exchange ends and its connection is closed, so
// a silent machine holds no connection of the page's after the answer.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "json/record.hpp"
#include "net/client.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "tessaline_ui/pages/chat_view/chat_route.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "test_support/eventually.hpp"
#include "test_support/scripted_port.hpp"
#include "test_support/spawned.hpp"

namespace {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
using namespace std::chrono_literals;
using contract::Op;
using test_support::ScriptedPort;

// Every operation from one port, the transcript from another.
class SplitPort final : public contract::UiPort {
 public:
  SplitPort(std::shared_ptr<const contract::UiPort> rest, std::shared_ptr<const contract::UiPort> transcript)
      : rest_(std::move(rest)), transcript_(std::move(transcript)) {}

// TESSALINE_UI_OPS applies this to each operation, making one override that forwards its request.
// The comparison is fixed for each method, so the transcript's override calls the second port and
// the others call the first.
#define TESSALINE_SPLIT_METHOD(variant, method, name, path, verb, Request, Answer)                    \
  contract::Pending<contract::Answer> method(contract::Request request) const override {              \
    return (Op::variant == Op::SessionsTranscript ? transcript_ : rest_)->method(std::move(request)); \
  }
  TESSALINE_UI_OPS(TESSALINE_SPLIT_METHOD)
#undef TESSALINE_SPLIT_METHOD

 private:
  std::shared_ptr<const contract::UiPort> rest_;
  std::shared_ptr<const contract::UiPort> transcript_;
};

// Read by position below, so the order matters: summary, composer facts, prefs, capabilities,
// activity, recap. The head has no answer here because the late head leaves it unread.
constexpr std::string_view ANSWERS[] = {
    R"({"sessions":[],"now":1772366400,"cache_ttl_secs":300,"cache_alert_lead_secs":60})",
    R"({"channel":"c1","harness":"claude-code","interactive_permissions":true,"seat":false,"project_dir":"/w",)"
    R"("picker_rows":[],"picker_own":[],"default_idle_secs":600,"accounts":[]})",
    R"({"enter_key":"enter"})",
    "{}",
    R"({"channel":"c1","reported":true})",
    R"({"enabled":true})",
};

TEST(ChatRouteCancel, ALateReadFreesItsConnection) {
  runtime::Runtime rt{2};
  // Client, scripted port and page share this clock, so no time passes on it until the test
  // advances it, while sockets and threads run in real time.
  auto clock = std::make_shared<runtime::ManualClock>();

  // A machine that takes the transcript request and never answers; it sees
  // the connection end when the client lets it go.
  asio::ip::tcp::acceptor acceptor(rt.executor(), {asio::ip::make_address("127.0.0.1"), 0});
  // Port 0 lets the system choose a free port; the client's address needs the number it chose.
  const auto port_number = acceptor.local_endpoint().port();
  // Written on the runtime's threads and read on the test's, hence atomic.
  std::atomic<bool> got_request{false};
  std::atomic<bool> closed{false};
  // The lambda itself is passed, not its awaitable, so co_spawn keeps the closure alive while the
  // coroutine is suspended.
  asio::co_spawn(
      rt.executor(),
      [&]() -> asio::awaitable<void> {
        auto [accept_error, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (accept_error) co_return;
        std::string head;
        auto [read_error, n] = co_await asio::async_read_until(
            socket, asio::dynamic_buffer(head), "\r\n\r\n", asio::as_tuple(asio::use_awaitable));
        if (read_error) co_return;
        got_request = head.starts_with("GET /ui-data/v1/sessions/transcript?");
        // The client sends nothing after its request head, so this one-byte read stays pending
        // until the connection ends. It then completes with an error, end of file or a reset, and
        // either one sets `closed`.
        char byte = 0;
        auto [end_error, m] =
            co_await socket.async_read_some(asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
        closed = static_cast<bool>(end_error);
      },
      asio::detached);

  net::ClientOptions options;
  options.clock = clock;
  options.proxies = net::ProxySettings{};
  auto client = std::make_shared<net::Client>(rt.executor(), options);
  auto http = contract::http::HttpPort::with_client(client, "http://127.0.0.1:" + std::to_string(port_number), "t", "");
  ASSERT_TRUE(http);
  auto scripted = std::make_shared<ScriptedPort>(rt.executor(), clock);
  scripted->on<Op::SessionsSummary>().answer(*json::from_text<contract::ops::slice::SessionsSummary>(ANSWERS[0]));
  scripted->on<Op::SessionsComposerFacts>().answer(
      *json::from_text<contract::ops::sessions::ComposerFacts>(ANSWERS[1]));
  scripted->on<Op::PrefsRead>().answer(*json::from_text<contract::ops::slice::Prefs>(ANSWERS[2]));
  scripted->on<Op::Capabilities>().answer(*json::from_text<contract::ops::slice::Capabilities>(ANSWERS[3]));
  scripted->on<Op::SessionsActivity>().answer(*json::from_text<contract::ops::sessions::SessionActivity>(ANSWERS[4]));
  scripted->on<Op::RecapSettingsRead>().answer(*json::from_text<contract::ops::sessions::RecapSettings>(ANSWERS[5]));
  auto split = std::make_shared<SplitPort>(scripted, std::make_shared<contract::http::HttpPort>(std::move(*http)));

  tessaline_ui::request::Frame frame;
  frame.read_budget = 1200ms;
  frame.late_head = true;
  tessaline_ui::pages::chat_state::PageState state{split, frame, clock};
  tessaline_ui::HeaderList headers;
  // Worked out before the drawing starts. The clock stands still, so the drawing's own 1200 ms end
  // at the same instant.
  const auto deadline = clock->now() + 1200ms;
  auto answer = test_support::spawn_future(
      rt.executor(),
      tessaline_ui::pages::chat_view::draw(
          state, headers, "c1", {}, tessaline_ui::RequestTarget::parse("/sessions/c1/chat"), false));
  // Order matters: the request must have reached the machine, or there would be no connection to
  // see closed; and the page must already be asleep on its deadline, or the advance could come
  // before the sleep begins.
  ASSERT_TRUE(test_support::eventually([&] { return got_request.load(); }));
  ASSERT_TRUE(clock->wait_for_sleeper_at(deadline));
  // Still open before the clock moves, so the later close is the deadline's doing.
  EXPECT_FALSE(closed.load());
  clock->advance(1200ms);
  auto page = test_support::take(answer);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Loading this conversation"), std::string::npos);
  // The dropped read closed its connection; none went back to the pool.
  EXPECT_TRUE(test_support::eventually([&] { return closed.load(); }));
  EXPECT_EQ(client->idle_connections(), 0u);
  rt.stop();
}

}  // namespace
