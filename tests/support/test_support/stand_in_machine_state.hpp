#pragma once

// The inside of `StandInMachine`, shared by its two sources (sessions and
// live operations in stand_in_machine.cpp, the machine-level operations in
// stand_in_machine_admin.cpp). Not for other users.

#include <algorithm>
#include <atomic>
#include <deque>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "runtime/stop.hpp"
#include "test_support/sealed_credential.hpp"
#include "test_support/stand_in_machine.hpp"
#include "test_support/stream_feed.hpp"
#include "tessaline_ui_contract/ops/browser.hpp"

namespace test_support {

namespace live = ops::live;
namespace sessions = ops::sessions;
namespace slice = ops::slice;
namespace machine = ops::machine;
namespace flows = ops::flows;
namespace schedules = ops::schedules;
namespace store = ops::store;
namespace voice = ops::voice;
namespace browser = ops::browser;
using contract::PortError;

// One open stream: the feed its reader drains, and what it asked for.
struct Follower {
  std::weak_ptr<StreamFeed> feed;
  bool pieces = false;  // reply pieces
  bool goal = false;    // goal changes
};

// A reply waiting for a person's answer to its permission request.
struct WaitingTool {
  std::string request_id;
  std::string tool_use_id;
  std::size_t reply = 0;  // index into the machine's replies
  std::uint64_t turn = 0;
};

// One session as the machine keeps it: the data file's record, changed in
// place by the writes, and what only a running machine has.
struct Session {
  SessionSeed data;
  // Bumped by an interrupt, a delete or closing the streams: a reply task
  // started under another value stops at its next step.
  std::uint64_t generation = 0;
  bool removed = false;
  // Live events told since the transcript's last event (see `tell`).
  std::uint64_t told = 0;
  std::optional<live::CurrentPromptFact> current;
  std::optional<WaitingTool> waiting;
  // The reply being written, as far as its pieces went out: a stream opened
  // in the middle of it is sent these pieces again after its replay, as a
  // daemon resends the message it is writing. Cleared once the message is
  // in the transcript or its turn ends.
  std::vector<live::LivePiece> writing;
  std::optional<std::string> seen_at;
  std::vector<Follower> followers;

  const std::string& channel() const { return data.row.channel; }
  bool working() const { return data.working; }
  // The number of the last turn (the last prompt's), 0 before any.
  std::uint64_t last_turn() const;
  // The session's cost as the machine reports it at the end of a replay
  // and on a head: its own reading, or for a session without one, nothing
  // spent, over its turns so far. Never absent, as a machine's never is.
  live::LiveCost cost_now() const;
};

struct StandInMachine::State {
  asio::any_io_executor executor;
  std::shared_ptr<runtime::Clock> clock;
  StandInOptions options;
  // Asked when the machine goes: the keep-alive ticker's wait ends then,
  // not at its next tick (a runtime that runs out of work ends at once).
  std::shared_ptr<runtime::Stop> gone = std::make_shared<runtime::Stop>();

  mutable std::mutex mutex;
  MachineSeed data;                                // everything but the sessions, changed in place
  std::shared_ptr<const SealKey> seal_key;         // opens sealed subscriptions; none without a key
  std::vector<OpenedToken> opened;                 // what the machine kept of each token it opened
  std::vector<std::shared_ptr<Session>> sessions;  // list order, newest first
  std::vector<std::shared_ptr<Session>> observed;  // discovered outside the list, for live/observe only
  std::map<std::string, std::string> renamed;      // old channel to new
  std::uint64_t counter = 0;
  std::uint64_t epoch = 0;     // bumped by close_streams
  bool streams_ended = false;  // set by end_streams: a stream opened from now on ends after its first frames
  bool runs_held = false;      // set by hold_runs: flow runs take no step
  // Steps each run may still take while held, by run id (set by hold_runs).
  std::map<std::string, std::size_t, std::less<>> steps_before_hold;
  bool replies_held = false;         // set by hold_replies: replies write no further piece
  std::size_t reply_steps_left = 0;  // steps the replies may still take while held
  // Set by pace_replies: a seed's own step is taken (read outside the lock
  // as a reply starts).
  std::atomic<bool> seeded_reply_steps{true};
  // Replies and flow runs started and not yet ended (counted outside the lock).
  std::atomic<std::size_t> tasks{0};

  std::vector<Follower> watchers;  // sessions/watch
  std::uint64_t watch_position = 0;
  std::string print;                                    // the session list's print last announced
  bool watch_held = false;                              // set by hold_watch: list changes go unannounced
  std::map<std::string, std::vector<Follower>> canvas;  // by flow id
  std::uint64_t canvas_position = 0;
  std::map<std::string, std::vector<Follower>> runs;  // by run id
  // How far the data's account times move to the world's present; set at
  // the first accounts read.
  std::optional<std::int64_t> account_shift;
  // The last reply of the session whose prompt cache starts to warn a
  // minute after the first list read (world seconds); set at that read.
  std::optional<std::int64_t> cooling_reply_at;
  // When each refreshing account settles, by name (world seconds).
  std::map<std::string, std::int64_t> settle_at;
  bool refreshes_held = false;  // set by hold_refreshes: no refresh of the accounts settles
  // How far each schedule's firings have been played (world seconds), by
  // schedule id; a schedule is first played from its last run.
  std::map<std::string, std::int64_t, std::less<>> fired_through;
  // Schedule runs under way and the second each ends, by run id.
  std::map<std::string, std::int64_t, std::less<>> schedule_runs_ending;
  bool schedules_held = false;  // set by hold_schedules: no schedule run under way ends
  // The browser commands a session's agent still has to send, one per
  // browser/link, and the done records the pane sent back, by channel.
  std::map<std::string, std::deque<ops::browser::BrowserCommand>, std::less<>> browser_script;
  std::map<std::string, std::vector<ops::browser::BrowserDone>, std::less<>> browser_done;

  // Everything below is called with `mutex` held.
  std::shared_ptr<Session> find(std::string_view channel) const;
  std::shared_ptr<Session> find_by_id(std::string_view id) const;
  // An identifier drawn from the counter and the seed: prefix, "-", 12 hex digits.
  std::string make_id(std::string_view prefix);
  // A version-4 UUID drawn the same way.
  std::string make_uuid();
  std::string now_text() const;
  std::int64_t now_seconds() const;
  // The accounts answer in the world's present: times moved, refreshes
  // started on first sight and settled once their time is up.
  slice::AccountsRead accounts_now();
  // Ends each refresh whose time is up by `now` with a reading taken at its
  // time (the accounts' times already moved to the world's present).
  void settle_refreshes(std::int64_t now);
  // The schedules in the world's present: the firings since each was last
  // played recorded as runs, runs whose time is up ended, and each next
  // run worked out from its trigger.
  void settle_schedules();
  // Takes up the flow runs the data shows queued or under way, each from
  // where it stands, at the machine's pace.
  void carry_on_runs(const std::shared_ptr<State>& self);

  // The list's print: 16 hex digits over every row of the summary.
  std::string list_print() const;
  slice::SessionSummary summary_row(const Session& session) const;
  // Tells the list's readers when the print changed.
  void list_changed();

  // Appends an event to a session's transcript and sends it to its readers.
  void append(Session& session, json::Value event);
  // Sends a live event the transcript does not keep (a change of status) to
  // a session's readers, between the last event and the next.
  void tell(Session& session, json::Value event);
  // Puts a session in a new status and, when it changed, tells its readers
  // with the live "system" status event a daemon sends.
  void set_status(Session& session, std::string_view word);
  void send_piece(Session& session, const live::LivePiece& piece);
  void send_goal(Session& session);
  // Offers a frame to followers, dropping those gone or too far behind.
  static void offer(std::vector<Follower>& followers, const live::LiveFrame& frame, bool piece = false,
                    bool goal = false);
  static void end_all(std::vector<Follower>& followers);
  // Ends every open stream and stops what runs for them (close_streams).
  void close_all();
  // Keeps a new stream's reader among `followers`; on a machine whose
  // streams have ended, ends the stream once its reader has taken what it
  // holds.
  void follow(std::vector<Follower>& followers, Follower follower);
  std::size_t open_streams() const;
};

// Positions of the session journal, which rise with every frame: event i
// stands at (i+1)·JOURNAL_SPAN; the replay that ends after n events closes
// at n·JOURNAL_SPAN+1, between the last replayed event and the next live
// one; the live events told after n events (a change of status, which the
// transcript does not keep) follow it, one position each.
inline constexpr std::uint64_t JOURNAL_SPAN = 1 << 16;
inline std::uint64_t event_position(std::uint64_t index) { return (index + 1) * JOURNAL_SPAN; }
inline std::uint64_t replay_position(std::uint64_t count) { return count * JOURNAL_SPAN + 1; }
inline std::uint64_t told_position(std::uint64_t count, std::uint64_t told) {
  return replay_position(count) + std::min(told, JOURNAL_SPAN - 2);
}

// Starts work of the machine's own (a reply, a flow run) after the call
// that starts it has returned: the caller holds the machine's lock, and a
// coroutine spawned straight away would run up to its first wait inline.
// The task counts in `tasks` from here until it ends, however it ends.
inline void spawn_detached(asio::any_io_executor executor, std::shared_ptr<StandInMachine::State> state,
                           asio::awaitable<void> work);

// A refusal of the machine's own, with its two texts.
PortError refused(std::string human, std::string agent);
PortError no_session(std::string_view channel);

inline void spawn_detached(asio::any_io_executor executor, std::shared_ptr<StandInMachine::State> state,
                           asio::awaitable<void> work) {
  state->tasks.fetch_add(1);
  std::weak_ptr<StandInMachine::State> weak = state;
  auto counted = [](asio::awaitable<void> inner, std::weak_ptr<StandInMachine::State> weak) -> asio::awaitable<void> {
    struct Done {
      std::weak_ptr<StandInMachine::State> weak;
      ~Done() {
        if (auto st = weak.lock()) st->tasks.fetch_sub(1);
      }
    } done{weak};
    co_await std::move(inner);
  };
  asio::post(executor, [executor, work = counted(std::move(work), weak)]() mutable {
    asio::co_spawn(executor, std::move(work), asio::detached);
  });
}

}  // namespace test_support
