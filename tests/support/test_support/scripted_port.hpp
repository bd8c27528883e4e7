#pragma once

// `ScriptedPort`: an in-memory machine for tests. Each operation answers
// from a script the test sets, one reply per expected call, in order:
//
//   ScriptedPort port(ctx.get_executor(), clock);
//   port.on<Op::Capabilities>().answer(capabilities);
//   port.on<Op::SessionsRail>().fail(PortError::offline()).after(2s);
//   auto feed = port.on<Op::LiveEvents>().stream("main");
//   feed->frame(hello);  // fed while the test goes on
//
// A reply may wait on the port's clock first. A call with no reply left
// answers `PortError::unknown_op()`, as a machine that does not offer the
// operation would. Every call is recorded, in order, with its request.
// The port is generated from the operation table, like the interface.

#include <any>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "runtime/clock.hpp"
#include "json/value.hpp"
#include "tessaline_ui_contract/ui_port.hpp"
#include "test_support/stream_feed.hpp"

namespace test_support {

namespace contract = tessaline_ui_contract;
using contract::Op;

class ScriptedPort final : public contract::UiPort {
 public:
  using Duration = runtime::Clock::Duration;

  // A call the port received: the operation and its request's value form.
  struct Call {
    Op op;
    json::Value request;
  };

  template <Op op>
  class Script;

  // Streams are fed on `executor`; delays run on `clock`.
  ScriptedPort(asio::any_io_executor executor, std::shared_ptr<runtime::Clock> clock);

  // The script of one operation.
  template <Op op>
  Script<op> on() {
    return Script<op>(*this);
  }

  // Every call so far, in the order received.
  std::vector<Call> calls() const;
  // The requests of one operation, in order.
  template <Op op>
  std::vector<typename contract::OpTypes<op>::Request> requests() const;
  // Replies scripted and not yet taken, over all operations.
  std::size_t replies_left() const;

#define TESSALINE_SCRIPTED_METHOD(variant, method, name, path, verb, Request, Answer) \
  contract::Pending<contract::Answer> method(contract::Request request) const override;
  TESSALINE_UI_OPS(TESSALINE_SCRIPTED_METHOD)
#undef TESSALINE_SCRIPTED_METHOD

 private:
  // One scripted reply: an answer, a failure or a stream, after a delay.
  struct Reply {
    std::any answer;
    std::optional<contract::PortError> error;
    std::shared_ptr<StreamFeed> feed;
    std::string channel;
    Duration delay{};
    // The turn the opened stream reports as running.
    std::optional<std::uint64_t> turn;
    // A stream's body read from a feed that other streams follow too
    // (in place of `feed`).
    std::shared_ptr<SharedFeed> shared_feed;
  };

  struct Received {
    Op op;
    std::any request;
    json::Value value;
  };

  // How an operation's method plays its script: the request is recorded and
  // the next reply taken once the call is awaited, as a machine would see it.
  // The recording, the delay and the failures are one coroutine for every
  // operation (`next_reply`); what stays per answer type is one small
  // coroutine that hands the scripted answer over (`answer_from`), shared by
  // the operations that answer alike.
  template <Op op>
  contract::Pending<typename contract::OpTypes<op>::Answer> play(typename contract::OpTypes<op>::Request request) const;
  template <class Answer>
  contract::Pending<Answer> answer_from(Op op, std::any request, json::Value value) const;
  asio::awaitable<contract::Result<Reply>> next_reply(Op op, std::any request, json::Value value) const;
  // The stream a stream reply opens.
  contract::ops::live::LiveEvents open_stream(Reply reply) const;

  void add(Op op, Reply reply);
  void delay_last(Op op, Duration delay);

  asio::any_io_executor executor_;
  std::shared_ptr<runtime::Clock> clock_;
  mutable std::mutex mutex_;
  mutable std::array<std::deque<Reply>, contract::OP_COUNT> replies_;
  mutable std::vector<Received> received_;
};

template <Op op>
class ScriptedPort::Script {
 public:
  using Answer = typename contract::OpTypes<op>::Answer;

  // The next call answers `answer`.
  Script& answer(Answer answer) requires(!contract::is_stream<op>) {
    port_->add(op, Reply{std::any(std::move(answer)), std::nullopt, nullptr, {}, {}, std::nullopt, nullptr});
    return *this;
  }

  // The next call fails with `error`.
  Script& fail(contract::PortError error) {
    port_->add(op, Reply{{}, std::move(error), nullptr, {}, {}, std::nullopt, nullptr});
    return *this;
  }

  // The reply scripted last comes only after `delay` on the port's clock.
  Script& after(Duration delay) {
    port_->delay_last(op, delay);
    return *this;
  }

  // The next call answers an open stream labelled `channel`, with `turn`
  // running when given, whose body the test feeds through the returned feed.
  std::shared_ptr<StreamFeed> stream(
      std::string channel = "scripted",
      std::optional<std::uint64_t> turn = std::nullopt) requires contract::is_stream<op> {
    auto feed = std::make_shared<StreamFeed>(port_->executor_);
    port_->add(op, Reply{{}, std::nullopt, feed, std::move(channel), {}, turn, nullptr});
    return feed;
  }

  // The next call answers an open stream labelled `channel` whose body is
  // what `feed` sends from the moment the stream opens, the same bytes as
  // every other stream that follows it.
  Script& stream_of(std::shared_ptr<SharedFeed> feed,
                    std::string channel = "scripted") requires contract::is_stream<op> {
    port_->add(op, Reply{{}, std::nullopt, nullptr, std::move(channel), {}, std::nullopt, std::move(feed)});
    return *this;
  }

 private:
  friend class ScriptedPort;
  explicit Script(ScriptedPort& port) : port_(&port) {}
  ScriptedPort* port_;
};

template <Op op>
std::vector<typename contract::OpTypes<op>::Request> ScriptedPort::requests() const {
  std::vector<typename contract::OpTypes<op>::Request> out;
  std::lock_guard lock(mutex_);
  for (const Received& call : received_) {
    if (call.op == op) out.push_back(std::any_cast<typename contract::OpTypes<op>::Request>(call.request));
  }
  return out;
}

}  // namespace test_support
