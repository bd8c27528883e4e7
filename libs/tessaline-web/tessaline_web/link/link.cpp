/*
 * Runs one open page link from its welcome message to its teardown. The connection loop starts the
 * writer, the keep-alive and the sign-in watch on the socket's strand, then reads the page's
 * messages one at a time and dispatches each. Answers and chat frames all go into one bounded
 * queue that the writer empties in order, so a full queue holds back whoever produces. A locked
 * table ties subscription names to their tasks, with a serial to tell a reused name from its
 * earlier holder. When the writer or the keep-alive gives up it aborts the socket, which ends the
 * loop's read and leads to the shared cleanup.
 */
#include "tessaline_web/link/link.hpp"

#include <algorithm>
#include <exception>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "json/record.hpp"
#include "log_text/log.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui_contract/together.hpp"
#include "tessaline_web/clients/records.hpp"
#include "tessaline_web/core/hosted_core.hpp"
#include "web_text/space.hpp"

namespace tessaline_web::link {
namespace {

namespace ops = tessaline_ui_contract::ops::link;
namespace together = tessaline_ui_contract::together;

constexpr std::string_view LOG_TARGET = "tessaline_web::socket";
// How far ahead of the wall clock a page's revision may lie.
constexpr std::uint64_t REVISION_AHEAD_MS = 86'400'000;
// The largest page context kept, as compact JSON.
constexpr std::size_t CONTEXT_LIMIT = 16'384;
// The longest one sign-in check may take.
constexpr std::chrono::seconds CHECK_LIMIT{15};
// The longest channel name.
constexpr std::size_t CHANNEL_LIMIT = 200;

LinkDown down(auto message) { return LinkDown{LinkDown::Data(std::move(message))}; }

ops::down::Refused refused(const std::string& sub, const std::string& machine, const std::string& channel,
                           std::string_view code, std::string_view human) {
  return {sub, machine, channel, std::string(code), std::string(human)};
}

ops::down::Refused refused(const std::string& sub, const std::string& machine, const std::string& channel,
                           ops::LinkReason reason) {
  return refused(sub, machine, channel, reason.code, reason.human);
}

// What the writer and the keep-alive share: which control frame is under
// way. Touched on the link's strand only.
struct Control {
  // With an expiry at the maximum time the timer serves as an event: a wait on it is meant to end
  // through cancel(), not by running out.
  explicit Control(asio::any_io_executor strand) : ping_done(strand, asio::steady_timer::time_point::max()) {}
  bool ping_out = false;
  bool closing = false;
  asio::steady_timer ping_done;  // cancelled when a ping ends
};

// One send under the send limit: false when it failed or took too long (the
// socket is then ended, so the late send resumes with a failure too).
asio::awaitable<bool> bounded(net::WebSocket& socket, runtime::Clock& clock,
                              asio::awaitable<std::expected<void, net::WebSocketError>> send) {
  // Both coroutines share this flag, so a deadline that comes up just after the send has ended
  // does not abort a healthy socket.
  auto finished = std::make_shared<bool>(false);
  const auto deadline = clock.now() + SEND_LIMIT;
  auto sending = [](asio::awaitable<std::expected<void, net::WebSocketError>> work, std::shared_ptr<bool> finished)
      -> asio::awaitable<bool> {
    const auto sent = co_await std::move(work);
    *finished = true;
    co_return sent.has_value();
  };
  auto late = [](net::WebSocket& socket,
                 runtime::Clock& clock,
                 runtime::Clock::Instant deadline,
                 std::shared_ptr<bool>
                     finished) -> asio::awaitable<void> {
    if (co_await clock.sleep_until(deadline) && !*finished) socket.abort();
  };
  auto race = together::unless(sending(std::move(send), finished), late(socket, clock, deadline, finished));
  const std::optional<bool> outcome = co_await std::move(race);
  // An empty outcome means the deadline side finished first, and it counts as a failed send.
  co_return outcome.value_or(false);
}

asio::awaitable<std::expected<void, net::WebSocketError>> closing(net::WebSocket& socket, std::uint16_t code,
                                                                  std::string reason) {
  // This gives the close the same result type as a write, so that it can go through bounded; it
  // reports success once the close returns.
  co_await socket.close(code, reason);
  co_return std::expected<void, net::WebSocketError>();
}

// The writer: every queued item in order, as compact JSON text frames; a
// closing item's close frame after its message. Ends the socket when it
// ends, which ends the connection loop's read and with it the link.
asio::awaitable<void> write_all(net::WebSocket socket, std::shared_ptr<runtime::Channel<Out>> queue,
                                std::shared_ptr<runtime::Clock> clock, std::shared_ptr<Control> control) {
  for (;;) {
    auto item = co_await queue->receive();
    if (!item) break;
    const std::string text = json::to_text(item->message);
    auto write = socket.write(text);
    if (!co_await bounded(socket, *clock, std::move(write))) break;
    if (item->close_code) {
      // The flag is set before the wait because the keep-alive reads it before each ping: once the
      // ping under way has ended, no new one can start ahead of the close frame. The loop tests
      // ping_out again after each wake instead of trusting the wake itself.
      control->closing = true;
      while (control->ping_out) co_await control->ping_done.async_wait(asio::as_tuple(asio::use_awaitable));
      std::string reason;
      // Only a Closed message gives the close frame a reason, its code; any other closing item
      // sends an empty one.
      if (const auto* closed = std::get_if<ops::down::Closed>(&item->message.data)) reason = closed->code;
      auto close = closing(socket, *item->close_code, std::move(reason));
      co_await bounded(socket, *clock, std::move(close));
      break;
    }
  }
  // Closing the queue lets producers go: Link::send then drops its message, and a subscription's
  // frame loop ends at its next send.
  queue->close();
  socket.abort();
}

// The keep-alive: a ping every period; a page that sent nothing at all,
// not even a pong, for `SILENT_PERIODS` periods in a row loses its link
// (a half-open peer would otherwise hold its slot until the system gives
// up on the connection, minutes later).
asio::awaitable<void> keep_alive(net::WebSocket socket, std::shared_ptr<runtime::Clock> clock,
                                 std::shared_ptr<Control> control) {
  // The next ping time is counted from the last planned one, not from when the ping ended, so slow
  // pings do not shift the schedule. A ping may take at most 10 s of the 20 s period.
  auto next = clock->now() + PING_PERIOD;
  auto last = socket.heard();
  int silent = 0;
  for (;;) {
    if (!co_await clock->sleep_until(next)) co_return;
    const auto heard = socket.heard();
    // For a page that goes silent right after opening, the count is 1 at 20 s, 2 at 40 s and 3 at
    // 60 s, where the link ends. Anything heard in between sets it back to 0.
    silent = heard == last ? silent + 1 : 0;
    last = heard;
    if (silent >= SILENT_PERIODS) {
      log_text::info(LOG_TARGET,
                     "tessaline hub link closed; cause: the page answered nothing for three keep-alive periods; fix: "
                     "none needed, the page reconnects");
      socket.abort();
      co_return;
    }
    if (control->closing) co_return;
    control->ping_out = true;
    auto ping = socket.ping();
    const bool sent = co_await bounded(socket, *clock, std::move(ping));
    // The flag falls before the timer is cancelled, so a writer that wakes finds it clear. Both
    // come before the result is looked at, because a failed ping must release the writer too.
    control->ping_out = false;
    control->ping_done.cancel();
    if (!sent) {
      socket.abort();
      co_return;
    }
    next += PING_PERIOD;
  }
}

bool valid_channel(std::string_view channel) {
  // The limit counts bytes, so a name in multi-byte characters reaches it with fewer than 200 of
  // them.
  if (channel.empty() || channel.size() > CHANNEL_LIMIT) return false;
  if (channel.find_first_of("/\\") != std::string_view::npos) return false;
  return !web_text::trim_ascii_space(channel).empty();
}

// The subscription task.
asio::awaitable<void> subscribe(std::shared_ptr<Link> link, ops::up::Subscribe message, std::uint64_t serial) {
  // These refer into the coroutine's own copy of the message, so they stay valid across every wait
  // below.
  const auto& sub = message.sub;
  const auto& machine_text = message.machine;
  const auto& channel = message.channel;

  // This refusal stands when the machine is not a UUID or the channel is invalid; in that case no
  // budget is used and no chat is opened.
  OpenResult opened = std::unexpected(not_found());
  const auto machine = clients::parse_any_uuid(machine_text);
  if (machine && valid_channel(channel)) {
    // A wait handed back means the budget is used up. The key is taken without scopes, so sign-ins
    // that differ only in scopes draw on the same budget.
    if (link->core->live_budget.take_wait(link->viewer.key.without_scopes())) {
      opened = std::unexpected(
          Refusal{std::string(ops::SUBSCRIBE_RATE_LIMITED.code), std::string(ops::SUBSCRIBE_RATE_LIMITED.human)});
    } else {
      ChatRequest request;
      request.viewer = link->viewer;
      request.subject = link->subject;
      request.mount = link->mount;
      request.origin = link->origin;
      request.machine = *machine;
      request.channel = channel;
      request.after = message.after;
      request.since = message.since;
      request.goal = message.goal;
      opened = co_await link->services.open(link->core, std::move(request));
    }
  }
  if (!opened) {
    // The entry goes before the refusal is queued, so the page can use the name again as soon as
    // it reads the answer. The end of the stream below keeps the same order.
    link->forget(sub, serial);
    auto message = down(refused(sub, machine_text, channel, opened.error().code, opened.error().human));
    co_await link->send(std::move(message));
    co_return;
  }
  auto stream = std::move(*opened);
  // The entry becomes live before Subscribed is queued, because page_context refuses reports for a
  // chat that is not live. If the page has unsubscribed meanwhile, nothing matches and nothing is
  // set.
  link->with_subs([&](std::vector<Sub>& subs) {
    for (auto& entry : subs) {
      if (entry.sub == sub && entry.serial == serial) entry.live = true;
    }
  });
  auto subscribed = down(ops::down::Subscribed{sub, machine_text, channel});
  co_await link->send(std::move(subscribed));
  // The next frame is asked for only after the queue has taken the last one, so a page that reads
  // slowly slows its chat streams.
  while (auto frame = co_await stream->next()) {
    Out item{down(ops::down::Frame{sub, machine_text, channel, std::move(*frame)}), std::nullopt};
    // A failed send means the queue has closed and the link is ending; the entry is left for drain
    // to take.
    if (!co_await link->out->send(std::move(item))) co_return;
  }
  stream.reset();
  link->forget(sub, serial);
  auto ended = down(ops::down::Ended{sub, machine_text, channel});
  co_await link->send(std::move(ended));
}

asio::awaitable<void> admit(const std::shared_ptr<Link>& link, ops::up::Subscribe message) {
  // The name is checked first because the later refusals repeat it to the page; an invalid one is
  // answered with a plain Error instead.
  if (!ops::valid_link_name(message.sub)) {
    auto error = down(ops::down::Error{std::string(ops::SUB_INVALID.code), std::string(ops::SUB_INVALID.human)});
    co_await link->send(std::move(error));
    co_return;
  }
  if (!link->proof_ok(message.proof)) {
    auto answer = down(refused(message.sub, message.machine, message.channel, ops::PROOF_MISMATCH));
    co_await link->send(std::move(answer));
    co_return;
  }
  // A subscribe refused below uses up its number as well. Gaps do no harm, since a serial only has
  // to be unique within the link.
  const std::uint64_t serial = link->serial.fetch_add(1);
  std::optional<ops::LinkReason> refusal;
  // Test and insert happen under one lock, so a name cannot be taken twice and the table cannot
  // pass 64 entries. The name is tested first: with 64 entries held, repeating one of them gives
  // SUB_IN_USE, not TOO_MANY_SUBSCRIPTIONS.
  link->with_subs([&](std::vector<Sub>& subs) {
    if (std::ranges::any_of(subs, [&](const Sub& s) { return s.sub == message.sub; })) {
      refusal = ops::SUB_IN_USE;
    } else if (subs.size() >= MAX_SUBS) {
      refusal = ops::TOO_MANY_SUBSCRIPTIONS;
    } else {
      subs.push_back(Sub{message.sub, message.machine, message.channel, serial, std::nullopt, false});
    }
  });
  if (refusal) {
    auto answer = down(refused(message.sub, message.machine, message.channel, *refusal));
    co_await link->send(std::move(answer));
    co_return;
  }
  // The name is copied because the message is moved into the task, and the table search below
  // still needs it.
  const std::string sub = message.sub;
  TaskHandle task(link->strand);
  task.spawn(subscribe(link, std::move(message), serial));
  // A task that has already forgotten its entry matches nothing here, so no handle is stored for
  // it.
  link->with_subs([&](std::vector<Sub>& subs) {
    for (auto& entry : subs) {
      if (entry.sub == sub && entry.serial == serial) entry.task = task;
    }
  });
}

asio::awaitable<void> unsubscribe(const std::shared_ptr<Link>& link, std::string sub) {
  // Entries are moved out under the lock and their tasks stopped after it is released. An unknown
  // name stops nothing and still gets the Unsubscribed answer.
  std::vector<Sub> taken;
  link->with_subs([&](std::vector<Sub>& subs) {
    auto kept = std::ranges::partition(subs, [&](const Sub& s) { return s.sub != sub; });
    std::move(kept.begin(), kept.end(), std::back_inserter(taken));
    subs.erase(kept.begin(), kept.end());
  });
  for (const auto& entry : taken) {
    if (entry.task) entry.task->abort();
  }
  auto answer = down(ops::down::Unsubscribed{std::move(sub)});
  co_await link->send(std::move(answer));
}

std::uint64_t wall_ms(const runtime::Clock& clock) {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall_now().time_since_epoch());
  // A clock set before the epoch gives 0; a plain cast would turn the negative count into a huge
  // one.
  return since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
}

std::uint64_t wall_seconds(const runtime::Clock& clock) { return wall_ms(clock) / 1000; }

// One sign-in check within the check limit; a late one is unconfirmed.
asio::awaitable<SignIn> check_within(const SignInCheck& check, const clients::Viewer& viewer,
                                     const ProofSubject& subject, runtime::Clock& clock,
                                     std::chrono::steady_clock::duration limit) {
  auto race = together::unless(check(viewer, subject), clock.sleep_for(limit));
  const std::optional<SignIn> outcome = co_await std::move(race);
  // Running out of time counts as unconfirmed rather than signed out, so the watch's grace period
  // applies to a slow check.
  co_return outcome.value_or(SignIn::unconfirmed);
}

}  // namespace

// --- TaskHandle ---

struct TaskHandle::State {
  // The handle's copies, the running coroutine and each posted abort share this state, so the
  // cancellation signal outlives a handle that is let go while its task runs.
  explicit State(asio::any_io_executor strand) : strand(std::move(strand)) {}
  asio::any_io_executor strand;
  asio::cancellation_signal signal;
  bool started = false;
  bool done = false;
  bool stop_asked = false;
};

TaskHandle::TaskHandle(asio::any_io_executor strand) : state_(std::make_shared<State>(std::move(strand))) {}

void TaskHandle::spawn(asio::awaitable<void> work) const {
  // The handle must have been built with a strand, as a default one has no state. It fits one
  // task, because the flags are never set back.
  auto state = state_;
  auto run = [](std::shared_ptr<State> state, asio::awaitable<void> work) -> asio::awaitable<void> {
    state->started = true;
    if (!state->stop_asked) {
      try {
        co_await std::move(work);
      } catch (const std::exception&) {
        // A stopped task resumes with the cancellation; nothing to report.
      }
    }
    // No wait follows the catch, so this is reached after a cancellation too, and later aborts do
    // nothing.
    state->done = true;
  };
  asio::co_spawn(
      state->strand, run(state, std::move(work)), asio::bind_cancellation_slot(state->signal.slot(), asio::detached));
}

void TaskHandle::abort() const {
  if (!state_) return;
  // The work is posted so that the flags and the signal are touched on the strand only. The caller
  // goes on before the task has stopped.
  asio::post(state_->strand, [state = state_] {
    if (state->done) return;
    // Before its first step the task has no wait to cancel, so the request is noted and the
    // coroutine skips its work when it starts.
    if (!state->started) {
      state->stop_asked = true;
      return;
    }
    state->signal.emit(asio::cancellation_type::terminal);
  });
}

// --- Link ---

Link::Link(clients::Viewer viewer, ProofSubject subject, std::string mount, std::string origin,
           std::shared_ptr<core::HostedCore> core, Services services, std::shared_ptr<runtime::Channel<Out>> out,
           asio::any_io_executor strand)
    : viewer(std::move(viewer)),
      subject(std::move(subject)),
      mount(std::move(mount)),
      origin(std::move(origin)),
      core(std::move(core)),
      services(std::move(services)),
      out(std::move(out)),
      strand(std::move(strand)) {}

asio::awaitable<void> Link::send(LinkDown message) {
  Out item{std::move(message), std::nullopt};
  co_await out->send(std::move(item));
}

void Link::forget(std::string_view sub, std::uint64_t serial) {
  std::lock_guard lock(mutex_);
  // Both must match: if "a" with serial 4 is dropped and "a" is taken again as serial 5, the old
  // task's late call cannot remove the new entry.
  std::erase_if(subs_, [&](const Sub& s) { return s.sub == sub && s.serial == serial; });
}

bool Link::proof_ok(std::string_view proof) const {
  return check_proof(core->link_secret, subject, proof, wall_seconds(*core->clock()));
}

std::vector<Sub> Link::drain() {
  std::lock_guard lock(mutex_);
  // The table is left empty, so when the watch has drained it already, the cleanup in serve finds
  // nothing more to stop.
  return std::exchange(subs_, {});
}

// --- Page context reports ---

ops::down::PageContextAnswer page_context(Link& link, const ops::up::PageContext& report) {
  ops::down::PageContextAnswer answer{report.tab,
                                      report.machine,
                                      report.channel,
                                      report.revision,
                                      ops::PageContextStatus::refused,
                                      std::nullopt,
                                      std::nullopt};
  auto refuse = [&](ops::LinkReason reason) {
    answer.status = ops::PageContextStatus::refused;
    answer.code = std::string(reason.code);
    answer.human = std::string(reason.human);
    return answer;
  };
  if (!link.proof_ok(report.proof)) return refuse(ops::PROOF_MISMATCH);
  if (!ops::valid_link_name(report.tab)) return refuse(ops::TAB_INVALID);
  // The budget is drawn on only after the proof and the tab name have passed, so reports refused
  // for those cost nothing.
  if (link.core->signed_in_budget.take_wait(link.viewer.key.without_scopes())) return refuse(ops::PAGE_RATE_LIMITED);
  // Machine and channel are compared as text, so a report must spell the machine as its subscribe
  // did, even where another spelling parses to the same UUID.
  const bool live = link.with_subs([&](std::vector<Sub>& subs) {
    return std::ranges::any_of(
        subs, [&](const Sub& s) { return s.live && s.machine == report.machine && s.channel == report.channel; });
  });
  const auto machine = clients::parse_any_uuid(report.machine);
  if (!machine || !live) return refuse(ops::CHAT_NOT_FOUND);
  // An unfocused tab is answered before any offer, so it does not touch the contexts kept.
  if (!report.focused) {
    answer.status = ops::PageContextStatus::unfocused;
    return answer;
  }
  // Adding to the clock avoids a subtraction that could wrap below zero. At a clock of
  // 1'000'000'000 ms, revision 1'086'400'000 passes and 1'086'400'001 is refused.
  if (wall_ms(*link.core->clock()) + REVISION_AHEAD_MS < report.revision) return refuse(ops::REVISION_INVALID);
  page_context::Key key{report.channel, link.subject.organisation, link.subject.member, *machine};
  const std::string written = json::to_text(report.context);
  if (written.size() <= CONTEXT_LIMIT) {
    const auto offered = link.core->page_contexts->offer(key, report.tab, report.revision, report.context);
    answer.status =
        offered == page_context::Offered::stored ? ops::PageContextStatus::stored : ops::PageContextStatus::superseded;
    return answer;
  }
  // An oversized context is offered as nothing instead of being skipped, so its revision still
  // takes part in the ordering: a stale one is answered as superseded, any other as too large.
  const auto offered = link.core->page_contexts->offer(key, report.tab, report.revision, std::nullopt);
  if (offered == page_context::Offered::stale) {
    answer.status = ops::PageContextStatus::superseded;
    return answer;
  }
  return refuse(ops::CONTEXT_TOO_LARGE);
}

// --- The connection loop ---

asio::awaitable<void> dispatch(const std::shared_ptr<Link>& link, std::string_view text) {
  auto read = json::from_text<LinkUp>(text);
  // A text that cannot be read costs the page an Error message, not its link.
  if (!read) {
    auto error = down(
        ops::down::Error{std::string(ops::LINK_MESSAGE_INVALID.code), std::string(ops::LINK_MESSAGE_INVALID.human)});
    co_await link->send(std::move(error));
    co_return;
  }
  if (auto* subscribe = std::get_if<ops::up::Subscribe>(&read->data)) {
    ops::up::Subscribe message = std::move(*subscribe);
    co_await admit(link, std::move(message));
  } else if (auto* leave = std::get_if<ops::up::Unsubscribe>(&read->data)) {
    std::string sub = std::move(leave->sub);
    co_await unsubscribe(link, std::move(sub));
  } else if (auto* report = std::get_if<ops::up::PageContext>(&read->data)) {
    auto answer = down(page_context(*link, *report));
    co_await link->send(std::move(answer));
  }
}

asio::awaitable<void> serve(net::WebSocket socket, std::shared_ptr<core::HostedCore> core, Services services,
                            clients::Viewer viewer, ProofSubject subject, std::string mount, std::string origin,
                            [[maybe_unused]] cache::LiveSlot slot) {
  const auto strand = socket.executor();
  const auto clock = core->clock();
  auto queue = std::make_shared<runtime::Channel<Out>>(strand, QUEUE_ROOM);
  auto control = std::make_shared<Control>(strand);
  const TaskHandle writer(strand);
  writer.spawn(write_all(socket, queue, clock, control));
  const TaskHandle pinger(strand);
  pinger.spawn(keep_alive(socket, clock, control));

  auto link = std::make_shared<Link>(std::move(viewer),
                                     std::move(subject),
                                     std::move(mount),
                                     std::move(origin),
                                     core,
                                     std::move(services),
                                     queue,
                                     strand);
  // Welcome is queued before the watch starts and before the first read, so no other message can
  // come ahead of it.
  auto welcome = down(ops::down::Welcome{identity(core->link_secret, link->subject), MAX_SUBS});
  co_await link->send(std::move(welcome));
  const TaskHandle watch(strand);
  watch.spawn(watch_sign_in(link));

  for (;;) {
    auto message = co_await socket.read();
    if (!message) break;
    if (message->binary) {
      auto error = down(
          ops::down::Error{std::string(ops::LINK_MESSAGE_INVALID.code), std::string(ops::LINK_MESSAGE_INVALID.human)});
      co_await link->send(std::move(error));
      continue;
    }
    // The next message is read only when this one is handled, so a full queue also stops reading
    // from the page. Opening a chat does not hold up the loop, since admit hands it to a task.
    co_await dispatch(link, message->data);
  }

  // The end: the watch, every subscription, the writer and the keep-alive
  // stop; the slot is given back as this frame ends. Items still queued are
  // not sent.
  watch.abort();
  for (const auto& entry : link->drain()) {
    if (entry.task) entry.task->abort();
  }
  // The aborts are only posted, so tasks may outlast this frame for a moment; they hold the link,
  // the queue and the control state through shared pointers.
  queue->close();
  writer.abort();
  pinger.abort();
  socket.abort();
}

// --- The sign-in watch ---

asio::awaitable<void> watch_sign_in(std::shared_ptr<Link> link) {
  const auto clock = link->core->clock();
  const std::chrono::steady_clock::duration interval = std::chrono::milliseconds(link->core->watch_interval_ms);
  const std::chrono::steady_clock::duration grace = std::chrono::milliseconds(link->core->watch_grace_ms);
  // One check may not outlast the grace period: a grace of 10 s limits it to 10 s, a grace of 60 s
  // to 15 s.
  const auto limit = std::min<std::chrono::steady_clock::duration>(grace, CHECK_LIMIT);
  // Opening the link counts as the first confirmation, and the first check comes one interval
  // later.
  auto last_confirmed = clock->now();
  ops::LinkReason reason = ops::SIGNED_OUT;
  for (;;) {
    if (!co_await clock->sleep_for(interval)) co_return;
    const SignIn outcome = co_await check_within(link->services.check, link->viewer, link->subject, *clock, limit);
    if (outcome == SignIn::confirmed) {
      last_confirmed = clock->now();
      continue;
    }
    if (outcome == SignIn::unconfirmed) {
      // With an interval of 30 s, a grace of 60 s and checks that return at once, a failure to
      // confirm at 30 s is tolerated and a second at 60 s ends the link. A confirmation in between
      // starts the grace afresh.
      if (clock->now() - last_confirmed < grace) continue;
      reason = ops::SIGN_IN_UNCONFIRMED;
    }
    break;
  }
  log_text::info(LOG_TARGET,
                 "tessaline hub link closed; cause: the sign-in that opened it ended or could not be confirmed; fix: "
                 "none needed, the page reconnects with its current sign-in",
                 {{"code", reason.code}});
  // The subscriptions are stopped before the closing item is queued, so their frames do not go on
  // competing with it for room.
  for (const auto& entry : link->drain()) {
    if (entry.task) entry.task->abort();
  }
  // The writer sends this message, then the close frame with its code, and then aborts the socket,
  // which brings serve to its cleanup. Items queued earlier still go out first.
  Out close{down(ops::down::Closed{std::string(reason.code), std::string(reason.human)}), SIGNED_OUT_CLOSE};
  co_await link->out->send(std::move(close));
}

}  // namespace tessaline_web::link
