#pragma once

// `StandInMachine`: an in-memory machine that keeps state, for the stand-in
// world and for tests that want a machine that behaves like one rather than
// a script. It starts from a `MachineSeed` (a data file) and answers every
// operation of the contract from what it holds:
//
// - reads answer from the sessions, transcripts, flows, schedules, accounts
//   and settings it keeps;
// - writes act on them: a prompt appends the person's turn and writes a
//   reply as `piece` frames and then as transcript events, on the machine's
//   clock; an answer to a permission request resolves it and lets the reply
//   go on; an interrupt stops the turn; archive, restore, delete, rename,
//   fork, pin, tags, sleep and wake change the session list; flow runs move
//   from queued to completed on the clock;
// - the six streams replay what a reader missed and then follow the machine
//   live: events, reply pieces, goal changes, session-list changes (with the
//   list's print), flow run events and canvas changes, with a keep-alive
//   frame at a fixed interval.
//
// Every identifier it makes is drawn from a counter mixed with the seed, and
// every time it writes comes from the clock's wall time, so two machines
// started from the same data, seed and clock answer the same.
//
// Operations are safe to call from many threads at once; the state sits
// behind one lock held for a few lines and never across a wait.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "runtime/clock.hpp"
#include "tessaline_ui_contract/ui_port.hpp"
#include "test_support/stand_in_data.hpp"

namespace test_support {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;

struct StandInOptions {
  using Duration = runtime::Clock::Duration;
  // The wait before each piece of a reply and before the reply is written
  // into the transcript; zero writes a reply at once.
  Duration reply_step = std::chrono::milliseconds(150);
  // The least time the text of a reply takes from its first wait to its
  // end: its pieces are spread over it, so that a person can send another
  // message while it runs (and see it queued). Zero leaves each piece its
  // step; a reply's own pace is kept where it is slower.
  Duration reply_pace = Duration::zero();
  // Whether a reply whose seed names its own step (a slow, step-by-step
  // reply) takes it, as the machine's agent writes it; left off, every reply
  // takes `reply_step`, for a test that looks only at what a reply ends
  // with. The pieces, their order and the events around them are the same
  // either way.
  bool seeded_reply_steps = true;
  // The keep-alive frame on every open stream; zero sends none.
  Duration keep_alive = std::chrono::seconds(10);
  // The steps of a flow run (queued, each node, completed).
  Duration flow_step = std::chrono::seconds(1);
  // Mixed into every identifier the machine makes.
  std::uint64_t seed = 1;
  // Runs the data shows queued or under way go on from where they stand,
  // as on a machine that is running; left off, they stay as the data has
  // them, for a test that reads the data's every state.
  bool carry_on_runs = false;
};

class SealKey;

// What the stand-in machine keeps of a subscription token it opened: never
// the token itself.
struct OpenedToken {
  std::string id;           // the subscription made with it
  std::size_t length = 0;   // the token's length in bytes
  std::string fingerprint;  // `token_fingerprint` of the token
};

class StandInMachine final : public contract::UiPort {
 public:
  // Takes the seed's state. Replies, flow runs and keep-alives run on
  // `executor` and wait on `clock`.
  static std::shared_ptr<StandInMachine> create(asio::any_io_executor executor, std::shared_ptr<runtime::Clock> clock,
                                                MachineSeed seed, StandInOptions options = {});
  ~StandInMachine() override;
  StandInMachine(const StandInMachine&) = delete;
  StandInMachine& operator=(const StandInMachine&) = delete;

  const std::string& machine_id() const { return machine_id_; }
  const std::string& name() const { return name_; }
  const std::string& version() const { return version_; }

#define TESSALINE_STAND_IN_METHOD(variant, method, name, path, verb, Request, Answer) \
  contract::Pending<contract::Answer> method(contract::Request request) const override;
  TESSALINE_UI_OPS(TESSALINE_STAND_IN_METHOD)
#undef TESSALINE_STAND_IN_METHOD

  // What a test looks at beside the contract.
  // The session's row as it stands, by channel.
  std::optional<ops::sessions::SessionRow> session(std::string_view channel) const;
  // The session's transcript events.
  std::vector<json::Value> transcript(std::string_view channel) const;
  // The tokens opened by `subscriptions_add`, in order.
  std::vector<OpenedToken> opened_tokens() const;
  // Streams open now (session, list, run and canvas streams together).
  std::size_t open_streams() const;
  // Replies and flow runs started and not yet ended, stopped ones included
  // until their next step finds them stopped.
  std::size_t tasks_in_flight() const;

  // The browser commands a session's agent sends, in order, one with each
  // of the pane's asks (browser/link) after the script is given; and the
  // done records the pane has sent back for that session so far.
  void script_browser(std::string channel, std::vector<ops::browser::BrowserCommand> commands);
  std::vector<ops::browser::BrowserDone> browser_done(std::string_view channel) const;

  // While held, flow runs take no step (a run started stays queued, one
  // under way stays at its node), so a test can act on a live run without
  // racing the run's pace; released, they go on at the next step. Held
  // with `steps`, each run queued or under way then takes that many more
  // steps first (the first step of a run starts it and runs its first
  // node), so a test can stop its run part-way through whatever other runs
  // the machine has going.
  void hold_runs(bool held, std::size_t steps = 0);
  // While held, no refresh of the accounts settles, however long it has
  // taken (an account refreshing stays so), so a test can look at a refresh
  // in its middle without racing its time; released, each settles when its
  // time is up. Held with `steps`, each refresh under way takes its one
  // step, its end, now.
  void hold_refreshes(bool held, std::size_t steps = 0);
  // While held, no schedule run under way ends, however long it has run
  // (a run triggered stays running), so a test can look at a run in its
  // middle without racing its time; released, each ends when its time is
  // up (at once, stamped with its own end, when that has passed). Held with
  // `steps`, each run under way takes its one step, its end, now (a
  // schedule's run has no other step).
  void hold_schedules(bool held, std::size_t steps = 0);
  // Holds the replies being written where they are, or lets them go on:
  // held, no reply writes a further piece nor ends its turn, so a test can
  // look at a turn in its middle for as long as it needs. With `steps`, the
  // replies first take that many more steps between them (a piece, or a
  // turn's end).
  void hold_replies(bool held, std::size_t steps = 0);
  // Whether the replies started from now on take their seeds' own steps
  // (see StandInOptions::seeded_reply_steps); a reply under way keeps the
  // step it started with.
  void pace_replies(bool seeded);
  // Holds the sessions watch's announcements, as a daemon that announces
  // its list late: held, the list changes without a word on the watch
  // (keep-alives go on); released, the list's print is announced once if it
  // moved meanwhile. `steps` is not used.
  void hold_watch(bool held, std::size_t steps = 0);

  // Appends the person's prompt of a new turn to a session's transcript, as
  // the machine records one sent from another device (stamped to the
  // millisecond), and sends it to the session's readers at once; no reply
  // follows. An event a bench can time from the machine to its row on every
  // page that shows the session, without a reply's events beside it. `at`
  // is the machine's wall time taken just before the event is offered to
  // the readers. Nothing for a session the machine does not have.
  struct Emitted {
    std::uint64_t index = 0;  // the event's place in the transcript
    std::uint64_t turn = 0;
    runtime::Clock::WallTime at;
  };
  std::optional<Emitted> emit_prompt(std::string_view channel, std::string text);

  // Ends every open stream (its readers see the stream end) and stops the
  // replies, runs and keep-alives in flight. Operations keep answering.
  void close_streams();
  // The same for good, for a machine going down: a stream opened from now
  // on ends right after what it replays.
  void end_streams();

  struct State;

 private:
  StandInMachine() = default;
  std::shared_ptr<State> state_;
  std::string machine_id_;
  std::string name_;
  std::string version_;
};

// RFC 3339 text of a wall time in UTC, to the second ("2025-06-02T09:00:00Z").
std::string rfc3339(runtime::Clock::WallTime time);
// Reads "YYYY-MM-DDTHH:MM:SS" followed by "Z" or an offset, with optional
// fractional seconds.
std::optional<runtime::Clock::WallTime> parse_rfc3339(std::string_view text);

}  // namespace test_support
