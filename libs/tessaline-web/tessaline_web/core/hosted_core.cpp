#include "tessaline_web/core/hosted_core.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "log_text/log.hpp"
#include "net/tls.hpp"
#include "runtime/clock.hpp"
#include "tessaline_web/access/keys.hpp"
#include "tessaline_web/cache/secret.hpp"
#include "tessaline_web/local/proof.hpp"

namespace tessaline_web::core {

namespace {

constexpr std::string_view LOG_TARGET = "tessaline_web::finishing";

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The record re-ask beside a page: what the platform says of the record
// now, kept only when no forget came since `since` was read.
asio::awaitable<void> ask_record(clients::MachineDirectory directory, clients::Viewer viewer, clients::Uuid machine,
                                 cache::ViewerKey index, std::chrono::steady_clock::duration keep_for,
                                 std::uint64_t since, std::shared_ptr<core::Records> records,
                                 std::shared_ptr<core::KeptMachines> kept_machines,
                                 std::shared_ptr<core::KeptLists> kept_lists, std::shared_ptr<core::Asking> asking,
                                 std::shared_ptr<core::Generation> generation) {
  struct Done {
    core::Asking& asking;
    const cache::ViewerKey& index;
    ~Done() { asking.end(index); }
  } done{*asking, index};

  auto answer = co_await directory.get_or_silent(machine, viewer);
  if (auto* record = std::get_if<clients::Machine>(&answer)) {
    if (core::keep_since(*generation, since, *records, index, *record, keep_for)) {
      core::remember_in(*kept_machines, *kept_lists, viewer, *record);
    }
  } else if (std::holds_alternative<clients::Silence>(answer)) {
    records->remove(index);
  } else {
    log_text::info(LOG_TARGET,
                   "morvane-auth refused a reused machine record when asked beside the page; this sign-in's records "
                   "are dropped (TSN-463)",
                   {{"machine", clients::id_text(machine)}});
    core::forget_in(*generation, *records, viewer.credential);
  }
}

// The door read beside the machine list: fills the cell unless the
// Sessions pane filled it first.
asio::awaitable<void> read_sessions(clients::Viewer viewer, door::DoorClient door, std::string slug,
                                    std::shared_ptr<core::ListingCell> cell, clients::Uuid machine) {
  const core::Filling filling(cell);
  auto listed = co_await door.sessions(std::move(viewer), std::move(slug), machine);
  cell->fill(std::move(listed));
}

}  // namespace

std::optional<net::Client> build_client(ClientRole role, asio::any_io_executor executor, net::ClientOptions options) {
  if (role != ClientRole::local && !options.tls) {
    auto tls = net::TlsContext::system();
    if (!tls) return std::nullopt;
    options.tls = std::move(*tls);
  }
  return net::Client(std::move(executor), std::move(options));
}

struct HostedCore::Made {
  std::shared_ptr<runtime::Clock> clock;
  asio::any_io_executor executor;
  clients::PlatformClients platform;
  clients::TunnelClient tunnel;
  std::shared_ptr<session_objects::SessionObjects> session_objects;
  source::SessionSource source;
  std::optional<door::DoorClient> door;
  std::optional<std::string> proof_folder;
  net::Client local_client;
  std::shared_ptr<local::ListenerLookup> listeners;
  const Config* config = nullptr;
  std::chrono::steady_clock::duration brand_wait{};
};

std::expected<std::shared_ptr<HostedCore>, std::string> HostedCore::with_source(
    const Config& config, std::shared_ptr<session_objects::SessionObjects> session_objects,
    source::SessionSource source, CoreRuntime runtime) {
  if (!runtime.clock) runtime.clock = std::make_shared<runtime::SystemClock>();
  if (!runtime.clients) runtime.clients = build_client;
  if (!runtime.variable) runtime.variable = environment_variable;
  if (!runtime.listeners) runtime.listeners = std::make_shared<local::ProcListenerLookup>();

  // `net::Client` never follows a redirect: a 3xx is an answer like any
  // other, read by whoever sent the request.
  auto options = [&](std::chrono::steady_clock::duration connect, std::optional<net::ProxySettings> proxies) {
    net::ClientOptions made;
    made.clock = runtime.clock;
    made.connect_limit = connect;
    made.proxies = std::move(proxies);
    return made;
  };

  // 1. The platform client: the environment's proxy settings.
  auto platform_http =
      runtime.clients(ClientRole::platform, runtime.executor, options(config.platform_timeout, std::nullopt));
  if (!platform_http) return std::unexpected(std::string(NO_HTTP_CLIENT));
  const clients::HttpClient platform{std::make_shared<net::Client>(std::move(*platform_http)), config.platform_timeout};
  const auto cap = static_cast<std::size_t>(config.answer_cap);

  // 2. The four registry clients.
  clients::PlatformClients registry = clients::registry_clients(config.auth_base, platform, cap, config.link_secret);

  // 3. The tunnel client, with the machine client (no proxy at all) in
  // place of its own.
  auto machine_http =
      runtime.clients(ClientRole::machine, runtime.executor, options(config.platform_timeout, net::ProxySettings{}));
  if (!machine_http) return std::unexpected(std::string(NO_HTTP_CLIENT));
  // Its hub id is a random draw: without the system's random source the
  // core does not start.
  std::optional<clients::TunnelClient> drawn;
  try {
    drawn = clients::TunnelClient::create(platform, config.tunnel_domain, cap);
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  clients::TunnelClient tunnel = std::move(*drawn).with_direct(
      clients::HttpClient{std::make_shared<net::Client>(std::move(*machine_http)), config.platform_timeout});

  // 5. A branding look-up waits at most 3 seconds.
  const auto brand_wait = std::min<std::chrono::steady_clock::duration>(config.platform_timeout, access::BRAND_WAIT);

  // 6. The door client, when the source names a door.
  std::optional<door::DoorClient> door;
  if (auto form = source::door_form(source)) door.emplace(std::move(*form), platform, cap);

  // 7. The local daemons' client: 0.5 s to connect (the finder gives each
  // request its 3 s), no proxy at all.
  auto local_http =
      runtime.clients(ClientRole::local, runtime.executor, options(local::CONNECT_LIMIT, net::ProxySettings{}));
  if (!local_http) return std::unexpected(std::string(NO_LOCAL_CLIENT));

  // 8. The proof folder.
  std::optional<std::string> folder = local::proof_folder(runtime.variable);

  Made made{runtime.clock,
            runtime.executor,
            std::move(registry),
            std::move(tunnel),
            std::move(session_objects),
            std::move(source),
            std::move(door),
            std::move(folder),
            std::move(*local_http),
            std::move(runtime.listeners),
            &config,
            brand_wait};
  return std::make_shared<HostedCore>(std::move(made));
}

HostedCore::HostedCore(Made made)
    : directory(std::move(made.platform.directory)),
      minter(std::move(made.platform.passes)),
      route_lookup(std::move(made.platform.routes)),
      tunnel(std::move(made.tunnel)),
      capabilities(std::make_shared<CapabilityCache>(made.clock, CORE_TABLE_CAP)),
      page_reads(std::make_shared<cache::PageCache>(made.clock, CORE_TABLE_CAP)),
      passes(made.clock, CORE_TABLE_CAP),
      routes(made.clock, CORE_TABLE_CAP),
      open_budget(made.clock, made.config->open_per_minute, CORE_TABLE_CAP),
      signed_in_budget(made.clock, made.config->signed_in_per_minute, CORE_TABLE_CAP),
      live_budget(made.clock, made.config->live_per_minute, CORE_TABLE_CAP),
      talk_slots(std::make_shared<cache::LiveSlots>(cache::LiveSlots::TALK_PER_KEY, CORE_TABLE_CAP)),
      brand_lookup(std::move(made.platform.brands)),
      brands(made.clock, CORE_TABLE_CAP),
      hub(std::make_shared<hub::Hub>(made.session_objects, made.clock, made.executor)),
      session_objects(std::move(made.session_objects)),
      link_slots(std::make_shared<cache::LiveSlots>(cache::LiveSlots::LINK_PER_KEY, CORE_TABLE_CAP)),
      page_contexts(std::make_shared<page_context::PageContexts>(made.clock)),
      source(std::move(made.source)),
      door(std::move(made.door)),
      local(std::move(made.proof_folder), std::move(made.local_client), std::move(made.listeners)),
      kept_machines(std::make_shared<core::KeptMachines>(made.clock, core::KEPT_MACHINES_CAP)),
      kept_lists(std::make_shared<core::KeptLists>(made.clock, core::KEPT_LISTS_CAP)),
      records(std::make_shared<core::Records>(made.clock, core::RECORDS_CAP)),
      asking(std::make_shared<core::Asking>()),
      generation(std::make_shared<core::Generation>()),
      door_lists(std::make_shared<core::DoorLists>(made.clock, core::DOOR_LISTS_CAP)),
      bundle_wait(made.config->bundle_wait),
      brand_wait(made.brand_wait),
      link_secret(made.config->link_secret),
      clock_(std::move(made.clock)),
      executor_(std::move(made.executor)) {}

cache::Instant HostedCore::now() const { return clock_->now(); }

std::chrono::steady_clock::duration HostedCore::record_keep_time() const {
  if (record_fresh_ms == 0) return std::chrono::steady_clock::duration::zero();
  return std::chrono::milliseconds(std::max(record_fresh_ms, record_keep_ms));
}

std::optional<access::KeyedPass> HostedCore::cached_pass(const cache::ViewerKey& index, bool fresh) {
  return passes.cached(index, fresh);
}

void HostedCore::ask_record_beside(const clients::Viewer& viewer, const clients::Uuid& machine,
                                   const cache::ViewerKey& index) {
  if (!asking->begin(index)) return;
  const std::uint64_t since = generation->read();
  asio::co_spawn(executor_,
                 ask_record(directory,
                            viewer,
                            machine,
                            index,
                            record_keep_time(),
                            since,
                            records,
                            kept_machines,
                            kept_lists,
                            asking,
                            generation),
                 asio::detached);
}

void HostedCore::remember_list(const clients::Viewer& viewer, const std::vector<clients::Machine>& machines) {
  if (!std::holds_alternative<source::Desktop>(source)) return;
  const cache::Instant expires = now() + core::KEPT_FOR;
  std::vector<clients::Uuid> ids;
  ids.reserve(machines.size());
  for (const clients::Machine& machine : machines) {
    kept_machines->insert(access::pass_index(viewer, machine.id), machine, expires);
    ids.push_back(machine.id);
  }
  kept_lists->insert(core::list_key(viewer), std::move(ids), expires);
}

std::optional<std::vector<clients::Machine>> HostedCore::remembered_list(const clients::Viewer& viewer) {
  const cache::Instant at = now();
  auto ids = kept_lists->get(core::list_key(viewer), at);
  if (!ids) return std::nullopt;
  std::vector<clients::Machine> found;
  for (const clients::Uuid& id : *ids) {
    if (auto machine = kept_machines->get(access::pass_index(viewer, id), at)) found.push_back(std::move(*machine));
  }
  return found;
}

void HostedCore::heard_morvane(bool silent) {
  if (silent) {
    silent_until.set(now() + core::SILENT_FOR);
  } else {
    silent_until.clear();
  }
}

bool HostedCore::morvane_recently_silent() const {
  const auto until = silent_until.get();
  return until && now() < *until;
}

void HostedCore::forget_person(std::string_view credential) {
  core::forget_in(*generation, *records, credential);
  const std::string tag = cache::credential_entry(credential);
  door_lists->remove_if([&](const cache::ViewerKey& key) { return core::names_credential(key, tag); });
}

std::shared_ptr<core::ListingCell> HostedCore::read_sessions_beside(const clients::Viewer& viewer,
                                                                    const clients::Uuid& machine) {
  if (!door || !viewer.door_org) return nullptr;
  const cache::ViewerKey index = access::pass_index(viewer, machine);
  auto cell = std::make_shared<core::ListingCell>(executor_);
  if (!door_lists->insert_new(index, core::DoorRead{*viewer.door_org, cell}, now() + core::DOOR_LIST_FOR)) {
    return nullptr;
  }
  // This read fills the cell; a Sessions pane that comes meanwhile waits for it.
  cell->claim();
  asio::co_spawn(executor_, read_sessions(viewer, *door, *viewer.door_org, cell, machine), asio::detached);
  return cell;
}

bool HostedCore::door_bundles() const {
  const auto until = door_alone_until.get();
  return !until || now() >= *until;
}

void HostedCore::door_without_bundles() {
  log_text::info(LOG_TARGET,
                 "the hosted door knows no bundles (an older hosted service); pages read each part alone for " +
                     std::to_string(core::DOOR_ALONE_FOR.count()) + " s");
  door_alone_until.set(now() + core::DOOR_ALONE_FOR);
}

asio::awaitable<std::expected<access::KeyedPass, clients::Failure>> HostedCore::pass(clients::Viewer viewer,
                                                                                     clients::Uuid machine) {
  co_return co_await passes.pass(std::move(viewer), machine, minter);
}

}  // namespace tessaline_web::core
