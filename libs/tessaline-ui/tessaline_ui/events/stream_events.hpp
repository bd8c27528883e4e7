#pragma once

// The events of a session's event stream: the one place their names are
// written. The stream's fragments, the pages' `sse-swap` slots and the page
// script's list of the events it listens for (web/bundles/app/
// stream-events.mjs, written from this list by the `stream_events_module`
// build target and held to it by a test) all take them from here.
//
// X(CONSTANT, "name", moves)
//   CONSTANT  the name's constant in namespace `stream_event`
//   name      the event's name on the wire
//   moves     whether the event may carry an id, from which the page's next
//             connection resumes: the page listens for each such event by
//             name and notes its id, whether or not it draws it. `error`
//             carries none; the page reads it as the source's own error.
//
// clang-format off
#define TESSALINE_STREAM_EVENTS(X) \
  X(HELLO, "hello", true) \
  X(READY, "ready", true) \
  X(EVENTS_DROPPED, "events_dropped", true) \
  X(DRAWN_ALREADY, "drawn_already", true) \
  X(STREAM_RESUME_GAP, "stream_resume_gap", true) \
  X(STREAM_REFUSED, "stream_refused", true) \
  X(ACCOUNT_UPDATE, "account_update", true) \
  X(STREAM_TURN, "stream_turn", true) \
  X(STREAM, "stream", true) \
  X(STATUS_UPDATE, "status_update", true) \
  X(STATUS_DOT_UPDATE, "status_dot_update", true) \
  X(COST_UPDATE, "cost_update", true) \
  X(CTX_UPDATE, "ctx_update", true) \
  X(PIECE, "piece", true) \
  X(CATCHUP_COMPLETE, "catchup_complete", true) \
  X(GOAL_UPDATE, "goal_update", true) \
  X(BOUNDARY, "boundary", true) \
  X(BOUNDARY_RESET, "boundary_reset", true) \
  X(BOUNDARY_REBASE, "boundary_rebase", true) \
  X(PERMISSIONS_PUSHED, "permissions_pushed", true) \
  X(PERMISSIONS_UPDATE, "permissions_update", true) \
  X(ERROR_EVENT, "error", false)
// clang-format on

#include <array>
#include <string_view>

namespace tessaline_ui::events {

// One event of the session stream.
struct StreamEvent {
  // Its name on the wire.
  std::string_view name;
  // Whether the page notes its id as its resume position.
  bool moves_resume = false;
};

// Each event's name: `stream_event::STREAM` is "stream".
namespace stream_event {
#define TESSALINE_STREAM_EVENT_NAME(constant, name, moves) inline constexpr std::string_view constant = name;
TESSALINE_STREAM_EVENTS(TESSALINE_STREAM_EVENT_NAME)
#undef TESSALINE_STREAM_EVENT_NAME
}  // namespace stream_event

// Every event, in the list's order.
inline constexpr std::array STREAM_EVENTS{
#define TESSALINE_STREAM_EVENT_ROW(constant, name, moves) StreamEvent{stream_event::constant, moves},
    TESSALINE_STREAM_EVENTS(TESSALINE_STREAM_EVENT_ROW)
#undef TESSALINE_STREAM_EVENT_ROW
};

// The declared event of `name`; none for a name the stream never sends.
constexpr const StreamEvent* find_stream_event(std::string_view name) {
  for (const StreamEvent& event : STREAM_EVENTS) {
    if (event.name == name) return &event;
  }
  return nullptr;
}

}  // namespace tessaline_ui::events
