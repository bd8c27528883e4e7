#pragma once

// `HostedCore`: the one shared state behind every handler, layer and task
// of the web host. It holds the platform clients, the per-viewer caches and
// budgets, the live slots, the finder of daemons on this computer, how
// machines are reached (`SessionSource`), the hosted door's client, the
// session hub and the kept session objects, and the records and clocks
// that let pages keep working while the platform is slow or silent.
//
// It is made once per web host by `with_source` and handed out as a shared
// handle. Right after it is made, before it is shared, the builder may set
// the four millisecond values; from then on nothing but the tables changes.
//
// The HTTP clients (`net::Client`, which never follows a redirect):
// - the platform's: connect and whole-request limit `platform_timeout`,
//   the process environment's proxy settings;
// - the machines': the same limits, no proxy at all (it reaches daemons
//   on this computer, replacing the tunnel client's own);
// - the local daemons': 3 s per request (the daemon finder's deadline),
//   0.5 s to connect, no proxy at all.
//
// The reads beside the page (records, kept copies, door reads, the silent
// and no-bundle periods) are described in beside.hpp and below.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "net/client.hpp"
#include "tessaline_ui/brand.hpp"
#include "tessaline_ui/states.hpp"
#include "tessaline_ui_contract/ops/slice_capabilities.hpp"
#include "tessaline_web/access/brands.hpp"
#include "tessaline_web/access/passes.hpp"
#include "tessaline_web/access/records.hpp"
#include "tessaline_web/cache/limit.hpp"
#include "tessaline_web/cache/live_slots.hpp"
#include "tessaline_web/cache/page_cache.hpp"
#include "tessaline_web/cache/viewer_cache.hpp"
#include "tessaline_web/clients/platform.hpp"
#include "tessaline_web/clients/tunnel.hpp"
#include "tessaline_web/core/beside.hpp"
#include "tessaline_web/core/config.hpp"
#include "tessaline_web/door/client.hpp"
#include "tessaline_web/hub/hub.hpp"
#include "tessaline_web/local/daemons.hpp"
#include "tessaline_web/session_objects/session_objects.hpp"
#include "tessaline_web/page_context/page_context.hpp"
#include "tessaline_web/source/source.hpp"

namespace tessaline_ui::request {
class LocalTime;
}

namespace runtime {
class Clock;
}

namespace tessaline_web::core {

namespace asio = boost::asio;

// The failure texts of `with_source`.
inline constexpr std::string_view NO_HTTP_CLIENT = "Could not create HTTP client";
inline constexpr std::string_view NO_LOCAL_CLIENT = "Could not create the local daemon HTTP client";

// The most entries of the per-viewer tables the core makes.
inline constexpr std::size_t CORE_TABLE_CAP = 10'000;
// The page link sign-in watch's recheck interval and grace.
inline constexpr std::uint64_t WATCH_INTERVAL_MS = 60'000;
inline constexpr std::uint64_t WATCH_GRACE_MS = 300'000;
// The re-ask age and keep time of machine records.
inline constexpr std::uint64_t RECORD_FRESH_MS = 30'000;
inline constexpr std::uint64_t RECORD_KEEP_MS = 120'000;

// The three HTTP clients the core makes.
enum class ClientRole : std::uint8_t { platform, machine, local };

// Makes one HTTP client from its options; none when it cannot be made.
using ClientBuilder = std::function<std::optional<net::Client>(ClientRole, asio::any_io_executor, net::ClientOptions)>;

// The default builder: the platform and machine clients get the process's
// TLS context over the system's trust store (none when that cannot be
// loaded); the local daemons' client speaks plain HTTP on loopback only.
std::optional<net::Client> build_client(ClientRole role, asio::any_io_executor executor, net::ClientOptions options);

// What the process hands the core besides its configuration: where its
// tasks run and what it reads time, the environment and listeners from.
struct CoreRuntime {
  // The executor of the clients and of the tasks started beside pages.
  asio::any_io_executor executor;
  // The clock of every limit and table; the system's when null.
  std::shared_ptr<runtime::Clock> clock;
  // Who listens on a port; /proc when null.
  std::shared_ptr<local::ListenerLookup> listeners;
  // Reads one environment variable (none when unset); the process
  // environment when empty.
  std::function<std::optional<std::string>(const char*)> variable;
  // Makes the HTTP clients; `build_client` when empty.
  ClientBuilder clients;
};

using CapabilityCache = cache::ViewerCache<tessaline_ui_contract::ops::slice::Capabilities>;
using RouteCache = cache::ViewerCache<clients::TunnelRoute>;

class HostedCore {
  struct Made;

 public:
  // Makes the core from the configuration, a share of the session objects
  // and the source; on a failure (`NO_HTTP_CLIENT`, `NO_LOCAL_CLIENT`)
  // nothing is kept and no task has been started.
  static std::expected<std::shared_ptr<HostedCore>, std::string> with_source(
      const Config& config, std::shared_ptr<session_objects::SessionObjects> session_objects,
      source::SessionSource source, CoreRuntime runtime);

  explicit HostedCore(Made made);
  HostedCore(const HostedCore&) = delete;
  HostedCore& operator=(const HostedCore&) = delete;

  // The platform's clients.
  const clients::MachineDirectory directory;
  const clients::PassMinter minter;
  const clients::RouteLookup route_lookup;
  const clients::TunnelClient tunnel;
  // Machine handshakes and page reads kept per viewer.
  const std::shared_ptr<CapabilityCache> capabilities;
  const std::shared_ptr<cache::PageCache> page_reads;
  // Machine and door passes with their index, mint locks and hold-offs.
  access::Passes passes;
  // Tunnel routes of machines.
  RouteCache routes;
  // The request budgets.
  cache::Limit open_budget;
  cache::Limit signed_in_budget;
  cache::Limit live_budget;
  // Open Talk relays per viewer and machine (4 each).
  const std::shared_ptr<cache::LiveSlots> talk_slots;
  // The organisation's branding client and the brands kept per viewer.
  const clients::BrandLookup brand_lookup;
  access::Brands brands;
  // The session hub and the kept session objects.
  const std::shared_ptr<hub::Hub> hub;
  const std::shared_ptr<session_objects::SessionObjects> session_objects;
  // Open page links per person (8 each).
  const std::shared_ptr<cache::LiveSlots> link_slots;
  // What page each tab last reported.
  const std::shared_ptr<page_context::PageContexts> page_contexts;
  // How machines are reached, and the hosted door's client when the source
  // names a door.
  const source::SessionSource source;
  const std::optional<door::DoorClient> door;
  // The finder and prover of daemons on this computer.
  local::LocalDaemons local;
  // The records kept beside the page (beside.hpp).
  const std::shared_ptr<core::KeptMachines> kept_machines;
  const std::shared_ptr<core::KeptLists> kept_lists;
  const std::shared_ptr<core::Records> records;
  const std::shared_ptr<core::Asking> asking;
  const std::shared_ptr<core::Generation> generation;
  core::InstantCell door_alone_until;
  const std::shared_ptr<core::DoorLists> door_lists;
  core::InstantCell silent_until;
  // The wait of a page bundle's reads.
  const std::chrono::steady_clock::duration bundle_wait;
  // The limit of one branding look-up: `platform_timeout`, at most 3 s.
  const std::chrono::steady_clock::duration brand_wait;
  // The key of page-link proofs and identities; never logged, shown or sent.
  const std::string link_secret;
  // Set by the builder before the core is shared; read without a lock.
  std::uint64_t watch_interval_ms = WATCH_INTERVAL_MS;
  std::uint64_t watch_grace_ms = WATCH_GRACE_MS;
  std::uint64_t record_fresh_ms = RECORD_FRESH_MS;
  // The viewer's clock where no clock cookie reaches the pages (the desktop
  // window, whose guard lets no cookie through: the computer's own clock);
  // none in the hosted form, where a page without the cookie has no clock.
  std::shared_ptr<const tessaline_ui::request::LocalTime> own_clock;
  std::uint64_t record_keep_ms = RECORD_KEEP_MS;

  // --- Reads beside the page ---

  // The pass filed under a pass index of viewer and machine; with `fresh`,
  // only while its `expires_at` lies more than 60 seconds ahead (UTC).
  std::optional<access::KeyedPass> cached_pass(const cache::ViewerKey& index, bool fresh);

  // Starts at most one background re-ask of the record under the pass
  // index: a record keeps it (unless a forget came in between) and
  // remembers it for the offline window; no answer drops the reused
  // record; a refusal forgets every record of the credential.
  void ask_record_beside(const clients::Viewer& viewer, const clients::Uuid& machine, const cache::ViewerKey& index);

  // Keeps the confirmed list and its records for 600 seconds (the desktop
  // source only).
  void remember_list(const clients::Viewer& viewer, const std::vector<clients::Machine>& machines);
  // The kept records of the viewer's kept list, in its order (expired ones
  // left out); none without a kept list.
  std::optional<std::vector<clients::Machine>> remembered_list(const clients::Viewer& viewer);

  // `silent`: the platform gave no answer (silent for 15 seconds from now);
  // otherwise the silent period ends.
  void heard_morvane(bool silent);
  bool morvane_recently_silent() const;

  // Forgets every record and door read of the credential; passes, kept
  // copies and kept lists expire by themselves.
  void forget_person(std::string_view credential);

  // Starts at most one background door session-list read per viewer and
  // machine and 10 seconds, when the core has a door and the viewer an
  // organisation slug. Answers the cell of the read (new or under way),
  // none when none was started or stands.
  std::shared_ptr<core::ListingCell> read_sessions_beside(const clients::Viewer& viewer, const clients::Uuid& machine);

  // False while a no-bundle period runs.
  bool door_bundles() const;
  // Starts (or starts again) a 600-second no-bundle period.
  void door_without_bundles();

  // The door's session list of the machine for the Sessions pane: the read
  // started beside the machine list for this viewer, machine and slug when
  // one stands (awaited, or made by this caller when nobody made it yet),
  // else, and whenever that read failed, a read of the door's own. A direct
  // read is not kept.
  asio::awaitable<core::DoorListing> pane_sessions(const door::DoorClient& door, clients::Viewer viewer,
                                                   std::string slug, clients::Uuid machine);

  // The keep time of machine records: zero when `record_fresh_ms` is 0,
  // else the larger of the two values.
  std::chrono::steady_clock::duration record_keep_time() const;

  // --- Reach (reach.cpp) ---
  //
  // How one request of one viewer reaches one machine. Which roads are open
  // is fixed by `source`:
  // - `Desktop`: a daemon on this computer that proves itself, else the
  //   hosted door when the source names one (`this_mac`); machines of this
  //   computer stay usable for 600 seconds while the platform is silent;
  // - `Tunnel`: the registry record, a machine pass and the route lookup;
  // - `Door`: the registry record, then the hosted door (`door_access`);
  // - `NotYet`: the registry record, then `NotReachable`.
  // Nothing is retried; every outward call is bounded by its client's own
  // limit. No lock is held across a wait.

  using Access = std::expected<access::MachineAccess, clients::Failure>;

  // How the machine is reached right now, or why it is not.
  asio::awaitable<Access> page_access(clients::Viewer viewer, clients::Uuid machine);

  // Whether a daemon on this computer serves the machine for the viewer now
  // and has proved itself. False for any source but `Desktop` and on every
  // failure on the way. `record` (the caller's, when it holds one) only
  // saves a registry question.
  asio::awaitable<bool> on_this_mac(clients::Viewer viewer, clients::Uuid machine,
                                    std::optional<clients::Machine> record = std::nullopt);

  // How this computer can reach a listed machine now, without opening
  // anything: this Mac, through the platform (the hosted door), waiting
  // (the viewer is offline and no proved daemon serves it), or none (not
  // the desktop source, not the viewer's to open, or no road). Never fails.
  asio::awaitable<std::optional<tessaline_ui::states::Reach>> reach(clients::Viewer viewer, clients::Machine record);

  // The machine through the organisation's hosted door: its route is the
  // door's base address, "/" and the machine's id, its pass the door pass.
  // `NotReachable` without a door, a `door_org` or a plain slug.
  asio::awaitable<Access> door_access(clients::Viewer viewer, clients::Uuid machine, clients::Machine record);

  // The viewer's door pass for the machine: a fresh cached one, or one made
  // from the door's access answer.
  asio::awaitable<std::expected<access::KeyedPass, clients::Failure>> door_pass(clients::Viewer viewer,
                                                                                clients::Uuid machine,
                                                                                const door::DoorClient& door,
                                                                                std::string slug);

  // The viewer's organisation's brand; none on any failure (kept a minute).
  asio::awaitable<std::optional<tessaline_ui::Brand>> brand(clients::Viewer viewer);

  // The viewer's machine pass for the machine: reused or minted.
  asio::awaitable<std::expected<access::KeyedPass, clients::Failure>> pass(clients::Viewer viewer,
                                                                           clients::Uuid machine);

  // Whether the viewer's sign-in was replayed while the platform is silent:
  // then the platform is not asked and no pass is minted.
  static bool opens_offline(const clients::Viewer& viewer) { return viewer.offline; }

  // The desktop road: the record (reused, fetched, or remembered while the
  // platform is silent), then this Mac or the door. Every failure of this
  // Mac's road or of the door, and every registry refusal, first forgets
  // the credential's reused records (`forget_person`); a silent platform
  // and the offline road forget nothing.
  asio::awaitable<Access> this_mac(clients::Viewer viewer, clients::Uuid machine, std::vector<std::uint16_t> ports);
  // This Mac's road with a fresh or reused record: a proved daemon, else
  // the door when there is one, else `NotReachable`.
  asio::awaitable<Access> this_mac_access(clients::Viewer viewer, clients::Uuid machine, clients::Machine record,
                                          std::vector<std::uint16_t> ports);
  // This Mac's road with a remembered record, the platform not asked: a
  // known port (or kept probe credential), a held pass and a proof. A held
  // pass that is to be replaced first (its daemon started again, or
  // refused it) is replaced by one mint; should the mint fail, the held
  // pass is tried, and without one the machine is `Offline`.
  asio::awaitable<Access> this_mac_offline(clients::Viewer viewer, clients::Uuid machine, clients::Machine record,
                                           std::vector<std::uint16_t> ports);

  // Whether the daemon on the port proves that it is the machine's; a
  // daemon that started again since the last proof that held gets the
  // viewer's machine pass for the machine renewed (an INFO line names the
  // machine), so that the next pass asked for is minted afresh.
  asio::awaitable<bool> proved(const clients::Viewer& viewer, clients::Uuid machine, std::uint16_t port,
                               std::optional<std::string> version);

  // Why this computer does not reach the machine now: `Offline` for a
  // machine whose daemon was met here lately (restarting or briefly
  // down), else `NotReachable`.
  clients::Failure not_here(const clients::Viewer& viewer, const clients::Uuid& machine);

  const std::shared_ptr<runtime::Clock>& clock() const { return clock_; }
  const asio::any_io_executor& executor() const { return executor_; }

 private:
  cache::Instant now() const;

  std::shared_ptr<runtime::Clock> clock_;
  asio::any_io_executor executor_;
};

}  // namespace tessaline_web::core
