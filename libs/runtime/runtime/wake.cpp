#include "runtime/wake.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

namespace runtime::detail {

Wake::~Wake() {
  Group* group = ran_.load(std::memory_order_acquire);
  while (group) free_group(std::exchange(group, group->next));
}

std::size_t Wake::waiting() const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const Group* group = groups_; group; group = group->next) count += group->size;
  return count;
}

std::size_t Wake::groups() const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const Group* group = groups_; group; group = group->next) ++count;
  return count;
}

void Wake::join(Waiter* waiter, const asio::any_io_executor& executor) {
  Group* fresh = nullptr;
  {
    std::lock_guard lock(mutex_);
    fresh = join_locked(waiter, executor);
  }
  if (fresh) start_group(fresh);
}

Wake::Group* Wake::join_locked(Waiter* waiter, const asio::any_io_executor& executor) {
  // The newest group of the executor's comes first in the list; a full
  // one means a new group. A waiter of the newest group's executor (a
  // loop's, never a strand's) is told so at once; any other is looked up,
  // a strand's waiter among its loop's strands' waiters.
  Group* fresh = nullptr;
  Group* group = groups_;
  bool of_strands = false;
  const asio::any_io_executor* on = &executor;
  asio::any_io_executor loop;  // a strand's, copied out of it
  if (!group || group->of_strands || group->executor != executor) {
    if (const Strand* strand = executor.target<Strand>()) {
      of_strands = true;
      loop = strand->get_inner_executor();
      on = &loop;
    }
    while (group && (group->of_strands != of_strands || group->executor != *on)) group = group->next;
  }
  if (!group || (of_strands ? strands_of(group).lanes >= STRAND_GROUP : group->size >= GROUP)) {
    fresh = of_strands ? new StrandGroup(*on) : new Group(*on, false);
    fresh->next = groups_;
    groups_ = fresh;
    group = fresh;
  }
  if (of_strands) {
    StrandGroup& lanes = strands_of(group);
    waiter->lane = static_cast<std::uint8_t>(lanes.lanes);
    lanes.strands[lanes.lanes++] = executor;
  }
  waiter->group = group;
  waiter->prev = group->tail;
  waiter->next = nullptr;
  (group->tail ? group->tail->next : group->head) = waiter;
  group->tail = waiter;
  ++group->size;
  return fresh;
}

void Wake::start_group(Group* fresh) {
  const asio::any_io_executor on = fresh->executor;
  channel_.async_receive(asio::bind_executor(on, GroupRun(shared_from_this(), fresh)));
}

void Wake::cancel(Waiter* waiter) {
  asio::any_io_executor executor;
  {
    std::lock_guard lock(mutex_);
    Group* group = waiter->group;
    if (!group) return;
    if (group->running) {
      // Its run resumes it in its turn, as cancelled unless taken already
      // (then it resumes as woken).
      Turn waiting = Turn::waiting;
      waiter->turn.compare_exchange_strong(waiting, Turn::cancelled, std::memory_order_acq_rel);
      return;
    }
    (waiter->prev ? waiter->prev->next : group->head) = waiter->next;
    (waiter->next ? waiter->next->prev : group->tail) = waiter->prev;
    --group->size;
    waiter->group = nullptr;
    executor = group->of_strands ? strands_of(group).strands[waiter->lane] : group->executor;
  }
  // Posted, not called: the cancellation may come from inside another
  // operation's completion on this executor.
  asio::post(executor, CancelledRun(shared_from_this(), waiter));
}

void Wake::unlist(Group* group) {
  std::lock_guard lock(mutex_);
  if (group->running) return;  // a run posted anew
  for (Group** at = &groups_; *at; at = &(*at)->next) {
    if (*at == group) {
      *at = group->next;
      break;
    }
  }
  group->next = nullptr;
  group->running = true;
}

void Wake::keep_ran(Group* group) {
  Group* head = ran_.load(std::memory_order_relaxed);
  do {
    group->next = head;
  } while (!ran_.compare_exchange_weak(head, group, std::memory_order_release, std::memory_order_relaxed));
}

Wake::Waiter* Wake::take_first(Group* group) {
  // The group is the run's alone: a cancellation no longer takes waiters
  // out of it.
  Waiter* waiter = group->head;
  if (!waiter) return nullptr;
  group->head = waiter->next;
  if (group->head) {
    group->head->prev = nullptr;
  } else {
    group->tail = nullptr;
  }
  --group->size;
  waiter->next = nullptr;
  return waiter;
}

void Wake::GroupRun::operator()(boost::system::error_code) {
  wake_->unlist(group_);
  // A handler that throws out of its resumption leaves the waiters after
  // it to a run posted anew, as their own completions would have been.
  struct Rest {
    GroupRun& run;
    ~Rest() {
      if (!run.group_) return;
      const asio::any_io_executor executor = run.group_->executor;
      asio::post(executor, [rest = std::move(run)]() mutable { rest(boost::system::error_code()); });
    }
  } rest{*this};
  // One waiter at a time, each taken just before it resumes: a waiter
  // cancelled by one resumed before it (its turn tells it was not taken
  // yet) resumes as cancelled.
  while (Waiter* waiter = take_first(group_)) {
    const bool cancelled = waiter->turn.exchange(Turn::taken, std::memory_order_acq_rel) == Turn::cancelled;
    if (group_->of_strands) {
      // Resumed in its strand: here and now when the strand is idle (this
      // thread runs the strand's loop), else once the strand's work under
      // way is done, with the waiters after it going on meanwhile.
      // The lane's copy goes once handed over: a strand must not outlive
      // its loop, and the group may (kept until the wake goes).
      const asio::any_io_executor own =
          std::exchange(strands_of(group_).strands[waiter->lane], asio::any_io_executor());
      asio::dispatch(*own.target<Strand>(), StrandTurn(wake_, waiter, cancelled));
      continue;
    }
    unhook(waiter);
    waiter->complete(
        waiter, cancelled ? asio::experimental::error::channel_cancelled : asio::experimental::error::channel_closed);
  }
  Group* done = std::exchange(group_, nullptr);
  if (done->of_strands) {
    // The lanes of waiters cancelled before the run hold their strands
    // still: let them go too, and the loop's copy (a tracked one would
    // hold the loop's work).
    for (asio::any_io_executor& lane : strands_of(done).strands) lane = asio::any_io_executor();
    done->executor = asio::any_io_executor();
    wake_->keep_ran(done);
  } else {
    delete done;
  }
}

Wake::GroupRun::~GroupRun() {
  if (!group_) return;
  wake_->unlist(group_);
  while (Waiter* waiter = take_first(group_)) {
    unhook(waiter);
    waiter->destroy(waiter);
  }
  free_group(group_);
}

void Wake::CancelledRun::operator()() {
  Waiter* waiter = std::exchange(waiter_, nullptr);
  unhook(waiter);
  waiter->complete(waiter, asio::experimental::error::channel_cancelled);
}

}  // namespace runtime::detail
