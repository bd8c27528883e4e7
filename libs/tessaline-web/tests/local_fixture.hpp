#pragma once

// The fixture of the tests of daemons on this computer: a manual clock, a
// runtime, a proof folder of the test's own (mode 0700), stand-in daemons
// on ephemeral loopback ports that write their proof files there, and
// `LocalDaemons` over a canned listener lookup. The candidate ports are
// the ports the daemons got, never a fixed list.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "tessaline_web/clients/records.hpp"
#include "tessaline_web/clients/viewer.hpp"
#include "tessaline_web/local/daemons.hpp"
#include "tessaline_web/local/listeners.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/spawned.hpp"
#include "test_support/stand_in_daemon.hpp"
#include "test_support/stand_in_data.hpp"
#include "test_support/stand_in_machine.hpp"

namespace local_fixture {

namespace asio = boost::asio;
namespace local = tessaline_web::local;
using local::Listener;
using local::Port;
using local::Uuid;

inline constexpr const char* MACHINE_M = "20000000-0000-4000-8000-00000000000a";
inline constexpr const char* MACHINE_N = "20000000-0000-4000-8000-00000000000b";
inline constexpr const char* MEMBER = "bbbbbbbb-cccc-4ddd-8eee-ffffffffffff";
inline constexpr const char* ORG = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
// A signed token's shape: a base64url header, claims and a signature.
inline constexpr const char* PASS = "eyJhbGciOiJFZERTQSJ9.eyJzdWIiOiJ4In0.c2lnbmF0dXJl";
inline constexpr const char* PROBE = "eyJhbGciOiJFZERTQSJ9.e30.AA";

inline Uuid local_id(std::string_view text) { return *tessaline_web::clients::parse_any_uuid(text); }

// A folder of its own under the system's temporary folder, mode 0700,
// removed at the end.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessaline-local-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Who listens, as the test says: records by port (nobody when none are
// given), a failure, a lookup that never answers, or one that answers at an
// instant of the test's clock.
class CannedLookup final : public local::ListenerLookup {
 public:
  explicit CannedLookup(std::shared_ptr<runtime::Clock> clock) : clock_(std::move(clock)) {}

  void set(Port port, std::vector<Listener> listeners) {
    std::lock_guard lock(mutex_);
    table_[port] = std::move(listeners);
  }
  void fail(Port port, std::string why) {
    std::lock_guard lock(mutex_);
    table_[port] = std::unexpected(std::move(why));
  }
  void hang(Port port) {
    std::lock_guard lock(mutex_);
    hanging_.push_back(port);
  }
  void answer_at(Port port, runtime::Clock::Instant at) {
    std::lock_guard lock(mutex_);
    answering_at_[port] = at;
  }
  std::size_t asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

  asio::awaitable<std::expected<std::vector<Listener>, std::string>> listeners(Port port) override {
    std::expected<std::vector<Listener>, std::string> answer = std::vector<Listener>{};
    bool hangs = false;
    std::optional<runtime::Clock::Instant> at;
    {
      std::lock_guard lock(mutex_);
      ++asked_;
      hangs = std::ranges::find(hanging_, port) != hanging_.end();
      if (auto it = table_.find(port); it != table_.end()) answer = it->second;
      if (auto it = answering_at_.find(port); it != answering_at_.end()) at = it->second;
    }
    if (hangs) {
      co_await clock_->sleep_until(runtime::Clock::Instant::max());
      co_return std::unexpected("cancelled");
    }
    if (at && !co_await clock_->sleep_until(*at)) co_return std::unexpected("cancelled");
    co_return answer;
  }

 private:
  std::shared_ptr<runtime::Clock> clock_;
  mutable std::mutex mutex_;
  std::map<Port, std::expected<std::vector<Listener>, std::string>> table_;
  std::vector<Port> hanging_;
  std::map<Port, runtime::Clock::Instant> answering_at_;
  std::size_t asked_ = 0;
};

// This user's daemon, as a lookup would report it.
inline std::vector<Listener> ours() { return {Listener{"morvane-tessaline", static_cast<std::uint32_t>(::getuid())}}; }

// A stand-in daemon of a machine on an ephemeral loopback port, writing
// its proof file into `proof_folder`.
inline std::unique_ptr<test_support::StandInDaemon> start_daemon(asio::any_io_executor executor,
                                                                 std::shared_ptr<runtime::ManualClock> clock,
                                                                 const std::string& proof_folder,
                                                                 const char* machine_id) {
  test_support::MachineSeed seed;
  seed.machine_id = machine_id;
  seed.name = "Test Mac";
  seed.now = "2026-12-16T12:00:00Z";
  seed.version = "1.0.0";
  test_support::StandInOptions options;
  options.keep_alive = std::chrono::seconds(0);
  auto machine = test_support::StandInMachine::create(executor, clock, std::move(seed), options);
  test_support::DaemonOptions daemon_options;
  daemon_options.proof_folder = proof_folder;
  daemon_options.clock = clock;
  auto started = test_support::StandInDaemon::start(executor, std::move(machine), std::move(daemon_options));
  if (!started) throw std::runtime_error(started.error());
  return std::move(*started);
}

// A loopback port nobody listens on: one the system handed out and took
// back.
inline Port closed_port(asio::any_io_executor executor) {
  asio::ip::tcp::acceptor acceptor(executor, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const Port port = acceptor.local_endpoint().port();
  acceptor.close();
  return port;
}

class LocalTest : public ::testing::Test {
 protected:
  LocalTest() {
    ::chmod(folder.path().c_str(), 0700);
    make_daemons(proof_folder());
  }

  ~LocalTest() override {
    daemons_list.clear();
    local_daemons.reset();
    rt.shutdown();
  }

  std::string proof_folder() const { return folder.path() + "/local-proof"; }

  void make_daemons(std::optional<std::string> proofs) {
    local_daemons = std::make_unique<local::LocalDaemons>(
        std::move(proofs), local::make_local_client(rt.executor(), clock), lookup);
  }

  // A stand-in daemon of a machine on an ephemeral port, its proof file in
  // the test's proof folder; the lookup reports it as this user's daemon.
  test_support::StandInDaemon& daemon(const char* machine_id, bool listed_as_ours = true) {
    auto started = start_daemon(rt.executor(), clock, proof_folder(), machine_id);
    if (listed_as_ours) lookup->set(started->port(), ours());
    daemons_list.push_back(std::move(started));
    return *daemons_list.back();
  }

  Port closed_port() { return local_fixture::closed_port(rt.executor()); }

  template <class T>
  T run(asio::awaitable<T> work) {
    return test_support::run_to_end(rt.executor(), std::move(work));
  }
  template <class T>
  std::future<T> start(asio::awaitable<T> work) {
    return test_support::spawn_future(rt.executor(), std::move(work));
  }

  tessaline_web::clients::Viewer viewer() const {
    tessaline_web::clients::Viewer v;
    v.credential = "member-credential";
    v.key.who = tessaline_web::cache::Who::member(local_id(MEMBER));
    v.key.org = local_id(ORG);
    v.key.scopes = std::vector<std::string>{"scope:read"};
    return v;
  }
  tessaline_web::cache::ViewerKey key_for(const char* machine) const {
    return local::LocalDaemons::machine_key(viewer(), local_id(machine));
  }
  tessaline_web::cache::ViewerKey viewer_key() const { return local::LocalDaemons::viewer_key(viewer()); }
  runtime::Clock::Instant now() const { return clock->now(); }

  runtime::Runtime rt{2};
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<CannedLookup> lookup = std::make_shared<CannedLookup>(clock);
  TempFolder folder;
  test_support::LogCapture logs;
  std::unique_ptr<local::LocalDaemons> local_daemons;
  std::vector<std::unique_ptr<test_support::StandInDaemon>> daemons_list;
};

}  // namespace local_fixture
