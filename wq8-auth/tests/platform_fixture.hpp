#pragma once

// The fixture of the tests that talk to the fake platform over loopback: a
// manual clock, the fake, the sign-in HTTP client on a worker thread, and
// the service addresses pointed at the fake. Coroutines run on the worker;
// the test thread waits for their results and moves the clock.

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "net/client.hpp"
#include "runtime/clock.hpp"
#include "support.hpp"
#include "test_support/eventually.hpp"
#include "test_support/fake_platform.hpp"
#include "test_support/spawned.hpp"

namespace fixture {

namespace asio = boost::asio;
using test_support::FakePlatform;
using test_support::PlatformAnswer;
using test_support::PlatformCall;
using test_support::take;
// Waits in real time until a condition holds: used only to know that a
// request reached the fake before the clock is moved.
using test_support::eventually;
namespace bodies = test_support::platform_bodies;

using support::GRANT;
using support::MEMBER;
using support::ORG;
using support::OTHER_MEMBER;
using support::OTHER_ORG;
using support::OTHER_WS;
using support::PROJECT;
using support::WS;

// Credentials of each class.
inline constexpr const char* SESSION = "tln_sess_QmFzZTY0U2Vzc2lvblRva2Vu";
inline constexpr const char* MACHINE = "tln_mc_TWFjaGluZUNyZWRlbnRpYWw";
inline constexpr const char* API_KEY = "ak_live_0123456789abcdef";

class PlatformTest : public ::testing::Test {
 protected:
  PlatformTest() : work_(asio::make_work_guard(io_)), worker_([this] { io_.run(); }), client_(make_client()) {}

  ~PlatformTest() override {
    work_.reset();
    client_.reset();
    io_.stop();
    worker_.join();
  }

  net::Client make_client() {
    net::ClientOptions options;
    options.clock = clock;
    options.proxies = net::ProxySettings{};
    return net::Client(io_.get_executor(), options);
  }

  const net::Client& client() const { return *client_; }

  // Runs a coroutine on the worker and waits for its result.
  template <class T>
  T run(asio::awaitable<T> work) {
    return take(test_support::spawn_future(io_.get_executor(), std::move(work)));
  }
  template <class T>
  std::future<T> start(asio::awaitable<T> work) {
    return test_support::spawn_future(io_.get_executor(), std::move(work));
  }

  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  FakePlatform fake{clock};
  support::ScopedEnv auth_url{"AUTH_VALIDATE_URL", fake.auth_base()};
  support::ScopedEnv tollen_url{"TOLLEN_VALIDATE_URL", fake.identity_base()};
  support::ScopedEnv internal_token{"WQ8_AUTH_INTERNAL_TOKEN", std::string("callback-secret-7f3a")};
  support::ScopedEnv ttl{"WQ8_AUTH_COMPOSE_TTL_SECS", std::nullopt};
  support::ScopedEnv resource{"WQ8_AUTH_RESOURCE", std::nullopt};
  support::ScopedEnv hmac{"AUTH_VALIDATE_HMAC_SECRET", std::nullopt};

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread worker_;
  std::optional<net::Client> client_;
};

// Answer bodies of the usual principals.
inline std::string person_identity(std::string_view extra = {}) {
  std::string more = std::string(R"("member_id":")") + MEMBER + R"(","token_type":"session","org_slug":"acme")";
  if (!extra.empty()) more += "," + std::string(extra);
  return bodies::validate(ORG, "member", more);
}

inline std::string machine_identity(std::string_view scopes, std::string_view extra = {}) {
  std::string more =
      std::string(R"("token_type":"machine","principal_id":"mc-1","scopes":[)") + std::string(scopes) + "]";
  if (!extra.empty()) more += "," + std::string(extra);
  return bodies::validate(ORG, "builder", more);
}

inline std::string person_context(std::string_view extra = {}, std::string_view role = "admin") {
  std::string more = std::string(R"("member_id":")") + MEMBER + R"(","role":")" + std::string(role) +
                     R"(","permissions":["org.view"])";
  if (!extra.empty()) more += "," + std::string(extra);
  return bodies::context(ORG, more);
}

}  // namespace fixture
