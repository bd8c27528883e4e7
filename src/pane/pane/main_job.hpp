#pragma once

// A job for the main thread that answers once, awaited with a limit: the
// job gets a sender; a sender dropped unsent closes the answer, and an
// answer that comes after the caller stopped waiting is dropped.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <tuple>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "pane/agent.hpp"
#include "tessaline_ui_contract/together.hpp"

namespace tessaline_desktop::pane::agent {

// Why no answer came.
enum class Miss : std::uint8_t {
  not_posted,  // the job could not be posted
  dropped,     // the job ended without answering
  late,        // no answer within the limit
};

template <class T>
using AnswerChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, T)>;

// The sending end of one answer.
template <class T>
class OneShot {
 public:
  explicit OneShot(std::shared_ptr<AnswerChannel<T>> channel) : channel_(std::move(channel)) {}
  ~OneShot() {
    if (!sent_) channel_->close();
  }
  OneShot(const OneShot&) = delete;
  OneShot& operator=(const OneShot&) = delete;
  void send(T value) {
    if (sent_) return;
    sent_ = true;
    channel_->try_send(boost::system::error_code{}, std::move(value));
  }

 private:
  std::shared_ptr<AnswerChannel<T>> channel_;
  bool sent_ = false;
};

// The sender a job is given: callable any number of times, only the first
// call counts.
template <class T>
using Send = std::function<void(T)>;

// The sender of one answer through `channel`.
template <class T>
Send<T> sender(const std::shared_ptr<AnswerChannel<T>>& channel) {
  auto shot = std::make_shared<OneShot<T>>(channel);
  return [shot](T value) { shot->send(std::move(value)); };
}

// Starts a job with its sender (`start` answers whether the job could be
// posted) and waits for its answer until `limit` has passed on the agent's
// clock.
template <class T>
boost::asio::awaitable<std::expected<T, Miss>> answer_of(Agent& agent, Duration limit,
                                                         std::function<bool(Send<T>)> start) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto channel = std::make_shared<AnswerChannel<T>>(executor, 1);
  const Instant deadline = agent.clock().now() + limit;
  const bool posted = start(sender<T>(channel));
  if (!posted) co_return std::unexpected(Miss::not_posted);
  auto raced = tessaline_ui_contract::together::unless(
      channel->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable)), agent.clock().sleep_until(deadline));
  auto outcome = co_await std::move(raced);
  if (!outcome) co_return std::unexpected(Miss::late);
  std::tuple<boost::system::error_code, T> received = std::move(*outcome);
  if (std::get<0>(received)) co_return std::unexpected(Miss::dropped);
  co_return std::move(std::get<1>(received));
}

// The same for a job posted to the main thread.
template <class T>
boost::asio::awaitable<std::expected<T, Miss>> on_main(Agent& agent, Shell& shell, Duration limit,
                                                       std::function<void(Send<T>)> job) {
  return answer_of<T>(agent, limit, [&shell, job = std::move(job)](Send<T> send) mutable {
    return shell.post_to_main([job = std::move(job), send = std::move(send)]() mutable { job(std::move(send)); });
  });
}

}  // namespace tessaline_desktop::pane::agent
