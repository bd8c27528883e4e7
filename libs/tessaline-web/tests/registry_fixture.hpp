#pragma once

// The fixture of the tests that talk to the fake platform over loopback: a
// manual clock, the fake with a small organisation in its registry model,
// the platform clients on a worker thread, and viewers of the model's
// members. Coroutines run on the worker; the test thread waits for their
// results and moves the clock.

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
#include "tessaline_web/clients/directory.hpp"
#include "tessaline_web/clients/platform.hpp"
#include "tessaline_web/clients/registry.hpp"
#include "tessaline_web/clients/viewer.hpp"
#include "test_support/eventually.hpp"
#include "test_support/fake_platform.hpp"
#include "test_support/spawned.hpp"

namespace fixture {

namespace asio = boost::asio;
using test_support::eventually;
namespace clients = tessaline_web::clients;
using clients::Failure;
using test_support::FakePlatform;
using test_support::PlatformAnswer;
using test_support::PlatformCall;

// The model's organisation and people.
inline constexpr const char* ORG = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
inline constexpr const char* OTHER_ORG = "11111111-2222-4333-8444-555555555555";
inline constexpr const char* OWNER = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";      // an organisation owner
inline constexpr const char* MEMBER = "bbbbbbbb-cccc-4ddd-8eee-ffffffffffff";     // a member
inline constexpr const char* COLLEAGUE = "cccccccc-dddd-4eee-8fff-000000000000";  // another member
inline constexpr const char* OUTSIDER = "dddddddd-eeee-4fff-8000-111111111111";   // of the other organisation
// Machines: the member's private one, the colleague's private one, one the
// whole organisation opens, one of the other organisation.
inline constexpr const char* MEMBER_MAC = "10000000-0000-4000-8000-000000000001";
inline constexpr const char* COLLEAGUE_MAC = "10000000-0000-4000-8000-000000000002";
inline constexpr const char* SHARED_MAC = "10000000-0000-4000-8000-000000000003";
inline constexpr const char* OUTSIDE_MAC = "10000000-0000-4000-8000-000000000004";

inline constexpr const char* OWNER_TOKEN = "tok-owner-7d1e";
inline constexpr const char* MEMBER_TOKEN = "tok-member-52aa";
inline constexpr const char* COLLEAGUE_TOKEN = "tok-colleague-90c3";
inline constexpr const char* OUTSIDER_TOKEN = "tok-outsider-e6f0";

inline clients::Uuid uuid(std::string_view text) { return *clients::parse_any_uuid(text); }

// A viewer as the signed-in limit layer would build it.
inline clients::Viewer viewer_of(std::string credential, std::string_view member, std::optional<std::string_view> org,
                                 std::optional<std::string> chosen_org = std::nullopt) {
  clients::Viewer v;
  v.credential = std::move(credential);
  v.key.who = tessaline_web::cache::Who::member(uuid(member));
  if (org) v.key.org = uuid(*org);
  v.chosen_org = std::move(chosen_org);
  return v;
}

class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest() : work_(asio::make_work_guard(io_)), worker_([this] { io_.run(); }) {
    client_ = clients::HttpClient::make(io_.get_executor(), clock, clients::REQUEST_TIME, net::ProxySettings{});
    platform_.emplace(
        clients::registry_clients(fake.auth_base(), client_, clients::ANSWER_LIMIT, "route-service-credential"));
    seed();
  }

  ~RegistryTest() override {
    platform_.reset();
    client_.http.reset();
    work_.reset();
    io_.stop();
    worker_.join();
  }

  void seed() {
    fake.add_org({ORG, "acme", R"({"accent_light":"#112233","accent_dark":"#445566"})"});
    fake.add_org({OTHER_ORG, "globex", std::nullopt});
    fake.add_member({OWNER, ORG, "Olive Owner", "olive@acme.test", true, true, "owner"});
    fake.add_member({MEMBER, ORG, "Mia Member", "mia@acme.test"});
    fake.add_member({COLLEAGUE, ORG, "Cal Colleague", "cal@acme.test"});
    fake.add_member({OUTSIDER, OTHER_ORG, "Otto Outsider", "otto@globex.test"});
    fake.add_credential(OWNER_TOKEN, OWNER);
    fake.add_credential(MEMBER_TOKEN, MEMBER);
    fake.add_credential(COLLEAGUE_TOKEN, COLLEAGUE);
    fake.add_credential(OUTSIDER_TOKEN, OUTSIDER);
    fake.add_machine(
        {MEMBER_MAC, ORG, MEMBER, "Mia's Mac", "1.4.2", std::nullopt, "private", "fp-1", "mia-mac", "ingress-1"});
    fake.add_machine(
        {COLLEAGUE_MAC, ORG, COLLEAGUE, "Cal's Mac", "1.4.2", std::nullopt, "private", "fp-2", "cal-mac", "ingress-2"});
    fake.add_machine(
        {SHARED_MAC, ORG, OWNER, "build box", "1.4.0", std::nullopt, "org", std::nullopt, "build-box", "ingress-3"});
    fake.add_machine({OUTSIDE_MAC,
                      OTHER_ORG,
                      OUTSIDER,
                      "Otto's Mac",
                      std::nullopt,
                      std::nullopt,
                      "private",
                      std::nullopt,
                      "otto-mac",
                      "ingress-4"});
  }

  clients::Viewer member() const { return viewer_of(MEMBER_TOKEN, MEMBER, ORG); }
  clients::Viewer owner() const { return viewer_of(OWNER_TOKEN, OWNER, ORG); }
  clients::Viewer colleague() const { return viewer_of(COLLEAGUE_TOKEN, COLLEAGUE, ORG); }

  const clients::MachineDirectory& directory() const { return platform_->directory; }
  const clients::PlatformClients& platform() const { return *platform_; }
  const clients::Registry& registry() const { return platform_->directory.registry(); }
  const clients::HttpClient& client() const { return client_; }
  asio::any_io_executor executor() { return io_.get_executor(); }

  // Runs a coroutine on the worker and waits for its result.
  template <class T>
  T run(asio::awaitable<T> work) {
    return test_support::run_to_end(io_.get_executor(), std::move(work));
  }
  template <class T>
  std::future<T> start(asio::awaitable<T> work) {
    return test_support::spawn_future(io_.get_executor(), std::move(work));
  }

  // Starts a coroutine and waits until it has sent its request to the fake
  // (the fake records a request once its answer and due instant are fixed),
  // so that the test may then move the clock or open a gate.
  template <class T>
  std::future<T> launch(asio::awaitable<T> work) {
    const std::size_t before = fake.requests().size();
    auto pending = start(std::move(work));
    EXPECT_TRUE(test_support::eventually([&] { return fake.requests().size() > before; }));
    return pending;
  }

  // Moves the clock past the client's time limit once `sent` more requests
  // reached the fake, and waits for the outcome. (Every deadline is fixed
  // when its request is sent, so a wait that begins after the move ends at
  // once.)
  template <class T>
  T run_past_limit(asio::awaitable<T> work, std::size_t sent = 1) {
    const std::size_t before = fake.requests().size();
    auto pending = start(std::move(work));
    EXPECT_TRUE(test_support::eventually([&] { return fake.requests().size() >= before + sent; }));
    clock->advance(clients::REQUEST_TIME + std::chrono::seconds(1));
    return pending.get();
  }

  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  FakePlatform fake{clock};

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread worker_;
  clients::HttpClient client_;
  std::optional<clients::PlatformClients> platform_;
};

}  // namespace fixture
