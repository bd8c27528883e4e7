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
#include "tessaline_ui_contract/request.hpp"
#include "tessaline_ui_contract/json/record.hpp"
#include "tessaline_ui_contract/json/value.hpp"
#include "tessaline_ui_contract/ops/sessions_goal.hpp"

namespace tessaline_ui_contract::ops::live {

// ---------------------------------------------------------------------------
// Cost, context and the replay snapshot

// What a session has cost so far. `head_total_usd` is left out when absent;
// the other absent figures are written as null. A total that is not finite
// is written as null.
struct LiveCost {
  std::string channel;
  std::optional<double> total_usd;
  std::optional<double> head_total_usd;
  std::optional<std::uint64_t> turn_count;

  bool operator==(const LiveCost&) const = default;

  static constexpr auto json_record() {
    return json::record<LiveCost>("LiveCost", json::at_least(1), json::field("channel", &LiveCost::channel),
                                  json::field("total_usd", &LiveCost::total_usd, json::optional),
                                  json::field("head_total_usd", &LiveCost::head_total_usd, json::omitted),
                                  json::field("turn_count", &LiveCost::turn_count, json::optional));
  }
};

// How full a session's model context is, in tokens. Every absent figure is
// written as null; nothing is checked beyond the types.
struct LiveContext {
  std::string channel;
  std::optional<std::int64_t> used;
  std::optional<std::int64_t> window;
  std::optional<bool> measured;
  std::optional<std::string> model;

  bool operator==(const LiveContext&) const = default;

  static constexpr auto json_record() {
    return json::record<LiveContext>("LiveContext", json::at_least(1),
                                     json::field("channel", &LiveContext::channel),
                                     json::field("used", &LiveContext::used, json::optional),
                                     json::field("window", &LiveContext::window, json::optional),
                                     json::field("measured", &LiveContext::measured, json::optional),
                                     json::field("model", &LiveContext::model, json::optional));
  }
};

// The window of transcript records an observe replay carried. All four keys
// are required; `log_context` keeps any JSON value, null included.
struct ObserveWindowFact {
  std::uint64_t start = 0;  // first record, inclusive
  std::uint64_t end = 0;    // one past the last record
  std::uint64_t total = 0;  // records in the whole transcript
  json::Value log_context;

  bool operator==(const ObserveWindowFact&) const = default;

  static constexpr auto json_record() {
    return json::record<ObserveWindowFact>("ObserveWindowFact", json::all_elements,
                                           json::field("start", &ObserveWindowFact::start),
                                           json::field("end", &ObserveWindowFact::end),
                                           json::field("total", &ObserveWindowFact::total),
                                           json::field("log_context", &ObserveWindowFact::log_context));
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

  static constexpr auto json_record() {
    return json::record<LiveSnapshot>(
        "LiveSnapshot", json::any_length,
        json::field("observe_window", &LiveSnapshot::observe_window, json::omitted),
        json::field("status", &LiveSnapshot::status, json::optional),
        json::field("cost", &LiveSnapshot::cost, json::optional),
        json::field("context", &LiveSnapshot::context, json::optional));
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
  std::optional<json::Value> event;   // JSON null reads as absent

  bool operator==(const LiveEvent&) const = default;

  static constexpr auto json_record() {
    return json::record<LiveEvent>("LiveEvent", json::at_least(1), json::field("position", &LiveEvent::position),
                                   json::field("source", &LiveEvent::source, json::omitted),
                                   json::field("transcript_index", &LiveEvent::transcript_index, json::omitted),
                                   json::field("event", &LiveEvent::event, json::optional));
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

  static constexpr auto json_record() {
    return json::record<LivePiece>("LivePiece", json::all_elements,
                                   json::field("turn", &LivePiece::turn, json::omitted),
                                   json::field("message_id", &LivePiece::message_id),
                                   json::field("index", &LivePiece::index),
                                   json::field("offset", &LivePiece::offset), json::field("text", &LivePiece::text));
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
  return std::to_array<std::string_view>({"hello", "event", "keep_alive", "error", "piece", "replay_complete",
                                          "goal_update", "boundary", "boundary_reset"});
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

    static constexpr auto json_record() {
      return json::record<Hello>("LiveFrame::Hello", json::no_array, json::field("channel", &Hello::channel),
                                 json::field("turn", &Hello::turn, json::omitted));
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

    static constexpr auto json_record() {
      return json::record<ReplayComplete>(
          "LiveFrame::ReplayComplete", json::no_array, json::field("position", &ReplayComplete::position),
          json::field("replay_count", &ReplayComplete::replay_count, json::optional),
          json::field("transcript_boundary", &ReplayComplete::transcript_boundary, json::optional),
          json::field("snapshot", &ReplayComplete::snapshot, json::optional));
    }
  };

  struct GoalUpdate {
    std::optional<sessions::GoalFact> goal;  // absent: the session has no goal

    bool operator==(const GoalUpdate&) const = default;

    static constexpr auto json_record() {
      return json::record<GoalUpdate>("LiveFrame::GoalUpdate", json::no_array,
                                      json::field("goal", &GoalUpdate::goal, json::optional));
    }
  };

  struct Boundary {
    std::uint64_t position = 0;
    std::optional<std::uint64_t> transcript_boundary;

    bool operator==(const Boundary&) const = default;

    static constexpr auto json_record() {
      return json::record<Boundary>("LiveFrame::Boundary", json::no_array,
                                    json::field("position", &Boundary::position),
                                    json::field("transcript_boundary", &Boundary::transcript_boundary,
                                                json::optional));
    }
  };

  struct BoundaryReset {
    std::uint64_t position = 0;
    std::optional<std::uint64_t> transcript_boundary;
    std::optional<bool> rebase;  // true: re-based on another account, not rewound

    bool operator==(const BoundaryReset&) const = default;

    static constexpr auto json_record() {
      return json::record<BoundaryReset>(
          "LiveFrame::BoundaryReset", json::no_array, json::field("position", &BoundaryReset::position),
          json::field("transcript_boundary", &BoundaryReset::transcript_boundary, json::optional),
          json::field("rebase", &BoundaryReset::rebase, json::optional));
    }
  };

  // Alternatives in the order of `LiveFrameKind`.
  using Data = std::variant<Hello, LiveEvent, KeepAlive, PortError, LivePiece, ReplayComplete, GoalUpdate,
                            Boundary, BoundaryReset>;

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

  static constexpr auto json_record() {
    return json::record<LiveTarget>("LiveTarget", json::at_least(1), json::field("channel", &LiveTarget::channel));
  }
};

// The query of "live/events" and "live/page_events".
struct LiveResume {
  std::string channel;
  std::optional<std::uint64_t> after;  // resume after this stream position
  std::optional<std::string> raw;      // handed to the machine unchanged
  std::optional<bool> goal;            // ask for goal_update frames
  std::optional<bool> pieces;          // ask for piece frames

  bool operator==(const LiveResume&) const = default;

  static constexpr auto json_record() {
    return json::record<LiveResume>("LiveResume", json::at_least(1), json::field("channel", &LiveResume::channel),
                                    json::field("after", &LiveResume::after, json::optional),
                                    json::field("raw", &LiveResume::raw, json::optional),
                                    json::field("goal", &LiveResume::goal, json::optional),
                                    json::field("pieces", &LiveResume::pieces, json::optional));
  }
};

// The query of "live/observe", which follows a session from outside. The
// bounds are handed to the machine as they are.
struct ObserveResume {
  std::string session_id;
  std::optional<std::uint64_t> after;
  std::optional<std::uint32_t> tail;
  std::optional<std::uint64_t> before;
  std::optional<std::uint64_t> from;

  bool operator==(const ObserveResume&) const = default;

  static constexpr auto json_record() {
    return json::record<ObserveResume>("ObserveResume", json::at_least(1),
                                       json::field("session_id", &ObserveResume::session_id),
                                       json::field("after", &ObserveResume::after, json::optional),
                                       json::field("tail", &ObserveResume::tail, json::optional),
                                       json::field("before", &ObserveResume::before, json::optional),
                                       json::field("from", &ObserveResume::from, json::optional));
  }
};

// One picture sent with a prompt; `data` is opaque text (neither side
// decodes it). Note the order: `data` before `mime_type`.
struct PromptImage {
  std::string data;
  std::string mime_type;
  std::optional<std::string> name;

  bool operator==(const PromptImage&) const = default;

  static constexpr auto json_record() {
    return json::record<PromptImage>("PromptImage", json::at_least(2), json::field("data", &PromptImage::data),
                                     json::field("mime_type", &PromptImage::mime_type),
                                     json::field("name", &PromptImage::name, json::optional));
  }
};

// The body of "live/prompt". An empty `images` list stays an empty list.
struct LivePrompt {
  std::string channel;
  std::string content;
  std::optional<std::vector<PromptImage>> images;
  std::optional<bool> spoken;

  bool operator==(const LivePrompt&) const = default;

  static constexpr auto json_record() {
    return json::record<LivePrompt>("LivePrompt", json::at_least(2), json::field("channel", &LivePrompt::channel),
                                    json::field("content", &LivePrompt::content),
                                    json::field("images", &LivePrompt::images, json::optional),
                                    json::field("spoken", &LivePrompt::spoken, json::optional));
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

  static constexpr auto json_record() {
    return json::record<LiveAnswer>("LiveAnswer", json::at_least(3), json::field("channel", &LiveAnswer::channel),
                                    json::field("request_id", &LiveAnswer::request_id),
                                    json::field("behavior", &LiveAnswer::behavior),
                                    json::field("message", &LiveAnswer::message, json::optional));
  }
};

// The answer of "live/prompt", "live/interrupt" and "live/answer".
struct LiveAction {
  std::string channel;
  std::optional<std::string> outcome;  // the machine's word, carried unchanged

  bool operator==(const LiveAction&) const = default;

  static constexpr auto json_record() {
    return json::record<LiveAction>("LiveAction", json::at_least(1), json::field("channel", &LiveAction::channel),
                                    json::field("outcome", &LiveAction::outcome, json::optional));
  }
};

// One prompt the session holds back until it is free.
struct HeldPromptFact {
  std::string id;  // what "live/held.cancel" names
  std::optional<std::string> content;
  std::optional<std::string> created_at;
  std::optional<std::string> state;

  bool operator==(const HeldPromptFact&) const = default;

  static constexpr auto json_record() {
    return json::record<HeldPromptFact>("HeldPromptFact", json::at_least(1),
                                        json::field("id", &HeldPromptFact::id),
                                        json::field("content", &HeldPromptFact::content, json::optional),
                                        json::field("created_at", &HeldPromptFact::created_at, json::optional),
                                        json::field("state", &HeldPromptFact::state, json::optional));
  }
};

// The answer of "live/held".
struct LiveHeld {
  std::string channel;
  std::optional<std::vector<HeldPromptFact>> prompts;

  bool operator==(const LiveHeld&) const = default;

  static constexpr auto json_record() {
    return json::record<LiveHeld>("LiveHeld", json::at_least(1), json::field("channel", &LiveHeld::channel),
                                  json::field("prompts", &LiveHeld::prompts, json::optional));
  }
};

// One prompt the session is working on.
struct CurrentPromptFact {
  std::optional<std::string> content;
  std::optional<std::string> ts;

  bool operator==(const CurrentPromptFact&) const = default;

  static constexpr auto json_record() {
    return json::record<CurrentPromptFact>("CurrentPromptFact", json::any_length,
                                           json::field("content", &CurrentPromptFact::content, json::optional),
                                           json::field("ts", &CurrentPromptFact::ts, json::optional));
  }
};

// The answer of "live/current".
struct LiveCurrent {
  std::string channel;
  std::optional<std::vector<CurrentPromptFact>> prompts;

  bool operator==(const LiveCurrent&) const = default;

  static constexpr auto json_record() {
    return json::record<LiveCurrent>("LiveCurrent", json::at_least(1), json::field("channel", &LiveCurrent::channel),
                                     json::field("prompts", &LiveCurrent::prompts, json::optional));
  }
};

// One open permission request of an agent: a tool call waiting for a
// person's allow or deny. All eleven keys are always written, absent values
// as null.
struct PermissionFact {
  std::string request_id;
  std::optional<std::string> tool_name;
  std::optional<std::string> tool_use_id;
  std::optional<json::Value> input;  // the tool call's input; JSON null reads as absent
  std::optional<std::string> decision_reason;
  std::optional<bool> requires_user_interaction;
  std::optional<std::string> created_at;
  std::optional<std::string> display_name;
  std::optional<std::string> description;
  std::optional<std::string> blocked_path;
  std::optional<std::string> agent_id;

  bool operator==(const PermissionFact&) const = default;

  static constexpr auto json_record() {
    return json::record<PermissionFact>(
        "PermissionFact", json::at_least(1), json::field("request_id", &PermissionFact::request_id),
        json::field("tool_name", &PermissionFact::tool_name, json::optional),
        json::field("tool_use_id", &PermissionFact::tool_use_id, json::optional),
        json::field("input", &PermissionFact::input, json::optional),
        json::field("decision_reason", &PermissionFact::decision_reason, json::optional),
        json::field("requires_user_interaction", &PermissionFact::requires_user_interaction, json::optional),
        json::field("created_at", &PermissionFact::created_at, json::optional),
        json::field("display_name", &PermissionFact::display_name, json::optional),
        json::field("description", &PermissionFact::description, json::optional),
        json::field("blocked_path", &PermissionFact::blocked_path, json::optional),
        json::field("agent_id", &PermissionFact::agent_id, json::optional));
  }
};

// The answer of "live/permissions". `can_answer` absent: the machine does
// not say (older machines leave it out).
struct LivePermissions {
  std::string channel;
  std::optional<std::vector<PermissionFact>> requests;
  std::optional<bool> can_answer;

  bool operator==(const LivePermissions&) const = default;

  static constexpr auto json_record() {
    return json::record<LivePermissions>("LivePermissions", json::at_least(1),
                                         json::field("channel", &LivePermissions::channel),
                                         json::field("requests", &LivePermissions::requests, json::optional),
                                         json::field("can_answer", &LivePermissions::can_answer, json::optional));
  }
};

// ---------------------------------------------------------------------------
// The live requests on the contract relay router
//
// Each reader gives the request record, or `PortError::invalid_request()`
// for anything it cannot read: a query value that does not parse, a missing
// or repeated key, a body that is not labelled as JSON, is not JSON, does not
// read as the record or is over the body limit. The reader's own diagnosis
// never reaches the answer. An absent query counts as the empty query.

Result<LiveResume> read_live_resume_query(std::string_view query);
Result<ObserveResume> read_observe_resume_query(std::string_view query);
// Also reads the one-key `SessionTarget` query of the session reads.
Result<LiveTarget> read_live_target_query(std::string_view query);
Result<LiveTarget> read_live_target_body(std::string_view content_type, std::string_view body);
Result<LivePrompt> read_live_prompt_body(std::string_view content_type, std::string_view body);
Result<LiveAnswer> read_live_answer_body(std::string_view content_type, std::string_view body);

}  // namespace tessaline_ui_contract::ops::live
