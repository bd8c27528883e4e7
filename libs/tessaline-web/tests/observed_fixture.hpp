#pragma once

// The fixture of the observed port's tests: one io_context polled by the
// test thread, a manual clock, a scripted machine port whose replies wait
// on that clock (a call "held" at the machine until the test moves the
// clock), the web host's caches and page contexts, and the kept session
// objects over the in-memory store (their writer runs on the io_context).

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include "mask_fixture.hpp"
#include "runtime/clock.hpp"
#include "tessaline_web/observed/observed_port.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/memory_store.hpp"
#include "test_support/scripted_port.hpp"
#include "test_support/spawned.hpp"

namespace observed_fixture {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace link = contract::ops::link;
namespace sessions = contract::ops::sessions;
namespace slice = contract::ops::slice;
using contract::ErrorCode;
using contract::Op;
using contract::PortError;
using contract::Result;
using tessaline_web::cache::PageCache;
using tessaline_web::cache::Uuid;
using tessaline_web::cache::ViewerKey;
using tessaline_web::cache::Who;
using tessaline_web::observed::CapabilityCache;
using tessaline_web::observed::FailureEntry;
using tessaline_web::observed::ObservedPort;
using tessaline_web::page_context::PageContexts;
using tessaline_web::session_objects::Inventory;
using tessaline_web::session_objects::SessionObjects;
using tessaline_web::session_objects::Update;
using test_support::MemoryStore;
using test_support::StoreCall;
using namespace std::chrono_literals;

inline constexpr std::string_view THE_ORG = "0a0a0a0a-0000-4000-8000-000000000001";
inline constexpr std::string_view THE_MEMBER = "0b0b0b0b-0000-4000-8000-000000000002";
inline constexpr std::string_view THE_MACHINE = "0c0c0c0c-0000-4000-8000-000000000003";
inline constexpr std::string_view THE_OTHER_MACHINE = "0d0d0d0d-0000-4000-8000-000000000004";

inline Uuid id_of(std::string_view text) { return boost::uuids::string_generator()(std::string(text)); }

// The member's key narrowed to a machine (or to none).
inline ViewerKey viewer(std::optional<Uuid> machine = id_of(THE_MACHINE)) {
  return ViewerKey{std::nullopt, id_of(THE_ORG), machine, Who::member(id_of(THE_MEMBER))};
}

class ObservedTest : public ::testing::Test {
 protected:
  std::shared_ptr<ObservedPort> observe(ViewerKey key, std::vector<std::string> secrets = {}) {
    return ObservedPort::make({objects,
                               machine,
                               std::move(key),
                               capability_cache,
                               page_cache,
                               contexts,
                               mask_fixture::encoded(secrets),
                               clock});
  }

  // Starts a coroutine and runs everything that is ready; the result is
  // there once it has finished.
  template <class T>
  std::shared_ptr<std::optional<T>> start(asio::awaitable<T> work) {
    auto out = std::make_shared<std::optional<T>>();
    start_void(test_support::into(std::move(work), out));
    return out;
  }

  // The same, cancelled when `signal` is emitted.
  template <class T>
  std::shared_ptr<std::optional<T>> start(asio::awaitable<T> work, asio::cancellation_signal& signal) {
    auto out = std::make_shared<std::optional<T>>();
    test_support::spawn(
        ctx.get_executor(), test_support::into(std::move(work), out), signal.slot(), [](std::exception_ptr) {});
    ctx.poll();
    return out;
  }

  // What `start` does once the result's place is fixed: one body for every
  // result type.
  void start_void(asio::awaitable<void> work) {
    test_support::spawn(ctx.get_executor(), std::move(work), [](std::exception_ptr error) {
      if (error) ADD_FAILURE() << "an observed operation threw";
    });
    ctx.poll();
  }

  // Fresh session objects over a fresh store.
  void fresh_objects() {
    store = std::make_shared<MemoryStore>(clock);
    objects =
        SessionObjects::with_class(store, tessaline_web::session_objects::machine_class, clock, ctx.get_executor());
  }
  // Keeps the inventory as the machine would: its machine object, at the
  // inventory's revision, names each session object ("session/1").
  void keep(const Inventory& kept) {
    const Uuid org = id_of(THE_ORG);
    tessaline_ui_contract::session_object::MachineObject object;
    object.v = 1;
    object.source = "machine";
    object.machine = id_of(THE_MACHINE);
    object.inventory.emplace();
    for (const auto& session : kept.sessions) {
      const std::string entry = session.session + "/1";
      (*object.inventory)[entry] = session.stamp;
      auto key =
          morvane_objects::Key::create(morvane_objects::SESSION_NAMESPACE, std::string(THE_MACHINE) + "/" + entry);
      store->put(org, *key, json::to_value(session));
    }
    store->put(org,
               tessaline_web::session_objects::machine_key(object.machine),
               json::to_value(object),
               std::nullopt,
               kept.revision);
  }
  // The reads of the kept machine object so far.
  std::size_t asked() const { return store->count(StoreCall::get); }
  // The session objects the writer stored, by session id, in the order
  // first stored.
  std::vector<std::string> kept_sessions() {
    std::vector<std::string> out;
    auto listed = now(store->list(std::string(morvane_objects::SESSION_NAMESPACE), id_of(THE_ORG), "", 100'000));
    if (!listed) return out;
    for (const auto& s : listed->snapshots) {
      if (auto state = tessaline_web::session_objects::State::read(s.value)) out.push_back(state->session);
    }
    return out;
  }

  template <class T>
  T now(asio::awaitable<T> work) {
    auto done = start(std::move(work));
    if (!done->has_value()) throw std::logic_error("the operation is still waiting");
    return std::move(**done);
  }

  // Moves the manual clock and runs what it woke.
  void pass(std::chrono::steady_clock::duration d) {
    clock->advance(d);
    ctx.poll();
  }

  // Whether the key's capabilities are cached; `keep_capabilities` caches them.
  bool capabilities_cached(const ViewerKey& key) const { return capability_cache->get(key, clock->now()).has_value(); }
  void keep_capabilities(const ViewerKey& key) {
    capability_cache->insert(key, slice::Capabilities{}, clock->now() + 60s);
  }
  // Whether the key's preference read is cached; `keep_prefs` caches one.
  bool prefs_cached(const ViewerKey& key) const { return page_cache->read(key, Op::PrefsRead).answer.has_value(); }
  void keep_prefs(const ViewerKey& key) {
    page_cache->insert(
        key, Op::PrefsRead, R"({"enter_key":"send","cache_alert":null})", page_cache->read(key, Op::PrefsRead).token);
  }

  test_support::LogCapture logs;
  asio::io_context ctx;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(ctx);
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<test_support::ScriptedPort> machine =
      std::make_shared<test_support::ScriptedPort>(ctx.get_executor(), clock);
  std::shared_ptr<CapabilityCache> capability_cache = std::make_shared<CapabilityCache>(clock);
  std::shared_ptr<PageCache> page_cache = std::make_shared<PageCache>(clock);
  std::shared_ptr<PageContexts> contexts = std::make_shared<PageContexts>(clock);
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>(clock);
  std::shared_ptr<SessionObjects> objects =
      SessionObjects::with_class(store, tessaline_web::session_objects::machine_class, clock, ctx.get_executor());
  std::shared_ptr<ObservedPort> port = observe(viewer());
};

// A failure the machine gives, with a text the test can find.
inline PortError failure(ErrorCode code, std::string agent = "reason; cause: scripted") {
  return PortError{code, contract::ErrorLines{"The machine said no.", std::move(agent)}};
}

}  // namespace observed_fixture
