#pragma once

// `Remembered`: the sign-ins the web host remembers per credential, so that
// pages do not ask the platform on every request and keep working while it
// is slow or silent. The store is shared by the layers of both page routers
// (layers.hpp) and by every re-ask beside a page.
//
// - `reuse`: the last validated answer, whether its organisation was
//   overridden, and when it was confirmed; reused for `reuse_for`, asked
//   again beside the page once older than `ask_after`.
// - `offline`: a copy of the last confirmed answer for 600 seconds, replayed
//   while the platform cannot be reached.
// - The refusal generation: `forget` moves it on, and `keep` keeps an answer
//   only when the generation is still the one read before the platform was
//   asked, so an answer under way when a refusal came is never kept.
// - Both tables hold at most 16 credentials, under the key that names the
//   credential by fingerprint only (`cache::remembered_sign_in_key`).
//
// Lock order: the generation first, then a table; no lock is held across a
// wait.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaline_web/cache/viewer_cache.hpp"
#include "wq8_auth/auth_context.hpp"

namespace tessaline_web::remembered {

// The most credentials each table remembers.
inline constexpr std::size_t REMEMBERED_CAP = 16;
// The longest a re-ask beside a page holds its credential in the re-ask
// list: past it the next page asks the platform itself, whatever the
// sign-in layer is still waiting for.
inline constexpr std::chrono::seconds REASK_LIMIT{60};
// How long the offline copy lives after its confirmation.
inline constexpr std::chrono::seconds OFFLINE_KEPT{600};

// Request mark: use a remembered answer only while it is younger than
// `ask_after` (the machine list's reach requests).
struct AskMorvane {};
// Request mark: the refusal generation read before the platform was asked.
struct Since {
  std::uint64_t value = 0;
};
// Request mark: the request's sign-in came from memory; nothing is kept.
struct Reused {};

// One reusable answer.
struct ReuseEntry {
  wq8_auth::AuthContext context;
  // Whether the request chose another organisation than the credential's.
  bool overridden = false;
  // When the platform confirmed it.
  cache::Instant confirmed{};
};

// Called with the credential when a reused answer is refused beside a page.
using RefusedHook = std::function<void(const std::string&)>;

class Remembered {
 public:
  using Duration = std::chrono::steady_clock::duration;

  Remembered(std::shared_ptr<runtime::Clock> clock, Duration ask_after, Duration reuse_for);
  Remembered(const Remembered&) = delete;
  Remembered& operator=(const Remembered&) = delete;

  // `reuse_for` from the two configured durations: the larger, or zero when
  // the first is zero.
  static Duration reuse_for_of(Duration first, Duration second);

  // Keeps a validated answer unless a `forget` came after `since` was read.
  void keep(std::string_view credential, const wq8_auth::AuthContext& context, bool overridden, std::uint64_t since);
  // Whether an unexpired offline copy exists for the credential.
  bool holds(std::string_view credential);
  // Drops both copies and moves the generation on.
  void forget(std::string_view credential);
  // Becomes the refused hook; the one before is released.
  void on_refused(std::shared_ptr<const RefusedHook> hook);

  std::uint64_t generation() const;
  std::optional<ReuseEntry> reused(std::string_view credential);
  std::optional<wq8_auth::AuthContext> offline_copy(std::string_view credential);
  void drop_reuse(std::string_view credential);
  std::shared_ptr<const RefusedHook> refused_hook() const;

  // Lists a credential's fingerprint as being asked again; false when it
  // already is.
  bool begin_asking(const std::string& fingerprint);
  void end_asking(const std::string& fingerprint);
  std::size_t asking_count() const;

  Duration ask_after() const { return ask_after_; }
  Duration reuse_for() const { return reuse_for_; }
  cache::Instant now() const { return offline_.now(); }
  // The clock of the tables and of the re-ask's limit.
  const std::shared_ptr<runtime::Clock>& clock() const { return clock_; }

 private:
  cache::ViewerCache<wq8_auth::AuthContext> offline_;
  cache::ViewerCache<ReuseEntry> reuse_;
  mutable std::mutex asking_mutex_;
  std::vector<std::string> asking_;
  mutable std::mutex generation_mutex_;
  std::uint64_t generation_ = 0;
  mutable std::mutex hook_mutex_;
  std::shared_ptr<const RefusedHook> hook_;
  Duration ask_after_;
  Duration reuse_for_;
  std::shared_ptr<runtime::Clock> clock_;
};

// The remembered sign-in key of a credential.
cache::ViewerKey key(std::string_view credential);

}  // namespace tessaline_web::remembered
