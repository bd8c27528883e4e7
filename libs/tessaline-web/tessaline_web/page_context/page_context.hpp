#pragma once

// `PageContexts`: the newest page a chat's tab reported over the page link,
// per chat and viewer, so that a prompt sent from that chat can carry the
// page the person was looking at. A report is numbered by the page
// (`revision`); only a higher revision replaces the held one. Reports live
// 3,600 seconds after they were last accepted; at most 4,096 chats are
// held, and a new chat beyond that evicts the least recently accepted one.
//
// One lock, held for one call; `latest` copies the report out under it.
// Reports are found through a hash index and age out through a heap
// ordered by when they were accepted, so no call scans the table.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/uuid/uuid.hpp>

#include "tessaline_ui_contract/ops/link_context.hpp"
#include "tessaline_web/cache/keyed_table.hpp"
#include "tessaline_web/cache/monotonic.hpp"

namespace tessaline_web::page_context {

using Uuid = boost::uuids::uuid;
using PageContext = tessaline_ui_contract::ops::link::PageContext;

// Which chat of which viewer on which machine.
struct Key {
  std::string session;  // the chat's session id
  Uuid org{};
  Uuid member{};
  Uuid machine{};

  bool operator==(const Key&) const = default;
};

struct KeyHash {
  std::size_t operator()(const Key& key) const;
};

// The held report of one chat.
struct Stored {
  // The reporting tab's id.
  std::string tab;
  // The page; absent when it is unknown (a report too large to keep).
  std::optional<PageContext> context;
  // The page's own numbering; only a higher one replaces this report.
  std::uint64_t revision = 0;

  bool operator==(const Stored&) const = default;
};

enum class Offered : std::uint8_t {
  stored,  // the report is now the chat's latest
  stale,   // the chat holds the same or a higher revision; the report was dropped
};

class PageContexts {
 public:
  static constexpr std::chrono::seconds MAX_AGE{3600};
  static constexpr std::size_t MAX_CHATS = 4096;

  explicit PageContexts(std::shared_ptr<runtime::Clock> clock = nullptr, std::size_t max_chats = MAX_CHATS);
  PageContexts(const PageContexts&) = delete;
  PageContexts& operator=(const PageContexts&) = delete;

  Offered offer(Key key, std::string tab, std::uint64_t revision, std::optional<PageContext> context);
  // A copy of the chat's report while it is younger than 3,600 seconds.
  // Changes nothing: an old report is skipped, and the next offer removes it.
  std::optional<Stored> latest(const Key& key) const;

  std::size_t size() const;

 private:
  // Each report expires MAX_AGE after it was accepted, so the heap's first
  // entry is also the least recently accepted one.
  using Table = cache::detail::KeyedTable<Key, Stored, KeyHash>;

  cache::Monotonic time_;
  std::size_t max_chats_;
  mutable std::mutex mutex_;
  mutable Table table_;
};

}  // namespace tessaline_web::page_context
