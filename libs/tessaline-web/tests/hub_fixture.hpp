#pragma once

// The session hub on a manual clock over a scripted machine: keys, frames
// and a rig that runs coroutines on a small runtime and shuts the hub down
// before the runtime goes.

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "tessaline_web/hub/hub.hpp"
#include "tessaline_web/session_objects/session_objects.hpp"
#include "test_support/eventually.hpp"
#include "test_support/scripted_port.hpp"
#include "test_support/spawned.hpp"

namespace hub_rig {

namespace asio = boost::asio;
namespace hub = tessaline_web::hub;
namespace live = tessaline_ui_contract::ops::live;
using tessaline_ui_contract::Op;
using tessaline_ui_contract::PortError;

inline boost::uuids::uuid uuid_of(std::uint8_t tag, std::uint8_t n) {
  boost::uuids::uuid u{};
  u.data[0] = tag;
  u.data[15] = n;
  return u;
}

// A key: session, person, organisation (0: none) and machine by number.
inline hub::HubKey key_of(std::string session, std::uint8_t person = 1, std::uint8_t org = 1,
                          std::uint8_t machine = 1) {
  hub::HubKey key;
  key.session = std::move(session);
  key.viewer.who = tessaline_web::cache::Who::member(uuid_of(1, person));
  if (org != 0) key.viewer.org = uuid_of(2, org);
  key.machine = uuid_of(3, machine);
  return key;
}

inline live::LiveFrame event_at(std::uint64_t position, std::string text = "x",
                                std::string source = "transcript_replay") {
  live::LiveEvent event;
  event.position = position;
  event.source = std::move(source);
  event.event = json::Value::object({{"type", json::Value("note")}, {"text", json::Value(std::move(text))}});
  return live::LiveFrame{std::move(event)};
}

inline live::LiveFrame replay_done(std::uint64_t position) {
  return live::LiveFrame{live::LiveFrame::ReplayComplete{position, std::nullopt, std::nullopt, std::nullopt}};
}

inline live::LiveFrame piece_of(std::string text, std::uint64_t offset = 0) {
  return live::LiveFrame{live::LivePiece{1, "m1", 0, offset, std::move(text)}};
}

struct Rig {
  explicit Rig(std::chrono::seconds linger = hub::LINGER)
      : hub(objects, clock, rt.executor(), linger, hub::POLL_EVERY) {}
  ~Rig() { run(hub.shutdown()); }

  template <class T>
  T run(asio::awaitable<T> work) {
    return test_support::run_to_end(rt.executor(), std::move(work));
  }
  void run(asio::awaitable<void> work) { test_support::run_to_end(rt.executor(), std::move(work)); }
  // For answers with no empty value (a `Result`): the same as `run`, which
  // hands over any result.
  template <class T>
  T take_value(asio::awaitable<T> work) {
    return run(std::move(work));
  }

  // A view of `key`; the machine opens a stream for it when `stream` is
  // given (the feed), else the scripted port must already hold a reply.
  tessaline_ui_contract::Result<hub::Subscription> subscribe(hub::HubKey key) {
    std::shared_ptr<const tessaline_ui_contract::UiPort> machine = port;
    return take_value(hub.subscribe(std::move(key), std::move(machine)));
  }
  std::shared_ptr<test_support::StreamFeed> stream() { return port->on<Op::LivePageEvents>().stream("s"); }

  // The view's next item, waited for on the runtime.
  hub::Subscription::Item next(hub::Subscription& view) { return run(view.next()); }

  std::shared_ptr<hub::Upstream> only(const hub::HubKey& key) {
    for (auto& up : hub.table()) {
      if (up->key == key) return up;
    }
    return nullptr;
  }

  runtime::Runtime rt{3};
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<tessaline_web::session_objects::SessionObjects> objects =
      tessaline_web::session_objects::SessionObjects::without_store(clock);
  std::shared_ptr<test_support::ScriptedPort> port = std::make_shared<test_support::ScriptedPort>(rt.executor(), clock);
  hub::Hub hub;
};

}  // namespace hub_rig
