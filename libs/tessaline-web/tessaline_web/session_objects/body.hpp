#pragma once

// `Body`: the kept-object facts of one live session, folded frame by frame
// from the hub upstream's kept frames: status, cost and turn count, context
// use, open permission requests, the time of the last reply and, for the
// platform's own machines, the last turns. Whenever a frame changes the
// pending `Update`, the body is marked dirty, and the upstream task offers
// a copy of the update to the write-behind queue.
//
// `bind` makes a body from the machine's session head and the frames kept
// so far (or decides that none is wanted); both run inside the upstream
// task only, `bind` in the task's bind task.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "json/value.hpp"
#include "tessaline_ui_contract/ops/live.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"
#include "tessaline_web/cache/viewer_key.hpp"
#include "tessaline_web/session_objects/records.hpp"

namespace tessaline_web::session_objects {

class SessionObjects;

// The bounds of a body.
inline constexpr std::size_t MAX_PENDING_APPROVALS = 65'536;
inline constexpr std::size_t MAX_KEPT_TURNS = 200;
inline constexpr std::size_t MAX_TRANSCRIPT_BYTES = 262'144;

struct Body {
  Body(Update update, cache::ViewerKey viewer, std::shared_ptr<SessionObjects> objects)
      : update(std::move(update)), viewer(std::move(viewer)), objects(std::move(objects)) {}

  // The changes not yet taken by the write-behind queue.
  Update update;
  // Running total cost of the session in US dollars.
  std::optional<double> cost;
  // Running count of the session's turns.
  std::optional<std::uint64_t> turns;
  // The session's last turns, oldest first; only for platform machines.
  std::vector<KeptTurn> transcript;
  // The viewer key updates are queued under.
  cache::ViewerKey viewer;
  // Request ids of the open permission requests; absent: not tracked.
  std::optional<std::vector<std::string>> pending;
  // The store front, whose class function decides about transcripts.
  std::shared_ptr<SessionObjects> objects;
  // `update` holds changes not yet taken.
  bool dirty = true;

  // Folds one kept frame in; marks the body dirty when the update changed.
  void frame(const tessaline_ui_contract::ops::live::LiveFrame& frame);
};

// The visible text of an assistant message from its content blocks: the
// "text" blocks (every block when the message is a refusal), their string
// "text" members joined by line feeds.
std::string visible_turn(const json::Value::Array& content, const json::Value& message);

// Makes the body of a session, or nothing when none is wanted: the kept
// machine object is usable, no store or no member viewer, the session head
// fails (a refusal or absence queues the session's refusal mark) or names
// another session, or its row makes no update. Before it answers a body it
// has offered the body's first update to the queue.
boost::asio::awaitable<std::optional<Body>> bind(
    std::shared_ptr<SessionObjects> objects, std::shared_ptr<const tessaline_ui_contract::UiPort> port,
    std::string session, cache::ViewerKey viewer, Uuid machine,
    std::vector<std::shared_ptr<const tessaline_ui_contract::ops::live::LiveFrame>> frames);

}  // namespace tessaline_web::session_objects
