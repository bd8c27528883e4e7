/*
 * Finds a pass in two steps, index key to pass key to pass, and on a miss obtains one and files it
 * under both. A machine pass goes through the mint lock, then a second cache look, then the
 * hold-off check, and only then the mint. Refusals and renewals come from outside and change what
 * the next `pass` call does, through marks kept per index key. `refusal_mutex_` orders those
 * changes against the filing of a minted pass and is not held across a wait.
 */
#include "tessaline_web/access/passes.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "log_text/log.hpp"
#include "runtime/clock.hpp"
#include "tessaline_web/access/keys.hpp"
#include "tessaline_web/clients/directory.hpp"
#include "tessaline_web/door/client.hpp"

namespace tessaline_web::access {

namespace {

using clients::Failure;

constexpr std::string_view LOG_TARGET = "tessaline_web";

}  // namespace

Passes::Passes(std::shared_ptr<runtime::Clock> clock, std::size_t cap)
    : clock_(clock),
      passes_(clock, cap),
      index_(clock, cap),
      locks_(clock, cap),
      hold_offs_(clock, cap),
      replacing_(clock, cap),
      replacements_(clock, cap),
      renewed_(clock, cap) {}

std::chrono::system_clock::time_point Passes::utc_now() const {
  return clock_ ? clock_->wall_now() : std::chrono::system_clock::now();
}

// Takes no lock itself, so `renew` and `refused` can call it while they hold `refusal_mutex_`,
// which is not recursive.
std::optional<KeyedPass> Passes::cached(const cache::ViewerKey& index, bool fresh) {
  auto key = index_.get(index, index_.now());
  if (!key) return std::nullopt;
  auto pass = passes_.get(*key, passes_.now());
  if (!pass) return std::nullopt;
  // The comparison is strict: a pass with exactly 60 seconds left is not fresh, one with 61 is.
  if (fresh && !(pass->expires_at.instant > utc_now() + FRESH_MARGIN)) return std::nullopt;
  // The mark holds the token it was set for, so a newly minted pass with another token counts as
  // fresh without the mark being removed.
  if (fresh && renewed_.get(index, renewed_.now()) == pass->token) return std::nullopt;
  return KeyedPass{std::move(*key), std::move(*pass)};
}

bool Passes::renew(const cache::ViewerKey& index) {
  std::lock_guard lock(refusal_mutex_);
  auto found = cached(index, false);
  if (!found) return false;
  // Expiry is a UTC time while the tables run on the monotonic clock, so the time left is worked
  // out in UTC and then added to the table's own now.
  const auto left = found->pass.expires_at.instant - utc_now();
  renewed_.insert(index,
                  std::move(found->pass.token),
                  renewed_.now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(left));
  return true;
}

bool Passes::replacement_due(const cache::ViewerKey& index) {
  if (replacing_.get(index, replacing_.now())) return true;
  auto found = cached(index, false);
  return found && renewed_.get(index, renewed_.now()) == found->pass.token;
}

bool Passes::held_off(const clients::Viewer& viewer) {
  // The hold-off key has no machine; any machine gives the same key.
  const cache::ViewerKey key = hold_off_key(pass_index(viewer, cache::Uuid{}));
  return hold_offs_.get(key, hold_offs_.now()).has_value();
}

std::size_t Passes::mint_waiters(const clients::Viewer& viewer, const clients::Uuid& machine) {
  // `peek` files no lock, so asking for the count leaves the table as it was.
  auto lock = locks_.peek(pass_index(viewer, machine));
  return lock ? lock->waiting() : 0;
}

bool Passes::refused(const cache::ViewerKey& index, const clients::Uuid& machine, std::string_view token) {
  std::lock_guard lock(refusal_mutex_);
  auto found = cached(index, false);
  // A late refusal of an older pass ends here, because the token filed now is a different one.
  if (!found || found->pass.token != token) return false;
  const cache::Instant now = passes_.now();
  auto replacement = replacements_.get(index, now);
  if (replacement && replacement->token == token) {
    if (!replacement->told) {
      log_text::warn(LOG_TARGET,
                     "a machine refused the machine pass minted to replace one it refused; cause: the machine "
                     "answered 401 to a fresh pass from the platform; fix: check the machine's pass check and its "
                     "registry record; the pass is kept until it expires and no other is minted meanwhile",
                     {{"machine", clients::id_text(machine)}});
      // Filing the entry again with `told` set keeps the warning to one per replacement, however
      // often the machine refuses it.
      replacement->told = true;
      const auto left = found->pass.expires_at.instant - utc_now();
      replacements_.insert(
          index, std::move(*replacement), now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(left));
    }
    return false;
  }
  index_.remove(index);
  passes_.remove(found->key);
  const auto left = found->pass.expires_at.instant - utc_now();
  // The mark lasts as long as the dropped pass would have; a pass minted after that counts as an
  // ordinary one and can be dropped in its turn.
  replacing_.insert(index, cache::Mark{}, now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(left));
  log_text::warn(LOG_TARGET,
                 "a machine refused its machine pass; cause: the machine answered 401 to a pass it was minted for "
                 "(it restarted, or no longer knows the pass); fix: the pass is dropped and the next request mints "
                 "a fresh one, once",
                 {{"machine", clients::id_text(machine)}});
  return true;
}

void Passes::keep(const cache::ViewerKey& index, const KeyedPass& kept, std::chrono::system_clock::duration lifetime) {
  // A pass too near its end is not filed, though the caller still gets it: a minted pass with 4
  // seconds left has a lifetime of 4 - 5 = -1.
  if (lifetime <= std::chrono::system_clock::duration::zero()) return;
  const cache::Instant expires =
      passes_.now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(lifetime);
  // The pass goes in before the index entry that leads to it, so a reader between the two inserts
  // sees a plain miss.
  passes_.insert(kept.key, kept.pass, expires);
  index_.insert(index, kept.key, expires);
}

asio::awaitable<std::expected<KeyedPass, Failure>> Passes::pass(clients::Viewer viewer, clients::Uuid machine,
                                                                const clients::PassMinter& minter) {
  const cache::ViewerKey index = pass_index(viewer, machine);
  if (auto found = cached(index, true)) co_return std::move(*found);

  // One mint at a time for this viewer and machine; a full lock table lets
  // the call go on without one.
  AsyncLock::Guard guard;
  // The guard lives until the coroutine ends, so the lock covers the mint and the filing, and the
  // next waiter looks in the cache only after both.
  if (auto lock = locks_.find(index, co_await asio::this_coro::executor)) {
    guard = co_await AsyncLock::lock(std::move(lock));
  }
  // Minted meanwhile by the call that held the lock before.
  if (auto found = cached(index, true)) co_return std::move(*found);

  // Checked after the lock is taken, so calls that queued behind a rate-limited mint see its
  // hold-off and do not mint in their turn.
  const cache::ViewerKey hold_off = hold_off_key(index);
  if (hold_offs_.get(hold_off, hold_offs_.now())) {
    if (auto found = cached(index, false)) co_return std::move(*found);
    co_return std::unexpected(Failure(Failure::Slow));
  }

  clients::Answered<clients::Pass> minted = co_await minter.mint(machine, viewer);
  if (auto* failure = std::get_if<Failure>(&minted)) co_return std::unexpected(std::move(*failure));
  if (auto* busy = std::get_if<clients::Busy>(&minted)) {
    hold_offs_.insert(hold_off, cache::Mark{}, hold_offs_.now() + busy->delay);
    auto reused = cached(index, false);
    log_text::warn(LOG_TARGET,
                   "morvane-auth rate-limited a machine pass mint; cause: the viewer's credential hit the "
                   "per-credential write limit on POST access-token; fix: the page retries after the wait, and no "
                   "mint is asked before it",
                   {{"machine", clients::id_text(machine)},
                    {"retry_after_s", static_cast<std::int64_t>(busy->delay.count())},
                    {"reused_pass", reused.has_value()}});
    if (reused) co_return std::move(*reused);
    co_return std::unexpected(Failure(Failure::Slow));
  }

  clients::Pass pass = std::move(std::get<clients::Pass>(minted));
  const auto now = utc_now();
  const bool views = std::find(pass.cap.begin(), pass.cap.end(), "view") != pass.cap.end();
  // An expiry equal to now is already refused; one a few seconds ahead passes and is answered even
  // when `keep` does not file it.
  if (pass.instance_id != machine || !(pass.expires_at.instant > now) || !views) {
    co_return std::unexpected(Failure(Failure::Refused));
  }
  if (!clients::valid_header_value("Bearer " + pass.token)) {
    co_return std::unexpected(Failure::config("machine pass Authorization header"));
  }
  // Braced initialisers run left to right, so `pass_key` reads the cap before the pass is moved
  // from.
  KeyedPass kept{pass_key(index, pass.cap), std::move(pass)};
  {
    std::lock_guard lock(refusal_mutex_);
    // A pass with 300 seconds left is kept for 295: it is fresh for the first 240, and for the
    // last 55 it serves only calls that accept one that is not fresh.
    const auto lifetime = kept.pass.expires_at.instant - now - MINTED_KEEP_MARGIN;
    keep(index, kept, lifetime);
    // The first pass minted after a refusal is its replacement.
    if (replacing_.get(index, replacing_.now())) {
      // The mark is used up under the same lock that filed the pass, so a refusal of the new token
      // finds it already recorded as a replacement.
      replacing_.remove(index);
      replacements_.insert(
          index,
          Replacement{kept.pass.token},
          replacements_.now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(lifetime));
    }
  }
  co_return kept;
}

asio::awaitable<std::expected<KeyedPass, Failure>> Passes::door_pass(clients::Viewer viewer, clients::Uuid machine,
                                                                     const door::DoorClient& door, std::string slug) {
  const cache::ViewerKey index = door_index(viewer, machine);
  if (auto found = cached(index, true)) co_return std::move(*found);

  // No mint lock or hold-off applies here: calls that miss together each ask the door, and the
  // later filing stands.
  auto access = co_await door.access(viewer, std::move(slug), machine);
  if (!access) co_return std::unexpected(std::move(access.error()));
  clients::Pass pass{viewer.credential, access->expires_at, machine, std::move(access->access.capabilities)};
  KeyedPass kept{pass_key(index, pass.cap), std::move(pass)};
  // With 90 seconds left the pass is kept for 30; with 60 or less it is answered but not filed.
  keep(index, kept, kept.pass.expires_at.instant - utc_now() - FRESH_MARGIN);
  co_return kept;
}

}  // namespace tessaline_web::access
