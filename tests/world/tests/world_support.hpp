#pragma once

// What the stand-in world's tests share: a runtime with a manual clock, a
// loopback HTTP client on that clock, the sample data, a machine served by
// its daemon and an HttpPort to it, and the stepping of the machine's clock
// one wait at a time.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "net/client.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "test_support/spawned.hpp"
#include "test_support/stand_in_daemon.hpp"
#include "test_support/stand_in_data.hpp"
#include "test_support/eventually.hpp"
#include "test_support/stand_in_machine.hpp"

namespace world_checks {

namespace asio = boost::asio;
using namespace std::chrono_literals;

using test_support::eventually;
using test_support::take;

// Sessions of the sample data that several tests name.
inline const std::string DOCS = "docs-sweep";
inline const std::string LOGIN = "fix-login-redirect";
inline const std::string BILLING = "refactor-billing";

inline test_support::MachineSeed sample(const std::string& file) {
  auto text = test_support::read_data_file(test_support::sample_data_folder() + "/" + file);
  EXPECT_TRUE(text) << text.error();
  auto seed = test_support::read_machine_seed(*text);
  EXPECT_TRUE(seed) << file << ": " << seed.error();
  return std::move(*seed);
}

inline constexpr std::string_view STUDIO = "machine-studio.json";
inline constexpr std::string_view LAPTOP = "machine-laptop.json";
inline constexpr std::string_view PASS = "stand-in-pass";

// A folder of its own under the system's temporary folder, removed at the end.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessaline-world-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class WorldTest : public ::testing::Test {
 protected:
  runtime::Runtime rt{2};
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  TempFolder folder;

  // Options with no keep-alive ticker, so that only the waits a test causes
  // stand on the clock.
  static test_support::StandInOptions quiet(std::chrono::milliseconds reply_step = 0ms) {
    test_support::StandInOptions options;
    options.keep_alive = 0s;
    options.reply_step = reply_step;
    return options;
  }

  std::shared_ptr<test_support::StandInMachine> machine(std::string_view file,
                                                        test_support::StandInOptions options = quiet()) {
    return test_support::StandInMachine::create(rt.executor(), clock, sample(std::string(file)), options);
  }

  std::unique_ptr<test_support::StandInDaemon> serve(std::shared_ptr<test_support::StandInMachine> m) {
    test_support::DaemonOptions options;
    options.proof_folder = folder.path() + "/local-proof";
    options.passes = {std::string(PASS)};
    options.clock = clock;
    auto started = test_support::StandInDaemon::start(rt.executor(), std::move(m), std::move(options));
    EXPECT_TRUE(started) << started.error();
    return std::move(*started);
  }

  std::shared_ptr<net::Client> client() {
    net::ClientOptions options;
    options.clock = clock;
    options.proxies = net::ProxySettings{};
    return std::make_shared<net::Client>(rt.executor(), options);
  }

  tessaline_ui_contract::http::HttpPort port_to(const test_support::StandInDaemon& daemon,
                                                std::string_view pass = PASS) {
    auto made = tessaline_ui_contract::http::HttpPort::with_client(client(), daemon.root(), pass, "");
    EXPECT_TRUE(made);
    return *made;
  }

  // Moves the clock `step` at a time, each time once the machine waits for
  // exactly that step (a reply's next piece, a flow run's next node), until
  // `done` holds. False when the machine stops waiting before it does.
  template <class Done>
  bool pump(Done done, runtime::Clock::Duration step) {
    for (;;) {
      if (!eventually([&] { return done() || clock->sleepers_at(clock->now() + step) > 0; })) return false;
      if (done()) return true;
      clock->advance(step);
    }
  }

  template <class T>
  T run(asio::awaitable<T> work) {
    return test_support::run_to_end(rt.executor(), std::move(work));
  }

  // A plain request on the test's client: status and body.
  std::pair<unsigned, std::string> fetch(std::string method, std::string url, net::ClientHeaders headers = {},
                                         std::string body = {}) {
    auto c = client();
    net::ClientRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.body = std::move(body);
    auto answer = run(c->fetch(std::move(request), 1 << 20));
    EXPECT_TRUE(answer);
    if (!answer) return {0, {}};
    return {answer->status, answer->body};
  }
};

}  // namespace world_checks
