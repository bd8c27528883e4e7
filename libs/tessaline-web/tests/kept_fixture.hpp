#pragma once

// The kept session objects' tests: one io_context polled by the test
// thread, a manual clock, the in-memory object store, and the session
// objects over it (their writer runs on that io_context), with builders of
// the objects a machine keeps and of the session rows a machine lists.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/uuid/string_generator.hpp>
#include <gtest/gtest.h>

#include "json/record.hpp"
#include "runtime/clock.hpp"
#include "tessaline_web/session_objects/session_objects.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/memory_store.hpp"
#include "test_support/spawned.hpp"

namespace kept_fixture {

namespace asio = boost::asio;
namespace so = tessaline_web::session_objects;
using morvane_objects::Key;
using morvane_objects::Snapshot;
using morvane_objects::StoreError;
using tessaline_ui_contract::session_object::KeptSession;
using tessaline_ui_contract::session_object::MachineObject;
using tessaline_ui_contract::session_object::MachineSessionObject;
using tessaline_web::cache::Uuid;
using tessaline_web::cache::ViewerKey;
using tessaline_web::cache::Who;
using test_support::MemoryStore;
using test_support::StoreCall;
using namespace std::chrono_literals;

inline constexpr std::string_view ORG = "0a0a0a0a-0000-4000-8000-000000000001";
inline constexpr std::string_view OTHER_ORG = "0a0a0a0a-0000-4000-8000-0000000000ff";
inline constexpr std::string_view MEMBER = "0b0b0b0b-0000-4000-8000-000000000002";
inline constexpr std::string_view OTHER_MEMBER = "0b0b0b0b-0000-4000-8000-0000000000b2";
inline constexpr std::string_view MACHINE = "0c0c0c0c-0000-4000-8000-000000000003";
inline constexpr std::string_view OTHER_MACHINE = "0d0d0d0d-0000-4000-8000-000000000004";

inline Uuid id_of(std::string_view text) { return boost::uuids::string_generator()(std::string(text)); }

// A member's key (narrowed to the machine, as a page's key is).
inline ViewerKey member_key(std::string_view member = MEMBER, std::string_view org = ORG) {
  return ViewerKey{std::nullopt, id_of(org), id_of(MACHINE), Who::member(id_of(member))};
}

inline Key session_key(std::string id) { return *Key::create(morvane_objects::SESSION_NAMESPACE, std::move(id)); }
inline Key machine_object_key(std::string_view machine = MACHINE) { return so::machine_key(id_of(machine)); }

// A machine object as the machine keeps it, naming `inventory`
// ("session/generation" to stamp).
inline MachineObject machine_object(std::map<std::string, std::string> inventory, std::string_view machine = MACHINE) {
  MachineObject object;
  object.v = 1;
  object.source = "machine";
  object.machine = id_of(machine);
  object.swept_at = "2026-12-01T10:00:00Z";
  object.seen_at = "2026-12-01T10:00:00Z";
  object.inventory = std::move(inventory);
  return object;
}

// A session object as the machine keeps it.
inline MachineSessionObject machine_session(std::string session, std::string channel,
                                            std::vector<std::string_view> readers = {MEMBER},
                                            std::string stamp = "st-1") {
  MachineSessionObject object;
  object.v = 1;
  object.source = "machine";
  object.machine = id_of(MACHINE);
  object.session = std::move(session);
  for (auto reader : readers) object.readers.push_back(id_of(reader));
  object.stamp = std::move(stamp);
  object.kept.channel = std::move(channel);
  object.kept.seen_at = "2026-12-01T09:00:00Z";
  object.kept.class_ = "customer";
  return object;
}

// A session state as this host keeps it.
inline so::State host_state(std::string session, std::string channel,
                            std::vector<std::string_view> readers = {MEMBER}) {
  so::State state;
  state.machine = id_of(MACHINE);
  state.session = std::move(session);
  for (auto reader : readers) state.readers.push_back(id_of(reader));
  state.kept.channel = std::move(channel);
  state.kept.seen_at = "2026-12-01T09:00:00Z";
  state.kept.class_ = "customer";
  return state;
}

class KeptTest : public ::testing::Test {
 public:
  // Starts a coroutine and runs everything that is ready; the result is
  // there once it has finished.
  template <class T>
  std::shared_ptr<std::optional<T>> start(asio::awaitable<T> work) {
    auto out = std::make_shared<std::optional<T>>();
    start_void(test_support::into(std::move(work), out));
    return out;
  }
  // What `start` does once the result's place is fixed: one body for every
  // result type.
  void start_void(asio::awaitable<void> work) {
    test_support::spawn(ctx.get_executor(), std::move(work), [](std::exception_ptr error) {
      if (error) ADD_FAILURE() << "a kept-object operation threw";
    });
    ctx.poll();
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

  std::int64_t put_machine(const MachineObject& object, std::optional<std::int64_t> revision = std::nullopt) {
    return store->put(id_of(ORG), so::machine_key(object.machine), json::to_value(object), std::nullopt, revision);
  }
  void put_session(const std::string& inventory_key, const MachineSessionObject& object) {
    store->put(id_of(ORG), session_key(std::string(MACHINE) + "/" + inventory_key), json::to_value(object));
  }
  void put_state(const std::string& id_tail, const so::State& state) {
    store->put(id_of(ORG), session_key(std::string(MACHINE) + "/" + id_tail), state.value());
  }
  // The stored session objects' ids, in the order first stored.
  std::vector<std::string> stored_ids() {
    std::vector<std::string> out;
    for (const auto& s : now(list_sessions())) out.push_back(s.key.id());
    return out;
  }
  asio::awaitable<std::vector<Snapshot>> list_sessions() {
    auto listed = co_await store->list(std::string(morvane_objects::SESSION_NAMESPACE), id_of(ORG), "", 100'000);
    co_return listed ? listed->snapshots : std::vector<Snapshot>{};
  }
  // The stored state of a session object.
  std::optional<so::State> stored(const std::string& id) {
    auto held = store->object(id_of(ORG), session_key(id));
    if (!held) return std::nullopt;
    return so::State::read(held->value);
  }

  test_support::LogCapture logs;
  asio::io_context ctx;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(ctx);
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>(clock);
  std::shared_ptr<so::SessionObjects> objects =
      so::SessionObjects::with_class(store, so::machine_class, clock, ctx.get_executor());
};

}  // namespace kept_fixture
