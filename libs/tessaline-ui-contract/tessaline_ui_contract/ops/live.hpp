#pragma once

// Records of the live operations on a running agent session and of the
// contract's event streams: the frame (`LiveFrame`, one JSON object a line,
// nine kinds) with the records it carries, cost and context, the replay
// snapshot, prompts with pictures, held and current prompts, permission
// requests and their answers, and the queries that open and resume streams.
//
// The stream value itself (`LiveEvents`) is in live_events.hpp, which needs
// the asynchronous runtime; this header needs only the JSON layer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tessaline_ui_contract/error.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "tessaline_ui_contract/ops/shared_facts.hpp"

namespace tessaline_ui_contract::ops::live {

// ---------------------------------------------------------------------------
// The replay snapshot (cost and context are in shared_facts.hpp)

// The window of transcript records an observe replay carried. All four keys
// are required; `log_context` keeps any JSON value, null included.
struct ObserveWindowFact {
  std::uint64_t start = 0;  // first record, inclusive
  std::uint64_t end = 0;    // one past the last record
  std::uint64_t total = 0;  // records in the whole transcript
  json::Value log_context;

  bool operator==(const ObserveWindowFact&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = ObserveWindowFact;
    return json::record<R>("ObserveWindowFact",
                           json::array_with_all_fields,
                           json::field("start", &R::start),
                           json::field("end", &R::end),
                           json::field("total", &R::total),
                           json::field("log_context", &R::log_context));
  }
};

// The session's state at the end of a stream's replay. Nothing is required;
// `observe_window` is left out when absent, the rest written as null.
struct LiveSnapshot {
  std::optional<ObserveWindowFact> observe_window;
  std::optional<std::string> status;
  std::optional<LiveCost> cost;
  std::optional<LiveContext> context;

  bool operator==(const LiveSnapshot&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = LiveSnapshot;
    return json::record<R>("LiveSnapshot",
                           json::array_any_length,
                           json::field("observe_window", &R::observe_window, json::omit_if_absent),
                           json::field("status", &R::status, json::null_if_absent),
                           json::field("cost", &R::cost, json::null_if_absent),
                           json::field("context", &R::context, json::null_if_absent));
  }
};

// ---------------------------------------------------------------------------
// Frames

// One event of the session as it passes through a stream. `source` and
// `transcript_index` are left out when absent; `event` is written as null.
struct LiveEvent {
  std::uint64_t position = 0;
  std::optional<std::string> source;  // "live_broadcast", "transcript_replay" or any text
  std::optional<std::uint64_t> transcript_index;
  std::optional<json::Value> event;  // JSON null reads as absent

  bool operator==(const LiveEvent&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = LiveEvent;
    return json::record<R>("LiveEvent",
                           json::array_at_least(1),
                           json::field("position", &R::position),
                           json::field("source", &R::source, json::omit_if_absent),
                           json::field("transcript_index", &R::transcript_index, json::omit_if_absent),
                           json::field("event", &R::event, json::null_if_absent));
  }
};

// A piece of the text of a reply still being written. `turn` is left out
// when absent; the array form holds all five elements (`turn` may be null).
struct LivePiece {
  std::optional<std::uint64_t> turn;
  std::string message_id;
  std::uint64_t index = 0;   // the text block of the message
  std::uint64_t offset = 0;  // characters of the block before this piece
  std::string text;

  bool operator==(const LivePiece&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = LivePiece;
    return json::record<R>("LivePiece",
                           json::array_with_all_fields,
                           json::field("turn", &R::turn, json::omit_if_absent),
                           json::field("message_id", &R::message_id),
                           json::field("index", &R::index),
                           json::field("offset", &R::offset),
                           json::field("text", &R::text));
  }
};

// The kinds of frame, in their fixed order (the order of `LiveFrame::Data`).
enum class LiveFrameKind : std::uint8_t {
  hello,
  event,
  keep_alive,
  error,
  piece,
  replay_complete,
  goal_update,
  boundary,
  boundary_reset,
};

constexpr auto json_words(LiveFrameKind) {
  return std::to_array<std::string_view>({"hello",
                                          "event",
                                          "keep_alive",
                                          "error",
                                          "piece",
                                          "replay_complete",
                                          "goal_update",
                                          "boundary",
                                          "boundary_reset"});
}

// One frame of a contract event stream: {"kind": word, "data": content},
// written with "kind" first and no "data" for keep_alive. A reader takes the
// two keys in either order with the same result, skips other keys, and also
// takes the array [word, content]. The content of the five kinds with fields
// of their own must be an object; the carried records (event, piece, error)
// may also come in their positional form.
struct LiveFrame {
  struct Hello {
    std::string channel;
    std::optional<std::uint64_t> turn;  // left out when absent

    bool operator==(const Hello&) const = default;

    template <class = void>
    static constexpr auto json_record() {
      using R = Hello;
      return json::record<R>("LiveFrame::Hello",
                             json::no_array,
                             json::field("channel", &R::channel),
                             json::field("turn", &R::turn, json::omit_if_absent));
    }
  };

  struct KeepAlive {
    bool operator==(const KeepAlive&) const = default;
  };

  struct ReplayComplete {
    std::uint64_t position = 0;
    std::optional<std::uint64_t> replay_count;
    std::optional<std::uint64_t> transcript_boundary;
    std::optional<LiveSnapshot> snapshot;

    bool operator==(const ReplayComplete&) const = default;

    template <class = void>
    static constexpr auto json_record() {
      using R = ReplayComplete;
      return json::record<R>("LiveFrame::ReplayComplete",
                             json::no_array,
                             json::field("position", &R::position),
                             json::field("replay_count", &R::replay_count, json::null_if_absent),
                             json::field("transcript_boundary", &R::transcript_boundary, json::null_if_absent),
                             json::field("snapshot", &R::snapshot, json::null_if_absent));
    }
  };

  struct GoalUpdate {
    std::optional<sessions::GoalFact> goal;  // absent: the session has no goal

    bool operator==(const GoalUpdate&) const = default;

    template <class = void>
    static constexpr auto json_record() {
      using R = GoalUpdate;
      return json::record<R>(
          "LiveFrame::GoalUpdate", json::no_array, json::field("goal", &R::goal, json::null_if_absent));
    }
  };

  struct Boundary {
    std::uint64_t position = 0;
    std::optional<std::uint64_t> transcript_boundary;

    bool operator==(const Boundary&) const = default;

    template <class = void>
    static constexpr auto json_record() {
      using R = Boundary;
      return json::record<R>("LiveFrame::Boundary",
                             json::no_array,
                             json::field("position", &R::position),
                             json::field("transcript_boundary", &R::transcript_boundary, json::null_if_absent));
    }
  };

  struct BoundaryReset {
    std::uint64_t position = 0;
    std::optional<std::uint64_t> transcript_boundary;
    std::optional<bool> rebase;  // true: re-based on another account, not rewound

    bool operator==(const BoundaryReset&) const = default;

    template <class = void>
    static constexpr auto json_record() {
      using R = BoundaryReset;
      return json::record<R>("LiveFrame::BoundaryReset",
                             json::no_array,
                             json::field("position", &R::position),
                             json::field("transcript_boundary", &R::transcript_boundary, json::null_if_absent),
                             json::field("rebase", &R::rebase, json::null_if_absent));
    }
  };

  // Alternatives in the order of `LiveFrameKind`.
  using Data = std::variant<Hello, LiveEvent, KeepAlive, PortError, LivePiece, ReplayComplete, GoalUpdate, Boundary,
                            BoundaryReset>;
  static_assert(std::variant_size_v<Data> == json::enum_count<LiveFrameKind>, "one alternative for each kind");

  Data data;

  bool operator==(const LiveFrame&) const = default;

  LiveFrameKind kind() const { return static_cast<LiveFrameKind>(data.index()); }

  // The journal position of an event, replay_complete, boundary or
  // boundary_reset frame; the other kinds carry none.
  std::optional<std::uint64_t> position() const;

  static void json_read(json::Reader& r, LiveFrame& out);
  static void json_write(json::Writer& w, const LiveFrame& frame);
};

// The keep-alive frame as it stands on a line (without the line feed).
inline constexpr std::string_view KEEP_ALIVE_TEXT = R"({"kind":"keep_alive"})";

// Appends one frame as compact JSON, without a line end.
void write_frame(std::string& out, const LiveFrame& frame);
// Reads one line's text (without its line feed) as a frame; white space may
// stand before and after the object.
std::expected<LiveFrame, json::ReadError> parse_frame(std::string_view line);

// ---------------------------------------------------------------------------
// Requests and answers of the live operations

// Names the running session an operation acts on: the query of the live
// reads and the JSON body of "live/interrupt".
struct LiveTarget {
  std::string channel;

  bool operator==(const LiveTarget&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = LiveTarget;
    return json::record<R>("LiveTarget", json::array_at_least(1), json::field("channel", &R::channel));
  }
};

// The query of "live/events" and "live/page_events". As a JSON value (what
// the stream opening reads its channel and position from) "after" and "raw"
// stand as null when absent, "goal" and "pieces" are left out.
struct LiveResume {
  std::string channel;
  std::optional<std::uint64_t> after;  // resume after this stream position
  std::optional<std::string> raw;      // handed to the machine unchanged
  std::optional<bool> goal;            // ask for goal_update frames
  std::optional<bool> pieces;          // ask for piece frames

  bool operator==(const LiveResume&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = LiveResume;
    return json::record<R>("LiveResume",
                           json::array_at_least(1),
                           json::field("channel", &R::channel),
                           json::field("after", &R::after, json::null_if_absent),
                           json::field("raw", &R::raw, json::null_if_absent),
                           json::field("goal", &R::goal, json::omit_if_absent),
                           json::field("pieces", &R::pieces, json::omit_if_absent));
  }
};

// The query of "live/observe", which follows a session from outside. The
// bounds are handed to the machine as they are. As a JSON value "after"
// stands as null when absent; "tail", "before" and "from" are left out.
struct ObserveResume {
  std::string session_id;
  std::optional<std::uint64_t> after;
  std::optional<std::uint32_t> tail;
  std::optional<std::uint64_t> before;
  std::optional<std::uint64_t> from;

  bool operator==(const ObserveResume&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = ObserveResume;
    return json::record<R>("ObserveResume",
                           json::array_at_least(1),
                           json::field("session_id", &R::session_id),
                           json::field("after", &R::after, json::null_if_absent),
                           json::field("tail", &R::tail, json::omit_if_absent),
                           json::field("before", &R::before, json::omit_if_absent),
                           json::field("from", &R::from, json::omit_if_absent));
  }
};

// The body of "live/prompt". An empty `images` list stays an empty list.
struct LivePrompt {
  std::string channel;
  std::string content;
  std::optional<std::vector<PromptImage>> images;
  std::optional<bool> spoken;

  bool operator==(const LivePrompt&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = LivePrompt;
    return json::record<R>("LivePrompt",
                           json::array_at_least(2),
                           json::field("channel", &R::channel),
                           json::field("content", &R::content),
                           json::field("images", &R::images, json::null_if_absent),
                           json::field("spoken", &R::spoken, json::null_if_absent));
  }
};

// The body of "live/answer": one person's answer to one permission request.
// `behavior` takes any text; this system sends "allow" and "deny".
struct LiveAnswer {
  std::string channel;
  std::string request_id;
  std::string behavior;
  std::optional<std::string> message;  // a reason for the agent, sent with a denial

  bool operator==(const LiveAnswer&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = LiveAnswer;
    return json::record<R>("LiveAnswer",
                           json::array_at_least(3),
                           json::field("channel", &R::channel),
                           json::field("request_id", &R::request_id),
                           json::field("behavior", &R::behavior),
                           json::field("message", &R::message, json::null_if_absent));
  }
};

// The answer of "live/prompt", "live/interrupt" and "live/answer".
struct LiveAction {
  std::string channel;
  std::optional<std::string> outcome;  // the machine's word, carried unchanged

  bool operator==(const LiveAction&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = LiveAction;
    return json::record<R>("LiveAction",
                           json::array_at_least(1),
                           json::field("channel", &R::channel),
                           json::field("outcome", &R::outcome, json::null_if_absent));
  }
};

// One prompt the session holds back until it is free.
struct HeldPromptFact {
  std::string id;  // what "live/held.cancel" names
  std::optional<std::string> content;
  std::optional<std::string> created_at;
  std::optional<std::string> state;

  bool operator==(const HeldPromptFact&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = HeldPromptFact;
    return json::record<R>("HeldPromptFact",
                           json::array_at_least(1),
                           json::field("id", &R::id),
                           json::field("content", &R::content, json::null_if_absent),
                           json::field("created_at", &R::created_at, json::null_if_absent),
                           json::field("state", &R::state, json::null_if_absent));
  }
};

// The answer of "live/held".
struct LiveHeld {
  std::string channel;
  std::optional<std::vector<HeldPromptFact>> prompts;

  bool operator==(const LiveHeld&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = LiveHeld;
    return json::record<R>("LiveHeld",
                           json::array_at_least(1),
                           json::field("channel", &R::channel),
                           json::field("prompts", &R::prompts, json::null_if_absent));
  }
};

// One prompt the session is working on.
struct CurrentPromptFact {
  std::optional<std::string> content;
  std::optional<std::string> ts;

  bool operator==(const CurrentPromptFact&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = CurrentPromptFact;
    return json::record<R>("CurrentPromptFact",
                           json::array_any_length,
                           json::field("content", &R::content, json::null_if_absent),
                           json::field("ts", &R::ts, json::null_if_absent));
  }
};

// The answer of "live/current".
struct LiveCurrent {
  std::string channel;
  std::optional<std::vector<CurrentPromptFact>> prompts;

  bool operator==(const LiveCurrent&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = LiveCurrent;
    return json::record<R>("LiveCurrent",
                           json::array_at_least(1),
                           json::field("channel", &R::channel),
                           json::field("prompts", &R::prompts, json::null_if_absent));
  }
};

// The answer of "live/permissions". `can_answer` absent: the machine does
// not say (older machines leave it out).
struct LivePermissions {
  std::string channel;
  std::optional<std::vector<PermissionFact>> requests;
  std::optional<bool> can_answer;

  bool operator==(const LivePermissions&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = LivePermissions;
    return json::record<R>("LivePermissions",
                           json::array_at_least(1),
                           json::field("channel", &R::channel),
                           json::field("requests", &R::requests, json::null_if_absent),
                           json::field("can_answer", &R::can_answer, json::null_if_absent));
  }
};

}  // namespace tessaline_ui_contract::ops::live

// Compiled once, in live.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::live::ObserveWindowFact);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::live::LiveSnapshot);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::live::LiveEvent);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::live::LivePiece);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::live::LiveFrame::Hello);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::live::LiveFrame::ReplayComplete);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::live::LiveFrame::GoalUpdate);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::live::LiveFrame::Boundary);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::live::LiveFrame::BoundaryReset);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::live::LiveFrame);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::live::LiveTarget);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::live::LiveResume);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::live::ObserveResume);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::live::LivePrompt);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::live::LiveAnswer);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::live::LiveAction);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::live::HeldPromptFact);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::live::LiveHeld);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::live::CurrentPromptFact);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::live::LiveCurrent);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::live::LivePermissions);
