#include "tessaline_web/host/draw.hpp"

#include <algorithm>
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
#include "tessaline_ui_contract/http/bundle.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "tessaline_ui_contract/together.hpp"
#include "tessaline_web/clients/failure.hpp"
#include "tessaline_web/core/hosted_core.hpp"
#include "tessaline_web/core/open.hpp"
#include "tessaline_web/door_page/page.hpp"
#include "tessaline_web/finishing/finish.hpp"
#include "tessaline_web/finishing/moved.hpp"
#include "tessaline_web/finishing/panels.hpp"
#include "tessaline_web/finishing/machine_panel.hpp"
#include "tessaline_web/finishing/private_panel.hpp"
#include "tessaline_web/finishing/secure.hpp"
#include "tessaline_web/security/security.hpp"
#include "tessaline_web/finishing/viewer_clock.hpp"
#include "tessaline_web/host/page_marks.hpp"
#include "tessaline_web/machines/list.hpp"
#include "tessaline_web/observed/observed_port.hpp"
#include "tessaline_web/session_objects/session_objects.hpp"
#include "tessaline_web/source/source.hpp"
#include "wq8_auth/auth_context.hpp"

namespace tessaline_web::host {
namespace {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace states = tessaline_ui::states;
using tessaline_ui::request::Frame;

std::string uuid_text(const clients::Uuid& id) { return boost::uuids::to_string(id); }

std::optional<std::string> redacted(const std::optional<std::string>& text, const json::SecretMask& secrets) {
  if (!text) return std::nullopt;
  return secrets.text(*text);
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
asio::awaitable<std::pair<core::Opening, std::optional<tessaline_ui::Brand>>> open_and_brand(
    std::shared_ptr<core::HostedCore> core, clients::Viewer viewer, clients::Uuid machine, core::OpenOptions options) {
  auto access = [](std::shared_ptr<core::HostedCore> c,
                   clients::Viewer v,
                   clients::Uuid m,
                   core::OpenOptions o) -> asio::awaitable<std::optional<core::Opening>> {
    co_return co_await core::open_machine(c, std::move(v), m, std::move(o));
  };
  auto brand = [](std::shared_ptr<core::HostedCore> c,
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
                                   std::shared_ptr<core::HostedCore> core) {
  const bool unsupported = co_await prefetched->unsupported();
  if (unsupported) core->door_without_bundles();
}

bool wants_pane(const net::Request& request) {
  return tessaline_ui::request::wants_pane(tessaline_ui::NetRequestView(request));
}

}  // namespace

net::Response not_hosted(const core::HostedCore& core, std::string_view mount_path, const clients::Uuid& machine,
                         const clients::Viewer& viewer, const clients::Machine& record, const net::Request& request,
                         std::optional<tessaline_ui::Brand> brand) {
  const std::string id = uuid_text(machine);
  auto base = tessaline_ui::base::LinkBase::make(std::string(mount_path) + "/" + id);
  if (!base) return clients::Failure(clients::Failure::Unavailable).response();
  const json::SecretMask secrets = core::viewer_mask(core, viewer);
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
  finishing::secure_page(answer.headers(), {});
  return answer;
}

namespace {

// What the steps of one page request share: the request as it came, then
// what each step learns, in the order the steps run.
struct Drawing {
  std::shared_ptr<core::HostedCore> core;
  clients::Viewer viewer;
  pages::Mount mount;
  net::Request request;
  std::string page_path;
  // The path below the machine's page root as sent (not decoded), "/" first.
  std::string rest;
  clients::Uuid machine{};
  std::string machine_text;
  // The machine root ("{mount}/{id}").
  std::optional<tessaline_ui::base::LinkBase> base;
  // The module's row and its route for the page path, found once in the
  // mount's table: every later step reads the route's flags from here.
  const pages::Page* page = nullptr;
  const pages::Route* route = nullptr;
  // That route's path parameters, as the router found them.
  std::vector<net::Request::Param> params;
  // A copy of the request's method, target and headers.
  net::Request copied;
  // The request is a GET.
  bool get = false;
  // The request's query, none without one.
  std::optional<std::string_view> query;
  // The marks its query gives (page_marks.hpp).
  PageMarks marks;
  // The page is embedded in another one, and shows its focus view.
  bool embed = false;
  bool focus = false;
  // A GET of a whole page that draws the machine's failures itself.
  bool whole_page = false;
  // What the host's machine panels read of the request.
  finishing::RequestFacts facts;
  // The opened machine: its reach, the viewer's secrets, the page frame and
  // the machine's record.
  std::optional<access::MachineAccess> reached;
  // The opening as `open_machine` ended it: the port, or the step that
  // stopped it (the right or the port) after the reach.
  std::optional<core::Opening> opening;
  json::SecretMask secrets;
  Frame frame;
  std::optional<clients::Machine> record;
  // The machine's port and the observed port around it.
  std::shared_ptr<contract::http::HttpPort> port;
  std::shared_ptr<observed::ObservedPort> observed_port;
  // The machine's capabilities.
  std::optional<contract::ops::slice::Capabilities> caps;
};

// The path after the mount and the machine identifier as sent (not
// decoded), "/" first: the page parameter as the host's router read it
// (its one match of the mount's page pattern); the page path when the
// request came another way.
std::string module_rest(const Drawing& d) {
  if (auto raw = d.request.raw_param("page")) return "/" + std::string(*raw);
  return "/" + d.page_path;
}

// The machine panel in place of the module for this request.
asio::awaitable<net::Response> panel_here(const Drawing& d, contract::PortError error, bool needs_update) {
  return finishing::machine_panel(
      std::move(error), *d.page, d.facts, d.copied, d.frame, d.record, needs_update, std::nullopt);
}

// Spends one unit of the drawing budget of this viewer and machine; the
// refusal when none is left.
std::optional<net::Response> spend_drawing_budget(const Drawing& d) {
  return core::spend_budget(*d.core, d.viewer.key.without_scopes().for_machine(d.machine));
}

// The row and route the mount's router routes the request to, asked of the
// router itself over the path below the machine's page root as sent: the
// one lookup of the request's path, by the matcher that runs it later.
void find_route(Drawing& d) {
  if (!d.mount.router) return;
  const auto found = d.mount.router->find(d.request.method_name(), net::DecodedPath::read(d.rest));
  d.page = found.page;
  d.route = found.route;
  d.params = found.params;
}

// Whether this host draws the page: a static file, or a page whose module
// (the row found for the path; else the path's first segment) is on the
// moved-pages list.
bool drawn_here(const Drawing& d) {
  const auto moved = finishing::inventory(d.mount.moved);
  const std::string module = d.page ? std::string(d.page->name) : std::string(first_segment(d.page_path));
  return std::binary_search(moved.begin(), moved.end(), module) || d.page_path.starts_with("static/");
}

// Whether the route found is an old address of a page (`Route::moved_to`).
bool moved_address(const Drawing& d) { return d.route != nullptr && !d.route->moved_to.empty(); }

// An old address of a page, drawn here or not: on to the page under the
// machine's root, the query kept, once the registry knows the machine for
// this viewer.
asio::awaitable<net::Response> to_moved_page(const Drawing& d) {
  auto record = co_await d.core->directory.get(d.machine, d.viewer);
  if (!record) co_return record.error().response();
  std::string location = d.mount.path + "/" + d.machine_text + std::string(d.route->moved_to);
  if (d.request.has_query()) location += "?" + std::string(d.request.query());
  co_return net::Response::redirect(std::move(location), 303);
}

// A page this host does not draw: the not-hosted page.
asio::awaitable<net::Response> not_drawn_here(const Drawing& d) {
  auto record = co_await d.core->directory.get(d.machine, d.viewer);
  if (!record) co_return record.error().response();
  auto brand = co_await d.core->brand(d.viewer);
  co_return not_hosted(*d.core, d.mount.path, d.machine, d.viewer, *record, d.request, std::move(brand));
}

// The machine root ("{mount}/{id}"); false when it is no link base.
bool find_machine_root(Drawing& d) {
  auto base = tessaline_ui::base::LinkBase::make(d.mount.path + "/" + d.machine_text);
  if (!base) return false;
  d.base = std::move(*base);
  return true;
}

// A static file of the pages, without asking the machine.
net::Response static_file(const Drawing& d) {
  const auto query =
      d.request.has_query() ? tessaline_ui::assets::parse_query(d.request.query()) : tessaline_ui::assets::Query{};
  auto asset = tessaline_ui::assets::serve_asset(std::string_view(d.page_path).substr(7), query, d.request.headers());
  finishing::secure_asset(asset);
  return asset;
}

// Reads the request's marks: its method and query, the embedding the row
// reads from it, whether it is a whole page that draws its own failures,
// and what the panels read of it.
void read_marks(Drawing& d) {
  const pages::Page& page = *d.page;
  d.copied = headers_only(d.request);
  d.get = d.request.method() == net::Method::get;
  d.query = d.request.has_query() ? std::optional<std::string_view>(d.request.query()) : std::nullopt;
  d.marks = page_marks(d.query);
  if (page.embeds) {
    if (d.page_path.ends_with("/focus")) {
      d.embed = d.focus = true;
    } else {
      d.embed = d.marks.embed;
      d.focus = d.marks.focus;
    }
  }
  d.whole_page = d.get && d.route->page && page.draws_failures;
  d.facts = finishing::RequestFacts{d.core, d.viewer, d.mount.path, d.page_path, d.route, d.params};
}

// Behind the hosted door, a page the app does not draw itself (or any page
// for a viewer without the door's organisation) of a machine that is not
// this Mac is the door's own page.
asio::awaitable<std::optional<net::Response>> through_door(const Drawing& d) {
  auto& core = d.core;
  auto& viewer = d.viewer;
  auto& machine = d.machine;
  auto& mount = d.mount;
  auto& copied = d.copied;
  if (!core->door || (pages::in_app(*d.page, d.route, d.page_path, d.query) && viewer.door_org)) co_return std::nullopt;
  if (co_await core->on_this_mac(viewer, machine)) co_return std::nullopt;
  auto brand = co_await core->brand(viewer);
  const std::string org = viewer.door_org.value_or("");
  // Named first: g++ 12 may destroy a temporary argument of an awaited call twice.
  door_page::PageRequest asked{
      .brand = std::move(brand),
      .core = *core,
      .door = *core->door,
      .page = *d.page,
      .route = d.route,
      .path = d.page_path,
      .viewer = viewer,
      .mount = mount.path,
      .request = copied,
      .org = org,
      .id = machine,
      .is_get = d.get,
      .list_page =
          [core, machine, viewer, mount, &copied]() {
            return machines::draw_list(clients::id_text(machine), core, viewer, mount.path, copied.headers());
          },
  };
  co_return co_await door_page::page(std::move(asked));
}

// Opens the machine (`open_machine`, stopping before the port when the pass
// lacks the row's gate) and reads the organisation's brand side by side (a
// failed reach ends the request with its panel); then the viewer's secrets
// and the page frame. The budget was spent first, and the capabilities are
// read through the observed port later.
asio::awaitable<std::optional<net::Response>> reach_machine(Drawing& d) {
  auto& core = d.core;
  auto& viewer = d.viewer;
  auto& machine = d.machine;
  auto& machine_text = d.machine_text;
  auto& mount = d.mount;
  auto& request = d.request;
  auto& base = d.base;
  auto& page = *d.page;
  auto& facts = d.facts;
  auto& copied = d.copied;
  const bool embed = d.embed;
  const bool focus = d.focus;

  // Reach and brand, side by side.
  core::OpenOptions options;
  if (page.gate) options.right_any_of = {page.gate->capability};
  auto [opened, brand] = co_await open_and_brand(core, viewer, machine, std::move(options));
  if (!opened && opened.error().step == core::OpenFailure::Step::not_reached) {
    const Frame reduced = reduced_frame(*base, brand, mount.path, embed, focus);
    const auto& failure = *opened.error().failure;
    switch (failure.kind()) {
      case clients::Failure::Config:
        co_return co_await finishing::machine_panel(contract::PortError::config(failure.field()),
                                                    page,
                                                    facts,
                                                    copied,
                                                    reduced,
                                                    std::nullopt,
                                                    false,
                                                    std::nullopt);
      case clients::Failure::Offline:
        co_return co_await finishing::machine_panel(
            contract::PortError::offline(), page, facts, copied, reduced, std::nullopt, false, std::uint8_t{0});
      case clients::Failure::Slow:
        co_return co_await finishing::machine_panel(
            contract::PortError::slow(), page, facts, copied, reduced, std::nullopt, false, std::uint8_t{1});
      case clients::Failure::Unavailable: {
        contract::PortError lookup;
        lookup.code = contract::ErrorCode::offline;
        lookup.lines.human = std::string(finishing::LOOKUP_HUMAN);
        lookup.lines.agent = std::string(finishing::LOOKUP_AGENT);
        co_return co_await finishing::machine_panel(
            std::move(lookup), page, facts, copied, reduced, std::nullopt, false, std::uint8_t{2});
      }
      case clients::Failure::Private:
        co_return co_await finishing::private_panel(page, d.route, *core, viewer, copied, reduced, machine);
      default: co_return failure.response();
    }
  }
  const core::OpenedMachine& machine_open = opened ? *opened : *opened.error().opened;
  const access::MachineAccess& reached = machine_open.reached;

  // The viewer's secrets and the page frame.
  json::SecretMask secrets = machine_open.secrets;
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
  frame.local_time = finishing::viewer_clock(request.headers());
  if (!frame.local_time) frame.local_time = core->own_clock;
  frame.embed = embed;
  frame.focus = focus;
  frame.hosted = true;
  const std::optional<clients::Machine> record = reached.machine;

  d.record = record;
  d.frame = std::move(frame);
  d.secrets = std::move(secrets);
  d.reached = reached;
  d.opening = std::move(opened);
  co_return std::nullopt;
}

// The refusal panel when the viewer lacks the capability the row's gate
// asks for.
asio::awaitable<std::optional<net::Response>> gate_refusal(const Drawing& d) {
  const pages::Page& page = *d.page;
  if (*d.opening || d.opening->error().step != core::OpenFailure::Step::no_right) co_return std::nullopt;
  contract::PortError refused;
  refused.code = contract::ErrorCode::refused;
  refused.lines.human = std::string(page.gate->human);
  refused.lines.agent = std::string(page.gate->agent);
  co_return co_await panel_here(d, std::move(refused), false);
}

// The machine's port; its panel when none can be made.
asio::awaitable<std::optional<net::Response>> make_port(Drawing& d) {
  if (!*d.opening) co_return co_await panel_here(d, std::move(*d.opening->error().error), false);
  d.port = (*d.opening)->port;
  co_return std::nullopt;
}

// The row's page bundle for a plain load of a whole page, asked of the port
// before anything is read from it; its verdict is watched on the side.
void start_bundle(const Drawing& d) {
  const pages::Page& page = *d.page;
  auto& core = d.core;
  const access::MachineAccess& reached = *d.reached;
  if (!page.bundle || !reached.route.ready_base || !d.get || !d.route->bundled || d.query || d.embed || d.focus ||
      !core->door_bundles()) {
    return;
  }
  const auto& cap = reached.pass.cap;
  const bool admin = std::find(cap.begin(), cap.end(), "admin") != cap.end();
  const auto groups = tessaline_ui::request::cookie_list(tessaline_ui::NetRequestView(d.request), "rail_open", 64);
  auto reads = page.bundle(d.params, admin, groups);
  if (!reads) return;
  const auto wait = wants_pane(d.request) ? std::chrono::milliseconds(15'000)
                                          : std::chrono::duration_cast<std::chrono::milliseconds>(core->bundle_wait);
  auto prefetched = std::make_shared<const contract::http::Prefetched>(d.port->prefetch(std::move(*reads), wait));
  asio::co_spawn(core->executor(), watch_bundle(std::move(prefetched), core), asio::detached);
}

// The observed port around the machine's port.
void observe_port(Drawing& d) {
  auto& core = d.core;
  const access::MachineAccess& reached = *d.reached;
  observed::ObservedParts parts;
  parts.objects = core->session_objects;
  parts.port = d.port;
  parts.key = reached.key;
  parts.capability_cache = core->capabilities;
  parts.page_cache = core->page_reads;
  parts.contexts = core->page_contexts;
  parts.secrets = d.secrets;
  parts.clock = core->clock();
  d.observed_port = observed::ObservedPort::make(std::move(parts));
}

// The capabilities: the cache, else the machine (which caches them); the
// panel when the machine cannot tell them.
asio::awaitable<std::optional<net::Response>> read_capabilities(Drawing& d) {
  auto& core = d.core;
  const access::MachineAccess& reached = *d.reached;
  auto caps = core->capabilities->get(reached.key, core->clock()->now());
  if (!caps) {
    auto asked = co_await d.observed_port->capabilities(contract::ops::slice::Read{});
    if (!asked) {
      const auto& e = asked.error();
      const bool update = e.code == contract::ErrorCode::not_found || e.code == contract::ErrorCode::unknown_op ||
                          e.lines.agent.starts_with("invalid_response;");
      co_return co_await panel_here(d, e, update);
    }
    caps = std::move(*asked);
  }
  d.port->set_ndjson_sse_ready(caps->ndjson_sse_ready());
  d.frame.machine_version = caps->daemon_version;
  d.frame.machine_os = caps->os;
  d.caps = std::move(caps);
  co_return std::nullopt;
}

// The panel asking for an update when the machine's contract or its
// operations do not cover the module's.
asio::awaitable<std::optional<net::Response>> unoffered(const Drawing& d) {
  const pages::Page& page = *d.page;
  const auto& caps = d.caps;
  bool offered = caps->contract_major == contract::ops::slice::Capabilities::CONTRACT_MAJOR;
  if (offered && !page.ops.empty()) {
    for (const auto op : page.ops) offered = offered && caps->offers(op);
  }
  if (offered) co_return std::nullopt;
  co_return co_await panel_here(d, contract::PortError::unknown_op(), true);
}

// The request as the module sees it: the path below the machine's page
// root as the browser sent it, with the request's headers and body; none
// when that is no request target.
std::optional<net::Request> module_request(Drawing& d) {
  auto& request = d.request;
  std::string target = d.rest;
  if (request.has_query()) target += "?" + std::string(request.query());
  if (!valid_target(target)) return std::nullopt;
  net::Request inner(std::string(request.method_name()), std::move(target));
  for (const auto& field : request.headers()) inner.headers().add(field.name, field.value);
  inner.set_body(std::move(request.body()));
  inner.body().set_limit(finishing::MODULE_BODY_LIMIT);
  return inner;
}

// The frame's read budget and late head, as the row asks for them: a whole
// page's plain load, or every GET of a page that may walk many windows back,
// keeps to the bundle's wait; a whole page's head may follow its first reads
// on a plain load and on an htmx ask for older rows.
void frame_reads(Drawing& d) {
  const pages::Page& page = *d.page;
  const auto& request = d.request;
  const bool htmx = request.headers().contains("hx-request");
  const bool shown_page = d.get && d.route->page && !d.embed;
  const auto budget = std::chrono::duration_cast<std::chrono::nanoseconds>(d.core->bundle_wait);
  switch (page.read_budget) {
    case pages::ReadBudget::none: break;
    case pages::ReadBudget::plain_load:
      if (shown_page && !d.query && !htmx && !wants_pane(request)) d.frame.read_budget = budget;
      break;
    case pages::ReadBudget::every_get:
      if (d.get) d.frame.read_budget = budget;
      break;
  }
  if (page.late_head && shown_page) d.frame.late_head = !d.query || (htmx && d.marks.before);
}

// Runs the module's request through the mount's router, its parts in its
// extensions, and finishes its answer.
asio::awaitable<net::Response> run_module(Drawing& d, net::Request inner) {
  const pages::Page& page = *d.page;
  inner.extensions().insert(pages::parts_of(page, d.observed_port, d.frame, d.core->clock()));
  auto answer = co_await d.mount.router->router().call(std::move(inner));
  finishing::FinishInputs finish_inputs;
  finish_inputs.page = &page;
  finish_inputs.route = d.route;
  finish_inputs.get = d.get;
  finish_inputs.whole_page = d.whole_page;
  finish_inputs.headers = &d.copied.headers();
  finish_inputs.port = d.observed_port;
  finish_inputs.secrets = d.secrets;
  finish_inputs.panel = [&d](contract::PortError error, bool needs_update) {
    return panel_here(d, std::move(error), needs_update);
  };
  co_return co_await finishing::finish(std::move(answer), std::move(finish_inputs));
}

}  // namespace

asio::awaitable<net::Response> draw(std::shared_ptr<core::HostedCore> core, std::string id, std::string page_path,
                                    clients::Viewer viewer, pages::Mount mount, net::Request request) {
  const auto parsed = clients::parse_any_uuid(id);
  if (!parsed) co_return clients::Failure(clients::Failure::NotFound).response();
  Drawing d;
  d.core = std::move(core);
  d.viewer = std::move(viewer);
  d.mount = std::move(mount);
  d.request = std::move(request);
  d.page_path = std::move(page_path);
  d.machine = *parsed;
  d.machine_text = uuid_text(d.machine);
  d.rest = module_rest(d);

  if (auto refused = spend_drawing_budget(d)) co_return std::move(*refused);
  find_route(d);
  if (moved_address(d)) co_return co_await to_moved_page(d);
  if (!drawn_here(d)) co_return co_await not_drawn_here(d);
  if (!find_machine_root(d)) co_return clients::Failure(clients::Failure::Unavailable).response();
  if (d.page_path.starts_with("static/")) co_return static_file(d);
  if (d.page == nullptr) co_return clients::Failure(clients::Failure::NotFound).response();
  read_marks(d);
  if (auto door_page = co_await through_door(d)) co_return std::move(*door_page);
  if (auto panel = co_await reach_machine(d)) co_return std::move(*panel);
  if (auto panel = co_await gate_refusal(d)) co_return std::move(*panel);
  if (auto panel = co_await make_port(d)) co_return std::move(*panel);
  start_bundle(d);
  observe_port(d);
  if (auto panel = co_await read_capabilities(d)) co_return std::move(*panel);
  if (auto panel = co_await unoffered(d)) co_return std::move(*panel);
  auto inner = module_request(d);
  if (!inner) co_return clients::Failure(clients::Failure::NotFound).response();
  frame_reads(d);
  co_return co_await run_module(d, std::move(*inner));
}

asio::awaitable<net::Response> page(std::shared_ptr<core::HostedCore> core, net::Request request) {
  const auto id = request.find_param("id");
  const auto page_path = request.find_param("page");
  const auto* viewer = request.extensions().get<clients::Viewer>();
  const auto* mount = request.extensions().get<pages::Mount>();
  if (!core || !id || !page_path || !viewer || !mount) {
    co_return net::Response::text(500, "The page host is missing a part of its request.\n");
  }
  std::string id_text(*id);
  std::string path_text(*page_path);
  clients::Viewer who = *viewer;
  pages::Mount mounted = *mount;
  co_return co_await draw(std::move(core),
                          std::move(id_text),
                          std::move(path_text),
                          std::move(who),
                          std::move(mounted),
                          std::move(request));
}

asio::awaitable<net::Response> home(std::shared_ptr<core::HostedCore> core, net::Request request) {
  if (!request.find_param("id")) co_return net::Response::text(400, "The machine's address is missing its id.\n");
  request.params().push_back({"page", "", ""});
  co_return co_await page(std::move(core), std::move(request));
}

}  // namespace tessaline_web::host
