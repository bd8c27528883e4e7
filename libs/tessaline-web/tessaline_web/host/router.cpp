/*
 * Assembles the host's router and, from the same layer table, a stand-alone check that names a
 * request's viewer. layer_table lists the layers outermost first, while Router::layer wraps what
 * is already there, so both builders install the rows in reverse. Routes and fallback are
 * registered before the layers and `/health` after them, which decides what the layers cover.
 * viewer_check cuts a run of rows out of the table by name and ends it in a small handler that
 * hands the viewer back inside the answer.
 */
#include "tessaline_web/host/router.hpp"

#include <string>
#include <utility>

#include "net/request.hpp"
#include "net/response.hpp"
#include "tessaline_web/clients/failure.hpp"
#include "tessaline_web/core/hosted_core.hpp"
#include "tessaline_web/gates/compression.hpp"
#include "tessaline_web/gates/gates.hpp"
#include "tessaline_web/host/draw.hpp"
#include "tessaline_web/link/event_socket.hpp"
#include "tessaline_web/link/layers.hpp"
#include "tessaline_web/finishing/moved.hpp"
#include "tessaline_web/pages/pages.hpp"
#include "tessaline_web/security/security.hpp"
#include "tessaline_web/link/link.hpp"
#include "tessaline_web/machines/list.hpp"
#include "tessaline_web/host/probe.hpp"
#include "tessaline_web/phone/gate.hpp"
#include "tessaline_web/phone/routes.hpp"
#include "tessaline_web/sharing/sharing.hpp"
#include "tessaline_web/socket/route.hpp"
#include "tessaline_web/flow_stream/flow_stream.hpp"
#include "tessaline_web/observe/observe.hpp"
#include "tessaline_web/link/older.hpp"
#include "tessaline_web/rail_watch/rail_watch.hpp"
#include "tessaline_web/stream/route.hpp"

namespace tessaline_web::host {
namespace {

namespace asio = boost::asio;

asio::awaitable<net::Response> not_found(net::Request) {
  co_return clients::Failure(clients::Failure::NotFound).response();
}

// Puts the mount record into every request.
net::Layer mount_record(pages::Mount mount) {
  // The layer serves many requests, so it keeps its own mount and gives each request a copy;
  // moving it out would leave nothing for the next one.
  return [mount = std::move(mount)](net::Request request, net::Next next) -> asio::awaitable<net::Response> {
    request.extensions().insert(pages::Mount(mount));
    co_return co_await next(std::move(request));
  };
}

// The server's own default body limit is off: the signed-in limit's 10 MiB
// (already applied above) and the phone gate's limits are the ones that hold.
net::Layer no_default_body_limit() {
  return [](net::Request request, net::Next next) -> asio::awaitable<net::Response> {
    request.body().set_limit(std::nullopt);
    co_return co_await next(std::move(request));
  };
}

// Example: under("/_hub") gives "/tessalines/_hub".
std::string under(std::string_view path) { return std::string(MOUNT_PATH) + std::string(path); }

struct NamedLayer {
  std::string_view name;
  net::Layer layer;
};

// Builds the rows of one form, outermost first: 15 with a sign-in configuration, 14 without. The
// names are more than labels. viewer_check finds its first and last row by them, and layer_names
// repeats the whole list by hand, so a row that is added, renamed or moved must be changed there
// as well.
std::vector<NamedLayer> layer_table(const std::shared_ptr<core::HostedCore>& core, const SignInGate& gate,
                                    pages::Mount mount) {
  std::vector<NamedLayer> table;
  const bool signed_in = gate.sign_in.has_value();
  table.push_back({"phone answer encoding", phone::name_encoding()});
  table.push_back({"phone JSON compression", phone::json_compression()});
  // Reads mount.path while the mount is still whole; the "mount record" row below moves it away,
  // so this row has to be built first.
  table.push_back({"phone gate", phone::guard(mount.path)});
  table.push_back({"security policy", security::layer()});
  table.push_back({"page-link origin check", link::origin_layer()});
  table.push_back({"Talk origin check", socket::origin_layer()});
  table.push_back({"open limit", gates::open_limit(core)});
  table.push_back({"cookie origin check", gates::strict_cookie_origin()});
  // The desktop guard flags every request of the window; only the
  // desktop's own routes, outside this router, may see the flag.
  table.push_back({"window flag", gates::drop_native_window()});
  // The two forms differ only here. The sign-in rows stand before the signed-in limit, which lies
  // inside them and so runs on a request they have let through.
  if (signed_in) {
    table.push_back({"remembered sign-in check", remembered::check(gate.remembered, *gate.sign_in)});
    table.push_back({"remembered sign-in record", remembered::record(gate.remembered)});
  } else {
    table.push_back({"remembered sign-in replay", remembered::replay(gate.remembered)});
  }
  table.push_back({"signed-in limit", gates::signed_in_limit(core)});
  table.push_back({"request-body limit", no_default_body_limit()});
  table.push_back({"mount record", mount_record(std::move(mount))});
  table.push_back({"machine-fault mark", gates::mark_machine_faults()});
  return table;
}

// The page and stream routes under the mount, in the order they are
// registered.
void page_routes(net::Router& r, const std::shared_ptr<core::HostedCore>& core, const SignInGate& gate) {
  r.get(under("/_moved"), [](net::Request request) -> asio::awaitable<net::Response> {
    const auto* mount = request.extensions().get<pages::Mount>();
    // The mount comes from the "mount record" layer; the constant stands in when a request arrives
    // without it.
    co_return finishing::moved(mount ? mount->moved : finishing::MOVED_PAGES);
  });
  // Without a sign-in configuration, as in the replay form, the platform check is built from a
  // null state.
  link::Services links{link::open_through_core, link::platform_check(gate.sign_in ? gate.sign_in->state : nullptr)};
  r.get(under("/_hub"), [core, links](net::Request request) { return link::route(core, links, std::move(request)); });
  r.get(under("/_hub/join"), [core](net::Request request) { return link::join(core, std::move(request)); });
  // The pages' long-lived streams are also WebSockets (link/event_socket.hpp).
  r.get(under("/{id}/sessions/{channel}/events/stream"), [core](net::Request request) {
    return link::event_socket([core](net::Request r) { return stream::route(core, std::move(r)); }, std::move(request));
  });
  r.get(under("/{id}/sessions/{channel}/_older"),
        [core](net::Request request) { return link::older::route(core, std::move(request)); });
  r.get(under("/{id}/sessions/_watch"), [core](net::Request request) {
    return link::event_socket([core](net::Request r) { return rail_watch::route(core, std::move(r)); },
                              std::move(request));
  });
  r.get(under("/{id}/api/sessions/{channel}/talk"),
        [core](net::Request request) { return socket::route(core, std::move(request)); });
  r.get(under("/{id}/flows/{flow}/_api/api/flow-runs/{run}/stream"),
        [core](net::Request request) { return flow_stream::run(core, std::move(request)); });
  r.get(under("/{id}/flows/{flow}/_api/api/flows/{target}/events"),
        [core](net::Request request) { return flow_stream::canvas(core, std::move(request)); });
  r.get(under("/{id}/observe/{session_id}/stream"), [core](net::Request request) {
    return link::event_socket([core](net::Request r) { return observe::route(core, std::move(r)); },
                              std::move(request));
  });
  r.any(under(pages::PAGE_ROUTE), [core](net::Request request) { return page(core, std::move(request)); });
  r.get(under("/"), [core](net::Request request) { return machines::list(core, std::move(request)); });
  r.get(under("/static/{*asset}"), machines::asset);
  // The address with the slash draws the home page; the one without it goes to add_slash, for any
  // method.
  r.any(under("/{id}/"), [core](net::Request request) { return home(core, std::move(request)); });
  r.any(under("/{id}"), finishing::add_slash);
  r.get(under("/{id}/_probe"), [core](net::Request request) { return probe(core, std::move(request)); });
  r.get(under("/{id}/_sharing"), [core](net::Request request) { return sharing::show(core, std::move(request)); });
  r.post(under("/{id}/_sharing"), [core](net::Request request) { return sharing::change(core, std::move(request)); });
}

// The answer of the viewer check's own handler: the viewer the layers named.
struct Named {
  clients::Viewer viewer;
};

// Takes the router as a shared pointer by value: the coroutine frame then owns a share, and the
// layers outlive the wait even if the ViewerCheck is destroyed meanwhile. An answer without Named
// is returned as the refusal, including the bare 204 the handler gives when no layer set a viewer.
asio::awaitable<std::expected<clients::Viewer, net::Response>> checked_viewer(std::shared_ptr<const net::Router> layers,
                                                                              net::Request request) {
  net::Response answer = co_await layers->call(std::move(request));
  if (auto* named = answer.extensions().get<Named>()) co_return std::move(named->viewer);
  co_return std::unexpected(std::move(answer));
}

}  // namespace

// Must list the same names in the same order as layer_table, for both forms. The views point at
// string literals, so they stay valid after the call.
std::vector<std::string_view> layer_names(bool signed_in) {
  std::vector<std::string_view> names = {"phone answer encoding",
                                         "phone JSON compression",
                                         "phone gate",
                                         "security policy",
                                         "page-link origin check",
                                         "Talk origin check",
                                         "open limit",
                                         "cookie origin check",
                                         "window flag"};
  if (signed_in) {
    names.push_back("remembered sign-in check");
    names.push_back("remembered sign-in record");
  } else {
    names.push_back("remembered sign-in replay");
  }
  for (std::string_view n : {"signed-in limit", "request-body limit", "mount record", "machine-fault mark"}) {
    names.push_back(n);
  }
  return names;
}

// The order of calls here is the design: routes, fallback, layers, `/health`, then compression. A
// route added below the loop would be reached without sign-in, limits or security policy.
net::Router router_gate_pages(std::shared_ptr<core::HostedCore> core, SignInGate gate, LayerTap tap) {
  net::Router router;
  page_routes(router, core, gate);
  phone::add_routes(router, core, MOUNT_PATH);
  // Every path that fits no route, inside the mount or outside it, passes
  // all the layers before it gets the not-found answer.
  router.fallback(not_found);

  pages::Mount mount{std::string(MOUNT_PATH), finishing::MOVED_PAGES, pages::PAGES};
  auto table = layer_table(core, gate, std::move(mount));
  // Innermost first: the table's last row wraps the routes, its first row
  // wraps everything.
  for (auto it = table.rbegin(); it != table.rend(); ++it) {
    router.layer(tap ? tap(it->name, std::move(it->layer)) : std::move(it->layer));
  }
  // Added after the layers, so none of them applies to it.
  router.get("/health", gates::health_handler());
  // The compression of answers that are the same for everyone wraps it all,
  // `/health` and the fallback included.
  router.layer(gates::static_compression());
  return router;
}

// Builds the full table and keeps one run of it: six rows in the signed-in form, five in the
// replay form. The router made from them has no routes, so every request ends in the fallback
// whatever its path.
ViewerCheck viewer_check(std::shared_ptr<core::HostedCore> core, SignInGate gate) {
  auto layers = std::make_shared<net::Router>();
  layers->fallback([](net::Request request) -> asio::awaitable<net::Response> {
    net::Response answer(204);
    // The viewer is copied into the answer because the request ends with this handler, and the
    // answer is all that checked_viewer gets back.
    if (const auto* viewer = request.extensions().get<clients::Viewer>()) answer.extensions().insert(Named{*viewer});
    co_return answer;
  });
  pages::Mount mount{std::string(MOUNT_PATH), finishing::MOVED_PAGES, pages::PAGES};
  // The rows from "open limit" through "signed-in limit", outermost first.
  std::vector<net::Layer> rows;
  bool within = false;
  for (NamedLayer& row : layer_table(core, gate, std::move(mount))) {
    // The names must match layer_table exactly. If "open limit" were renamed only there, rows
    // would stay empty and no sign-in layer would run; if "signed-in limit" were, the run would go
    // on to the end of the table.
    if (row.name == "open limit") within = true;
    if (within) rows.push_back(std::move(row.layer));
    // Tested after the push, so the "signed-in limit" row is itself included.
    if (row.name == "signed-in limit") break;
  }
  // Innermost first, as the router places them.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) layers->layer(std::move(*it));
  return [layers = std::shared_ptr<const net::Router>(std::move(layers))](net::Request request) {
    return checked_viewer(layers, std::move(request));
  };
}

}  // namespace tessaline_web::host
