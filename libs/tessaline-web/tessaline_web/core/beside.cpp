/*
 * Keeps the shared tables and cells that let pages reuse what the platform or the door answered
 * earlier. A record read notes the generation before it asks and hands it to `keep_since`, while
 * `forget_in` moves it on, so a late answer cannot bring back a forgotten record. Door listings
 * pass through a cell that one caller claims and others wait on.
 */
#include "tessaline_web/core/beside.hpp"

#include <algorithm>

#include <boost/asio/use_awaitable.hpp>

#include "tessaline_web/access/keys.hpp"
#include "tessaline_web/cache/secret.hpp"

namespace tessaline_web::core {

bool Asking::begin(const cache::ViewerKey& key) {
  std::lock_guard lock(mutex_);
  // Search and insert share one lock, so of two callers with the same key one gets true. That
  // caller must call `end`, or the key stays listed and is refused from then on.
  if (std::ranges::find(keys_, key) != keys_.end()) return false;
  keys_.push_back(key);
  return true;
}

void Asking::end(const cache::ViewerKey& key) {
  std::lock_guard lock(mutex_);
  std::erase(keys_, key);
}

std::size_t Asking::size() const {
  std::lock_guard lock(mutex_);
  return keys_.size();
}

void InstantCell::set(cache::Instant at) {
  std::lock_guard lock(mutex_);
  at_ = at;
}

void InstantCell::clear() {
  std::lock_guard lock(mutex_);
  at_.reset();
}

std::optional<cache::Instant> InstantCell::get() const {
  std::lock_guard lock(mutex_);
  return at_;
}

std::optional<DoorListing> ListingCell::value() const {
  auto held = value_.peek();
  if (!held) return std::nullopt;
  return *held;
}

// `exchange` returns the old value: false for the first caller, true afterwards. A claim is never
// given back.
bool ListingCell::claim() { return !claimed_.exchange(true); }

boost::asio::awaitable<std::optional<DoorListing>> ListingCell::wait() {
  auto held = co_await value_.wait();
  if (!held) co_return std::nullopt;
  co_return *held;
}

// Runs after a normal read too; the cell is then already full, and this failure is dropped.
Filling::~Filling() { cell_->fill(std::unexpected(tessaline_ui_contract::PortError::offline())); }

bool keep_since(Generation& generation, std::uint64_t since, Records& records, const cache::ViewerKey& index,
                const clients::Machine& machine, std::chrono::steady_clock::duration keep_for) {
  std::lock_guard held(generation.mutex);
  // The lock is held through the insert, so no forget can slip in between. If `since` is 4 and a
  // forget made the value 5, the record is not kept.
  if (generation.value != since) return false;
  // A keep time of zero expires at once: the key's old record goes and
  // nothing new is kept.
  const cache::Instant now = records.now();
  records.insert(index, ConfirmedRecord{machine, now}, now + keep_for);
  return true;
}

cache::ViewerKey list_key(const clients::Viewer& viewer) {
  cache::ViewerKey key = access::pass_index(viewer, cache::Uuid{});
  key.machine.reset();
  return key;
}

void remember_in(KeptMachines& kept_machines, KeptLists& kept_lists, const clients::Viewer& viewer,
                 const clients::Machine& machine) {
  const cache::Instant now = kept_machines.now();
  const cache::Instant expires = now + KEPT_FOR;
  kept_machines.insert(access::pass_index(viewer, machine.id), machine, expires);
  const cache::ViewerKey key = list_key(viewer);
  std::vector<clients::Uuid> ids = kept_lists.get(key, kept_lists.now()).value_or(std::vector<clients::Uuid>{});
  if (std::ranges::find(ids, machine.id) == ids.end()) ids.push_back(machine.id);
  kept_lists.insert(key, std::move(ids), expires);
}

bool names_credential(const cache::ViewerKey& key, std::string_view tag) {
  return key.scopes && std::ranges::find(*key.scopes, tag) != key.scopes->end();
}

void forget_in(Generation& generation, Records& records, std::string_view credential) {
  std::lock_guard held(generation.mutex);
  // The count is shared by all credentials, so reads in flight for others are not kept either.
  ++generation.value;
  const std::string tag = cache::credential_entry(credential);
  records.remove_if([&](const cache::ViewerKey& key) { return names_credential(key, tag); });
}

}  // namespace tessaline_web::core
