// The window's one-time entry over a real socket: many concurrent correct
// offers give exactly one cookie; a HEAD (a prefetch, a link preview) never
// spends the key; wrong keys leave it usable.

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "host/routes.hpp"
#include "host_fixture.hpp"
#include "test_support/spawned.hpp"

namespace host_test {
namespace {

class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override { host.start(); }
  RawAnswer offer(std::string_view method, std::string_view query) const {
    return host.send(fmt::format(
        "{} /_desktop/enter{} HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n", method, query, host.host_value()));
  }
  Host host;
};

TEST_F(EntryTest, ConcurrentCorrectOffersGiveExactlyOneCookie) {
  constexpr int N = 24;
  std::vector<RawAnswer> answers(N);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < N; ++i) {
      threads.emplace_back([&, i] { answers[i] = offer("GET", "?k=" + host.key()); });
    }
  }
  int admitted = 0;
  for (const auto& a : answers) {
    if (a.status == 303) {
      ++admitted;
      EXPECT_EQ(a.header("set-cookie"), host.cookie() + "; Path=/; HttpOnly; SameSite=Strict");
      EXPECT_EQ(a.header("location"), "/tessalines/");
      EXPECT_EQ(a.header("cache-control"), "no-store");
      EXPECT_EQ(a.header("referrer-policy"), "no-referrer");
    } else {
      EXPECT_EQ(a.status, 403);
      EXPECT_EQ(a.body, std::string(host::ENTER_REFUSED) + "\n");
      EXPECT_FALSE(a.header("set-cookie"));
    }
  }
  EXPECT_EQ(admitted, 1);
  EXPECT_EQ(offer("GET", "?k=" + host.key()).status, 403);
  EXPECT_EQ(offer("HEAD", "?k=" + host.key()).status, 403);
}

TEST_F(EntryTest, AHeadDoesNotSpendTheKeyNorSetTheCookie) {
  const auto head = offer("HEAD", "?k=" + host.key());
  EXPECT_EQ(head.status, 303);
  EXPECT_FALSE(head.header("set-cookie"));
  EXPECT_TRUE(head.body.empty());
  const auto get = offer("GET", "?k=" + host.key());
  EXPECT_EQ(get.status, 303);
  EXPECT_TRUE(get.header("set-cookie"));
}

TEST_F(EntryTest, WrongOffersAreRefusedAndLeaveTheKey) {
  std::string changed = host.key();
  changed[10] = changed[10] == 'a' ? 'b' : 'a';
  std::string upper = host.key();
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (const std::string& query : {"?k=" + changed,
                                   "?k=" + upper,
                                   std::string("?k="),
                                   std::string(""),
                                   std::string("?k=") + std::string(64, '0')}) {
    EXPECT_EQ(offer("GET", query).status, 403) << query;
  }
  EXPECT_EQ(offer("GET", "?k=" + host.key() + "&k=" + host.key()).status, 400);
  EXPECT_EQ(offer("POST", "?k=" + host.key()).status, 405);
  EXPECT_EQ(offer("GET", "?x=1&k=" + host.key()).status, 303);
}

TEST_F(EntryTest, TheCookieOfTheEntryPassesTheGuard) {
  const auto get = offer("GET", "?k=" + host.key());
  ASSERT_EQ(get.status, 303);
  const std::string set = *get.header("set-cookie");
  const std::string pair = set.substr(0, set.find(';'));
  const auto page = host.send(fmt::format(
      "GET /tessalines/ HTTP/1.1\r\nHost: {}\r\nCookie: {}\r\nConnection: close\r\n\r\n", host.host_value(), pair));
  EXPECT_EQ(page.status, 200);
}

TEST(Assembly, TheRunsTextsFollowThePort) {
  Host host;
  host.start();
  const auto& r = *host.running;
  EXPECT_EQ(r.entry(), fmt::format("http://127.0.0.1:{}/_desktop/enter?k={}", r.port(), host.key()));
  EXPECT_EQ(host.key().size(), 64u);
  EXPECT_EQ(host.key().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(r.own().host, fmt::format("127.0.0.1:{}", r.port()));
  EXPECT_EQ(r.own().origin, fmt::format("http://127.0.0.1:{}", r.port()));
  EXPECT_TRUE(r.own().cookie.starts_with(fmt::format("morvane_desktop_{}=", r.port())));
  EXPECT_NE(r.own().cookie.substr(r.own().cookie.find('=') + 1), host.key());
  auto sixteen = host::random_hex(16);
  ASSERT_TRUE(sixteen);
  EXPECT_EQ(sixteen->size(), 32u);
}

// A window's page asked at `ip` with `host` as its Host, and the status the
// guard answers.
struct HostCase {
  std::string what;
  std::string ip;
  std::string host;
  int status;
};

void expect_hosts(const host::Running& r, const std::vector<HostCase>& cases) {
  for (const auto& row : cases) {
    const auto answer =
        raw_exchange(r.port(),
                     fmt::format("GET /tessalines/ HTTP/1.1\r\nHost: {}\r\nCookie: {}\r\nConnection: close\r\n\r\n",
                                 row.host,
                                 r.own().cookie),
                     row.ip);
    EXPECT_EQ(answer.status, row.status) << row.what;
  }
}

// The headless form's own loopback address: every text of the run names
// it (a browser keeps the window cookie for that host name, never for
// 127.0.0.1), and the Host of 127.0.0.1 is refused.
TEST(Assembly, AnAddressOfItsOwnIsTheHostOfEveryText) {
  for (int draw = 0; draw < 64; ++draw) {
    const auto drawn = host::random_loopback();
    ASSERT_TRUE(drawn);
    unsigned a = 0, b = 0, c = 0;
    char end = 0;
    ASSERT_EQ(std::sscanf(drawn->c_str(), "127.%u.%u.%u%c", &a, &b, &c, &end), 3) << *drawn;
    EXPECT_TRUE(a >= 1 && a <= 254 && b <= 255 && c >= 1 && c <= 254) << *drawn;
  }
  Host host;
  auto options = host.options();
  const auto address = host::random_loopback();
  ASSERT_TRUE(address);
  options.address = *address;
  host.start(std::move(options));
  const auto& r = *host.running;
  EXPECT_EQ(r.address(), *address);
  EXPECT_EQ(r.entry(), fmt::format("http://{}:{}/_desktop/enter?k={}", *address, r.port(), host.key()));
  EXPECT_EQ(r.own().host, fmt::format("{}:{}", *address, r.port()));
  EXPECT_EQ(r.own().origin, fmt::format("http://{}:{}", *address, r.port()));

  const std::vector<HostCase> cases = {
      {"its own address", *address, r.own().host, 200},
      {"127.0.0.1 as the Host", *address, fmt::format("127.0.0.1:{}", r.port()), 421},
  };
  expect_hosts(r, cases);
}

// The headless form's own name under "localhost": every text of the run
// names it, the host answers it on both loopback addresses at one port (a
// browser may try either first, and no other program may hold the other),
// and a Host of a loopback address is refused.
TEST(Assembly, ANameOfItsOwnUnderLocalhostIsTheHostOfEveryText) {
  for (int draw = 0; draw < 16; ++draw) {
    const auto drawn = host::random_local_name();
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->size(), std::string_view("t.localhost").size() + 32) << *drawn;
    EXPECT_TRUE(drawn->starts_with("t") && drawn->ends_with(".localhost")) << *drawn;
    EXPECT_EQ(drawn->substr(1, 32).find_first_not_of("0123456789abcdef"), std::string::npos) << *drawn;
  }
  Host host;
  auto options = host.options();
  const auto name = host::random_local_name();
  ASSERT_TRUE(name);
  options.host_name = *name;
  host.start(std::move(options));
  const auto& r = *host.running;
  EXPECT_EQ(r.address(), *name);
  EXPECT_EQ(r.entry(), fmt::format("http://{}:{}/_desktop/enter?k={}", *name, r.port(), host.key()));
  EXPECT_EQ(r.own().host, fmt::format("{}:{}", *name, r.port()));
  EXPECT_EQ(r.own().origin, fmt::format("http://{}:{}", *name, r.port()));

  std::vector<HostCase> cases = {
      {"its name on 127.0.0.1", "127.0.0.1", r.own().host, 200},
      {"127.0.0.1 as the Host", "127.0.0.1", fmt::format("127.0.0.1:{}", r.port()), 421},
      {"localhost as the Host", "127.0.0.1", fmt::format("localhost:{}", r.port()), 421},
  };
  // Where this computer has "::1", the host holds the port there too.
  const int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 any6{};
  any6.sin6_family = AF_INET6;
  any6.sin6_addr = in6addr_loopback;
  const bool has_v6 = probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&any6), sizeof any6) == 0;
  if (probe >= 0) ::close(probe);
  if (has_v6) cases.push_back({"its name on ::1", "::1", r.own().host, 200});
  expect_hosts(r, cases);
}

TEST(Assembly, StartFailuresAreOneText) {
  Host host;
  auto wrong = host.options();
  wrong.variable = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  auto made = test_support::take(test_support::spawn_future(host.rt.executor(), host::serve(std::move(wrong))));
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(),
            fmt::format("AUTH_VALIDATE_URL is \"\", not \"{}\"; the sign-in check would ask the wrong "
                        "service. Call tessaline_web::desktop::set_process_env() first in main, before "
                        "any thread starts",
                        host.platform->auth_base()));
  auto slash = host.options();
  slash.auth += "/";
  made = test_support::take(test_support::spawn_future(host.rt.executor(), host::serve(std::move(slash))));
  ASSERT_FALSE(made);
  auto tunnel = host.options();
  tunnel.source = tessaline_web::source::Tunnel{};
  made = test_support::take(test_support::spawn_future(host.rt.executor(), host::serve(std::move(tunnel))));
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().starts_with("the desktop cannot use the tunnel source"));
}

// A page that holds a large rail names every piece version it has in one
// head: the host reads a head of 110 KB, the most a rail's ask can name
// (8,192 versions), where the default limit would answer 431.
TEST_F(EntryTest, TheHostReadsTheLongestHeadARailAsksWith) {
  std::string have;
  for (std::size_t i = 0; i < 8192; ++i) have += fmt::format("{:012x} ", i);
  const auto answer = host.send(
      fmt::format("GET /_desktop/enter?k=x HTTP/1.1\r\nHost: {}\r\nX-Rail-Have: {}\r\nConnection: close\r\n\r\n",
                  host.host_value(),
                  have));
  EXPECT_EQ(answer.status, 403);
}

}  // namespace
}  // namespace host_test
