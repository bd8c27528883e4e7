#pragma once

// `Passes`: a viewer's machine passes and door passes, as the hosted core
// keeps them. A machine pass is minted by the platform's auth service
// (`clients::PassMinter`) and reaches a machine through the tunnel or on
// this Mac; a door pass is the viewer's own credential with what the
// organisation's hosted door says of the viewer's access (`door::DoorClient`).
//
// What is kept, each table at most 10,000 entries on the monotonic clock:
// - the pass cache (pass key to pass) and the pass index (index key to pass
//   key), shared by both kinds of pass; their keys differ by "source:door";
// - the mint locks (`MintLock`s, 120 seconds each);
// - the mint hold-offs: a mark per hold-off key while the auth service's
//   wait after a 429 runs.
//
// Rules:
// - A pass counts as fresh while its `expires_at` lies more than 60 seconds
//   after the current UTC time (the renewal margin). A machine pass is kept
//   until 5 seconds before it expires, so a pass in its last minute is still
//   answered while the viewer is held off, and any other call mints anew.
// - A door pass is kept only while it is fresh.
// - Only one mint runs at a time for one viewer and machine; calls that
//   waited for it find its pass and send nothing.
// - After a 429, no mint is asked for that viewer (any machine) until the
//   wait is over; a cached pass that has not expired is answered meanwhile,
//   else `Slow`.
// - No failure is cached. Passes leave only when they expire or are
//   replaced; forgetting a person's records does not touch them.
// - A machine pass the machine itself refuses (401: the machine restarted
//   and no longer knows the passes minted for it) cannot work, so it is
//   replaced once: it is dropped, and the next call mints a fresh one (the
//   hold-offs rule that mint as any other). A pass minted to replace a
//   refused one is kept until it expires even when the machine refuses it
//   too, so a machine that refuses every pass costs one more mint per
//   pass, never a loop. Each step is a WARN naming the machine.
// - A machine pass is renewed when the machine's daemon on this computer
//   started again since the pass was last used there (it wrote a new proof
//   file): it no longer counts as fresh, so the next call mints its
//   replacement before the machine can refuse it, while a call content
//   with any held pass (this computer offline) still finds it.

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "tessaline_web/access/mint_lock.hpp"
#include "tessaline_web/cache/viewer_cache.hpp"
#include "tessaline_web/clients/failure.hpp"
#include "tessaline_web/clients/platform.hpp"
#include "tessaline_web/clients/records.hpp"
#include "tessaline_web/clients/viewer.hpp"

namespace tessaline_web::door {
class DoorClient;
}

namespace tessaline_web::access {

// The renewal margin: a pass with this long or less left is not fresh.
inline constexpr std::chrono::seconds FRESH_MARGIN{60};
// A minted pass leaves the caches this long before it expires.
inline constexpr std::chrono::seconds MINTED_KEEP_MARGIN{5};

// A pass with the key it was filed under.
struct KeyedPass {
  cache::ViewerKey key;
  clients::Pass pass;

  bool operator==(const KeyedPass&) const = default;
};

class Passes {
 public:
  // Tables on `clock` (its monotonic time for expiry, its UTC time for the
  // passes' `expires_at`); the system's clocks when null.
  explicit Passes(std::shared_ptr<runtime::Clock> clock = nullptr, std::size_t cap = cache::TABLE_CAP);
  Passes(const Passes&) = delete;
  Passes& operator=(const Passes&) = delete;

  // The viewer's machine pass for the machine: a fresh cached one, or one
  // minted now under the mint lock; during a hold-off a cached pass that has
  // not expired, or `Slow`. Failures are those of the mint (`Refused` for a
  // pass for another machine, already expired or without "view"; `Config`
  // naming "machine pass Authorization header" for a token that cannot
  // follow "Bearer ").
  asio::awaitable<std::expected<KeyedPass, clients::Failure>> pass(clients::Viewer viewer, clients::Uuid machine,
                                                                   const clients::PassMinter& minter);

  // The viewer's door pass for the machine: a fresh cached one, or one made
  // from the door's access answer (kept while it is fresh; answered even
  // when it is not). Failures are those of `DoorClient::access`.
  asio::awaitable<std::expected<KeyedPass, clients::Failure>> door_pass(clients::Viewer viewer, clients::Uuid machine,
                                                                        const door::DoorClient& door, std::string slug);

  // The pass filed for an index key, found through the pass index and then
  // the pass cache; with `fresh`, only while more than 60 seconds remain.
  std::optional<KeyedPass> cached(const cache::ViewerKey& index, bool fresh);

  // Whether a hold-off runs for the viewer's credential and identity.
  bool held_off(const clients::Viewer& viewer);

  // The machine answered 401 to `token`, the machine pass filed for `index`
  // (the viewer's pass index for `machine`): drops it unless it replaced a
  // refused pass already, or is not the pass filed there now (a refusal of
  // a pass replaced meanwhile). Answers whether it was dropped.
  bool refused(const cache::ViewerKey& index, const clients::Uuid& machine, std::string_view token);

  // The daemon of the machine started again: the pass filed for `index`
  // now is no longer fresh (it stays held until it expires or is
  // replaced). Answers whether a pass was held.
  bool renew(const cache::ViewerKey& index);

  // Whether the pass filed for `index` is to be replaced before use: it
  // was renewed, or the machine refused it and no pass replaced it yet.
  bool replacement_due(const cache::ViewerKey& index);

  // Calls waiting on the mint lock of the viewer and machine.
  std::size_t mint_waiters(const clients::Viewer& viewer, const clients::Uuid& machine);
  std::size_t lock_count() const { return locks_.size(); }

 private:
  std::chrono::system_clock::time_point utc_now() const;
  void keep(const cache::ViewerKey& index, const KeyedPass& kept, std::chrono::system_clock::duration lifetime);

  // A pass minted after its index's pass was refused, by its token; `told`
  // once its own refusal was logged.
  struct Replacement {
    std::string token;
    bool told = false;
  };

  std::shared_ptr<runtime::Clock> clock_;
  // Held for one refusal, and for the filing of a minted pass, so that a
  // refusal never drops the pass minted after it.
  std::mutex refusal_mutex_;
  cache::ViewerCache<clients::Pass> passes_;
  cache::ViewerCache<cache::ViewerKey> index_;
  MintLocks locks_;
  cache::ViewerCache<cache::Mark> hold_offs_;
  // Indexes whose pass was refused and dropped: the next mint replaces it.
  cache::ViewerCache<cache::Mark> replacing_;
  cache::ViewerCache<Replacement> replacements_;
  // Indexes whose pass was renewed, with that pass's token.
  cache::ViewerCache<std::string> renewed_;
};

}  // namespace tessaline_web::access
