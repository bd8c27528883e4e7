#pragma once

// `LiveEvents`: the answer of the six stream operations of the contract. On
// the wire a stream is newline-delimited JSON, one `LiveFrame` a line. The
// value either reads a machine's open answer line by line (within a line
// limit and, in `next_frame`, an idle limit), or carries events held in
// memory or a ready body; the contract relay router turns it into a
// streaming "application/x-ndjson" answer.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>

#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/ops/live.hpp"

namespace runtime {
class Clock;
namespace detail {
class Wake;
class WakeHook;
}  // namespace detail
}  // namespace runtime

namespace tessaline_ui_contract::ops::live {

namespace asio = boost::asio;

// The runtime clock's time types (StreamInstant and Duration).
using StreamInstant = std::chrono::steady_clock::time_point;
using StreamDuration = std::chrono::steady_clock::duration;

// The longest line a stream may carry, not counting its line feed.
inline constexpr std::size_t STREAM_LINE_LIMIT = 10'485'760;
// The most bytes a stream value ever holds unread: two lines and a CR LF.
inline constexpr std::size_t STREAM_BUFFER_LIMIT = 2 * STREAM_LINE_LIMIT + 2;
// How long `next_frame` waits for a complete frame.
inline constexpr std::chrono::seconds STREAM_IDLE_LIMIT{30};

// The failure of a stream that brought no complete frame within the idle limit.
PortError stream_idle();

// One read of an answer body: some bytes, the end, or a transport failure.
struct BodyChunk {
  enum class Kind : std::uint8_t { bytes, end, failed };

  Kind kind = Kind::end;
  std::string bytes;  // for `bytes`, unless they are shared
  // For `bytes`: the bytes held read-only with other streams instead (a
  // source that hands one buffer to every stream that follows it); `bytes`
  // is empty then.
  std::shared_ptr<const std::string> shared;

  static BodyChunk data(std::string bytes) { return BodyChunk{Kind::bytes, std::move(bytes), nullptr}; }
  static BodyChunk shared_data(std::shared_ptr<const std::string> bytes) {
    return BodyChunk{Kind::bytes, {}, std::move(bytes)};
  }
  static BodyChunk ended() { return BodyChunk{Kind::end, {}, nullptr}; }
  static BodyChunk failed() { return BodyChunk{Kind::failed, {}, nullptr}; }

  // The chunk's bytes, wherever they are held.
  std::string_view text() const { return shared ? std::string_view(*shared) : std::string_view(bytes); }
};

// The body of an open HTTP answer, read chunk by chunk; the HTTP client
// implements it.
//
// Rules an implementation keeps:
// - After the end or a failure, every later call answers the same.
// - A call cancelled while it waits loses nothing: a chunk is either handed
//   out by the call or kept for the next one. (A receive on a channel that
//   the connection's one reader coroutine feeds behaves this way; a socket
//   read cancelled half-way does not.) What a cancelled call answers is
//   ignored.
// - Once a call has a chunk in hand it answers it without waiting again.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual asio::awaitable<BodyChunk> next_chunk() = 0;
  // The same wait, ended by an emission on `cancel` instead of by the
  // caller's cancellation, which does not reach it; the rules above hold
  // for it alike. The stream's idle deadline ends a wait this way without
  // a coroutine of its own per chunk. This default runs `next_chunk` as a
  // coroutine of its own bound to `cancel`; a source whose wait is one Asio
  // operation binds that operation to `cancel` instead.
  virtual asio::awaitable<BodyChunk> next_chunk_with(asio::cancellation_slot cancel);

  // A source whose chunks arrive through a wake-up of the runtime's (one
  // machine stream that many streams follow) may be read without a
  // coroutine of its own a wait: `take_ready` takes the chunk there is now
  // into `chunk` (true), or else names the wake-up to wait on before asking
  // again (false; the wait, bound to the stream's signal, takes nothing, so
  // a cancelled one loses nothing). The rules above hold for it alike. Such
  // a source says so in `waits_on_wake`.
  virtual bool waits_on_wake() const { return false; }
  virtual bool take_ready(BodyChunk& chunk, std::shared_ptr<runtime::detail::Wake>& wake);
};

struct StreamAnswer;

// A line the relay router's answer sends on as it came: bytes of its own,
// or a part of a chunk held read-only with other streams, sent from there.
struct LinePiece {
  std::string own;  // unless `shared` is set
  std::shared_ptr<const std::string> shared;
  std::string_view part;  // the bytes inside `*shared`, when it is set

  std::string_view bytes() const { return shared ? part : std::string_view(own); }
  // Empty again; the bytes of its own keep their room. (An empty string is
  // not cleared: that writes its terminator into its room, a line of the
  // heap each piece touches for nothing.)
  void clear() {
    if (!own.empty()) own.clear();
    shared.reset();
    part = {};
  }
};

class LiveEvents {
 public:
  // A frame, or nothing once the stream has ended cleanly.
  using Read = Result<std::optional<LiveFrame>>;

  LiveEvents() = default;
  LiveEvents(LiveEvents&&) noexcept = default;
  LiveEvents& operator=(LiveEvents&&) noexcept = default;

  // Reads a machine's open answer. `channel` is the request's label until a
  // `hello` names another; positioned frames must come after `after` when it
  // is given. `clock` times the idle limit (the system clock when null).
  static LiveEvents upstream(std::string channel, std::optional<std::uint64_t> after, std::unique_ptr<BodySource> body,
                             std::shared_ptr<runtime::Clock> clock = nullptr);
  // Hands out events held in memory, as `event` frames.
  static LiveEvents held(std::string channel, std::optional<std::uint64_t> turn, std::vector<LiveEvent> events);
  // Carries a body that the router's answer passes through unchanged.
  static LiveEvents ready(std::string body);

  // The stream open's first reads: a first `hello` sets the channel and the
  // turn and is not kept; the first other frame, an `error` frame included,
  // is held for `next_frame`. A stream that ends before that frame fails with
  // `invalid_response`.
  asio::awaitable<Result<void>> read_opening();

  // The next frame from the upstream answer, with no time limit. An `error`
  // frame is consumed and answered as its failure; any other failure leaves
  // the failing line in place and answers the same again, so callers stop at
  // the first.
  asio::awaitable<Read> read_frame();

  // The next frame for a consumer: the held frame first, then the upstream's
  // frames within the idle limit each, then the held events (a body that
  // ends cleanly goes straight on to them), then the end. Any failure drops
  // the upstream answer; later calls answer the held events and then the
  // end. `keep_alive` frames are answered like any other.
  asio::awaitable<Read> next_frame() { return next_frame_with_idle(STREAM_IDLE_LIMIT); }
  asio::awaitable<Read> next_frame_with_idle(StreamDuration idle);

  // Ends this stream's waits under the idle watch by an emission on `slot`
  // (for the stream's life, or until the slot is cleared) rather than by a
  // hook on the caller's cancellation installed for every wait: for a
  // caller whose every cancellation comes with an emission there first, on
  // the waits' executor, and which reads on that one executor for the
  // stream's life (the reads' executor is then asked only until the idle
  // watch is made on it). Once it is emitted, every read is abandoned as a
  // cancelled call's is.
  void end_waits_with(asio::cancellation_slot slot);

  // Both readers are safe to abandon while they wait: bytes received belong
  // to the value, not to the call, and the next call scans them again. A call
  // cancelled while it waits, or started in a coroutine already cancelled,
  // answers `offline` and leaves the value as it was. A call that has already
  // answered is not abandoned: a racing operator that drops its answer (Asio's
  // `||` does when the other side finished first, even in the same turn)
  // loses that frame. A consumer that must lose none races with a parallel
  // group and takes the read's result whenever it has one.

  const std::string& channel() const { return channel_; }
  void set_channel(std::string channel) { channel_ = std::move(channel); }
  std::optional<std::uint64_t> turn() const { return turn_; }
  void set_turn(std::optional<std::uint64_t> turn) { turn_ = turn; }
  std::optional<std::uint64_t> last_position() const { return last_position_; }
  bool has_upstream() const { return upstream_ != nullptr; }
  const std::optional<LiveFrame>& held_frame() const { return held_frame_; }
  void hold_frame(LiveFrame frame) { held_frame_ = std::move(frame); }
  // Held events not yet handed out.
  std::span<const LiveEvent> held_events() const;
  const std::optional<std::string>& body() const { return body_; }
  bool frame_seen() const { return frame_seen_; }
  // Bytes received and not yet read as frames.
  std::size_t buffered_bytes() const { return (shared_ ? shared_->size() : buffer_.size()) - head_; }

 private:
  friend StreamAnswer stream_answer(LiveEvents events);
  friend class StreamBody;
  struct Step;
  enum class Wait : std::uint8_t;
  struct IdleWatch;
  struct WaitsEnd;
  // Owns the idle deadline's sleeper: ends it when the value goes or is
  // replaced.
  class WatchHolder {
   public:
    WatchHolder() = default;
    WatchHolder(WatchHolder&& other) noexcept = default;
    WatchHolder& operator=(WatchHolder&& other) noexcept;
    ~WatchHolder();
    // Ends the sleeper, if one is alive.
    void stop();
    std::shared_ptr<IdleWatch> watch;
  };

  // `next_frame_with_idle`, its answer handed to `finish` (with whether the
  // call was cancelled by then) in the same coroutine frame, so that the
  // router's answer reads a frame and keeps its piece in one frame; the
  // steps without a wait, which that frame does not hold.
  template <class Out, class Finish>
  asio::awaitable<Out> next_frame_then(StreamDuration idle, Finish finish);
  template <class Out, class Finish>
  std::optional<Out> answer_at_hand(Finish& finish, std::size_t& scan, bool cancelled);
  template <class Out, class Finish>
  std::optional<Out> answer_after_wait(Wait wait, Finish& finish, std::size_t& scan, bool cancelled);
  template <class Out, class Finish>
  Out answer_step(Step& step, Finish& finish, bool cancelled);
  template <class Out, class Finish>
  Out answer_past_upstream(Finish& finish, bool cancelled);
  // The same read made by plain steps in the caller's own coroutine, which
  // waits between them (`StreamBody::start_kept_piece`): its start, its
  // steps once the wait on `in_place_round_` through the watch's hook has
  // ended (`woken`: by the round's end, not a cancellation), and the waits
  // until one must be waited on (`step_in_place`, from a wait's end when
  // `resumed`); each answers whether `out` holds the
  // answer (otherwise the caller waits). `cancelled`: the caller's own
  // cancellation, as it stands at the step.
  bool reads_in_place() const;
  template <class Out, class Finish>
  bool start_in_place(StreamDuration idle, Finish& finish, bool cancelled, std::optional<Out>& out);
  template <class Out, class Finish>
  bool resume_in_place(bool woken, Finish& finish, bool cancelled, std::optional<Out>& out);
  template <class Out, class Finish>
  bool step_in_place(bool resumed, bool woken, StreamInstant now, Finish& finish, bool cancelled,
                     std::optional<Out>& out);
  // The chunk a source read through its wake-up has now, or a wait pulled
  // back while it was asked (a failed chunk then; true either way); else
  // false, and `round` is the wake-up to wait on.
  bool take_ready_under(const IdleWatch& watch, BodyChunk& chunk, std::shared_ptr<runtime::detail::Wake>& round);
  asio::awaitable<Step> read_upstream(std::optional<StreamInstant> deadline);
  std::optional<Step> buffered_step(std::size_t& scan);
  std::optional<Step> step_after(Wait wait);
  asio::awaitable<Wait> wait_for_bytes(std::optional<StreamInstant> deadline);
  IdleWatch& begin_watched_wait(asio::cancellation_state& state, const asio::any_io_executor& executor,
                                StreamInstant deadline, bool on_watch);
  Wait end_watched_wait(IdleWatch& watch, asio::cancellation_state& state, BodyChunk& chunk);
  Wait end_watched_wait(IdleWatch& watch, bool abandoned_now, BodyChunk& chunk);
  // The call is cancelled, or the stream's waits were ended (`end_waits_with`).
  bool abandoned(const asio::cancellation_state& state) const;
  bool abandoned(bool cancelled) const;
  bool watch_on(const asio::any_io_executor& executor) const;
  IdleWatch& arm_watch(const asio::any_io_executor& executor, StreamInstant deadline, bool on_watch);
  asio::awaitable<Wait> wait_raced(StreamInstant deadline);
  static asio::awaitable<void> sleep_out(std::shared_ptr<IdleWatch> watch);
  asio::awaitable<Wait> pull_chunk();
  Wait take_chunk(BodyChunk& chunk, bool abandoned);
  Step take_line(std::size_t length);
  bool admit(LiveFrameKind kind, std::optional<std::uint64_t> position);
  void forward_line(std::size_t length);
  void consume(std::size_t count);

  // What a frame's read touches comes first, together: a relayed stream
  // waits for every frame beside many others, so by its turn its lines are
  // cold, and each line more is a miss more a frame.
  std::unique_ptr<BodySource> upstream_;
  std::shared_ptr<runtime::Clock> clock_;
  // Received bytes; those before `head_` are already read. They are dropped
  // before the next chunk is appended.
  std::string buffer_;
  std::size_t head_ = 0;
  // Or, while set, the received bytes are this chunk, held read-only with
  // other streams and read where it lies (`buffer_` is empty then); `head_`
  // is the front of the unread ones in it.
  std::shared_ptr<const std::string> shared_;
  std::optional<std::uint64_t> last_position_;
  // The idle deadline's one sleeper, kept from wait to wait (see IdleWatch).
  WatchHolder watch_;
  // The signal that ends the stream's waits, when one was given.
  std::shared_ptr<WaitsEnd> waits_end_;
  // While the router's answer reads a frame: where the frame's line goes, as
  // it was received, so that it is sent on without being written again (a
  // line of a shared chunk as its part of that chunk).
  LinePiece* forward_ = nullptr;
  // A read made in place (`start_in_place`): the wake-up its caller waits
  // on (held until the wait ends), its scan mark and its idle deadline.
  std::shared_ptr<runtime::detail::Wake> in_place_round_;
  std::size_t in_place_scan_ = 0;
  StreamInstant in_place_deadline_{};
  // The upstream's chunks arrive through a wake-up (`waits_on_wake`).
  bool upstream_waits_on_wake_ = false;
  bool frame_seen_ = false;
  bool opening_ = false;  // `read_opening` is running: an error frame is held
  // Set once a chunk was refused for the buffer limit: the bytes after it
  // cannot be read as lines any more.
  bool refused_chunk_ = false;
  std::string channel_;
  std::optional<std::uint64_t> turn_;
  std::optional<std::vector<LiveEvent>> events_;
  std::size_t next_event_ = 0;
  std::optional<std::string> body_;
  // Last: whether a frame is held is asked at every read, and that flag is
  // the optional's last bytes, next to what follows the value in its holder.
  std::optional<LiveFrame> held_frame_;
};

// ---------------------------------------------------------------------------
// The relay router's streaming answer

// The body of a streaming answer, handed out piece by piece to whichever
// server writes it.
class StreamBody {
 public:
  StreamBody() = default;
  // A body ready as a whole.
  explicit StreamBody(std::string text) : pending_(std::move(text)) {}
  // A body that starts with `first` and goes on with the frames of an open
  // upstream, one line each.
  StreamBody(std::string first, LiveEvents upstream);

  // The next bytes of the body, or nothing once it has ended. Safe to abandon
  // while it waits, like the stream readers.
  asio::awaitable<std::optional<std::string>> next_piece();
  // The same, the piece kept in the body (`kept_piece`) until the next call:
  // true when there is one, false once the body has ended. A line of a
  // shared chunk is kept as its part of that chunk, never copied.
  asio::awaitable<bool> next_kept_piece();
  std::string_view kept_piece() const { return kept_.bytes(); }
  // The upstream's waits end by an emission on `slot`
  // (`LiveEvents::end_waits_with`).
  void end_waits_with(asio::cancellation_slot slot);

  // `next_kept_piece` read by plain steps in the caller's own coroutine,
  // with no coroutine frame of the body's a piece: the caller waits
  // between steps on the wake-up a step names, through its hook
  // (`wake->async_receive(*hook, token)`), on the executor it reads on.
  // `start_kept_piece` begins a read; `resume_kept_piece` goes on once
  // that wait has ended (`woken`: it ended with `channel_closed`, not
  // cancelled). A step answers the piece kept (`piece`: `kept_piece()`
  // holds it), the end, a wait, or, from `start_kept_piece` only, that
  // this read is one for `next_kept_piece` (the pending first piece, a
  // stream whose first wait has not yet been made, an upstream without a
  // wake-up or whose waits do not end by the server's signal). The caller
  // gives its cancellation as it stands at each step (`cancelled`). Any
  // way of reading reads the same pieces, and a read through steps is
  // abandoned as a cancelled call is.
  struct PieceStep {
    enum class What : std::uint8_t { piece, end, wait, coroutine };
    What what = What::coroutine;
    // For `wait`: the wake-up and the hook to wait through.
    runtime::detail::Wake* wake = nullptr;
    runtime::detail::WakeHook* hook = nullptr;
  };
  PieceStep start_kept_piece(bool cancelled);
  PieceStep resume_kept_piece(bool woken, bool cancelled);

 private:
  // The pending piece, or the end (the upstream dropped).
  asio::awaitable<bool> hand_out();
  // What a frame read from the upstream comes to: whether a piece is kept.
  bool keep(LiveEvents::Read& read, bool cancelled);
  struct Keep;
  // What a step of the upstream's in-place read came to.
  PieceStep piece_step(bool answered, const std::optional<bool>& more);

  // (In the order a piece touches them: the upstream's hot lines first,
  // its held frame's flag at its end, then the piece, then the rest.)
  std::optional<LiveEvents> upstream_;
  LinePiece kept_;
  // The upstream's last piece has been kept: its end, or a failure sent as
  // the last frame.
  bool ended_ = false;
  std::optional<std::string> pending_;
};

struct StreamAnswer {
  std::uint16_t status = 200;
  std::string content_type;
  std::string cache_control;
  StreamBody body;
};

// The answer of a stream operation: status 200, "application/x-ndjson",
// "no-store". A ready body passes through unchanged. Otherwise the body opens
// with a `hello` line naming the channel and the turn (left out when
// absent), and goes on with one line for every frame that `next_frame`
// answers: the held frame, the frames of the upstream answer while it lasts,
// then the held events as `event` frames. Without an upstream answer the
// whole body is built before answering. A failure of the upstream after the
// answer has begun is sent as a last `error` frame carrying that failure, so
// that the reader on the other side sees the stream fail, not end cleanly.
StreamAnswer stream_answer(LiveEvents events);
// The port's result for a stream operation: the streaming answer, or the
// failure's JSON answer under its own status.
StreamAnswer stream_answer(Result<LiveEvents> result);

}  // namespace tessaline_ui_contract::ops::live
