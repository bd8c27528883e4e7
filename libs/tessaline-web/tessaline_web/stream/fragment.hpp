#pragma once

// One update for a session page (`Fragment`): an event name, its data, the
// journal position it finishes and, for the page link, the same update as
// data (`Typed`). Also how a fragment becomes one server-sent event, how its
// links move under the page's link base and its secrets are masked
// (`decorate`), and the fixed notices the streams send: a slow machine, a
// failure, the end of preparation, skipped history, rows already drawn.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/value.hpp"
#include "tessaline_ui/events/stream_events.hpp"
#include "tessaline_ui_contract/error.hpp"

namespace json {
class SecretMask;
}

namespace tessaline_web::stream {

// The event names the session streams send, from the stream's one list.
namespace names = tessaline_ui::events::stream_event;

// The fixed texts of the notices.
inline constexpr std::string_view SLOW_HUMAN =
    "Your machine is answering slowly. Live updates will resume when it catches up.";
inline constexpr std::string_view PREPARATION_COMPLETE = "<!-- preparation complete -->";
inline constexpr std::string_view SKIPPED_HISTORY =
    "<span role=\"status\">Earlier messages were skipped \u2014 reload or scroll for history.</span>";
inline constexpr std::string_view RESUME_GAP_HUMAN =
    "Your live position is no longer available. Replay the session transcript to continue.";
inline constexpr std::string_view RESUME_GAP_CODE = "resume_gap";

// A session's cost as its head shows it.
struct Cost {
  // Dollars spent.
  double dollars = 0;
  // Turns finished.
  std::uint64_t turns = 0;

  bool operator==(const Cost&) const = default;
};

// The typed forms of a fragment, for the page link.

// A row of the session log.
struct TypedEvent {
  // The row's transcript index; only a replayed row has one.
  std::optional<std::uint64_t> transcript_index;
  // The person view of the event the row shows (never null), shared with
  // every stream of the upstream that shows it; read only.
  std::shared_ptr<const json::Value> view;
  // Whether the row came live (not from the replay).
  bool live = false;

  // Equal rows show equal views, wherever each view is kept.
  bool operator==(const TypedEvent& other) const {
    return transcript_index == other.transcript_index && live == other.live &&
           (view == other.view || (view && other.view && *view == *other.view));
  }
};

// The session's status word.
struct TypedStatus {
  // The word, as the status pill draws it.
  std::string word;

  bool operator==(const TypedStatus&) const = default;
};

// The session's cost as the head shows it.
struct TypedCost {
  // Dollars and turns; absent when the head shows the long-session note.
  std::optional<Cost> cost;

  bool operator==(const TypedCost&) const = default;
};

// The session's context use.
struct TypedContext {
  // Tokens in use, when known.
  std::optional<std::uint64_t> used;
  // The model's context window in tokens, when known.
  std::optional<std::uint64_t> window;
  // Whether the machine measured `used`.
  bool measured = false;

  bool operator==(const TypedContext&) const = default;
};

// The replay has been sent whole.
struct TypedReplayComplete {
  // Events the replay carried.
  std::uint64_t count = 0;

  bool operator==(const TypedReplayComplete&) const = default;
};

// How a transcript boundary moved.
enum class BoundaryChange : std::uint8_t { advance, reset, rebase };

// A mark of the transcript boundary.
struct TypedBoundary {
  // The transcript boundary.
  std::uint64_t boundary = 0;
  // A plain boundary, a reset or a rebase.
  BoundaryChange change = BoundaryChange::advance;

  bool operator==(const TypedBoundary&) const = default;
};

using Typed = std::variant<TypedEvent, TypedStatus, TypedCost, TypedContext, TypedReplayComplete, TypedBoundary>;

// One update for a page. It owns its data and its typed form; turning it
// into an event consumes it.
struct Fragment {
  // The journal position of the frame this fragment finishes: the event's
  // id, from which the page's next connection resumes.
  std::optional<std::uint64_t> id;
  // The same update as data for the page link; never written as an event.
  std::optional<Typed> typed;
  // The event's data: markup, a fixed text or compact JSON.
  std::string data;
  // The event name, one of `names`.
  std::string_view event;

  bool operator==(const Fragment&) const = default;

  // An `events_dropped` notice with this data, no id, no typed form.
  static Fragment notice(std::string_view data);

  // This fragment with `form` as its typed form (an earlier one dropped).
  Fragment with_typed(Typed form) &&;

  // The server-sent event: its event line, its id line when it has an id,
  // one data line per line of its data (CR, LF and CR LF each one break;
  // an empty data text is one empty data line) and the blank line that
  // ends it. The typed form is dropped.
  std::string into_event() &&;
};

// `text` with every carriage return and line feed removed (not replaced):
// the data of a session-stream event is one line.
std::string collapse(std::string_view text);

// Markup on one line that keeps its line breaks: each break of a text or an
// attribute value is written as a character reference, which the browser
// reads back as the break (a carriage return and line feed as one).
std::string on_one_line(std::string_view text);

// The fragment with its own links under `link_base` and every secret of the
// mask masked: a double-quoted `href`, `action` or `hx-get` value beginning
// "/ui/" (the attribute name standing after white space) is moved under the
// link base; then every secret is replaced in the mask's forms and its
// HTML-escaped and path-segment forms by the mask's word. Id, name and
// typed form are kept.
Fragment decorate(Fragment fragment, std::string_view link_base, const json::SecretMask& secrets);
// The same with the drawn text's mask made once (`finishing::rendered_mask`),
// for a stream that decorates every fragment it sends with one mask.
Fragment decorate_with_mask(Fragment fragment, std::string_view link_base, const json::SecretMask& mask);

// The `error` event of a failure: the error note of its two lines on one
// line (line breaks removed), no id. The caller masks the failure first.
Fragment stream_error(const tessaline_ui_contract::PortError& error);

// The slow-machine notice (`events_dropped`): the error note of the slow
// sentence and the agent line naming the step, the time waited and the
// step's limit in whole milliseconds.
Fragment preparation_slow(std::string_view step, std::chrono::nanoseconds waited, std::chrono::nanoseconds limit);

// For a frame whose rows the page already shows: drops every `stream`
// fragment; with `stamp`, the last fragment left takes `position` as its id,
// or, when none is left, a `drawn_already` fragment with empty data carries
// the position alone.
void without_rows(std::vector<Fragment>& fragments, bool stamp, std::uint64_t position);

}  // namespace tessaline_web::stream
