#pragma once

// `Limit`: a per-key request budget over fixed 60-second windows. A key's
// window opens with its first request and closes 60 seconds later, however
// its requests are spaced; within it the key may take `budget` requests. A
// request over budget is answered at once with 429, `retry-after` (the
// whole seconds until the window closes, plus one, at most 60),
// `cache-control: no-store` and the text "Too many requests, try again in
// {wait} seconds. Limit: {budget} per minute.".
//
// The web host holds three: open (600, keyed by the client's address),
// signed-in (1,800, the viewer's key without scopes) and shared (1,200, the
// viewer's key as the taker narrows it). At most 10,000 keys with open
// windows; a new key beyond that is refused with a 60-second wait while
// known keys keep their counts.
//
// One lock, held for the look-up and update of one call; the answer is
// built after it is released. Keys are filed by their bytes; a look-up goes
// through a hash index and closed windows leave through a heap, so no call
// scans the table, and a request that may go on allocates nothing.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "net/response.hpp"
#include "tessaline_web/cache/keyed_table.hpp"
#include "tessaline_web/cache/monotonic.hpp"
#include "tessaline_web/cache/viewer_key.hpp"

namespace tessaline_web::cache {

// One key's window.
struct Counter {
  // When the key's window closes (monotonic).
  cache::Instant resets_at{};
  // Requests taken in the window.
  std::uint32_t count = 0;
};

class Limit {
 public:
  static constexpr std::chrono::seconds WINDOW{60};
  static constexpr std::size_t MAX_KEYS = 10'000;

  // The budgets of the web host, per window.
  static constexpr std::uint32_t OPEN_BUDGET = 600;
  static constexpr std::uint32_t SIGNED_IN_BUDGET = 1'800;
  static constexpr std::uint32_t SHARED_BUDGET = 1'200;

  Limit(std::shared_ptr<runtime::Clock> clock, std::uint32_t budget, std::size_t max_keys = MAX_KEYS);
  Limit(const Limit&) = delete;
  Limit& operator=(const Limit&) = delete;
  ~Limit();

  // Nothing when the request may go on; else the 429 answer, which the
  // caller returns unchanged without doing anything more for the request.
  std::optional<net::Response> take(cache::ViewerKey key);

  // The wait in whole seconds a refusal would carry, or nothing when the
  // request may go on: `take` without building the answer.
  std::optional<std::uint32_t> take_wait(cache::ViewerKey key);

  std::uint32_t budget() const { return budget_; }
  std::size_t max_keys() const { return max_keys_; }
  // Keys held now (closed windows included until the next take).
  std::size_t size() const;

 private:
  using Table = cache::detail::KeyedTable<std::string, Counter, cache::KeyBytesHash>;

  cache::Monotonic time_;
  std::uint32_t budget_;
  std::size_t max_keys_;
  mutable std::mutex mutex_;
  Table table_;  // each entry expires when its window closes (`resets_at`)
};

// The refusal answer of a budget.
net::Response too_many_requests(std::uint32_t wait_seconds, std::uint32_t budget);

}  // namespace tessaline_web::cache
