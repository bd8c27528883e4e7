#pragma once

// Room for the handler memory of one wait at a time, kept by the waiter.
//
// A wait that many tasks make at once (every view of one upstream waiting
// for its next change) asks Asio for its operation while hundreds like it
// are alive: past the few blocks Asio's per-thread cache recycles, each is a
// heap block, taken on the waiting thread and often given back on the
// waking one. A waiter that owns a `HandlerRoom` binds its allocator to the
// wait (`asio::bind_allocator(room.allocator(), token)`): the operation
// takes the room's one slot, and anything larger, or asked while the slot
// is taken, goes to the heap as before. (The completion a channel posts on
// its wake-up goes through `any_io_executor`, which takes no allocator: it
// stays with Asio's per-thread cache.)
//
// The room must outlive every handler bound to it; a waiter that keeps it
// beside the state it waits in (a subscription, its coroutine's frame) has
// that already, since Asio frees a handler's memory before the handler, and
// with it what it owns, is destroyed. The slot may be taken on one thread
// and given back on another.

#include <atomic>
#include <cstddef>
#include <new>

namespace runtime {

class HandlerRoom {
 public:
  // Larger than a channel wait's operation.
  static constexpr std::size_t SLOT_BYTES = 256;

  template <class T>
  class Allocator {
   public:
    using value_type = T;

    explicit Allocator(HandlerRoom* room) noexcept : room_(room) {}
    template <class U>
    Allocator(const Allocator<U>& other) noexcept : room_(other.room_) {}  // NOLINT: converting, as allocators are

    T* allocate(std::size_t n) { return static_cast<T*>(room_->take(n * sizeof(T), alignof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { room_->give(p, n * sizeof(T), alignof(T)); }

    template <class U>
    bool operator==(const Allocator<U>& other) const noexcept {
      return room_ == other.room_;
    }

   private:
    template <class U>
    friend class Allocator;
    HandlerRoom* room_;
  };

  HandlerRoom() = default;
  HandlerRoom(const HandlerRoom&) = delete;
  HandlerRoom& operator=(const HandlerRoom&) = delete;

  Allocator<void> allocator() noexcept { return Allocator<void>(this); }

  // How many asks the slot answered, and how many went to the heap.
  std::size_t in_room() const noexcept { return in_room_.load(std::memory_order_relaxed); }
  std::size_t on_heap() const noexcept { return on_heap_.load(std::memory_order_relaxed); }

 private:
  void* take(std::size_t bytes, std::size_t align) {
    bool expected = false;
    if (bytes <= SLOT_BYTES && align <= alignof(std::max_align_t) &&
        taken_.compare_exchange_strong(expected, true, std::memory_order_acquire, std::memory_order_relaxed)) {
      in_room_.fetch_add(1, std::memory_order_relaxed);
      return slot_;
    }
    on_heap_.fetch_add(1, std::memory_order_relaxed);
    return ::operator new(bytes, std::align_val_t(align));
  }

  void give(void* p, std::size_t bytes, std::size_t align) noexcept {
    if (p == static_cast<void*>(slot_)) {
      taken_.store(false, std::memory_order_release);
      return;
    }
    ::operator delete(p, bytes, std::align_val_t(align));
  }

  alignas(std::max_align_t) std::byte slot_[SLOT_BYTES];
  std::atomic<bool> taken_{false};
  std::atomic<std::size_t> in_room_{0};
  std::atomic<std::size_t> on_heap_{0};
};

}  // namespace runtime
