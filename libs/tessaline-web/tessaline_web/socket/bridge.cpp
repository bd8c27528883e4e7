#include "tessaline_web/socket/bridge.hpp"

#include <algorithm>
#include <random>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log_text/log.hpp"
#include "runtime/clock.hpp"
#include "runtime/on_strand.hpp"
#include "tessaline_ui_contract/together.hpp"

namespace tessaline_web::socket {

namespace {

using namespace asio::experimental::awaitable_operators;
namespace together = tessaline_ui_contract::together;
using FlushChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
using Instant = runtime::Clock::Instant;

constexpr std::string_view TARGET = "tessaline_web::socket";

// How a direction ended: closed with the frame to pass on (or none), or
// failed.
struct Outcome {
  bool failed = false;
  std::optional<CloseFrame> frame;
  std::string notice;
  // A write to the direction's sink failed before its time limit: that
  // socket has ended, and its own close may be on its way (below).
  bool sink_ended = false;
};

Outcome failed() { return Outcome{true, std::nullopt, {}}; }

// A failed write begun at `began`: the sink's socket ended when it failed
// before the time limit, else it stopped reading.
Outcome failed_write(Instant began, runtime::Clock& clock) {
  Outcome out = failed();
  out.sink_ended = clock.now() - began < SEND_LIMIT;
  return out;
}

asio::awaitable<bool> race_limit(asio::awaitable<bool> work, runtime::Clock& clock) {
  auto raced = co_await (std::move(work) || clock.sleep_until(clock.now() + SEND_LIMIT));
  co_return raced.index() == 0 && std::get<0>(raced);
}

// Runs a send to its end, within its time limit, whatever cancels the
// caller: a frame cut half-way ends its socket, and a direction cancelled
// while it passed on a message would lose that message and the close after
// it.
asio::awaitable<bool> within_limit(asio::awaitable<bool> work, runtime::Clock& clock) {
  const auto executor = co_await asio::this_coro::executor;
  co_return co_await asio::co_spawn(executor,
                                    runtime::on_strand(race_limit(std::move(work), clock)),
                                    asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

enum class Event : std::uint8_t { ping, flush, item, silent };

// Whether the running coroutine was cancelled (the other direction ended
// first). A cancellation ends the wait under way and no later one, so each
// round of a direction checks it before it waits.
asio::awaitable<bool> dropped() {
  co_return (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none;
}

using Taken = std::optional<SourceItem>;

// Whether `item`, given by a read that was cancelled or lost its race, is a
// message read off the socket. Anything else such a read gives may be what
// its cancellation made of it, and a real end or failure shows again on the
// next read.
bool read_message(const std::optional<Taken>& item) { return item && *item && **item; }

// A direction that is cancelled keeps the message it had read, for the
// bridge to pass on with the close (`close_of`).
void keep_unread(std::optional<Taken>& held, std::optional<Message>& unread) {
  if (read_message(held)) unread = std::move(***held);
  held.reset();
}

asio::awaitable<Outcome> direction(MessageSource& source, MessageSink& sink, FlushChannel& mine, FlushChannel& other,
                                   std::optional<Message>& unread, Delay* delay, runtime::Clock& clock) {
  // A cancellation resumes the direction's wait, rather than throwing from
  // it, so that what the wait had already read is kept.
  co_await asio::this_coro::throw_if_cancelled(false);
  std::minstd_rand random{std::random_device{}()};
  Instant next_ping = clock.now() + PING_PERIOD;
  Instant last_heard = clock.now();
  bool flush_open = true;
  // What a race read beside the wait that ended it, taken in the next round.
  std::optional<Taken> held;
  bool flush_owed = false;

  for (;;) {
    if (co_await dropped()) {
      keep_unread(held, unread);
      co_return failed();
    }
    // What is ready now, one of them taken at random so none is starved.
    const Instant now = clock.now();
    std::array<Event, 3> ready{};
    std::size_t count = 0;
    if (now >= next_ping) ready[count++] = Event::ping;
    if (flush_open && (flush_owed || mine.ready())) ready[count++] = Event::flush;
    if (held || source.ready()) ready[count++] = Event::item;

    Event event = Event::item;
    if (count > 0) {
      event = ready[std::uniform_int_distribution<std::size_t>(0, count - 1)(random)];
      if (event == Event::flush && !std::exchange(flush_owed, false)) {
        bool received = false;
        mine.try_receive([&](boost::system::error_code ec) { received = !ec; });
        if (!received) {
          flush_open = mine.is_open();
          continue;
        }
      }
    } else if (now >= last_heard + SILENCE_LIMIT) {
      event = Event::silent;
    } else {
      // Waits for the first of the three; whatever else came meanwhile is
      // kept for the next round.
      const Instant wake = std::min(next_ping, last_heard + SILENCE_LIMIT);
      if (flush_open) {
        auto raced = co_await together::race(
            clock.sleep_until(wake), mine.async_receive(asio::as_tuple(asio::use_awaitable)), source.next());
        auto& [slept, asked, item] = raced.results;
        if (asked) {
          if (!std::get<0>(*asked)) {
            flush_owed = true;
          } else if (raced.first == 1) {
            flush_open = false;
          }
        }
        if (raced.first == 2 || read_message(item)) held = std::move(item);
      } else {
        auto raced = co_await together::race(clock.sleep_until(wake), source.next());
        auto& [slept, item] = raced.results;
        if (raced.first == 1 || read_message(item)) held = std::move(item);
      }
      continue;  // the next round takes what came, or sees what is due
    }

    switch (event) {
      case Event::silent: co_return failed();
      case Event::ping: {
        next_ping += PING_PERIOD;
        Message ping = Message::ping();
        const Instant began = clock.now();
        if (!co_await send(sink, std::move(ping), clock)) co_return failed_write(began, clock);
        continue;
      }
      case Event::flush: {
        const Instant began = clock.now();
        if (!co_await flush(sink, clock)) co_return failed_write(began, clock);
        continue;
      }
      case Event::item: break;
    }

    std::optional<Taken> taken = std::exchange(held, std::nullopt);
    if (!taken) {
      taken.emplace(co_await source.next());
      if (co_await dropped()) {
        keep_unread(taken, unread);
        co_return failed();
      }
    }
    const Instant read_at = clock.now();
    last_heard = read_at;
    if (!*taken) co_return Outcome{};  // the source ended without a close
    if (!**taken) {                    // a read failure, or an end of the relay's own
      ReadFailure why = std::move(taken->value().error());
      co_return Outcome{true, std::move(why.close), std::move(why.notice)};
    }
    Message message = std::move(***taken);
    switch (message.kind) {
      case Message::Kind::text:
        if (!co_await send(sink, std::move(message), clock)) co_return failed_write(read_at, clock);
        break;
      case Message::Kind::binary:
        if (!co_await send(sink, std::move(message), clock)) co_return failed_write(read_at, clock);
        if (delay != nullptr) {
          delay->record(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - read_at));
        }
        break;
      case Message::Kind::ping: {
        // The pong waits on the other direction's sink: ask it to flush.
        auto handed = co_await (other.async_send(boost::system::error_code{}, asio::as_tuple(asio::use_awaitable)) ||
                                clock.sleep_until(clock.now() + SEND_LIMIT));
        if (handed.index() != 0 || std::get<0>(std::get<0>(handed))) co_return failed();
        break;
      }
      case Message::Kind::pong: break;
      case Message::Kind::close: co_return Outcome{false, std::move(message.frame), {}};
    }
  }
}

}  // namespace

void Delay::record(std::chrono::milliseconds took) {
  const auto ms = static_cast<std::uint64_t>(std::max<std::int64_t>(took.count(), 0));
  const std::size_t bucket = static_cast<std::size_t>(std::min<std::uint64_t>(ms, DELAY_BUCKETS - 1));
  std::lock_guard lock(mutex_);
  ++buckets_[bucket];
  ++samples_;
}

Delay::Figures Delay::figures() const {
  std::lock_guard lock(mutex_);
  Figures out;
  out.samples = samples_;
  if (samples_ == 0) return out;
  const std::uint64_t median_target = (samples_ * 50 + 99) / 100;
  const std::uint64_t p95_target = (samples_ * 95 + 99) / 100;
  std::uint64_t running = 0;
  bool median_found = false;
  for (std::size_t i = 0; i < buckets_.size(); ++i) {
    running += buckets_[i];
    if (!median_found && running >= median_target) {
      out.median_ms = i;
      median_found = true;
    }
    if (running >= p95_target) {
      out.p95_ms = i;
      break;
    }
  }
  return out;
}

asio::awaitable<bool> send(MessageSink& sink, Message message, runtime::Clock& clock) {
  co_return co_await within_limit(
      [](MessageSink& s, Message m) -> asio::awaitable<bool> {
        if (!co_await s.write(std::move(m))) co_return false;
        co_return co_await s.flush();
      }(sink, std::move(message)),
      clock);
}

asio::awaitable<bool> flush(MessageSink& sink, runtime::Clock& clock) {
  co_return co_await within_limit(sink.flush(), clock);
}

void report(const Delay& delay) {
  const Delay::Figures f = delay.figures();
  log_text::info(
      TARGET, "Talk relay delivery delay", {{"samples", f.samples}, {"median_ms", f.median_ms}, {"p95_ms", f.p95_ms}});
  if (f.samples > 0 && f.median_ms > DELAY_BUDGET_MS) {
    log_text::error(TARGET, "Talk relay exceeds D10 delay budget", {{"median_ms", f.median_ms}});
  }
}

namespace {

// The close that `source` gives within the send limit, its messages before
// it passed on to `sink` as its direction would have; nothing when the
// source fails, ends without a close, or gives none in time.
asio::awaitable<std::optional<Message>> close_of(MessageSource& source, std::optional<Message> unread,
                                                 MessageSink& sink, runtime::Clock& clock) {
  const Instant until = clock.now() + SEND_LIMIT;
  for (;;) {
    std::optional<Message> read = std::exchange(unread, std::nullopt);
    if (!read) {
      auto raced = co_await together::race(clock.sleep_until(until), source.next());
      auto& [slept, item] = raced.results;
      if (!read_message(item)) co_return std::nullopt;
      read = std::move(***item);
    }
    Message message = std::move(*read);
    switch (message.kind) {
      case Message::Kind::close: co_return message;
      case Message::Kind::text:
      case Message::Kind::binary:
        if (!co_await send(sink, std::move(message), clock)) co_return std::nullopt;
        break;
      case Message::Kind::ping:
      case Message::Kind::pong: break;
    }
  }
}

// The bridge itself; every race in it runs on the strand `bridge` gives it.
asio::awaitable<void> bridge_here(std::unique_ptr<MessageSource> browser, std::unique_ptr<MessageSink> browser_sink,
                                  std::unique_ptr<MessageSource> machine, std::unique_ptr<MessageSink> machine_sink,
                                  std::shared_ptr<runtime::Clock> clock) {
  const auto executor = co_await asio::this_coro::executor;
  FlushChannel up_to_down(executor, 1);
  FlushChannel down_to_up(executor, 1);
  Delay delay;
  // The message a direction had read when the other ended first.
  std::optional<Message> up_unread;
  std::optional<Message> down_unread;

  auto ended = co_await (direction(*browser, *machine_sink, down_to_up, up_to_down, up_unread, nullptr, *clock) ||
                         direction(*machine, *browser_sink, up_to_down, down_to_up, down_unread, &delay, *clock));
  bool up_ended = ended.index() == 0;
  Outcome outcome = up_ended ? std::get<0>(std::move(ended)) : std::get<1>(std::move(ended));
  if (outcome.failed && outcome.sink_ended) {
    // A socket that closes fails the writes of the direction into it, often
    // before the other direction has read its close frame; the race above
    // then cancelled that read. Its close is read here and passed on, as if
    // its own direction had ended first, so a side's close code is never
    // turned into "Talk relay failed" by the order the two ends noticed it.
    MessageSource& ended_source = up_ended ? *machine : *browser;
    MessageSink& onward = up_ended ? *browser_sink : *machine_sink;
    std::optional<Message> unread = std::move(up_ended ? down_unread : up_unread);
    if (auto closed = co_await close_of(ended_source, std::move(unread), onward, *clock)) {
      outcome = Outcome{false, std::move(closed->frame), {}};
      up_ended = !up_ended;
    }
  }

  if (outcome.failed) {
    const CloseFrame frame = outcome.frame.value_or(CloseFrame{RELAY_FAILED_CODE, std::string(RELAY_FAILED_REASON)});
    auto to_browser =
        [](MessageSink& sink, CloseFrame close, std::string notice, runtime::Clock& c) -> asio::awaitable<bool> {
      if (!notice.empty()) {
        Message told = Message::text(std::move(notice));
        co_await send(sink, std::move(told), c);
      }
      Message closed = Message::close(std::move(close));
      co_return co_await send(sink, std::move(closed), c);
    };
    std::string notice = std::move(outcome.notice);
    Message to_machine = Message::close(frame);
    co_await (to_browser(*browser_sink, frame, std::move(notice), *clock) &&
              send(*machine_sink, std::move(to_machine), *clock));
  } else if (up_ended) {
    Message to_machine = Message::close(outcome.frame);
    co_await (flush(*browser_sink, *clock) && send(*machine_sink, std::move(to_machine), *clock));
  } else {
    Message to_browser = Message::close(outcome.frame);
    co_await (send(*browser_sink, std::move(to_browser), *clock) && flush(*machine_sink, *clock));
  }
  report(delay);
}

}  // namespace

asio::awaitable<void> bridge(std::unique_ptr<MessageSource> browser, std::unique_ptr<MessageSink> browser_sink,
                             std::unique_ptr<MessageSource> machine, std::unique_ptr<MessageSink> machine_sink,
                             std::shared_ptr<runtime::Clock> clock) {
  co_await runtime::on_strand(bridge_here(
      std::move(browser), std::move(browser_sink), std::move(machine), std::move(machine_sink), std::move(clock)));
}

}  // namespace tessaline_web::socket
