#pragma once

// The wake-ups shared by the watch value, the fan-out and the tasks.
//
// `WakeChannel`: one channel that is never sent on, only closed. Every
// waiter of the current round waits on the same channel; a change puts a
// fresh channel in its place and closes the old one, which wakes all of them
// at once. A receive that starts on a channel already closed completes at
// once, so a waiter that took the channel before the change and starts
// waiting after it misses nothing. Closing and receiving are safe from any
// thread (a concurrent channel), and a cancelled receive loses nothing,
// since nothing is ever sent.
//
// `Wake`: the same round, for rounds many waiters wait on at once (every
// stream of a session on the session's one change). The channel posts one
// completion a waiter; a `Wake` gathers the waiters of one executor (an
// event loop, a strand) into groups of up to `GROUP` and posts one
// completion a group, which resumes the group's waiters one after another
// in place, on that executor. Waiters on strands of one event loop (each
// page stream on a strand of its own) are gathered by their loop, up to
// `STRAND_GROUP` a group: the group's one completion runs on the loop and
// hands each waiter to its strand there (a dispatch, which resumes it at
// once when the strand is idle, or after the strand's work under way when
// it is not), in place of one posted completion a strand. A strand busy
// elsewhere never holds the waiters after it. Each group is one receive on the wake's own
// channel, so what the channel promises holds for it: a wait begun after
// the close completes at once (posted, never inside the call), and a
// group left waiting when its event loop is destroyed is destroyed with
// it, its waiters' handlers with it. A waiter's wait ends with
// `channel_closed` once the wake is closed, or with `channel_cancelled`
// when its cancellation slot fires first. A group's run takes its waiters
// one at a time, each just before it resumes: a waiter cancelled before
// its turn (by one resumed ahead of it, say) resumes as cancelled, and a
// cancellation that comes once it is taken changes nothing, as with a
// channel's receive whose completion is already under way (a strand's
// waiter is taken by its loop's run, before the hand-over to its strand).
// Once a group's run has begun, its list is the run's own: each waiter is
// taken by one atomic exchange of its turn, not under the wake's lock, and
// a cancellation then only marks the waiter, which the run resumes as
// cancelled in its turn.
//
// `WakeHook`: a waiter's cancellation that stays in its signal's slot from
// wait to wait. A waiter that waits again and again under one signal it
// keeps (a stream's pull, every frame) would otherwise put its hook in the
// slot and take it out again on every wait, each time a block of the
// slot's own; a hook attached once points at the wait under way, if any.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_allocator.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/recycling_allocator.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace runtime::detail {

namespace asio = boost::asio;

class WakeHook;

using WakeChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

inline std::shared_ptr<WakeChannel> new_wake(const asio::any_io_executor& executor) {
  return std::make_shared<WakeChannel>(executor, 0);
}

// Waits until `wake` is closed (or the wait is cancelled).
inline asio::awaitable<void> wait_wake(std::shared_ptr<WakeChannel> wake) {
  co_await wake->async_receive(asio::as_tuple(asio::use_awaitable));
}

class Wake : public std::enable_shared_from_this<Wake> {
 public:
  // The most waiters one posted completion resumes. Small enough that an
  // event loop run by several threads still shares a round's waiters out
  // among them, large enough that a round of a thousand waiters posts a
  // few dozen completions, not a thousand.
  static constexpr std::size_t GROUP = 32;
  // The most waiters on strands of one loop one completion hands to their
  // strands. Each such waiter's resumption runs there and then (its
  // strand idle), so this many share one thread of a loop run by several;
  // a slow one holds at most the few after it.
  static constexpr std::size_t STRAND_GROUP = 8;
  // The strands whose waiters are gathered by their loop.
  using Strand = asio::strand<asio::any_io_executor>;

  // Completions without an executor of their own run on `executor`.
  static std::shared_ptr<Wake> make(asio::any_io_executor executor) {
    return make(std::move(executor), std::make_shared<std::mutex>());
  }
  // The same under `guard`, a lock shared with the wake's owner, which
  // lists its waiters while it holds that lock for its own state (see
  // `Followed`): a wait tested and listed under one lock.
  static std::shared_ptr<Wake> make(asio::any_io_executor executor, std::shared_ptr<std::mutex> guard) {
    return std::shared_ptr<Wake>(new Wake(std::move(executor), std::move(guard)));
  }
  Wake(const Wake&) = delete;
  Wake& operator=(const Wake&) = delete;
  ~Wake();

  // Waits until the wake is closed: `void(boost::system::error_code)`.
  template <class Token>
  auto async_receive(Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code)>(
        [this](auto&& handler) { start(std::move(handler), std::nullopt); }, token);
  }
  // The same under `cancel` in place of the handler's own cancellation
  // slot, for a token that cannot carry a bound slot (`asio::deferred`).
  template <class Token>
  auto async_receive(asio::cancellation_slot cancel, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code)>(
        [this, cancel](auto&& handler) { start(std::move(handler), cancel); }, token);
  }
  // The same for a handler whose executor and cancellation slot are given
  // apart from it (an operation's own wait on behalf of its caller's
  // handler): it runs on `executor` and `cancel` ends it.
  template <class Handler>
  void wait_as(const asio::any_io_executor& executor, asio::cancellation_slot cancel, Handler&& handler) {
    list(make_waiter(std::forward<Handler>(handler)), executor, cancel);
  }
  // The same ended by `hook`'s signal, which the hook holds already: the
  // slot is not touched (see `WakeHook`).
  template <class Token>
  auto async_receive(WakeHook& hook, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code)>(
        [this, &hook](auto&& handler) { start_hooked(std::move(handler), hook); }, token);
  }

  // Wakes every waiter, and every later waiter at once. Safe from any
  // thread; calling it again changes nothing.
  void close() { channel_.close(); }

  // The waiters waiting now, and the groups they are in (for tests).
  std::size_t waiting() const;
  std::size_t groups() const;

 private:
  struct Group;
  friend struct Followed;
  friend class WakeHook;

  // Where a waiter of a running group stands: taken by the run, or
  // cancelled before its turn.
  enum class Turn : std::uint8_t { waiting, taken, cancelled };

  // One waiter's handler, type-erased; `group` is null once the waiter has
  // been taken out of a group still listed (by its cancellation). A running
  // group's waiters keep their group; `turn` tells them apart.
  struct Waiter {
    Waiter* prev = nullptr;
    Waiter* next = nullptr;
    Group* group = nullptr;
    std::atomic<Turn> turn{Turn::waiting};
    // Made in its hook's room (`WakeHook`), not allocated.
    bool in_place = false;
    // In a group of strands' waiters: where its strand lies in the group.
    std::uint8_t lane = 0;
    asio::cancellation_slot slot;
    // The hook whose signal ends the wait, in place of `slot`.
    WakeHook* hook = nullptr;
    // Frees the waiter and calls its handler with `ec`; frees it without.
    void (*complete)(Waiter*, boost::system::error_code) = nullptr;
    void (*destroy)(Waiter*) = nullptr;
  };

  template <class Handler>
  struct WaiterOf final : Waiter {
    using Allocator = typename std::allocator_traits<
        asio::associated_allocator_t<Handler, asio::recycling_allocator<void>>>::template rebind_alloc<WaiterOf>;

    explicit WaiterOf(Handler&& h) : handler(std::move(h)) {
      complete = [](Waiter* self, boost::system::error_code ec) {
        Handler handler = std::move(static_cast<WaiterOf*>(self)->handler);
        free(static_cast<WaiterOf*>(self));
        std::move(handler)(ec);
      };
      destroy = [](Waiter* self) {
        // The handler goes after the node: what it holds (a coroutine's
        // frames) may hold the hook whose room the node lies in.
        [[maybe_unused]] Handler handler = std::move(static_cast<WaiterOf*>(self)->handler);
        free(static_cast<WaiterOf*>(self));
      };
    }

    static void free(WaiterOf* self) {
      if (self->in_place) {
        self->~WaiterOf();
        return;
      }
      Allocator allocator(asio::get_associated_allocator(self->handler, asio::recycling_allocator<void>()));
      std::allocator_traits<Allocator>::destroy(allocator, self);
      std::allocator_traits<Allocator>::deallocate(allocator, self, 1);
    }

    Handler handler;
  };

  // The waiters of one executor that one completion resumes, or the
  // waiters on strands of one loop that one completion hands to their
  // strands (`of_strands`).
  struct Group {
    Group(const asio::any_io_executor& e, bool strands) : executor(e), of_strands(strands) {}
    // Where the completion runs: the waiters' executor, or their strands'
    // loop.
    asio::any_io_executor executor;
    Waiter* head = nullptr;
    Waiter* tail = nullptr;
    std::size_t size = 0;
    Group* next = nullptr;  // in the wake's list of groups, then in its run ones
    // Set under the lock when its run takes it out of the list: from then
    // on only the run walks its waiters.
    bool running = false;
    const bool of_strands;
  };

  // A group of strands' waiters: the lanes given out so far, and each
  // lane's waiter's own strand.
  struct StrandGroup final : Group {
    explicit StrandGroup(const asio::any_io_executor& loop) : Group(loop, true) {}
    std::size_t lanes = 0;
    std::array<asio::any_io_executor, STRAND_GROUP> strands;
  };
  static StrandGroup& strands_of(Group* group) { return *static_cast<StrandGroup*>(group); }
  // Frees either kind of group.
  static void free_group(Group* group) {
    if (group->of_strands) {
      delete static_cast<StrandGroup*>(group);
    } else {
      delete group;
    }
  }

  // The completion of a group's receive: resumes its waiters in place; when
  // destroyed unrun (its event loop is gone), destroys them.
  class GroupRun {
   public:
    GroupRun(std::shared_ptr<Wake> wake, Group* group) : wake_(std::move(wake)), group_(group) {}
    GroupRun(GroupRun&& other) noexcept : wake_(std::move(other.wake_)), group_(std::exchange(other.group_, nullptr)) {}
    GroupRun& operator=(GroupRun&&) = delete;
    ~GroupRun();
    void operator()(boost::system::error_code ec);

   private:
    std::shared_ptr<Wake> wake_;
    Group* group_;
  };

  // A strand's waiter taken by its loop's run, handed to its strand: it
  // resumes there (as cancelled when its turn said so); destroyed unrun
  // (the loop gone), it destroys the waiter. It holds the wake, whose
  // groups a late cancellation still reads, until then.
  class StrandTurn {
   public:
    StrandTurn(std::shared_ptr<Wake> wake, Waiter* waiter, bool cancelled)
        : wake_(std::move(wake)), waiter_(waiter), cancelled_(cancelled) {}
    StrandTurn(StrandTurn&& other) noexcept
        : wake_(std::move(other.wake_)), waiter_(std::exchange(other.waiter_, nullptr)), cancelled_(other.cancelled_) {}
    StrandTurn& operator=(StrandTurn&&) = delete;
    ~StrandTurn() {
      if (!waiter_) return;
      unhook(waiter_);
      waiter_->destroy(waiter_);
    }
    void operator()() {
      Waiter* waiter = std::exchange(waiter_, nullptr);
      unhook(waiter);
      waiter->complete(
          waiter,
          cancelled_ ? asio::experimental::error::channel_cancelled : asio::experimental::error::channel_closed);
    }

   private:
    std::shared_ptr<Wake> wake_;
    Waiter* waiter_;
    bool cancelled_;
  };

  // A cancelled waiter's completion, posted by its cancellation handler.
  class CancelledRun {
   public:
    CancelledRun(std::shared_ptr<Wake> wake, Waiter* waiter) : wake_(std::move(wake)), waiter_(waiter) {}
    CancelledRun(CancelledRun&& other) noexcept
        : wake_(std::move(other.wake_)), waiter_(std::exchange(other.waiter_, nullptr)) {}
    CancelledRun& operator=(CancelledRun&&) = delete;
    ~CancelledRun() {
      if (!waiter_) return;
      unhook(waiter_);
      waiter_->destroy(waiter_);
    }
    void operator()();

   private:
    std::shared_ptr<Wake> wake_;
    Waiter* waiter_;
  };

  // Installed in a waiter's cancellation slot.
  struct Cancel {
    Wake* wake;
    Waiter* waiter;
    void operator()(asio::cancellation_type type) {
      if (type != asio::cancellation_type::none) wake->cancel(waiter);
    }
  };

  Wake(asio::any_io_executor executor, std::shared_ptr<std::mutex> guard)
      : executor_(executor), guard_(std::move(guard)), mutex_(*guard_), channel_(std::move(executor), 0) {}

  // A waiter node holding `handler`, allocated with its allocator.
  template <class Handler>
  Waiter* make_waiter(Handler&& handler) {
    using Node = WaiterOf<std::decay_t<Handler>>;
    typename Node::Allocator allocator(asio::get_associated_allocator(handler, asio::recycling_allocator<void>()));
    Node* node = std::allocator_traits<typename Node::Allocator>::allocate(allocator, 1);
    try {
      std::allocator_traits<typename Node::Allocator>::construct(allocator, node, std::move(handler));
    } catch (...) {
      std::allocator_traits<typename Node::Allocator>::deallocate(allocator, node, 1);
      throw;
    }
    return node;
  }

  template <class Handler>
  void start(Handler&& handler, std::optional<asio::cancellation_slot> cancel) {
    const asio::any_io_executor executor = asio::get_associated_executor(handler, executor_);
    const asio::cancellation_slot slot = cancel ? *cancel : asio::get_associated_cancellation_slot(handler);
    list(make_waiter(std::move(handler)), executor, slot);
  }

  // Hooks the waiter's cancellation and lists it.
  void list(Waiter* node, const asio::any_io_executor& executor, asio::cancellation_slot slot) {
    hook(node, slot);
    join(node, executor);
  }

  // The waiter made by `make()` (its handler), hooked and listed by a
  // caller that holds the wake's lock already (its owner's, shared). The
  // group it answers, when not null, is new: the caller starts its
  // receive (`start_group`) once it has let the lock go, and keeps the
  // wake alive until then.
  template <class Make>
  Group* list_locked(const asio::any_io_executor& executor, asio::cancellation_slot slot, Make&& make) {
    Waiter* node = make_waiter(std::forward<Make>(make)());
    hook(node, slot);
    return join_locked(node, executor);
  }

  template <class Handler>
  void start_hooked(Handler&& handler, WakeHook& hook);

  // Takes the waiter's cancellation out of its slot, or out of its hook,
  // before it resumes or goes.
  static void unhook(Waiter* waiter);

  void hook(Waiter* node, asio::cancellation_slot slot) {
    node->slot = slot;
    // The hook goes in before the waiter is listed: once listed, a close on
    // another thread may resume and free it. A cancellation from another
    // thread while the caller holds the lock waits for it.
    if (node->slot.is_connected()) node->slot.template emplace<Cancel>(Cancel{this, node});
  }

  // Lists the waiter in a group of its executor's (a strand's waiter in
  // one of its loop's, its strand copied into its lane), starting the
  // group's receive when the group is new (the only copy of a loop's
  // executor made).
  void join(Waiter* waiter, const asio::any_io_executor& executor);
  // The same under the lock, held by the caller: answers the new group,
  // whose receive is the caller's to start, or null.
  Group* join_locked(Waiter* waiter, const asio::any_io_executor& executor);
  // Starts a new group's wait on the channel for the close (at once when
  // it is closed already), its completion run on the waiters' executor.
  void start_group(Group* fresh);
  void cancel(Waiter* waiter);
  // Takes `group` out of the list of groups, for its run.
  void unlist(Group* group);
  // Keeps a group of strands' waiters whose run is done until the wake
  // goes: a waiter handed to its strand and not yet resumed may still be
  // cancelled, which reads its group.
  void keep_ran(Group* group);
  // The run's next waiter, out of its list (null once none is left).
  static Waiter* take_first(Group* group);

  const asio::any_io_executor executor_;
  // The lock of the groups' list, the wake's own or shared with its owner.
  const std::shared_ptr<std::mutex> guard_;
  std::mutex& mutex_;
  Group* groups_ = nullptr;           // the newest first
  std::atomic<Group*> ran_{nullptr};  // `keep_ran`'s
  WakeChannel channel_;               // last: destroyed first, with any group still waiting on it
};

// A cancellation hook attached once to a signal's slot, which then ends
// each wait made through it (`Wake::async_receive(hook, token)`), one wait
// at a time, on whichever wake it is made: an emission while a wait is
// under way cancels it as the slot's own hook would; one between waits
// does nothing. The waits through a hook and its signal's emissions are
// made on one executor that runs one step at a time (a strand, an event
// loop of one thread), the one it is attached with, where each wait
// resumes too, so the hook is read and changed by one step at a time. Whatever else is put in the slot
// takes the hook out: `attach` it again before the next wait. The hook
// outlives any wait made through it; the signal may outlive the hook only
// while it is not emitted. A wait's waiter is made in the hook itself when
// its handler fits, as a coroutine's does.
class WakeHook {
 public:
  WakeHook() = default;
  WakeHook(const WakeHook&) = delete;
  WakeHook& operator=(const WakeHook&) = delete;

  // Puts the hook in `slot`, in place of what it held. The waits through
  // it are made and resumed on `executor` (the waiter's own, held by
  // reference: it outlives the hook), which a wait then neither asks its
  // handler for nor copies.
  void attach(asio::cancellation_slot slot, const asio::any_io_executor& executor) {
    executor_ = &executor;
    if (slot.is_connected()) slot.template emplace<Fire>(Fire{this});
    attached_ = slot.is_connected();
  }
  // Whether it was attached and nothing has been said to take its place.
  bool attached() const { return attached_; }
  // The caller hands the slot to another waiter: attach again before the
  // next wait through the hook.
  void detach() { attached_ = false; }
  // Whether a wait through the hook is under way.
  bool waiting() const { return waiter_ != nullptr; }

 private:
  friend class Wake;

  struct Fire {
    WakeHook* hook;
    void operator()(asio::cancellation_type type) {
      if (type != asio::cancellation_type::none) hook->fire();
    }
  };

  void fire() {
    if (waiter_) wake_->cancel(waiter_);
  }

  // Room for the waiter of the wait under way, where its handler fits
  // (a coroutine's): made there rather than allocated, beside what else
  // its owner touches for the wait.
  static constexpr std::size_t ROOM = 96;

  // The wait under way: its wake (kept alive by the wait's group) and its
  // waiter; both null between waits.
  Wake* wake_ = nullptr;
  Wake::Waiter* waiter_ = nullptr;
  const asio::any_io_executor* executor_ = nullptr;
  bool attached_ = false;
  alignas(std::max_align_t) unsigned char room_[ROOM];
};

template <class Handler>
void Wake::start_hooked(Handler&& handler, WakeHook& hook) {
  using Node = WaiterOf<std::decay_t<Handler>>;
  Waiter* node = nullptr;
  if constexpr (sizeof(Node) <= WakeHook::ROOM && alignof(Node) <= alignof(std::max_align_t)) {
    // The hook's one wait at a time: its last waiter is gone by now.
    node = ::new (static_cast<void*>(hook.room_)) Node(std::move(handler));
    node->in_place = true;
  } else {
    node = make_waiter(std::move(handler));
  }
  node->hook = &hook;
  // In the hook before it is listed, as a slot's hook is.
  hook.wake_ = this;
  hook.waiter_ = node;
  join(node, *hook.executor_);
}

inline void Wake::unhook(Waiter* waiter) {
  if (WakeHook* hook = waiter->hook) {
    if (hook->waiter_ == waiter) {
      hook->waiter_ = nullptr;
      hook->wake_ = nullptr;
    }
    return;
  }
  waiter->slot.clear();
}

}  // namespace runtime::detail
