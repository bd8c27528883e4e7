#include "tessaline_web/host/draw.hpp"

#include <chrono>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "json/secret_mask.hpp"
#include "markup/builder.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/assets.hpp"
#include "tessaline_ui/layout.hpp"
#include "tessaline_ui/net_request.hpp"
#include "tessaline_ui/pages/chat_bundle.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "tessaline_ui_contract/together.hpp"
#include "tessaline_web/clients/failure.hpp"
#include "tessaline_web/core/hosted_core.hpp"
#include "tessaline_web/core/open.hpp"
#include "tessaline_web/door/page.hpp"
#include "tessaline_web/host/finish.hpp"
#include "tessaline_web/parts/module_router.hpp"
#include "tessaline_web/host/moved.hpp"
#include "tessaline_web/parts/panels.hpp"
#include "tessaline_web/parts/private_panel.hpp"
#include "tessaline_web/parts/secure.hpp"
#include "tessaline_web/parts/security.hpp"
#include "tessaline_web/host/viewer_clock.hpp"
#include "tessaline_web/machines/list.hpp"
#include "tessaline_web/observed/observed_port.hpp"
#include "tessaline_web/session_objects/session_objects.hpp"
#include "tessaline_web/clients/source.hpp"
#include "web_text/percent.hpp"
#include "wq8_auth/auth_context.hpp"

namespace tessaline_web::accounts {
namespace {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace states = tessaline_ui::states;
using tessaline_ui::request::Frame;

std::string uuid_text(const clients::Uuid& id) { return boost::uuids::to_string(id); }

// `text` with each secret replaced in its plain form (empty ones skipped).
std::string plain_redacted(std::string_view text, std::span<const std::string> secrets) {
  return json::SecretMask::of(secrets, json::SecretMask::Forms::plain).text(text);
}

std::optional<std::string> redacted(const std::optional<std::string>& text, std::span<const std::string> secrets) {
  if (!text) return std::nullopt;
  return plain_redacted(*text, secrets);
}

// The mount path without its trailing "/" and with one "/" added.
std::string bars_of(std::string_view mount) {
  while (mount.ends_with('/')) mount.remove_suffix(1);
  return std::string(mount) + "/";
}

// The page path up to its first "/".
std::string_view first_segment(std::string_view path) { return path.substr(0, path.find('/')); }

// A request that carries the copied headers and the target, for the panels
// and the pages' request readers.
net::Request headers_only(const net::Request& request) {
  net::Request copy(std::string(request.method_name()), request.target());
  for (const auto& field : request.headers()) copy.headers().add(field.name, field.value);
  return copy;
}

// The frame of a machine whose reach failed.
Frame reduced_frame(const tessaline_ui::base::LinkBase& base, const std::optional<tessaline_ui::Brand>& brand,
                    std::string_view mount, bool embed, bool focus) {
  Frame frame;
  frame.base = base;
  frame.brand = brand;
  frame.morvane_bars = bars_of(mount);
  frame.embed = embed;
  frame.focus = focus;
  return frame;
}

// The query's parameter `name` read with form decoding, first one.
std::optional<std::string> form_param(std::string_view query, std::string_view name) {
  std::size_t start = 0;
  while (start <= query.size()) {
    const auto amp = query.find('&', start);
    const auto piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    const auto eq = piece.find('=');
    if (web_text::form_decode(piece.substr(0, eq)) == name) {
      if (eq == std::string_view::npos) return std::string();
      return web_text::form_decode(piece.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return std::nullopt;
}

// Below "sessions/": one non-empty segment, then `rest` exactly.
bool session_then(std::string_view path, std::string_view rest) {
  if (!path.starts_with("sessions/")) return false;
  const auto tail = path.substr(9);
  const auto slash = tail.find('/');
  if (slash == 0 || slash == std::string_view::npos) return false;
  return tail.substr(slash) == rest;
}

// The path after the mount and the machine identifier as sent (not
// decoded); the page path when the path has another shape.
std::string module_rest(std::string_view path, std::string_view mount, std::string_view page_path) {
  if (path.starts_with(mount) && path.size() > mount.size() && path[mount.size()] == '/') {
    const auto after = path.substr(mount.size() + 1);
    const auto slash = after.find('/');
    if (slash != std::string_view::npos) return std::string(after.substr(slash + 1));
  }
  return std::string(page_path);
}

// Whether every byte may stand in a request target.
bool valid_target(std::string_view target) {
  if (target.empty() || target.front() != '/') return false;
  for (unsigned char c : target) {
    if (c <= 0x20 || c >= 0x7f) return false;
  }
  return true;
}

// The opening (`open_machine`) and `brand` together; both are awaited, even
// when the first fails. The pair runs on a strand of its own: the group's
// cancellation slots are not safe across the runtime's threads.
asio::awaitable<std::pair<Opening, std::optional<tessaline_ui::Brand>>> open_and_brand(std::shared_ptr<HostedCore> core,
                                                                                       clients::Viewer viewer,
                                                                                       clients::Uuid machine,
                                                                                       OpenOptions options) {
  auto access = [](std::shared_ptr<HostedCore> c, clients::Viewer v, clients::Uuid m, OpenOptions o)
      -> asio::awaitable<std::optional<Opening>> { co_return co_await open_machine(c, std::move(v), m, std::move(o)); };
  auto brand = [](std::shared_ptr<HostedCore> c,
                  clients::Viewer v) -> asio::awaitable<std::optional<std::optional<tessaline_ui::Brand>>> {
    co_return co_await c->brand(std::move(v));
  };
  auto both = co_await tessaline_ui_contract::together::each(access(core, viewer, machine, std::move(options)),
                                                             brand(core, viewer));
  co_return std::pair{std::move(*std::get<0>(both)), std::move(*std::get<1>(both))};
}

// Waits for the page bundle's verdict and starts a no-bundle period when
// the hosted door knows no bundles.
asio::awaitable<void> watch_bundle(std::shared_ptr<const contract::http::Prefetched> prefetched,
                                   std::shared_ptr<HostedCore> core) {
  const bool unsupported = co_await prefetched->unsupported();
  if (unsupported) core->door_without_bundles();
}

bool wants_pane(const net::Request& request) {
  return tessaline_ui::request::wants_pane(tessaline_ui::NetRequestView(request));
}

}  // namespace

net::Response not_hosted(const HostedCore& core, std::string_view mount_path, const clients::Uuid& machine,
                         const clients::Viewer& viewer, const clients::Machine& record, const net::Request& request,
                         std::optional<tessaline_ui::Brand> brand) {
  const std::string id = uuid_text(machine);
  auto base = tessaline_ui::base::LinkBase::make(std::string(mount_path) + "/" + id);
  if (!base) return clients::Failure(clients::Failure::Unavailable).response();
  const std::vector<std::string> secrets = {viewer.credential, core.route_lookup.route_credential()};
  Frame frame;
  frame.base = *base;
  frame.morvane_bars = bars_of(mount_path);
  frame.brand = std::move(brand);
  frame.machine_name = redacted(record.name, secrets);
  frame.machine_version = redacted(record.version, secrets);
  tessaline_ui::identity::Viewer who;
  who.machine = id;
  if (viewer.key.org) who.org = uuid_text(*viewer.key.org);
  if (const auto* member = std::get_if<cache::Who::Member>(&viewer.key.who.form)) who.member = uuid_text(member->id);
  if (const auto* signed_in = request.extensions().get<wq8_auth::AuthContext>()) {
    who.email = signed_in->email;
    who.name = signed_in->name;
  }
  frame.viewer = std::move(who);
  auto ctx = tessaline_ui::request::Context::make(
      frame, tessaline_ui::NetRequestView(request), std::string(request.path()), {});
  std::string document = ctx.sync_scope([&] {
    markup::Markup inner = markup::build([&](markup::Builder& b) {
      b.html(states::not_moved("/tessaline/" + id, base->href("")));
      b.html(states::stylesheet());
    });
    return tessaline_ui::layout::base_inner("Not on Morvane yet", "", inner, markup::Markup()).str();
  });
  auto answer = net::Response::html(404, std::move(document));
  secure_page(answer.headers(), {});
  return answer;
}

bool in_app(std::string_view module, std::string_view path, std::optional<std::string_view> query) {
  for (std::string_view always : {"rail", "chat_view", "clean_view", "composer_bar", "session_info", "session_views"}) {
    if (module == always) return true;
  }
  if (module == "recap") return session_then(path, "/prompts") || session_then(path, "/recap");
  if (module == "subagents") return session_then(path, "/activity");
  if (module == "session") {
    if (!path.starts_with("sessions/")) return false;
    const auto tail = path.substr(9);
    const auto slash = tail.find('/');
    if (slash == 0 || slash == std::string_view::npos) return false;
    const auto rest = tail.substr(slash + 1);
    if (rest.empty() || rest == "_pin" || rest == "_tags" || rest == "_context" || rest == "permissions") return true;
    if (rest.starts_with("permissions/")) {
      const auto one = rest.substr(12);
      return !one.empty() && one.find('/') == std::string_view::npos;
    }
    return false;
  }
  if (module == "registry") {
    if (path == "sessions/_create" || path == "sessions/_create_controls") return true;
    if (path.empty() && query) {
      const auto fresh = form_param(*query, "new");
      if (fresh && !fresh->empty() && *fresh != "0") return true;
      return form_param(*query, "open") == std::optional<std::string>("1");
    }
  }
  return false;
}

asio::awaitable<net::Response> draw(std::shared_ptr<HostedCore> core, std::string id, std::string page_path,
                                    clients::Viewer viewer, Mount mount, net::Request request) {
  // 1. The machine identifier.
  const auto parsed = clients::parse_any_uuid(id);
  if (!parsed) co_return clients::Failure(clients::Failure::NotFound).response();
  const clients::Uuid machine = *parsed;
  const std::string machine_text = uuid_text(machine);

  // 2. The drawing budget of this viewer and machine.
  if (auto refused = spend_budget(*core, viewer.key.without_scopes().for_machine(machine))) {
    co_return std::move(*refused);
  }

  // 3-5. Pages this host does not draw.
  const auto moved = inventory(mount.moved);
  const pages::Page* first = pages::page_for(page_path);
  const std::string module_name = first ? std::string(first->name) : std::string(first_segment(page_path));
  const bool drawn_here =
      std::binary_search(moved.begin(), moved.end(), module_name) || page_path.starts_with("static/");
  if (!drawn_here) {
    auto record = co_await core->directory.get(machine, viewer);
    if (!record) co_return record.error().response();
    std::string_view trimmed = page_path;
    while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
    if (trimmed == "sessions") {
      std::string location = mount.path + "/" + machine_text + "/";
      if (request.has_query()) location += "?" + std::string(request.query());
      co_return net::Response::redirect(std::move(location), 303);
    }
    auto brand = co_await core->brand(viewer);
    co_return not_hosted(*core, mount.path, machine, viewer, *record, request, std::move(brand));
  }

  // 6. The machine root.
  auto base = tessaline_ui::base::LinkBase::make(mount.path + "/" + machine_text);
  if (!base) co_return clients::Failure(clients::Failure::Unavailable).response();

  // 7. Static files, without asking the machine.
  if (page_path.starts_with("static/")) {
    const auto query =
        request.has_query() ? tessaline_ui::assets::parse_query(request.query()) : tessaline_ui::assets::Query{};
    auto asset = tessaline_ui::assets::serve_asset(std::string_view(page_path).substr(7), query, request.headers());
    secure_asset(asset);
    co_return asset;
  }

  // 8. The module row.
  const pages::Page* row = nullptr;
  for (const auto& candidate : mount.pages) {
    if (candidate.name == module_name && candidate.routes(page_path)) {
      row = &candidate;
      break;
    }
  }
  if (!row) co_return clients::Failure(clients::Failure::NotFound).response();
  const pages::Page& page = *row;

  // 9. Marks.
  const net::Request copied = headers_only(request);
  const bool get = request.method() == net::Method::get;
  const std::optional<std::string_view> query =
      request.has_query() ? std::optional<std::string_view>(request.query()) : std::nullopt;
  bool embed = false;
  bool focus = false;
  if (module_name == "chat_view" || module_name == "composer_bar") {
    if (page_path.ends_with("/focus")) {
      embed = focus = true;
    } else {
      embed = tessaline_ui::request::wants_embed(query);
      focus = embed && tessaline_ui::request::wants_focus(query);
    }
  }
  const bool whole_page = get && page.pages(page_path) && (module_name == "registry" || module_name == "chat_view");
  RequestFacts facts{core, viewer, mount.path, page_path};

  // 10. The hosted door.
  if (core->door && (!door::in_app(module_name, page_path, query) || !viewer.door_org)) {
    if (!co_await core->on_this_mac(viewer, machine)) {
      auto brand = co_await core->brand(viewer);
      const std::string org = viewer.door_org.value_or("");
      // Named first: g++ 12 may destroy a temporary argument of an awaited call twice.
      door::PageRequest asked{
          .brand = std::move(brand),
          .core = *core,
          .door = *core->door,
          .page = page,
          .path = page_path,
          .viewer = viewer,
          .mount = mount.path,
          .request = copied,
          .org = org,
          .id = machine,
          .is_get = get,
          .list_page =
              [core, machine, viewer, mount, &copied]() {
                return machines::draw_list(clients::id_text(machine), core, viewer, mount.path, copied.headers());
              },
      };
      co_return co_await door::page(std::move(asked));
    }
  }

  // 11-12. Reach and brand, side by side; the opening stops before the port
  // when the pass lacks the module's gate (the budget was spent above, and
  // the capabilities are read through the observed port below).
  OpenOptions opening;
  if (page.gate) opening.right_any_of = {page.gate->capability};
  auto [opened, brand] = co_await open_and_brand(core, viewer, machine, std::move(opening));
  if (!opened && opened.error().step == OpenFailure::Step::not_reached) {
    const Frame reduced = reduced_frame(*base, brand, mount.path, embed, focus);
    const auto& failure = *opened.error().failure;
    switch (failure.kind()) {
      case clients::Failure::Config:
        co_return co_await machine_panel(contract::PortError::config(failure.field()),
                                         page,
                                         facts,
                                         copied,
                                         reduced,
                                         std::nullopt,
                                         false,
                                         std::nullopt);
      case clients::Failure::Offline:
        co_return co_await machine_panel(
            contract::PortError::offline(), page, facts, copied, reduced, std::nullopt, false, std::uint8_t{0});
      case clients::Failure::Slow:
        co_return co_await machine_panel(
            contract::PortError::slow(), page, facts, copied, reduced, std::nullopt, false, std::uint8_t{1});
      case clients::Failure::Unavailable: {
        contract::PortError lookup;
        lookup.code = contract::ErrorCode::offline;
        lookup.lines.human = std::string(LOOKUP_HUMAN);
        lookup.lines.agent = std::string(LOOKUP_AGENT);
        co_return co_await machine_panel(
            std::move(lookup), page, facts, copied, reduced, std::nullopt, false, std::uint8_t{2});
      }
      case clients::Failure::Private: co_return co_await private_panel(page, *core, viewer, copied, reduced, machine);
      default: co_return failure.response();
    }
  }
  const OpenedMachine& machine_open = opened ? *opened : *opened.error().opened;
  const access::MachineAccess& reached = machine_open.reached;

  // 13. The viewer's secrets and the page frame.
  std::vector<std::string> secrets = machine_open.secret_list();
  Frame frame;
  frame.base = *base;
  tessaline_ui::identity::Viewer who;
  if (const auto* member = std::get_if<cache::Who::Member>(&reached.key.who.form)) who.member = uuid_text(member->id);
  if (reached.key.org) who.org = uuid_text(*reached.key.org);
  who.machine = machine_text;
  who.capabilities = reached.pass.cap;
  if (const auto* signed_in = request.extensions().get<wq8_auth::AuthContext>()) {
    who.email = signed_in->email;
    who.name = signed_in->name;
  }
  frame.viewer = std::move(who);
  frame.brand = brand;
  frame.machine_name = redacted(reached.machine.name, secrets);
  frame.machine_version = redacted(reached.machine.version, secrets);
  if (reached.machine.device_key_fingerprint) {
    frame.device_key_fingerprint = Frame::key_fingerprint(*reached.machine.device_key_fingerprint);
  }
  frame.morvane_bars = bars_of(mount.path);
  frame.vyr_frames = security::vyr_frames(request);
  frame.local_time = viewer_clock(request.headers());
  if (!frame.local_time) frame.local_time = core->own_clock;
  frame.embed = embed;
  frame.focus = focus;
  frame.hosted = true;
  const std::optional<clients::Machine> record = reached.machine;
  auto panel_here = [&](contract::PortError error, bool needs_update) {
    return machine_panel(std::move(error), page, facts, copied, frame, record, needs_update, std::nullopt);
  };

  // 14. The module's gate.
  if (!opened && opened.error().step == OpenFailure::Step::no_right) {
    contract::PortError refused;
    refused.code = contract::ErrorCode::refused;
    refused.lines.human = std::string(page.gate->human);
    refused.lines.agent = std::string(page.gate->agent);
    co_return co_await panel_here(std::move(refused), false);
  }

  // 15. The machine's port.
  if (!opened) co_return co_await panel_here(std::move(*opened.error().error), false);
  auto port = opened->port;

  // 16. The chat page's bundle, before anything is read from the port.
  if (reached.route.ready_base && get && module_name == "chat_view" && page.pages(page_path) && !query && !embed &&
      !focus && core->door_bundles() && session_then(page_path, "/chat")) {
    const auto& cap = reached.pass.cap;
    const bool admin = std::find(cap.begin(), cap.end(), "admin") != cap.end();
    const auto wait = wants_pane(request) ? std::chrono::milliseconds(15'000)
                                          : std::chrono::duration_cast<std::chrono::milliseconds>(core->bundle_wait);
    const auto groups = tessaline_ui::request::cookie_list(tessaline_ui::NetRequestView(request), "rail_open", 64);
    const auto tail = std::string_view(page_path).substr(9);
    const auto channel = tail.substr(0, tail.find('/'));
    auto reads = tessaline_ui::pages::chat_view::bundle_reads(channel, admin, groups);
    auto prefetched = std::make_shared<const contract::http::Prefetched>(port->prefetch(std::move(reads), wait));
    asio::co_spawn(core->executor(), watch_bundle(std::move(prefetched), core), asio::detached);
  }

  // 17. The observed port.
  observed::ObservedParts parts;
  parts.objects = core->session_objects;
  parts.port = port;
  parts.key = reached.key;
  parts.capability_cache = core->capabilities;
  parts.page_cache = core->page_reads;
  parts.contexts = core->page_contexts;
  parts.secrets = secrets;
  parts.clock = core->clock();
  auto observed_port = observed::ObservedPort::make(std::move(parts));

  // 18. The capabilities: the cache, else the machine (which caches them).
  auto caps = core->capabilities->get(reached.key, core->clock()->now());
  if (!caps) {
    auto asked = co_await observed_port->capabilities(contract::ops::slice::Read{});
    if (!asked) {
      const auto& e = asked.error();
      const bool update = e.code == contract::ErrorCode::not_found || e.code == contract::ErrorCode::unknown_op ||
                          e.lines.agent.starts_with("invalid_response;");
      co_return co_await panel_here(e, update);
    }
    caps = std::move(*asked);
  }
  port->set_ndjson_sse_ready(caps->ndjson_sse_ready());
  frame.machine_version = caps->daemon_version;
  frame.machine_os = caps->os;

  // 19. The module's operations.
  bool offered = caps->contract_major == contract::ops::slice::Capabilities::CONTRACT_MAJOR;
  if (offered && !page.ops.empty()) {
    for (const auto op : page.ops) offered = offered && caps->offers(op);
  }
  if (!offered) co_return co_await panel_here(contract::PortError::unknown_op(), true);

  // 20. The request as the module sees it: the path below the machine's
  // page root as the browser sent it.
  std::string target = "/" + module_rest(request.path(), mount.path, page_path);
  if (request.has_query()) target += "?" + std::string(request.query());
  if (!valid_target(target)) co_return clients::Failure(clients::Failure::NotFound).response();
  net::Request inner(std::string(request.method_name()), std::move(target));
  for (const auto& field : request.headers()) inner.headers().add(field.name, field.value);
  inner.set_body(std::move(request.body()));
  inner.body().set_limit(MODULE_BODY_LIMIT);
  const bool htmx = request.headers().contains("hx-request");
  const bool chat_page = get && module_name == "chat_view" && page.pages(page_path) && !embed;
  if (chat_page && !query && !htmx && !wants_pane(request)) {
    frame.read_budget = std::chrono::duration_cast<std::chrono::nanoseconds>(core->bundle_wait);
  }
  // A subagent's transcript page may walk many windows back to draw the
  // whole transcript: that walk keeps to the same read budget.
  if (get && module_name == "subagents") {
    frame.read_budget = std::chrono::duration_cast<std::chrono::nanoseconds>(core->bundle_wait);
  }
  if (chat_page) {
    bool before = false;
    if (query && htmx) {
      std::size_t start = 0;
      while (start <= query->size() && !before) {
        const auto amp = query->find('&', start);
        before = query->substr(start).starts_with("before=");
        if (amp == std::string_view::npos) break;
        start = amp + 1;
      }
    }
    frame.late_head = !query || before;
  }

  // 21. The module.
  auto router = page.router(observed_port, frame, core->clock());
  auto answer = co_await router.call(std::move(inner));

  // 22. The finishing.
  FinishInputs finish_inputs;
  finish_inputs.page = &page;
  finish_inputs.page_path = page_path;
  finish_inputs.get = get;
  finish_inputs.whole_page = whole_page;
  finish_inputs.headers = &copied.headers();
  finish_inputs.port = observed_port;
  finish_inputs.secrets = secrets;
  finish_inputs.panel = panel_here;
  co_return co_await finish(std::move(answer), std::move(finish_inputs));
}

asio::awaitable<net::Response> page(std::shared_ptr<HostedCore> core, net::Request request) {
  const auto id = request.find_param("id");
  const auto page_path = request.find_param("page");
  const auto* viewer = request.extensions().get<clients::Viewer>();
  const auto* mount = request.extensions().get<Mount>();
  if (!core || !id || !page_path || !viewer || !mount) {
    co_return net::Response::text(500, "The page host is missing a part of its request.\n");
  }
  std::string id_text(*id);
  std::string path_text(*page_path);
  clients::Viewer who = *viewer;
  Mount mounted = *mount;
  co_return co_await draw(std::move(core),
                          std::move(id_text),
                          std::move(path_text),
                          std::move(who),
                          std::move(mounted),
                          std::move(request));
}

asio::awaitable<net::Response> home(std::shared_ptr<HostedCore> core, net::Request request) {
  if (!request.find_param("id")) co_return net::Response::text(400, "The machine's address is missing its id.\n");
  request.params().push_back({"page", "", ""});
  co_return co_await page(std::move(core), std::move(request));
}

}  // namespace tessaline_web::accounts
