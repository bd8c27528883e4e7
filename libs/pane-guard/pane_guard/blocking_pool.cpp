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

BlockingPool::BlockingPool(std::size_t threads, std::size_t queue_limit) : state_(std::make_shared<State>()) {
  state_->queue_limit = queue_limit;
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([state = state_] { work(state); });
}

BlockingPool::~BlockingPool() { stop(); }

bool BlockingPool::try_submit(std::function<void()> job) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping || state_->queue.size() >= state_->queue_limit) return false;
    state_->queue.push_back(std::move(job));
  }
  state_->wake.notify_one();
  return true;
}

void BlockingPool::stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    dropped.swap(state_->queue);
  }
  state_->wake.notify_all();
  dropped.clear();  // outside the lock: a dropped job tells its waiter
  for (auto& t : threads_) {
    if (!t.joinable()) continue;
    // When the pool's owner is let go by a job on one of these threads, that
    // thread cannot wait for itself; it ends on its own after the job.
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
}

void BlockingPool::work(const std::shared_ptr<State>& state) {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(state->mutex);
      state->wake.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
      if (state->stopping) return;
      job = std::move(state->queue.front());
      state->queue.pop_front();
    }
    job();
  }
}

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
