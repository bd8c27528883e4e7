/*
 * Counts requests per key in a table whose entries expire with their window, so a key's first
 * request after that starts a new count. The decision is made under the lock in `take_wait`;
 * `take` builds the 429 from its result once the lock is released.
 */
#include "tessaline_web/cache/limit.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "net/response.hpp"

namespace tessaline_web::cache {

Limit::Limit(std::shared_ptr<runtime::Clock> clock, std::uint32_t budget, std::size_t max_keys)
    : time_(std::move(clock)), budget_(budget), max_keys_(max_keys) {}

Limit::~Limit() = default;

std::optional<std::uint32_t> Limit::take_wait(cache::ViewerKey key) {
  const std::string& bytes = cache::probe_bytes(key);
  const std::size_t hash = cache::hash_bytes(bytes);
  const cache::Instant now = time_.now();
  const cache::Instant window_end = now + WINDOW;
  constexpr std::uint32_t FULL_WAIT = static_cast<std::uint32_t>(WINDOW.count());

  std::lock_guard lock(mutex_);
  // Must come before the look-up: with closed windows gone, a counter found below is still open,
  // and the size check counts open windows only.
  table_.expire(now);
  if (auto* node = table_.find(Table::Probe{&bytes, hash})) {
    Counter& counter = node->second.value;
    if (counter.count < budget_) {
      ++counter.count;
      return std::nullopt;
    }
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(counter.resets_at - now);
    const std::int64_t whole = std::max<std::int64_t>(left.count(), 0);
    // The cast above drops the fraction, so one is added to keep the client from returning too
    // early: 12.4 seconds left gives 13, while a full 60 gives 61 and is capped at 60.
    return static_cast<std::uint32_t>(std::min<std::int64_t>(whole + 1, FULL_WAIT));
  }
  if (table_.size() >= max_keys_) return FULL_WAIT;
  const std::uint32_t first = budget_ == 0 ? 0 : 1;
  // A budget of 0 still files the key, with a count of 0, and its first request is refused.
  table_.insert(Table::StoredKey{bytes, hash}, Counter{window_end, first}, window_end);
  if (budget_ == 0) return FULL_WAIT;
  return std::nullopt;
}

std::optional<net::Response> Limit::take(cache::ViewerKey key) {
  const std::optional<std::uint32_t> wait = take_wait(std::move(key));
  if (!wait) return std::nullopt;
  return too_many_requests(*wait, budget_);
}

std::size_t Limit::size() const {
  std::lock_guard lock(mutex_);
  return table_.size();
}

net::Response too_many_requests(std::uint32_t wait_seconds, std::uint32_t budget) {
  net::Response answer = net::Response::text(
      429, fmt::format("Too many requests, try again in {} seconds. Limit: {} per minute.\n", wait_seconds, budget));
  answer.headers().set("retry-after", std::to_string(wait_seconds));
  answer.headers().set("cache-control", "no-store");
  return answer;
}

}  // namespace tessaline_web::cache
