#pragma once

// The page bundle, client side. A page host that knows the reads a page is
// about to make offers them to the port (`HttpPort::prefetch`); one task posts
// them to the machine's `_bundle` endpoint and publishes one result, and every
// later GET call of the port (and of clones taken afterwards) whose operation
// and request match an offered read claims that read and takes its answer
// from the bundle instead of sending its own request.
//
// - A read is claimed by exactly one call: the claim flags sit behind a lock
//   held only while the reads are scanned, never while waiting.
// - The result is published once on a `runtime::Broadcast`; every claimed
//   call, on any thread, waits on it and copies only its own bytes.
// - A bundle never fails a call. A claimed call that gets nothing (the bundle
//   failed, the read came back missing or unusable, or it has not answered
//   in time) sends its own request, with the full time of its own.
// - `Prefetched::unsupported` tells the page host that the machine knows no
//   bundles (404, 405 or 501 with an `unknown_op` error).

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "runtime/clock.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "json/query.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "tessaline_ui_contract/op.hpp"
#include "tessaline_ui_contract/ops/phone_bundle.hpp"

namespace runtime {
template <class T>
class Broadcast;
}

namespace tessaline_ui_contract::http {

// The longest wait a bundle is given, and how long after that its task gives
// up on the machine's answer.
inline constexpr std::chrono::milliseconds BUNDLE_WAIT_LIMIT = ops::phone::BUNDLE_WAIT_MAX;
inline constexpr std::chrono::seconds BUNDLE_GRACE{5};

// One read a page offers: the operation, the request as form-encoded query
// text (what is sent) and as a JSON document (what later calls are matched
// against). The two are normally one record written twice; a page may send
// a narrower query under the value of the plain request.
struct BundleRead {
  Op op{};
  std::string query;
  json::Value value;

  // The read of `op` with `request`, or nothing when a bundle cannot carry
  // the operation.
  template <class Request>
  static std::optional<BundleRead> of(Op op, const Request& request) {
    if (!ops::phone::bundles(op)) return std::nullopt;
    return BundleRead{op, json::to_query(request), json::to_value(request)};
  }
};

// The result of one bundle, shared read-only: one entry per offered read,
// in bundle order (the status and body bytes that stand for the read's own
// answer, or nothing), and whether the machine knows no bundles.
struct Bundled {
  std::vector<std::optional<MachineReply>> answers;
  bool unsupported = false;

  // Every answer nothing.
  static Bundled empty(std::size_t reads, bool unsupported = false);
};

// The bundle in flight on a port, shared by the port, its later clones and
// every call that claimed one of its reads.
struct Prefetch {
  using Instant = runtime::Clock::Instant;

  // Each admitted read's operation and document, in bundle order; never
  // changed after installation.
  std::vector<std::pair<Op, json::Value>> reads;
  // Where the result is published.
  std::shared_ptr<runtime::Broadcast<Bundled>> result;
  // When the task gives up on the machine: its start plus the wait plus
  // BUNDLE_GRACE. A claimed call waits no longer than this.
  Instant gives_up_at{};

  // Takes the first unclaimed read of `op` whose document equals `value`
  // (objects in any member order, 1 and 1.0 apart); its index, or nothing.
  std::optional<std::size_t> claim(Op op, const json::Value& value);
  // How many reads calls have taken so far.
  std::size_t claimed() const;

 private:
  mutable std::mutex mutex_;
  std::vector<bool> claimed_;

  friend class HttpPort;
};

// The handle `prefetch` answers.
class Prefetched {
 public:
  explicit Prefetched(std::shared_ptr<Prefetch> prefetch) : prefetch_(std::move(prefetch)) {}

  // Waits for the bundle's result or the end of its task; true when the
  // machine answered that it knows no bundles.
  asio::awaitable<bool> unsupported() const;
  // The result when there is one, without waiting.
  std::shared_ptr<const Bundled> peek() const;
  // How many of the bundle's reads calls have taken so far.
  std::size_t claimed() const { return prefetch_->claimed(); }

 private:
  std::shared_ptr<Prefetch> prefetch_;
};

// The address of the bundle endpoint under a contract base, with `k` when
// the key is not empty; nothing when it cannot be formed.
std::optional<std::string> bundle_address(const std::string& base, const std::string& key);

// The `DoorBundle` text for the reads and the (capped) wait.
std::string bundle_body(const std::vector<BundleRead>& reads, std::chrono::milliseconds wait);

// The result a machine's answer to a bundle gives, by status and body.
Bundled read_bundle_answer(const std::vector<BundleRead>& reads, std::uint16_t status, std::string_view body);

}  // namespace tessaline_ui_contract::http
