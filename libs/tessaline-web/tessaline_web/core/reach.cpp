// How a request reaches a machine: the road for each session source, the
// desktop road with its offline fall-back, the check for a daemon on this
// computer, the reach probe of the machine list and the hosted door's
// access.

#include <utility>
#include <variant>

#include <boost/asio/this_coro.hpp>

#include "log_text/log.hpp"
#include "tessaline_web/access/keys.hpp"
#include "tessaline_web/core/hosted_core.hpp"

namespace tessaline_web::core {

namespace {

using clients::Failure;
using Reach = tessaline_ui::states::Reach;

std::unexpected<Failure> failed(Failure failure) { return std::unexpected(std::move(failure)); }

// Whether the request that awaits this road was dropped: its later steps
// then keep, forget and ask nothing.
asio::awaitable<bool> dropped() {
  co_return (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none;
}

}  // namespace

asio::awaitable<HostedCore::Access> HostedCore::page_access(clients::Viewer viewer, clients::Uuid machine) {
  // 1. The desktop source answers through its own road alone.
  if (const auto* desktop = std::get_if<source::Desktop>(&source)) {
    co_return co_await this_mac(std::move(viewer), machine, desktop->ports);
  }
  // 2. Every other source starts from the registry's record.
  auto record = co_await directory.get(machine, viewer);
  if (!record) co_return failed(std::move(record.error()));
  // 3. No road is known yet.
  if (std::holds_alternative<source::NotYet>(source)) co_return failed(Failure::NotReachable);
  // 4. The hosted door.
  if (std::holds_alternative<source::Door>(source)) {
    co_return co_await door_access(std::move(viewer), machine, std::move(*record));
  }
  // 5. The tunnel: a machine pass, then the route looked up afresh.
  auto pass = co_await this->pass(viewer, machine);
  if (!pass) co_return failed(std::move(pass.error()));
  auto route = co_await route_lookup.lookup(machine, pass->pass.token);
  if (!route) co_return failed(std::move(route.error()));
  co_return access::MachineAccess{std::move(*record), std::move(pass->pass), std::move(*route), std::move(pass->key)};
}

asio::awaitable<bool> HostedCore::on_this_mac(clients::Viewer viewer, clients::Uuid machine,
                                              std::optional<clients::Machine> record) {
  const auto* desktop = std::get_if<source::Desktop>(&source);
  if (desktop == nullptr) co_return false;
  const cache::ViewerKey daemon_key = local::LocalDaemons::machine_key(viewer, machine);

  // A port: the proved one while it still takes connections, else a look
  // (at most once a minute per viewer, or as soon as an away machine may
  // be back), with the kept probe credential or the machine pass's.
  std::optional<local::Port> port = local.found().get(daemon_key, now());
  if (port) {
    if (!co_await local.still_here(viewer, machine, *port)) co_return false;
  } else if (!co_await local.may_look(viewer, machine)) {
    co_return false;
  } else if (auto probe = local.kept_probe(viewer)) {
    port = co_await local.look_with(viewer, std::move(*probe), desktop->ports, machine);
  } else {
    auto pass = co_await this->pass(viewer, machine);
    if (!pass) co_return false;
    port = co_await local.look(viewer, pass->pass.token, desktop->ports, machine);
  }
  if (!port) co_return false;

  // The record: the caller's, a reused one as it is, or the registry's
  // (remembered and kept as the desktop road keeps it); a silent or
  // refusing registry leaves the remembered copy, or none.
  if (!record) {
    const cache::ViewerKey index = access::pass_index(viewer, machine);
    if (auto reused = records->get(index, now())) {
      record = std::move(reused->machine);
    } else {
      const std::uint64_t since = generation->read();
      auto answer = co_await directory.get_or_silent(machine, viewer);
      if (co_await dropped()) co_return false;
      if (auto* fetched = std::get_if<clients::Machine>(&answer)) {
        core::remember_in(*kept_machines, *kept_lists, viewer, *fetched);
        core::keep_since(*generation, since, *records, index, *fetched, record_keep_time());
        record = std::move(*fetched);
      } else {
        record = kept_machines->get(index, now());
      }
    }
  }
  // The daemon proves itself over a fresh nonce whatever version the record
  // names; the version only goes into the log line of a failed proof.
  std::optional<std::string> version = record ? record->version : std::nullopt;
  co_return co_await proved(viewer, machine, *port, std::move(version));
}

asio::awaitable<bool> HostedCore::proved(const clients::Viewer& viewer, clients::Uuid machine, std::uint16_t port,
                                         std::optional<std::string> version) {
  const local::Proof proof = co_await local.prove_instance(viewer, machine, port, std::move(version));
  if (proof == local::Proof::proved_anew && passes.renew(access::pass_index(viewer, machine))) {
    log_text::info("tessaline_web::local",
                   "the Tessaline daemon of this machine started again (its proof file is new), so its machine pass "
                   "is replaced before the next use",
                   {{"machine", clients::id_text(machine)}, {"port", port}});
  }
  co_return proof != local::Proof::failed;
}

clients::Failure HostedCore::not_here(const clients::Viewer& viewer, const clients::Uuid& machine) {
  return local.met_lately(viewer, machine) ? Failure(Failure::Offline) : Failure(Failure::NotReachable);
}

asio::awaitable<std::optional<Reach>> HostedCore::reach(clients::Viewer viewer, clients::Machine record) {
  const auto* desktop = std::get_if<source::Desktop>(&source);
  if (desktop == nullptr) co_return std::nullopt;
  if (record.viewer_can_open == false) co_return std::nullopt;
  const clients::Uuid machine = record.id;

  if (opens_offline(viewer)) {
    // The platform is not asked and no pass is minted: only what is known.
    const cache::ViewerKey daemon_key = local::LocalDaemons::machine_key(viewer, machine);
    std::optional<local::Port> port = local.found().get(daemon_key, now());
    if (port) {
      if (!co_await local.still_here(viewer, machine, *port)) co_return Reach::waiting;
    } else {
      if (!co_await local.may_look(viewer, machine)) co_return Reach::waiting;
      auto probe = local.kept_probe(viewer);
      if (!probe) co_return Reach::waiting;
      port = co_await local.look_with(viewer, std::move(*probe), desktop->ports, machine);
      if (!port) co_return Reach::waiting;
    }
    if (!cached_pass(access::pass_index(viewer, machine), false)) co_return Reach::waiting;
    if (co_await proved(viewer, machine, *port, record.version)) co_return Reach::this_mac;
    co_return Reach::waiting;
  }

  if (co_await on_this_mac(std::move(viewer), machine, std::move(record))) co_return Reach::this_mac;
  if (door) co_return Reach::platform;
  co_return std::nullopt;
}

asio::awaitable<HostedCore::Access> HostedCore::door_access(clients::Viewer viewer, clients::Uuid machine,
                                                            clients::Machine record) {
  if (!door || !viewer.door_org) co_return failed(Failure::NotReachable);
  const auto base = door->base(*viewer.door_org);
  if (!base) co_return failed(Failure::NotReachable);
  clients::TunnelRoute route = access::door_route(*base, machine);
  std::string slug = *viewer.door_org;
  auto pass = co_await door_pass(std::move(viewer), machine, *door, std::move(slug));
  if (!pass) co_return failed(std::move(pass.error()));
  co_return access::MachineAccess{std::move(record), std::move(pass->pass), std::move(route), std::move(pass->key)};
}

asio::awaitable<std::expected<access::KeyedPass, clients::Failure>> HostedCore::door_pass(clients::Viewer viewer,
                                                                                          clients::Uuid machine,
                                                                                          const door::DoorClient& door,
                                                                                          std::string slug) {
  co_return co_await passes.door_pass(std::move(viewer), machine, door, std::move(slug));
}

asio::awaitable<std::optional<tessaline_ui::Brand>> HostedCore::brand(clients::Viewer viewer) {
  co_return co_await brands.brand(std::move(viewer), brand_lookup);
}

asio::awaitable<HostedCore::Access> HostedCore::this_mac(clients::Viewer viewer, clients::Uuid machine,
                                                         std::vector<std::uint16_t> ports) {
  const cache::ViewerKey index = access::pass_index(viewer, machine);

  // A viewer let in from a remembered sign-in: the remembered record only.
  if (opens_offline(viewer)) {
    auto kept = kept_machines->get(index, now());
    if (!kept) co_return failed(Failure::OfflineExpired);
    co_return co_await this_mac_offline(std::move(viewer), machine, std::move(*kept), std::move(ports));
  }

  clients::Machine record;
  if (auto reused = records->get(index, now())) {
    // A reused record; once it is the re-ask age old it is asked again
    // beside the page, which does not wait for it.
    const cache::Instant at = now();
    const auto age = at > reused->confirmed ? at - reused->confirmed : cache::Instant::duration::zero();
    if (age >= std::chrono::milliseconds(record_fresh_ms)) ask_record_beside(viewer, machine, index);
    record = std::move(reused->machine);
  } else {
    const std::uint64_t since = generation->read();
    auto answer = co_await directory.get_or_silent(machine, viewer);
    if (co_await dropped()) co_return failed(Failure::Slow);
    if (auto* fetched = std::get_if<clients::Machine>(&answer)) {
      core::remember_in(*kept_machines, *kept_lists, viewer, *fetched);
      core::keep_since(*generation, since, *records, index, *fetched, record_keep_time());
      record = std::move(*fetched);
    } else if (std::holds_alternative<clients::Silence>(answer)) {
      // The platform is silent: the remembered record, and nothing forgotten.
      auto kept = kept_machines->get(index, now());
      if (!kept) co_return failed(Failure::OfflineExpired);
      co_return co_await this_mac_offline(std::move(viewer), machine, std::move(*kept), std::move(ports));
    } else {
      forget_person(viewer.credential);
      co_return failed(std::get<Failure>(std::move(answer)));
    }
  }

  const std::string credential = viewer.credential;
  Access answer = failed(Failure::NotReachable);
  if (door && !co_await on_this_mac(viewer, machine, record)) {
    answer = co_await door_access(std::move(viewer), machine, std::move(record));
  } else {
    answer = co_await this_mac_access(std::move(viewer), machine, std::move(record), std::move(ports));
  }
  // A dropped request forgets nothing: its failure says nothing of the
  // credential.
  if (!answer && !co_await dropped()) forget_person(credential);
  co_return answer;
}

asio::awaitable<HostedCore::Access> HostedCore::this_mac_access(clients::Viewer viewer, clients::Uuid machine,
                                                                clients::Machine record,
                                                                std::vector<std::uint16_t> ports) {
  const cache::ViewerKey daemon_key = local::LocalDaemons::machine_key(viewer, machine);
  // 1. Without a proved port, a look this minute or a kept probe credential
  // that found nothing ends the road before any pass is minted.
  if (!local.found().get(daemon_key, now())) {
    if (!co_await local.may_look(viewer, machine)) co_return failed(not_here(viewer, machine));
    if (auto probe = local.kept_probe(viewer)) {
      if (!co_await local.look_with(viewer, std::move(*probe), ports, machine)) {
        co_return failed(not_here(viewer, machine));
      }
    }
  }
  // 2. The machine pass.
  auto pass = co_await this->pass(viewer, machine);
  if (!pass) co_return failed(std::move(pass.error()));
  // 3. The port: the proved one, else a look with the pass's probe
  // credential.
  std::optional<local::Port> port = local.found().get(daemon_key, now());
  if (!port) port = co_await local.look(viewer, pass->pass.token, ports, machine);
  if (!port) co_return failed(not_here(viewer, machine));
  // 4. The proof. A daemon that started again since gets a pass minted
  // after it, not the one it may no longer know.
  if (co_await proved(viewer, machine, *port, record.version)) {
    if (passes.replacement_due(access::pass_index(viewer, machine))) {
      pass = co_await this->pass(viewer, machine);
      if (!pass) co_return failed(std::move(pass.error()));
    }
    co_return access::MachineAccess{
        std::move(record), std::move(pass->pass), access::local_route(*port), std::move(pass->key)};
  }
  if (door) co_return co_await door_access(std::move(viewer), machine, std::move(record));
  co_return failed(not_here(viewer, machine));
}

asio::awaitable<HostedCore::Access> HostedCore::this_mac_offline(clients::Viewer viewer, clients::Uuid machine,
                                                                 clients::Machine record,
                                                                 std::vector<std::uint16_t> ports) {
  const cache::ViewerKey daemon_key = local::LocalDaemons::machine_key(viewer, machine);
  // 1. The port: the proved one, or a look with the kept probe credential.
  std::optional<local::Port> port = local.found().get(daemon_key, now());
  if (!port) {
    if (!co_await local.may_look(viewer, machine)) co_return failed(not_here(viewer, machine));
    auto probe = local.kept_probe(viewer);
    if (!probe) co_return failed(Failure::OfflineExpired);
    port = co_await local.look_with(viewer, std::move(*probe), ports, machine);
    if (!port) co_return failed(not_here(viewer, machine));
  }
  // 2. A pass still held, even in its last minute, or one to be replaced.
  const cache::ViewerKey index = access::pass_index(viewer, machine);
  auto held = cached_pass(index, false);
  if (!held && !passes.replacement_due(index)) co_return failed(Failure::OfflineExpired);
  // 3. The proof; the hosted door is never tried here.
  if (!co_await proved(viewer, machine, *port, record.version)) co_return failed(not_here(viewer, machine));
  // 4. A pass its daemon may no longer know (it started again, or refused
  // it) is replaced by one mint when the platform answers; else the held
  // pass is tried.
  if (passes.replacement_due(index)) {
    if (auto minted = co_await this->pass(viewer, machine)) {
      held = std::move(*minted);
    } else if (!held) {
      co_return failed(Failure::Offline);
    }
  }
  co_return access::MachineAccess{
      std::move(record), std::move(held->pass), access::local_route(*port), std::move(held->key)};
}

}  // namespace tessaline_web::core
