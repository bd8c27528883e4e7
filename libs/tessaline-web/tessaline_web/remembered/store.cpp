/*
 * Keeps sign-in answers in two expiring tables, one for quick reuse and one for outages, and shuts
 * out answers that a refusal has overtaken. A caller reads `generation()` before it asks the
 * platform and hands that number to `keep`, which writes only if no `forget` ran in between. The
 * hook, the generation and the re-ask list each have their own mutex.
 */
#include "tessaline_web/remembered/store.hpp"

#include <algorithm>

#include "log_text/log.hpp"

namespace tessaline_web::remembered {

cache::ViewerKey key(std::string_view credential) { return cache::remembered_sign_in_key(credential); }

// Members are built in the order the class declares them, so both tables copy `clock` before the
// last initializer moves it away.
Remembered::Remembered(std::shared_ptr<runtime::Clock> clock, Duration ask_after, Duration reuse_for)
    : offline_(clock, REMEMBERED_CAP),
      reuse_(clock, REMEMBERED_CAP),
      ask_after_(ask_after),
      reuse_for_(reuse_for),
      clock_(cache::Monotonic(std::move(clock)).clock()) {}

Remembered::Duration Remembered::reuse_for_of(Duration first, Duration second) {
  // 0 s and 30 s give 0 s, while 20 s and 5 s give 20 s.
  if (first == Duration::zero()) return Duration::zero();
  return std::max(first, second);
}

void Remembered::keep(std::string_view credential, const wq8_auth::AuthContext& context, bool overridden,
                      std::uint64_t since) {
  // Held across both inserts: a `forget` either comes first and is seen by the comparison, or
  // waits and then removes what was just written.
  std::lock_guard generation(generation_mutex_);
  if (generation_ != since) {
    log_text::info("tessaline_web::remembered", "a sign-in answer from before a refusal was not kept (TSN-463)");
    return;
  }
  const cache::ViewerKey k = key(credential);
  const cache::Instant now = offline_.now();
  // A zero `ask_after` turns reuse off, yet the offline copy below is still written.
  if (ask_after_ != Duration::zero()) reuse_.insert(k, ReuseEntry{context, overridden, now}, now + reuse_for_);
  offline_.insert(k, context, now + OFFLINE_KEPT);
}

bool Remembered::holds(std::string_view credential) { return offline_copy(credential).has_value(); }

std::optional<wq8_auth::AuthContext> Remembered::offline_copy(std::string_view credential) {
  return offline_.get(key(credential), offline_.now());
}

std::optional<ReuseEntry> Remembered::reused(std::string_view credential) {
  return reuse_.get(key(credential), reuse_.now());
}

void Remembered::drop_reuse(std::string_view credential) { reuse_.remove(key(credential)); }

void Remembered::forget(std::string_view credential) {
  std::lock_guard generation(generation_mutex_);
  // One count serves all credentials, so refusing one also discards answers under way for others.
  ++generation_;
  const cache::ViewerKey k = key(credential);
  offline_.remove(k);
  reuse_.remove(k);
}

void Remembered::on_refused(std::shared_ptr<const RefusedHook> hook) {
  std::lock_guard lock(hook_mutex_);
  hook_ = std::move(hook);
}

std::shared_ptr<const RefusedHook> Remembered::refused_hook() const {
  std::lock_guard lock(hook_mutex_);
  // The caller gets its own share, so it can run the hook without the lock even if `on_refused`
  // replaces it meanwhile.
  return hook_;
}

std::uint64_t Remembered::generation() const {
  std::lock_guard lock(generation_mutex_);
  return generation_;
}

bool Remembered::begin_asking(const std::string& fingerprint) {
  std::lock_guard lock(asking_mutex_);
  // Search and insertion share one lock, so of two callers with the same fingerprint only one gets
  // true. That one must call `end_asking`, or later calls keep answering false.
  if (std::find(asking_.begin(), asking_.end(), fingerprint) != asking_.end()) return false;
  asking_.push_back(fingerprint);
  return true;
}

void Remembered::end_asking(const std::string& fingerprint) {
  std::lock_guard lock(asking_mutex_);
  std::erase(asking_, fingerprint);
}

std::size_t Remembered::asking_count() const {
  std::lock_guard lock(asking_mutex_);
  return asking_.size();
}

}  // namespace tessaline_web::remembered
