// Look-ups over c-ares against a fake name server on loopback. The
// resolver's own retries are put far off, so only the test's clock decides
// when a look-up is given up.

#include "pane_guard/resolver.hpp"

#include <ares.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "test_support/eventually.hpp"
#include "test_support/fake_dns.hpp"
#include "test_support/spawned.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using pane_guard::LookupResult;
using pane_guard::SocketAddress;

using test_support::eventually;

// The sockets this process holds open.
std::size_t open_sockets() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path(), ec).string().starts_with("socket:")) ++count;
  }
  return count;
}

std::set<std::string> texts(const pane_guard::Addresses& addresses) {
  std::set<std::string> out;
  for (const auto& a : addresses) out.insert(a.ip_text() + " " + std::to_string(a.port));
  return out;
}

class Resolver : public ::testing::Test {
 protected:
  pane_guard::ResolverOptions options() const { return {dns.server(), 60s}; }

  std::future<LookupResult> resolve(std::string host, std::uint16_t port = 443) {
    return test_support::spawn_future(rt.executor(), pane_guard::resolve(std::move(host), port, options()));
  }

  // The look-up raced against a limit on the test's clock: its answer, or
  // nothing when the limit came first.
  std::future<std::optional<LookupResult>> resolve_within(std::string host, std::chrono::milliseconds limit) {
    auto race = [](std::shared_ptr<runtime::ManualClock> clock,
                   pane_guard::ResolverOptions options,
                   std::string host,
                   runtime::Clock::Instant deadline) -> asio::awaitable<std::optional<LookupResult>> {
      using namespace asio::experimental::awaitable_operators;
      auto raced =
          co_await (pane_guard::resolve(std::move(host), 443, std::move(options)) || clock->sleep_until(deadline));
      if (raced.index() == 1) co_return std::nullopt;
      co_return std::get<0>(std::move(raced));
    };
    return test_support::spawn_future(rt.executor(), race(clock, options(), std::move(host), clock->now() + limit));
  }

  test_support::FakeDns dns;
  runtime::Runtime rt{2};
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
};

TEST_F(Resolver, AnswersBothFamiliesWithThePort) {
  dns.answer("both.example",
             {{93, 184, 216, 34}, {93, 184, 216, 35}},
             {{0x26, 0x06, 0x47, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}});
  dns.answer("Four.Example", {{8, 8, 4, 4}});
  auto both = resolve("both.example", 8080).get();
  ASSERT_TRUE(both) << both.error().message();
  EXPECT_EQ(texts(*both), (std::set<std::string>{"93.184.216.34 8080", "93.184.216.35 8080", "2606:4700::1 8080"}));
  // Names are matched without regard to case; a family without records
  // leaves only the other.
  auto four = resolve("four.EXAMPLE").get();
  ASSERT_TRUE(four);
  EXPECT_EQ(*four, (pane_guard::Addresses{SocketAddress{pane_guard::Ipv4Bytes{8, 8, 4, 4}, 443}}));
  EXPECT_GT(dns.asked("both.example"), 0u);
}

TEST_F(Resolver, FailuresAreTheResolversErrors) {
  auto unknown = resolve("unknown.example").get();
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), std::error_code(ARES_ENOTFOUND, pane_guard::ares_error_category()));
  // A name that would be cut short at a NUL, or no name, is not asked.
  for (std::string bad : {std::string("evil.example\0.other", 19), std::string()}) {
    auto refused = resolve(bad).get();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().category(), pane_guard::ares_error_category());
  }
  EXPECT_EQ(dns.asked("evil.example"), 0u);
  EXPECT_EQ(dns.asked("evil.example.other"), 0u);
}

TEST_F(Resolver, ANameThatNeverAnswersHoldsUpNoOtherAndClosesWhenGivenUp) {
  dns.silent("hang-one.example");
  dns.silent("hang-two.example");
  dns.answer("fast.example", {{93, 184, 216, 34}});
  const std::size_t before = open_sockets();

  auto one = resolve_within("hang-one.example", 1500ms);
  auto two = resolve_within("hang-two.example", 1500ms);
  auto fast = resolve_within("fast.example", 1500ms);
  // Answered while the clock stands still.
  auto answered = fast.get();
  ASSERT_TRUE(answered && *answered);
  EXPECT_EQ(texts(**answered), std::set<std::string>{"93.184.216.34 443"});
  ASSERT_TRUE(eventually([&] { return dns.asked("hang-one.example") > 0 && dns.asked("hang-two.example") > 0; }));
  EXPECT_EQ(one.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(two.wait_for(0s), std::future_status::timeout);

  clock->advance(1500ms);
  EXPECT_FALSE(one.get().has_value());
  EXPECT_FALSE(two.get().has_value());
  // Given up, each look-up closed its sockets.
  EXPECT_TRUE(eventually([&] { return open_sockets() <= before; })) << open_sockets() << " > " << before;
}

}  // namespace
