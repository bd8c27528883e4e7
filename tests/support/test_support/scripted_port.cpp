/*
 * Plays scripted replies to contract calls and records what was asked. The script side appends to
 * one queue per operation through `add` and `delay_last`; a generated operation method goes
 * through `play` and `answer_from` to `next_reply`, which records the call and takes the front of
 * that queue. One mutex guards both queues and record, which are mutable because the contract's
 * methods are const.
 */
#include "test_support/scripted_port.hpp"

#include <stdexcept>
#include <type_traits>

namespace test_support {

using contract::PortError;

ScriptedPort::ScriptedPort(asio::any_io_executor executor, std::shared_ptr<runtime::Clock> clock)
    : executor_(std::move(executor)), clock_(std::move(clock)) {}

void ScriptedPort::add(Op op, Reply reply) {
  std::lock_guard lock(mutex_);
  replies_[static_cast<std::size_t>(op)].push_back(std::move(reply));
}

void ScriptedPort::delay_last(Op op, Duration delay) {
  std::lock_guard lock(mutex_);
  auto& replies = replies_[static_cast<std::size_t>(op)];
  // This also throws when the last scripted reply was already taken by a call, since the queue is
  // then empty.
  if (replies.empty()) throw std::logic_error("after() needs a reply scripted before it");
  replies.back().delay = delay;
}

std::vector<ScriptedPort::Call> ScriptedPort::calls() const {
  std::lock_guard lock(mutex_);
  std::vector<Call> out;
  out.reserve(received_.size());
  // Only the JSON form is copied out; the typed request stays behind for `requests`.
  for (const Received& call : received_) out.push_back(Call{call.op, call.value});
  return out;
}

std::size_t ScriptedPort::replies_left() const {
  std::lock_guard lock(mutex_);
  std::size_t left = 0;
  for (const auto& replies : replies_) left += replies.size();
  return left;
}

asio::awaitable<contract::Result<ScriptedPort::Reply>> ScriptedPort::next_reply(Op op, std::any request,
                                                                                json::Value value) const {
  std::optional<Reply> reply;
  {
    // Recording and taking happen under one lock, so concurrent calls get replies in the order
    // they are recorded. The block ends before the wait below, so the mutex is not held across a
    // suspension.
    std::lock_guard lock(mutex_);
    received_.push_back(Received{op, std::move(request), std::move(value)});
    auto& replies = replies_[static_cast<std::size_t>(op)];
    if (!replies.empty()) {
      reply = std::move(replies.front());
      replies.pop_front();
    }
  }
  // The call is already recorded here, so unscripted calls show up in `calls` too.
  if (!reply) co_return std::unexpected(PortError::unknown_op());
  if (reply->delay > Duration::zero()) {
    // A caller that gives up during the delay gets no answer; the reply is
    // spent either way, as a machine's would be.
    if (!co_await clock_->sleep_for(reply->delay)) co_return std::unexpected(PortError::offline());
  }
  // A scripted failure comes after the delay, just as an answer does.
  if (reply->error) co_return std::unexpected(std::move(*reply->error));
  co_return std::move(*reply);
}

contract::ops::live::LiveEvents ScriptedPort::open_stream(Reply reply) const {
  // A shared feed takes precedence over `feed`.
  auto body =
      reply.shared_feed ? SharedFeed::body(std::move(reply.shared_feed)) : StreamFeed::body(std::move(reply.feed));
  auto events =
      contract::ops::live::LiveEvents::upstream(std::move(reply.channel), std::nullopt, std::move(body), clock_);
  events.set_turn(reply.turn);
  return events;
}

template <class Answer>
contract::Pending<Answer> ScriptedPort::answer_from(Op op, std::any request, json::Value value) const {
  auto reply = co_await next_reply(op, std::move(request), std::move(value));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if constexpr (std::is_same_v<Answer, contract::ops::live::LiveEvents>) {
    co_return open_stream(std::move(*reply));
  } else {
    // The cast needs the exact type that was stored and throws `std::bad_any_cast` otherwise;
    // `Script::answer` stores the operation's own `Answer`.
    co_return std::any_cast<Answer>(std::move(reply->answer));
  }
}

template <Op op>
contract::Pending<typename contract::OpTypes<op>::Answer> ScriptedPort::play(
    typename contract::OpTypes<op>::Request request) const {
  // The JSON form must be made before the request is moved into the `std::any`. This function is
  // no coroutine, so the conversion runs at the call, while recording waits for the await.
  json::Value value = json::to_value(request);
  return answer_from<typename contract::OpTypes<op>::Answer>(op, std::any(std::move(request)), std::move(value));
}

// `Request` and `Answer` are macro parameters, so each table row puts its own contract types into
// the signature.
#define TESSALINE_SCRIPTED_METHOD(variant, method, name, path, verb, Request, Answer)         \
  contract::Pending<contract::Answer> ScriptedPort::method(contract::Request request) const { \
    return play<Op::variant>(std::move(request));                                             \
  }
TESSALINE_UI_OPS(TESSALINE_SCRIPTED_METHOD)
#undef TESSALINE_SCRIPTED_METHOD

}  // namespace test_support
