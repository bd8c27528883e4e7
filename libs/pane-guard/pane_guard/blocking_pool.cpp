#include "pane_guard/blocking_pool.hpp"

#include <atomic>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/on_strand.hpp"

namespace pane_guard {

namespace asio = boost::asio;

namespace {

using AnswerChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, LookupAnswer)>;

// The job's side of one look-up: it answers once, and a job dropped without
// running answers "lost" so that the waiter need not wait for its deadline.
struct LookupJob {
  std::shared_ptr<AnswerChannel> answer;
  std::function<LookupResult()> lookup;
  bool answered = false;

  LookupJob(std::shared_ptr<AnswerChannel> a, std::function<LookupResult()> l)
      : answer(std::move(a)), lookup(std::move(l)) {}
  LookupJob(const LookupJob&) = delete;
  LookupJob& operator=(const LookupJob&) = delete;

  ~LookupJob() {
    if (!answered) {
      answer->try_send(boost::system::error_code{}, std::unexpected(LookupFailure{LookupFailure::Kind::lost, {}}));
    }
  }

  void run() {
    answered = true;
    // The waiter gave up (its deadline passed and it closed the channel):
    // the answer would be dropped, so the resolver is not asked at all.
    if (!answer->is_open()) return;
    LookupResult result = lookup();
    LookupAnswer out = result ? LookupAnswer(std::move(*result))
                              : std::unexpected(LookupFailure{LookupFailure::Kind::failed, result.error()});
    answer->try_send(boost::system::error_code{}, std::move(out));
  }
};

}  // namespace

asio::awaitable<LookupAnswer> look_up_within(BlockingPool& pool, runtime::Clock& clock,
                                             runtime::Clock::Instant deadline, std::function<LookupResult()> lookup) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  auto answer = std::make_shared<AnswerChannel>(executor, 1);
  // Only the queue holds the job, so that a job dropped from it answers at once.
  if (!pool.try_submit([job = std::make_shared<LookupJob>(answer, std::move(lookup))] { job->run(); })) {
    co_return std::unexpected(LookupFailure{LookupFailure::Kind::busy, {}});
  }
  auto receive = answer->async_receive(asio::as_tuple(asio::use_awaitable));
  auto sleep = clock.sleep_until(deadline);
  auto race = runtime::on_strand(std::move(receive) || std::move(sleep));
  auto outcome = co_await std::move(race);
  // Whatever happened, a late answer is dropped and a job not yet started
  // skips the resolver.
  answer->close();
  if (outcome.index() == 1) co_return std::unexpected(LookupFailure{LookupFailure::Kind::timed_out, {}});
  auto [ec, result] = std::get<0>(std::move(outcome));
  if (ec) co_return std::unexpected(LookupFailure{LookupFailure::Kind::lost, {}});
  co_return std::move(result);
}

}  // namespace pane_guard
