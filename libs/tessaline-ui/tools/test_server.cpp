// A small server over the pages' static route and the scheme form, for the
// browser tests and for load measurements by hand:
//
//   tessaline_ui_test_server [PORT]
//
// Listens on 127.0.0.1 (the port the system picks when none is given),
// prints "listening on PORT" once it accepts, and serves until it is ended.
//   GET  /ui/                  a page drawn in the request's scheme, with the
//                              scheme form and the OS-mirror sheet
//   GET  /ui/all-assets        a page that loads every embedded script and sheet
//   GET  /ui/unversioned       a page that links two files without their version
//   GET  /ui/assets.json       every served name and its versioned address
//   GET  /ui/gallery           every markup component inside the full shell
//   GET  /ui/rail              the full page beside the (empty) session rail,
//                              with its skip link; with ?session=1 a session
//                              page: the rail in its panel, counts and the
//                              Sessions button in the top bar, and the
//                              rail's two scripts
//   GET  /ui/rail-parts        the rail's two scripts on a bare page with the
//                              top bar's Sessions button (?button=1) and a
//                              stand-in rail panel (?panel=1), each optional
//   GET  /ui/shell             an ordinary full page for a signed-in viewer,
//                              its heading with a row of facts (none with
//                              ?facts=0)
//   GET  /ui/part-load         the chat page's loading placeholder inside a
//                              stand-in pane (#detail), with its island;
//                              ?wait=1 for a machine still reading
//   POST /ui/gallery/field     the gallery's e-mail field again, with an
//                              error line when the posted address has no "@"
//   POST /ui/theme             the scheme form
//   GET  /ui/static/{*asset}   the embedded files
//   GET  /favicon.ico          204: the browser asks for it for pages
//                              without an icon link (the shells)

#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "markup/builder.hpp"
#include "net/router.hpp"
#include "net/server.hpp"
#include "tessaline_ui/assets.hpp"
#include "tessaline_ui/gallery.hpp"
#include "tessaline_ui/layout.hpp"
#include "tessaline_ui/net_request.hpp"
#include "tessaline_ui/pages/chat_loading.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui/states.hpp"
#include "tessaline_ui/theme.hpp"

namespace asio = boost::asio;
using namespace tessaline_ui;

namespace {

request::Context context_of(const net::Request& request) {
  request::Frame frame;
  return request::Context::make(frame, NetRequestView(request), std::string(request.target()), {});
}

// The head every test page shares: the theme sheets, then the OS mirror.
void head(markup::Builder& b, std::string_view title) {
  b.el("meta").attr("charset", "utf-8").end();
  b.el("title").text(title);
  b.el("link").attr("rel", "icon").attr("href", "data:,").end();
  b.el("link").attr("rel", "stylesheet").attr("href", assets::ui_href("morvane-theme.css")).end();
  b.el("link").attr("rel", "stylesheet").attr("href", assets::ui_href("ui.css")).end();
  b.el("script").attr("src", assets::ui_href("morvane-theme.js")).body([] {});
  b.html(states::stylesheet());
  b.el("link").attr("rel", "stylesheet").attr("href", assets::os_mirror_href()).end();
}

std::string html_open(theme::Scheme scheme) {
  std::string out = "<!doctype html><html lang=\"en\"";
  if (scheme != theme::Scheme::system) out += " data-theme=\"" + std::string(theme::scheme_word(scheme)) + "\"";
  return out + ">";
}

net::Response scheme_page(const net::Request& request) {
  auto ctx = context_of(request);
  std::string body = ctx.sync_scope([&] {
    auto [here, scheme] = theme::context();
    theme::Scheme next = scheme == theme::Scheme::light  ? theme::Scheme::dark
                         : scheme == theme::Scheme::dark ? theme::Scheme::system
                                                         : theme::Scheme::light;
    markup::Builder b;
    b.el("head").body([&] { head(b, "Scheme"); });
    b.el("body").body([&] {
      b.el("p").attr("id", "scheme").text(theme::scheme_word(scheme));
      b.el("form").attr("id", "scheme-form").attr("method", "post").attr("action", base::href("theme")).body([&] {
        b.el("input").attr("type", "hidden").attr("name", "mode").attr("value", theme::scheme_word(next)).end();
        b.el("input").attr("type", "hidden").attr("name", "return_to").attr("value", here).end();
        b.el("button").attr("id", "topbar-theme").attr("type", "submit").text("Theme");
      });
      b.el("div").attr("class", "xkr-card").attr("id", "card").text("card");
    });
    return html_open(scheme) + std::move(b).finish().str() + "</html>";
  });
  return net::Response::html(200, std::move(body));
}

bool is_script(std::string_view name) { return name.ends_with(".js"); }

net::Response all_assets_page(const net::Request& request) {
  auto ctx = context_of(request);
  std::string body = ctx.sync_scope([&] {
    markup::Builder b;
    b.el("head").body([&] {
      b.el("meta").attr("charset", "utf-8").end();
      b.el("title").text("Every embedded file");
      b.el("link").attr("rel", "icon").attr("href", "data:,").end();
      for (const auto& entry : assets::UiAsset::all()) {
        if (entry.name().ends_with(".css")) {
          b.el("link").attr("rel", "stylesheet").attr("href", assets::ui_href(entry.name())).end();
        }
      }
      b.el("link").attr("rel", "stylesheet").attr("href", assets::os_mirror_href()).end();
      // htmx first: its extension registers with it.
      b.el("script").attr("src", assets::ui_href("htmx.min.js")).body([] {});
      for (const auto& entry : assets::UiAsset::all()) {
        if (is_script(entry.name()) && entry.name() != "htmx.min.js") {
          b.el("script").attr("src", assets::ui_href(entry.name())).body([] {});
        }
      }
      b.el("script").attr("type", "module").attr("src", assets::ui_href("vendor/mermaid/mermaid.esm.min.mjs")).body([] {});
    });
    b.el("body").body([&] { b.el("p").attr("id", "ready").text("every file"); });
    return "<!doctype html><html lang=\"en\">" + std::move(b).finish().str() + "</html>";
  });
  return net::Response::html(200, std::move(body));
}

// Files linked without their version, as an old page would: each use costs
// a conditional request.
net::Response unversioned_page(const net::Request& request) {
  auto ctx = context_of(request);
  std::string body = ctx.sync_scope([&] {
    markup::Builder b;
    b.el("head").body([&] {
      b.el("meta").attr("charset", "utf-8").end();
      b.el("title").text("Unversioned");
      b.el("link").attr("rel", "icon").attr("href", "data:,").end();
      b.el("link").attr("rel", "stylesheet").attr("href", base::href("static/ui.css")).end();
      b.el("script").attr("src", base::href("static/htmx.min.js")).body([] {});
    });
    b.el("body").body([&] { b.el("p").text("unversioned"); });
    return "<!doctype html><html lang=\"en\">" + std::move(b).finish().str() + "</html>";
  });
  return net::Response::html(200, std::move(body));
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

net::Response asset_list(const net::Request& request) {
  auto ctx = context_of(request);
  std::string body = ctx.sync_scope([&] {
    std::string out = "[";
    bool first = true;
    for (const auto& entry : assets::UiAsset::all()) {
      out += first ? "" : ",";
      first = false;
      out += "{\"name\":" + json_string(entry.name()) + ",\"href\":" + json_string(assets::ui_href(entry.name())) +
             ",\"size\":" + std::to_string(entry.size) + "}";
    }
    return out + "]";
  });
  return net::Response::json(200, std::move(body));
}

net::Response gallery_page(const net::Request& request) {
  auto ctx = context_of(request);
  std::string body = ctx.sync_scope([] { return gallery::page().str(); });
  return net::Response::html(200, std::move(body));
}

bool switched_on(const assets::Query& query, std::string_view name) {
  const auto found = query.find(name);
  return found != query.end() && found->second == "1";
}

net::Response rail_page(const net::Request& request) {
  const bool session = switched_on(assets::parse_query(request.query()), "session");
  auto ctx = context_of(request);
  std::string body = ctx.sync_scope([&] {
    markup::Markup content = markup::build([](markup::Builder& b) {
      b.el("h1").text("Rail page");
      b.el("button").attr("type", "button").attr("id", "rail-first").cls("xkr-btn").cls("xkr-btn--md").text("First");
      b.el("a").attr("href", "#top").attr("id", "rail-link").text("A link");
    });
    layout::RailBlock rail;
    std::optional<layout::TopbarStats> stats;
    if (session) {
      stats.emplace();
      stats->total = 3;
      stats->idle = 2;
      rail.session = true;
      rail.markup = markup::build([](markup::Builder& b) {
        b.el("ul").attr("id", "rail-list").body([&] {
          b.el("li").body([&] { b.el("a").attr("href", "#one").text("First session"); });
          b.el("li").body([&] { b.el("a").attr("href", "#two").text("Second session"); });
        });
      });
    }
    return layout::app_shell_full("Rail", "sessions", std::move(stats), rail, content, markup::Markup()).str();
  });
  return net::Response::html(200, std::move(body));
}

// The rail's scripts where the button or the panel may be missing: the real
// top bar (with or without its Sessions button), a plain stand-in panel, and
// the two scripts where the rail page places them.
net::Response rail_parts_page(const net::Request& request) {
  const auto query = assets::parse_query(request.query());
  const bool button = switched_on(query, "button");
  const bool panel = switched_on(query, "panel");
  auto ctx = context_of(request);
  std::string body = ctx.sync_scope([&] {
    markup::Builder b;
    b.el("head").body([&] { head(b, "Rail parts"); });
    b.el("body").body([&] {
      b.html(layout::topbar_with_session_rail("sessions", std::nullopt, button));
      if (panel) {
        b.el("details").attr("id", "session-rail-panel").body([&] {
          b.el("summary").text("Sessions");
          b.el("p").text("rail");
        });
      }
      b.el("main").attr("id", "detail").body([&] {
        b.el("script").attr("src", assets::ui_href("session-rail-wide.js")).body([] {});
        b.el("p").attr("id", "ready").text("rail parts");
      });
      b.el("script").attr("src", assets::ui_href("session-rail-topbar.js")).body([] {});
    });
    return "<!doctype html><html lang=\"en\">" + std::move(b).finish().str() + "</html>";
  });
  return net::Response::html(200, std::move(body));
}

// An ordinary full page with its top bar, for a signed-in viewer.
net::Response shell_page(const net::Request& request) {
  request::Frame frame;
  frame.viewer = identity::Viewer{.email = "ada@example.com", .name = "Ada"};
  const auto query = assets::parse_query(request.query());
  const auto facts_switch = query.find("facts");
  const bool with_facts = facts_switch == query.end() || facts_switch->second != "0";
  auto ctx = request::Context::make(frame, NetRequestView(request), std::string(request.target()), {});
  std::string body = ctx.sync_scope([&] {
    // A heading whose facts wrap onto a second line on a narrow window, or
    // one whose readout is empty.
    std::vector<markup::Markup> facts;
    if (with_facts) {
      for (const char* fact : {"12 sessions", "3 machines", "2 busy", "1 needs you", "5 idle", "4 flows"}) {
        facts.push_back(markup::build([&](markup::Builder& b) { b.text(fact); }));
      }
    }
    markup::Markup content = layout::masthead("Shell page", layout::readout(facts), markup::Markup());
    return layout::base_inner("Shell", "flows", content, markup::Markup()).str();
  });
  return net::Response::html(200, std::move(body));
}

// The chat page's loading placeholder in a stand-in pane, for the island's
// browser test.
net::Response part_load_page(const net::Request& request) {
  const auto query = assets::parse_query(request.query());
  const auto wait = query.find("wait");
  auto ctx = context_of(request);
  std::string body = ctx.sync_scope([&] {
    markup::Builder b;
    b.el("head").body([&] {
      b.el("meta").attr("charset", "utf-8").end();
      b.el("title").text(pages::chat_view::loading_title("c1"));
    });
    b.el("body").body([&] {
      b.el("main").attr("id", "detail").html(
          pages::chat_view::loading_body("c1", std::nullopt, wait != query.end() && wait->second == "1"));
    });
    return "<!doctype html><html lang=\"en\">" + std::move(b).finish().str() + "</html>";
  });
  return net::Response::html(200, std::move(body));
}

// The field the swap form posts: its answer replaces the field, so the
// script's field feedback has to run again on the new markup.
asio::awaitable<net::Response> gallery_field(net::Request request) {
  auto form = co_await request.body().read_all();
  if (!form) co_return net::Response::text(400, std::string(net::describe(form.error())));
  const auto fields = assets::parse_query(*form);
  const auto email = fields.find("email");
  const bool invalid = email == fields.end() || email->second.find('@') == std::string::npos;
  auto ctx = context_of(request);
  std::string body = ctx.sync_scope([&] { return gallery::field_swap_fragment(invalid).str(); });
  co_return net::Response::html(200, std::move(body));
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t port = argc > 1 ? static_cast<std::uint16_t>(std::atoi(argv[1])) : 0;
  spdlog::set_level(spdlog::level::warn);

  net::Router ui;
  ui.get("/", [](net::Request r) -> asio::awaitable<net::Response> { co_return scheme_page(r); });
  ui.get("/all-assets", [](net::Request r) -> asio::awaitable<net::Response> { co_return all_assets_page(r); });
  ui.get("/unversioned", [](net::Request r) -> asio::awaitable<net::Response> { co_return unversioned_page(r); });
  ui.get("/assets.json", [](net::Request r) -> asio::awaitable<net::Response> { co_return asset_list(r); });
  ui.get("/gallery", [](net::Request r) -> asio::awaitable<net::Response> { co_return gallery_page(r); });
  ui.get("/rail", [](net::Request r) -> asio::awaitable<net::Response> { co_return rail_page(r); });
  ui.get("/rail-parts", [](net::Request r) -> asio::awaitable<net::Response> { co_return rail_parts_page(r); });
  ui.get("/part-load", [](net::Request r) -> asio::awaitable<net::Response> { co_return part_load_page(r); });
  ui.get("/shell", [](net::Request r) -> asio::awaitable<net::Response> { co_return shell_page(r); });
  ui.post("/" + std::string(gallery::FIELD_SWAP_PATH), gallery_field);
  ui.get("/static/{*asset}", assets::static_handler());
  ui.merge(theme::router(base::LinkBase::constant("/ui")));
  net::Router root;
  root.get("/favicon.ico", [](net::Request) -> asio::awaitable<net::Response> { co_return net::Response::text(204, ""); });
  root.mount("/ui", ui);

  asio::io_context io;
  net::Server server(io.get_executor(), root.handler());
  auto bound = server.listen("127.0.0.1", port);
  if (!bound) {
    std::fprintf(stderr, "cannot listen: %s\n", std::string(net::describe(bound.error())).c_str());
    return 1;
  }
  server.start();
  std::printf("listening on %u\n", static_cast<unsigned>(*bound));
  std::fflush(stdout);

  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](auto, int) { io.stop(); });
  std::vector<std::thread> threads;
  for (int i = 1; i < 2; ++i) threads.emplace_back([&] { io.run(); });
  io.run();
  for (auto& t : threads) t.join();
  return 0;
}
