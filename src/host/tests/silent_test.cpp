// Machine pages while the platform is silent, on the manual clock: a 503
// of the page router has the auth service probed for at most 3 s; without
// an answer the same request is answered by the remembered-sign-in form,
// and for 15 s such pages go there directly; an answered probe ends it.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include "host/guard.hpp"
#include "host_fixture.hpp"
#include "tessaline_web/remembered/store.hpp"
#include "test_support/log_capture.hpp"

namespace host_test {
namespace {

// A port that takes connections and never answers: a silent platform.
class SilentPort {
 public:
  SilentPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 64);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~SilentPort() { ::close(fd_); }
  std::string base() const { return fmt::format("http://127.0.0.1:{}", port_); }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

void remember(Host& host) {
  wq8_auth::AuthContext context;
  context.role = "member";
  context.member_id = tessaline_web::clients::parse_any_uuid("1c7e4d3b-2f5a-4b6c-8d9e-0f1a2b3c4d5e");
  auto& remembered = *host.running->desk()->remembered;
  remembered.keep(SIGNED_IN.token, context, false, remembered.generation());
}

std::size_t served_by(const Host& host, bool remembered_form) {
  std::size_t n = 0;
  for (const auto& s : host.pages.taken()) n += s.remembered_form == remembered_form ? 1 : 0;
  return n;
}

// A page that navigates on gives up its requests: the machine page's
// cut-short 503 is nobody's answer, not a sign that the platform is silent.
// The platform is not asked, the log says the page left, and the next page
// goes to the page router as before.
TEST(SilentPlatform, ARequestThePageGaveUpIsNoSilentPlatform) {
  auto clock = std::make_shared<runtime::ManualClock>();
  SilentPort silent;
  Host host(clock);
  auto options = host.options();
  options.auth = silent.base();
  options.variable = [auth = silent.base()](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "AUTH_VALIDATE_URL") return auth;
    if (const char* v = std::getenv(name)) return std::string(v);
    return std::nullopt;
  };
  host.start(std::move(options));
  ASSERT_EQ(host.window("GET", "/tessalines/").status, 200);
  remember(host);
  test_support::LogCapture logs;
  {
    OpenSocket page(host.port());
    ASSERT_TRUE(page.connected());
    page.send(fmt::format(
        "GET /tessalines/hang/rows HTTP/1.1\r\nHost: {}\r\nCookie: {}\r\n\r\n", host.host_value(), host.cookie()));
    ASSERT_TRUE(test_support::eventually([&] { return host.pages.hanging.load() == 1; }));
  }
  ASSERT_TRUE(
      test_support::eventually([&] { return logs.text().find("GET /tessalines/hang/rows - ") != std::string::npos; }));
  EXPECT_NE(logs.text().find("(the page left before its answer)"), std::string::npos);
  EXPECT_EQ(logs.text().find(host::SILENT_WARNING), std::string::npos);
  EXPECT_FALSE(host.running->desk()->recently_unreachable());
  EXPECT_EQ(host.window("GET", "/tessalines/").body, "page\n");
}

TEST(SilentPlatform, MachinePagesFallBackToTheRememberedSignIn) {
  auto clock = std::make_shared<runtime::ManualClock>();
  SilentPort silent;
  Host host(clock);
  auto options = host.options();
  options.auth = silent.base();
  options.variable = [auth = silent.base()](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "AUTH_VALIDATE_URL") return auth;
    if (const char* v = std::getenv(name)) return std::string(v);
    return std::nullopt;
  };
  host.start(std::move(options));
  ASSERT_EQ(host.window("GET", "/tessalines/").status, 200);
  remember(host);
  host.pages.forced_status = 503;
  test_support::LogCapture logs;

  auto first = std::async(std::launch::async, [&] { return host.window("GET", "/tessalines/"); });
  ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + std::chrono::seconds(3)));
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  clock->advance(std::chrono::seconds(3));
  const auto answer = test_support::take(first);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "remembered\n");
  EXPECT_NE(logs.text().find(host::SILENT_WARNING), std::string::npos);
  EXPECT_TRUE(host.running->desk()->recently_unreachable());

  // For the next 15 s machine pages go to the remembered form directly.
  const auto before = served_by(host, false);
  clock->advance(std::chrono::seconds(14));
  EXPECT_EQ(host.window("GET", "/tessalines/").body, "remembered\n");
  EXPECT_EQ(host.window("HEAD", "/tessalines/").status, 200);
  EXPECT_EQ(served_by(host, false), before);
  // Writes and upgrades are never sent there.
  EXPECT_EQ(
      host.window("POST", "/tessalines/x", fmt::format("Origin: {}\r\nContent-Length: 0\r\n", host.origin())).status,
      503);
  EXPECT_EQ(host.window("GET", "/tessalines/", "Connection: upgrade\r\nUpgrade: websocket\r\n").status, 503);
  EXPECT_EQ(served_by(host, false), before + 2);

  // Once the mark has passed, a 503 probes again.
  clock->advance(std::chrono::seconds(1));
  EXPECT_FALSE(host.running->desk()->recently_unreachable());
  auto again = std::async(std::launch::async, [&] { return host.window("GET", "/tessalines/"); });
  ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + std::chrono::seconds(3)));
  clock->advance(std::chrono::seconds(3));
  EXPECT_EQ(test_support::take(again).body, "remembered\n");
}

TEST(SilentPlatform, AnAnsweredProbeKeepsThe503AndEndsTheSilence) {
  auto clock = std::make_shared<runtime::ManualClock>();
  Host host(clock);
  host.start();
  ASSERT_EQ(host.window("GET", "/tessalines/").status, 200);
  remember(host);
  host.pages.forced_status = 503;
  const auto answer = host.window("GET", "/tessalines/");
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.header("x-vantry-fault"), "downstream");
  EXPECT_FALSE(host.running->desk()->recently_unreachable());
  EXPECT_EQ(served_by(host, true), 0u);
  // A page without a remembered sign-in is never sent to the remembered form.
  host.running->desk()->remembered->forget(SIGNED_IN.token);
  EXPECT_EQ(host.window("GET", "/tessalines/").status, 503);
  EXPECT_EQ(served_by(host, true), 0u);
}

}  // namespace
}  // namespace host_test
