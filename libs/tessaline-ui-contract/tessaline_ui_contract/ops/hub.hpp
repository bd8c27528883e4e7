#pragma once

// Hub frames: one live event of a session as a page receives it (a
// transcript event with its inert HTML row, a status, cost or context
// update, the end of a catch-up replay, a move of the transcript boundary, a
// permission request and its resolution, a notice or an error), and
// `HubOlder`, a window of older transcript rows.
//
// The session stream writes frames; the page link carries each inside a
// "frame" message, and the older-messages route answers a `HubOlder`. Each
// member has its own rule for absence: "position", "transcript_index",
// "may_answer" and "who_can_answer" are left out, "used", "window" and
// "cost" are written as null. Frames are read back only by this system's
// own tests and tools; the reader follows the same rules.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "tessaline_ui_contract/ops/shared_facts.hpp"

namespace tessaline_ui_contract::ops::hub {

// Where a "message" frame's event came from.
enum class FrameSource : std::uint8_t { transcript_replay, live_broadcast };
constexpr auto json_words(FrameSource) {
  return std::to_array<std::string_view>({"transcript_replay", "live_broadcast"});
}

// How the transcript boundary moved.
enum class BoundaryChange : std::uint8_t { advance, reset, rebase };
constexpr auto json_words(BoundaryChange) { return std::to_array<std::string_view>({"advance", "reset", "rebase"}); }

// A session's cost so far. A total that is not finite is written as null
// (and does not read back).
struct HubCost {
  double total_usd = 0;
  std::uint64_t turn_count = 0;

  bool operator==(const HubCost&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = HubCost;
    return json::record<R>("HubCost",
                           json::array_with_all_fields,
                           json::field("total_usd", &R::total_usd),
                           json::field("turn_count", &R::turn_count));
  }
};

// The kinds of frame, in the order of `HubFrame::Data`.
enum class HubFrameType : std::uint8_t {
  hello,
  ready,
  message,
  status,
  cost,
  context,
  replay_complete,
  boundary,
  approval_pending,
  approval_resolved,
  notice,
  error,
};
constexpr auto json_words(HubFrameType) {
  return std::to_array<std::string_view>({"hello",
                                          "ready",
                                          "message",
                                          "status",
                                          "cost",
                                          "context",
                                          "replay_complete",
                                          "boundary",
                                          "approval_pending",
                                          "approval_resolved",
                                          "notice",
                                          "error"});
}

// One live event of a session: {"type": word, ...members}, compact, the
// members in the order below.
struct HubFrame {
  // The session's live channel; the first frame of a feed.
  struct Hello {
    std::string channel;

    bool operator==(const Hello&) const = default;

    template <class = void>
    static constexpr auto json_record() {
      using R = Hello;
      return json::record<R>("HubFrame::Hello", json::no_array, json::field("channel", &R::channel));
    }
  };

  // The channel again, once the feed's opening rows have been given.
  struct Ready {
    std::string channel;

    bool operator==(const Ready&) const = default;

    template <class = void>
    static constexpr auto json_record() {
      using R = Ready;
      return json::record<R>("HubFrame::Ready", json::no_array, json::field("channel", &R::channel));
    }
  };

  // One transcript event with its row of the session log as inert HTML.
  struct Message {
    std::optional<std::uint64_t> position;  // place in the hub's live journal
    FrameSource source = FrameSource::live_broadcast;
    std::optional<std::uint64_t> transcript_index;
    json::Value event;  // the event as the machine wrote it, masked; any value
    std::string html;

    bool operator==(const Message&) const = default;

    template <class = void>
    static constexpr auto json_record() {
      using R = Message;
      return json::record<R>("HubFrame::Message",
                             json::no_array,
                             json::field("position", &R::position, json::omit_if_absent),
                             json::field("source", &R::source),
                             json::field("transcript_index", &R::transcript_index, json::omit_if_absent),
                             json::field("event", &R::event),
                             json::field("html", &R::html));
    }
  };

  // The session's status word, carried unchanged.
  struct Status {
    std::optional<std::uint64_t> position;
    std::string status;

    bool operator==(const Status&) const = default;

    template <class = void>
    static constexpr auto json_record() {
      using R = Status;
      return json::record<R>("HubFrame::Status",
                             json::no_array,
                             json::field("position", &R::position, json::omit_if_absent),
                             json::field("status", &R::status));
    }
  };

  struct Cost {
    std::optional<std::uint64_t> position;
    std::optional<HubCost> cost;  // null when the session has none

    bool operator==(const Cost&) const = default;

    template <class = void>
    static constexpr auto json_record() {
      using R = Cost;
      return json::record<R>("HubFrame::Cost",
                             json::no_array,
                             json::field("position", &R::position, json::omit_if_absent),
                             json::field("cost", &R::cost, json::null_if_absent));
    }
  };

  // How much of the agent's context window is in use, in tokens; unknown
  // figures are null.
  struct Context {
    std::optional<std::uint64_t> position;
    std::optional<std::int64_t> used;
    std::optional<std::int64_t> window;
    bool measured = false;

    bool operator==(const Context&) const = default;

    template <class = void>
    static constexpr auto json_record() {
      using R = Context;
      return json::record<R>("HubFrame::Context",
                             json::no_array,
                             json::field("position", &R::position, json::omit_if_absent),
                             json::field("used", &R::used, json::null_if_absent),
                             json::field("window", &R::window, json::null_if_absent),
                             json::field("measured", &R::measured));
    }
  };

  // The catch-up replay is over; how many events it replayed.
  struct ReplayComplete {
    std::optional<std::uint64_t> position;
    std::uint64_t replay_count = 0;

    bool operator==(const ReplayComplete&) const = default;

    template <class = void>
    static constexpr auto json_record() {
      using R = ReplayComplete;
      return json::record<R>("HubFrame::ReplayComplete",
                             json::no_array,
                             json::field("position", &R::position, json::omit_if_absent),
                             json::field("replay_count", &R::replay_count));
    }
  };

  // The transcript boundary moved to this transcript index.
  struct Boundary {
    std::optional<std::uint64_t> position;
    std::uint64_t transcript_boundary = 0;
    BoundaryChange change = BoundaryChange::advance;

    bool operator==(const Boundary&) const = default;

    template <class = void>
    static constexpr auto json_record() {
      using R = Boundary;
      return json::record<R>("HubFrame::Boundary",
                             json::no_array,
                             json::field("position", &R::position, json::omit_if_absent),
                             json::field("transcript_boundary", &R::transcript_boundary),
                             json::field("change", &R::change));
    }
  };

  // A tool permission request waits for an answer.
  struct ApprovalPending {
    live::PermissionFact request;
    std::optional<bool> may_answer;  // whether this viewer may answer it
    std::optional<std::string> who_can_answer;

    bool operator==(const ApprovalPending&) const = default;

    template <class = void>
    static constexpr auto json_record() {
      using R = ApprovalPending;
      return json::record<R>("HubFrame::ApprovalPending",
                             json::no_array,
                             json::field("request", &R::request),
                             json::field("may_answer", &R::may_answer, json::omit_if_absent),
                             json::field("who_can_answer", &R::who_can_answer, json::omit_if_absent));
    }
  };

  // The permission request of this id no longer waits.
  struct ApprovalResolved {
    std::string request_id;

    bool operator==(const ApprovalResolved&) const = default;

    template <class = void>
    static constexpr auto json_record() {
      using R = ApprovalResolved;
      return json::record<R>("HubFrame::ApprovalResolved", json::no_array, json::field("request_id", &R::request_id));
    }
  };

  // Something the page should show; the feed goes on.
  struct Notice {
    std::string human;
    std::string code;

    bool operator==(const Notice&) const = default;

    template <class = void>
    static constexpr auto json_record() {
      using R = Notice;
      return json::record<R>(
          "HubFrame::Notice", json::no_array, json::field("human", &R::human), json::field("code", &R::code));
    }
  };

  // The feed failed or cannot go on as asked.
  struct Error {
    std::string human;
    std::string code;

    bool operator==(const Error&) const = default;

    template <class = void>
    static constexpr auto json_record() {
      using R = Error;
      return json::record<R>(
          "HubFrame::Error", json::no_array, json::field("human", &R::human), json::field("code", &R::code));
    }
  };

  // Alternatives in the order of `HubFrameType`.
  using Data = std::variant<Hello, Ready, Message, Status, Cost, Context, ReplayComplete, Boundary, ApprovalPending,
                            ApprovalResolved, Notice, Error>;

  Data data;

  bool operator==(const HubFrame&) const = default;

  HubFrameType type() const { return static_cast<HubFrameType>(data.index()); }

  static void json_read(json::Reader& r, HubFrame& out);
  static void json_write(json::Writer& w, const HubFrame& frame);
};

// A window of older rows of one session: "message" frames read back from the
// transcript, without positions. Every member is always written.
struct HubOlder {
  std::string channel;
  std::uint64_t start = 0;  // transcript index at which the window starts
  std::uint64_t end = 0;    // where it ends: the "before" the page asked with
  std::vector<HubFrame> rows;

  bool operator==(const HubOlder&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = HubOlder;
    return json::record<R>("HubOlder",
                           json::array_with_all_fields,
                           json::field("channel", &R::channel),
                           json::field("start", &R::start),
                           json::field("end", &R::end),
                           json::field("rows", &R::rows));
  }
};

// The notices and errors the session stream sends with fixed texts.
struct HubNotice {
  std::string_view code;
  std::string_view human;
};
inline constexpr HubNotice HISTORY_SKIPPED{"history_skipped",
                                           "Earlier messages were skipped. Reload or scroll for history."};
inline constexpr HubNotice PAGE_STREAM_SLOW{
    "page_stream_slow", "Your machine is answering slowly. Live updates will resume when it catches up."};
// Sent as an "error" frame.
inline constexpr HubNotice RESUME_GAP{
    "resume_gap", "Your live position is no longer available. Replay the session transcript to continue."};

// Who may answer a waiting permission request, as told to the viewer.
inline constexpr std::string_view OWNER_OR_ADMIN_MAY_ANSWER = "this session's owner or an organization admin";
inline constexpr std::string_view ADMIN_MAY_ANSWER = "an organization admin";

}  // namespace tessaline_ui_contract::ops::hub

// Compiled once, in hub.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::hub::HubCost);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::hub::HubFrame);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::hub::HubOlder);
