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
//                              ?facts=0); ?origins= trusted shell origins
//                              (space-separated), ?session=NAME a session
//                              meta, ?bars=1 the platform bar, ?who=NAME
//                              another viewer, ?brand=HEX a brand accent
//   GET  /ui/part-load         the chat page's loading placeholder inside a
//                              stand-in pane (#detail), with its island;
//                              ?wait=1 for a machine still reading
//   GET  /ui/subagents         a session's subagent section with its refresh
//                              island: ?place=gutter|info|line (gutter),
//                              ?poll=1 content that asks for polling,
//                              ?when=QUERY a media condition, ?both=1 the
//                              gutter and the line place on one page (two
//                              copies of the island), ?channel=NAME
//   GET  /ui/reply-widgets     a bare page with the reply widgets' sheet and
//                              loader and an empty reply (.event__markdown,
//                              #reply) for the tests to fill
//   GET  /ui/reply-widgets/gallery  every widget kind drawn from the blocks of
//                              tools/reply_widgets_gallery/ (one file or more
//                              per kind, named "{kind}.{anything}"), each in a
//                              reply of its own inside a conversation that
//                              starts from its end, with the diagram drawer
//                              and the live host as the page shells load them;
//                              the data kinds read fixed answers of the
//                              platform's services (tools/reply_widgets_gallery/
//                              platform/) that the server gives on its root
//   GET  /ui/{section}         the top bar's other sections (flows,
//                              schedules, agents, accounts, tags, settings)
//                              as ordinary pages
//   GET  /ui/sessions          the session list beside a rail of sessions
//   GET  /ui/sessions/{name}   a session's page beside that rail (its
//                              conversation ends in #latest); "gone" answers
//                              404, "retry-N-…" answers a panel that asks
//                              again for its first N requests; ?pad=N adds
//                              N characters to the conversation
//   GET  /ui/sessions/{name}/chat   the session's embedded chat (?embed=1)
//   GET  /ui/sessions/{name}/focus  the session's focus view
//   POST /ui/sessions/{name}/send   200 "sent" (the embedded forms' target)
//   GET  /ui/widgets           a page with what the page script dresses: a
//                              table, the model picker, permission receipts,
//                              a message box, a confirmed action, a diagram
//   POST /ui/widgets/send, /ui/widgets/delete   200 fragments
//   GET  /ui/api/commands      the command palette's entries (JSON)
//   GET  /ui/keyboard-shortcuts  the shortcuts dialog
//   POST /ui/logout            303 to /ui/shell
//   GET  /ui/harness?src=PATH  a bare page framing PATH of this server
//   POST /ui/gallery/field     the gallery's e-mail field again, with an
//                              error line when the posted address has no "@"
//   POST /ui/theme             the scheme form
//   GET  /ui/static/{*asset}   the embedded files
//   GET  /ui/hosted/page       an ordinary page as the web host sends a
//                              hosted page: behind the security policy
//                              layer, through the retry bootstrap (?short=1
//                              the short script), with buttons whose htmx
//                              requests answer /ui/hosted/status/{code}, an
//                              inline script and style without the nonce
//                              (both to be blocked) and a style attribute
//   GET  /ui/hosted/status/{code}  a fragment answered with that status
//   GET  /ui/hosted/machine/{key}  a machine panel that retries by itself:
//                              503 for the first two requests of the key
//                              (the page and one retry), then the page
//   GET  /ui/m/sessions/{channel}/chat   the chat page of a machine mount,
//                              drawn by the chat view's routes over the
//                              contract: an HttpPort to a relay machine on
//                              loopback that serves a scripted session
//                              "demo" (turns, a picture, a held prompt, a
//                              goal); also .../focus, .../copy and the
//                              event routes, /ui/m/static/{*asset}, and a
//                              stand-in event stream (the catch-up mark)
//                              The head's actions (rename, pin, context,
//                              permissions, delete, fork) are served at
//                              their session addresses too, with the
//                              machine's answers scripted for them.
//   GET  /ui/m/sessions/_rows  204: a stand-in for the rows exchange, so that
//                              the chat page's rail refresh changes nothing
//   GET  /ui/r/...             session pages beside the real rail, from a
//                              fixed list set against this computer's clock
//                              (tools/tessaline_ui/rail_rig.hpp)
//   GET  /favicon.ico          204: the browser asks for it for pages
//                              without an icon link (the shells)

#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "markup/builder.hpp"
#include "net/client.hpp"
#include "net/response.hpp"
#include "net/router.hpp"
#include "net/server.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/assets.hpp"
#include "tessaline_ui/chat_machine.hpp"
#include "tessaline_ui/rail_rig.hpp"
#include "tessaline_ui/pages/chat_frame.hpp"
#include "tessaline_ui/pages/subagent_facts.hpp"
#include "tessaline_ui/pages/chat_route.hpp"
#include "tessaline_ui/pages/session_actions.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "test_support/relay_machine.hpp"
#include "test_support/scripted_port.hpp"
#include "tessaline_ui/gallery.hpp"
#include "tessaline_ui/layout.hpp"
#include "tessaline_ui/net_request.hpp"
#include "tessaline_ui/pages/chat_loading.hpp"
#include "tessaline_web/parts/bootstrap.hpp"
#include "tessaline_web/parts/security.hpp"
#include "tessaline_ui/pages/subagent_section.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui/states.hpp"
#include "tessaline_ui/theme.hpp"
#include "tessaline_ui/widgets.hpp"
#include "tarnel_ui/primitives/composer.hpp"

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
      b.el("script").attr("type", "module").attr("src", assets::ui_href("vendor/mermaid/mermaid.esm.min.mjs")).body([] {
      });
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

std::string query_value(const assets::Query& query, std::string_view name, std::string_view fallback = "") {
  const auto found = query.find(name);
  return found == query.end() ? std::string(fallback) : found->second;
}

// The frame of a signed-in page: the viewer (Ada, or ?who=), trusted shell
// origins (?origins=), the platform bar (?bars=1) and a brand (?brand=).
request::Frame signed_in_frame(const assets::Query& query) {
  request::Frame frame;
  const std::string who = query_value(query, "who", "Ada");
  frame.viewer = identity::Viewer{.email = "ada@example.com", .name = who, .subject = "subject-" + who};
  const std::string origins = query_value(query, "origins");
  for (std::size_t at = 0; at < origins.size();) {
    const std::size_t end = std::min(origins.find(' ', at), origins.size());
    if (end > at) frame.shell_origins.push_back(origins.substr(at, end - at));
    at = end + 1;
  }
  if (switched_on(query, "bars")) frame.morvane_bars = "/ui/";
  const std::string brand = query_value(query, "brand");
  if (brand.size() == 6 && brand.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
    frame.brand = Brand{.light = "#" + brand, .dark = "#" + brand, .primary = true};
  }
  return frame;
}

markup::Markup session_meta(std::string_view name) {
  return markup::build([&](markup::Builder& b) {
    b.el("meta")
        .attr("name", "morvane-session")
        .attr("data-channel", "ch-" + std::string(name))
        .attr("data-name", name)
        .end();
  });
}

// Links the shell scripts act on: a pop-out link, a focus link, an
// ordinary link and a link that leaves for another origin.
void script_links(markup::Builder& b) {
  b.el("p").cls("shell-links").body([&] {
    b.el("a")
        .attr("id", "popout-link")
        .attr("href", base::href("sessions/alpha/chat"))
        .attr("target", "_blank")
        .attr("rel", "noopener")
        .attr("data-popout", "1")
        .text("Open alpha in a window");
    b.text(" \u00B7 ");
    b.el("a")
        .attr("id", "focus-link")
        .attr("href", base::href("sessions/alpha/focus"))
        .flag("data-focus-open")
        .text("Focus on alpha");
    b.text(" \u00B7 ");
    b.el("a").attr("id", "flows-link").attr("href", base::href("flows")).text("Flows");
  });
}

// An ordinary full page with its top bar, for a signed-in viewer.
net::Response shell_page(const net::Request& request) {
  const auto query = assets::parse_query(request.query());
  const request::Frame frame = signed_in_frame(query);
  const bool with_facts = query_value(query, "facts") != "0";
  const std::string session = query_value(query, "session");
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
    markup::Markup content = markup::build([&](markup::Builder& b) {
      b.html(layout::masthead("Shell page", layout::readout(facts), markup::Markup()));
      b.el("p").text("An ordinary page of the application, with its top bar and its status bar.");
      script_links(b);
    });
    markup::Markup head = session.empty() ? markup::Markup() : session_meta(session);
    return layout::base_inner("Shell", "flows", content, head).str();
  });
  return net::Response::html(200, std::move(body));
}

// The top bar's other sections, each an ordinary page.
net::Response section_page(const net::Request& request, std::string_view key, std::string_view title) {
  const auto query = assets::parse_query(request.query());
  auto ctx = request::Context::make(signed_in_frame(query), NetRequestView(request), std::string(request.target()), {});
  std::string body = ctx.sync_scope([&] {
    markup::Markup content = markup::build([&](markup::Builder& b) {
      b.html(layout::masthead(title, markup::Markup(), markup::Markup()));
      b.el("p").attr("id", "section-page").attr("data-section", key).text("The " + std::string(title) + " page.");
      script_links(b);
    });
    return layout::base_inner(title, key, content, markup::Markup()).str();
  });
  return net::Response::html(200, std::move(body));
}

// ---- sessions beside a rail ------------------------------------------------------

struct RailEntry {
  const char* name;
  std::int64_t age;  // seconds since the last event; 0: just now
  bool busy;
};

// alpha and delta just now (delta in a turn), then beta, zeta, gamma by age,
// epsilon two days ago.
constexpr RailEntry RAIL[] = {
    {"alpha", 0, false},
    {"beta", 120, false},
    {"gamma", 3600, false},
    {"delta", 0, true},
    {"epsilon", 172800, false},
    {"zeta", 600, false},
};

markup::Markup rail_rows(std::string_view selected) {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  return markup::build([&](markup::Builder& b) {
    b.el("nav").cls("rail").attr("id", "rail-groups").attr("aria-label", "Sessions").body([&] {
      b.el("input")
          .attr("type", "search")
          .cls("rail__filter")
          .attr("aria-label", "Filter sessions")
          .attr("placeholder", "Filter sessions")
          .attr("value", "")
          .end();
      for (const RailEntry& entry : RAIL) {
        const bool is_selected = entry.name == selected;
        b.el("a")
            .cls("rail-row")
            .cls_if(is_selected, "rail-row--selected")
            .attr_if(is_selected, "aria-current", "page")
            .attr("href", base::href("sessions/" + std::string(entry.name)))
            .body([&] {
              b.el("span").cls("rail-row__name").text(entry.name);
              if (entry.age == 0) {
                b.el("span")
                    .cls("rail-row__time")
                    .cls_if(entry.busy, "rail-row__time--elapsed")
                    .attr("data-rail-recent", "1")
                    .text("now");
              } else {
                b.el("span")
                    .cls("rail-row__time")
                    .cls_if(entry.busy, "rail-row__time--elapsed")
                    .attr("data-rail-at", now - entry.age)
                    .text(std::to_string(entry.age / 60) + "m");
              }
            });
      }
      // The rail carries the in-place navigation, as the real rail does.
      b.el("script").attr("src", assets::ui_href("islands/pane-nav.js")).flag("defer").body([] {});
    });
  });
}

std::mutex retry_mutex;
std::map<std::string, int> retry_counts;

// "retry-N-…": whether this request is still one of the first N.
bool still_retrying(std::string_view name) {
  if (!name.starts_with("retry-")) return false;
  const int wanted = std::atoi(std::string(name.substr(6)).c_str());
  std::lock_guard lock(retry_mutex);
  return retry_counts[std::string(name)]++ < wanted;
}

markup::Markup conversation(std::string_view name, std::size_t pad) {
  return markup::build([&](markup::Builder& b) {
    b.html(layout::masthead("Session " + std::string(name), markup::Markup(), markup::Markup()));
    b.el("section").cls("conversation").attr("id", "conversation").attr("data-session", name).body([&] {
      b.el("p").text("The conversation with " + std::string(name) + ".");
      if (pad > 0) {
        // Words, so that the padding wraps into a long conversation.
        std::string words;
        words.reserve(pad);
        while (words.size() < pad) words += "words ";
        words.resize(pad);
        b.el("p").cls("pad").text(words);
      }
      b.el("div").attr("id", "latest").end();
    });
    b.html(tarnel_ui::primitives::composer::render({.action = base::href("sessions/" + std::string(name) + "/send"),
                                                    .placeholder = "Message " + std::string(name)}));
  });
}

net::Response sessions_page(const net::Request& request, std::string_view name) {
  const auto query = assets::parse_query(request.query());
  const std::size_t pad = static_cast<std::size_t>(std::atol(query_value(query, "pad", "0").c_str()));
  const bool retry = still_retrying(name);
  auto ctx = request::Context::make(signed_in_frame(query), NetRequestView(request), std::string(request.target()), {});
  std::string body = ctx.sync_scope([&] {
    layout::RailBlock rail;
    rail.markup = rail_rows(name);
    if (name.empty()) {
      markup::Markup content = markup::build([](markup::Builder& b) {
        b.html(layout::masthead("Sessions", markup::Markup(), markup::Markup()));
        b.el("p").attr("id", "pick").text("Pick a session on the left.");
      });
      return layout::app_shell_full("Sessions", "home", std::nullopt, rail, content, markup::Markup()).str();
    }
    rail.session = true;
    layout::TopbarStats stats;
    stats.total = std::size(RAIL);
    stats.idle = 4;
    stats.busy = 1;
    if (retry) {
      markup::Markup panel = markup::build([](markup::Builder& b) {
        b.html(markup::Markup::assume_safe(
            "<div class=\"st-frame\" data-pane-retry=\"1\"><section class=\"st-panel\"><h1 class=\"st-line\">"
            "The machine is <em>not answering</em> yet.</h1><details class=\"err-details st-details\"><summary>Details"
            "</summary><div class=\"err-body\">offline; cause: <b>no route</b></div></details></section></div>"));
      });
      return layout::app_shell_full(
                 "Session " + std::string(name), "home", std::move(stats), rail, panel, session_meta(name))
          .str();
    }
    return layout::app_shell_full("Session " + std::string(name),
                                  "home",
                                  std::move(stats),
                                  rail,
                                  conversation(name, pad),
                                  session_meta(name))
        .str();
  });
  return net::Response::html(name == "gone" ? 404 : 200, std::move(body));
}

// The embedded chat (?embed=1) and the focus view of a session.
net::Response embedded_session(const net::Request& request, std::string_view name, bool focus) {
  const auto query = assets::parse_query(request.query());
  request::Frame frame = signed_in_frame(query);
  frame.embed = request::wants_embed(request.query());
  frame.focus = focus;
  auto ctx = request::Context::make(frame, NetRequestView(request), std::string(request.target()), {});
  const std::string session = "sessions/" + std::string(name);
  std::string body = ctx.sync_scope([&] {
    markup::Markup content = markup::build([&](markup::Builder& b) {
      b.html(layout::masthead(
          (focus ? "Focus on " : "Chat with ") + std::string(name), markup::Markup(), markup::Markup()));
      b.el("p").cls("embed-links").body([&] {
        if (focus)
          b.el("a")
              .attr("id", "exit")
              .attr("href", base::href(session + "/chat"))
              .flag("data-focus-exit")
              .text("Leave focus");
        b.el("a").attr("id", "same").attr("href", std::string(request.path()) + "#top").text("This page");
        b.el("a").attr("id", "same-plain").attr("href", std::string(request.path())).text("This page again");
        b.el("a").attr("id", "other-session").attr("href", base::href("sessions/beta")).text("beta");
        b.el("a")
            .attr("id", "blank")
            .attr("href", std::string(request.path()))
            .attr("target", "_blank")
            .text("New tab");
      });
      b.el("form")
          .attr("id", "post-form")
          .attr("method", "post")
          .attr("action", base::href(session + "/send"))
          .body([&] { b.el("button").attr("type", "submit").cls("xkr-btn").cls("xkr-btn--md").text("Send"); });
      b.el("form").attr("id", "get-form").attr("method", "get").attr("action", base::href(session + "/chat")).body([&] {
        b.el("input").attr("type", "text").attr("name", "q").attr("value", "x").end();
        b.el("button").attr("type", "submit").cls("xkr-btn").cls("xkr-btn--md").text("Search");
      });
      b.el("input").attr("type", "text").attr("id", "side-field").attr("aria-label", "A field").attr("value", "").end();
      b.html(
          tarnel_ui::primitives::composer::render({.action = base::href(session + "/send"), .placeholder = "Message"}));
    });
    return layout::base_inner(
               std::string(focus ? "Focus" : "Chat") + " · " + std::string(name), "home", content, session_meta(name))
        .str();
  });
  return net::Response::html(200, std::move(body));
}

// ---- what the page script dresses ------------------------------------------------

net::Response widgets_page(const net::Request& request) {
  const auto query = assets::parse_query(request.query());
  auto ctx = request::Context::make(signed_in_frame(query), NetRequestView(request), std::string(request.target()), {});
  std::string body = ctx.sync_scope([&] {
    markup::Markup content = markup::build([&](markup::Builder& b) {
      b.html(layout::masthead("Widgets", markup::Markup(), markup::Markup()));
      std::vector<markup::Markup> rows;
      for (const char* row : {"<tr><td>alpha</td><td>3</td></tr>", "<tr><td>beta</td><td>5</td></tr>"}) {
        rows.push_back(markup::Markup::assume_safe(row));
      }
      b.el("div").attr("id", "table-box").html(widgets::table({"Name", "Turns"}, std::move(rows)));
      std::vector<widgets::ModelChoice> models;
      for (int i = 0; i < 26; ++i) {
        models.push_back({.id = (i % 2 == 0 ? "sonnet-" : "opus-") + std::to_string(i),
                          .group = i < 20 ? "Claude Code (native)" : "Other"});
      }
      models.push_back({.id = "haiku-x", .group = "Small"});
      b.el("form")
          .attr("id", "model-form")
          .html(widgets::model_select(models, "Model", "model", std::string("opus-1")));
      // A tool result and a stand-alone receipt that belongs to it, and a
      // denial whose result has not been marked yet.
      b.html(markup::Markup::assume_safe(
          "<ol class=\"log\" id=\"log\">"
          "<li class=\"event event--tool_result\" data-seq=\"4\"><details class=\"event__tool\">"
          "<summary class=\"event__tool-name\" data-tool-result=\"tu-1\" title=\"tool_use_id: tu-1\">"
          "<span class=\"event__tool-role\">result</span> <span class=\"event__tool-result-label\">Bash · "
          "ls</span></summary>"
          "<pre>a b</pre></details></li>"
          "<li class=\"event log-receipt log-receipt--permission\" data-seq=\"5\" data-tool-permission=\"tu-1\">"
          "<span class=\"log-receipt__mark\">approval</span><span class=\"event__permission log-receipt__text\" "
          "data-permission-principal=\"auto\" data-permission-action=\"allowed\" data-permission-reason=\"No reason "
          "was provided.\" "
          "data-permission-time=\" · 14:05\" data-permission-request=\"rq-1\" data-tool-permission=\"tu-1\">stale "
          "text</span></li>"
          "<li class=\"event event--tool_result\" data-seq=\"6\"><details class=\"event__tool\">"
          "<summary class=\"event__tool-name\" data-tool-result=\"tu-2\" data-permission-request=\"rq-a\">"
          "<span class=\"event__tool-role\">result</span></summary></details>"
          "<details class=\"event__tool\"><summary class=\"event__tool-name\" data-tool-result=\"tu-2\" "
          "data-permission-request=\"rq-b\">"
          "<span class=\"event__tool-role\">result</span></summary></details></li>"
          "<li class=\"event log-receipt log-receipt--permission\" data-seq=\"7\" data-tool-permission=\"tu-2\">"
          "<span class=\"event__permission log-receipt__text\" data-permission-name=\"  Night Shift \" "
          "data-permission-action=\"denied\" data-permission-reason=\"   \" data-permission-time=\" · 09:00\" "
          "data-permission-request=\"rq-b\" data-tool-permission=\"tu-2\"></span></li>"
          "<li class=\"event log-receipt log-receipt--permission\" data-seq=\"8\" data-tool-permission=\"tu-none\">"
          "<span class=\"event__permission log-receipt__text\" data-permission-principal=\"member:7\" "
          "data-permission-name=\"  \" data-permission-action=\"allowed\" data-permission-reason=\"No reason was "
          "provided.\" "
          "data-permission-time=\"\" data-permission-request=\"\" data-tool-permission=\"tu-none\">allowed by "
          "you</span></li>"
          "</ol>"));
      b.el("button")
          .attr("type", "button")
          .attr("id", "delete-button")
          .cls("xkr-btn")
          .cls("xkr-btn--danger")
          .cls("xkr-btn--md")
          .attr("hx-post", base::href("widgets/delete"))
          .attr("hx-target", "#delete-result")
          .attr("hx-confirm", "Delete this flow?")
          .attr("data-confirm-detail", "Its runs stay.")
          .text("Delete");
      b.el("button")
          .attr("type", "button")
          .attr("id", "archive-button")
          .cls("xkr-btn")
          .cls("xkr-btn--md")
          .attr("hx-post", base::href("widgets/delete"))
          .attr("hx-target", "#delete-result")
          .attr("hx-confirm", "are you sure?")
          .text("Archive");
      b.el("div").attr("id", "delete-result").end();
      b.el("pre").attr("id", "diagram").body([&] {
        b.el("code").cls("language-mermaid").text("graph TD\n  A[Start] --> B[End]");
      });
      b.el("div").attr("id", "widget-frame").cls("kit-rw").end();
      b.html(tarnel_ui::primitives::composer::render({.action = base::href("widgets/send"), .placeholder = "Message"}));
    });
    return layout::base_inner("Widgets", "settings", content, markup::Markup()).str();
  });
  return net::Response::html(200, std::move(body));
}

constexpr std::string_view COMMANDS_JSON = R"json([
  {"label":"Go to flows","description":"Open the flows page","url":"/ui/flows"},
  {"label":"New session","description":"Start a session on this machine","url":"/ui/sessions"},
  {"label":"Keyboard shortcuts","description":"Every key the pages know","url":"/ui/keyboard-shortcuts"},
  {"label":"Settings","description":"Machine settings and flow defaults","url":"/ui/settings"},
  {"label":"Open schedules","description":"Timed runs","url":"/ui/schedules"},
  {"label":"Bad address","description":"never followed","url":"javascript:alert(1)"},
  {"label":"<b>Tags</b>","description":"<i>labels</i>","url":"/ui/tags"}
])json";

net::Response shortcuts_page(const net::Request& request) {
  auto ctx = context_of(request);
  std::string body = ctx.sync_scope([] {
    return std::string(
        "<!doctype html><html lang=\"en\"><body><dialog id=\"keyboard-shortcuts\" class=\"xkr-alert-dialog\" "
        "data-xkr=\"dialog\" aria-labelledby=\"keyboard-shortcuts-title\"><h2 id=\"keyboard-shortcuts-title\" "
        "class=\"xkr-alert-dialog__title\">Keyboard shortcuts</h2><p class=\"xkr-alert-dialog__description\">"
        "\u2318K opens the command palette.</p><div class=\"xkr-alert-dialog__footer\"><button type=\"button\" "
        "class=\"xkr-btn xkr-btn--md\" data-xkr-close>Close</button></div></dialog></body></html>");
  });
  return net::Response::html(200, std::move(body));
}

// A bare page of this origin framing one of its pages, as the desktop frames
// them: the shell scripts' same-origin desktop.
net::Response harness_page(const net::Request& request) {
  const auto query = assets::parse_query(request.query());
  std::string src = query_value(query, "src", "/ui/shell");
  if (!src.starts_with("/ui/")) src = "/ui/shell";
  markup::Builder b;
  b.el("head").body([&] {
    b.el("meta").attr("charset", "utf-8").end();
    b.el("title").text("Harness");
    b.el("link").attr("rel", "icon").attr("href", "data:,").end();
  });
  b.el("body").body([&] {
    b.el("iframe").attr("id", "shell-frame").attr("src", src).attr("style", "width:1000px;height:700px;border:0").end();
  });
  return net::Response::html(200, "<!doctype html><html lang=\"en\">" + std::move(b).finish().str() + "</html>");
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
      b.el("main")
          .attr("id", "detail")
          .html(pages::chat_view::loading_body("c1", std::nullopt, wait != query.end() && wait->second == "1"));
    });
    return "<!doctype html><html lang=\"en\">" + std::move(b).finish().str() + "</html>";
  });
  return net::Response::html(200, std::move(body));
}

// A session's subagent section and its island on a bare page. The content
// holds one open-able line and, with ?poll=1, the element that asks the
// island to poll.
net::Response subagents_page(const net::Request& request) {
  const auto query = assets::parse_query(request.query());
  const std::string place_word = query_value(query, "place", "gutter");
  const auto place = place_word == "info"   ? pages::subagents::Place::Info
                     : place_word == "line" ? pages::subagents::Place::Line
                                            : pages::subagents::Place::Gutter;
  const std::string when = query_value(query, "when");
  const std::string channel = query_value(query, "channel", "c1");
  const bool poll = switched_on(query, "poll");
  const bool both = switched_on(query, "both");
  auto ctx = context_of(request);
  std::string body = ctx.sync_scope([&] {
    const markup::Markup content = markup::build([&](markup::Builder& b) {
      b.el("details").cls("sa-line").body([&] {
        b.el("summary").text("Explore the code");
        b.el("p").cls("sa-old").text("first drawing");
      });
      if (poll) b.el("span").flag("data-sa-poll").flag("hidden").end();
    });
    markup::Builder b;
    b.el("head").body([&] { head(b, "Subagents"); });
    b.el("body").body([&] {
      b.el("main").body([&] {
        if (both) {
          b.html(pages::subagents::render_section_when(
              channel, content, pages::subagents::Place::Gutter, std::optional<std::string_view>("(max-width: 1px)")));
          b.html(pages::subagents::render_section_when(channel, content, pages::subagents::Place::Line, std::nullopt));
        } else {
          b.html(pages::subagents::render_section_when(
              channel, content, place, when.empty() ? std::nullopt : std::optional<std::string_view>(when)));
        }
      });
    });
    return "<!doctype html><html lang=\"en\">" + std::move(b).finish().str() + "</html>";
  });
  return net::Response::html(200, std::move(body));
}

// A bare page with the reply widgets' sheet and loader and one empty reply.
net::Response reply_widgets_page(const net::Request& request) {
  auto ctx = context_of(request);
  std::string body = ctx.sync_scope([&] {
    markup::Builder b;
    b.el("head").body([&] {
      head(b, "Reply widgets");
      b.el("link").attr("rel", "stylesheet").attr("href", assets::ui_href("reply-widgets.css")).end();
      b.el("script").attr("src", assets::ui_href("islands/reply-widgets.js")).body([] {});
    });
    b.el("body").body(
        [&] { b.el("main").body([&] { b.el("div").attr("id", "reply").cls("event__markdown").end(); }); });
    return "<!doctype html><html lang=\"en\">" + std::move(b).finish().str() + "</html>";
  });
  return net::Response::html(200, std::move(body));
}

// ---- The reply widgets' gallery: every kind from its files. ----

// The widget kinds in the loader's order; the gallery shows its blocks in it.
constexpr std::array<std::string_view, 21> kWidgetKinds = {
    "chart",    "table",   "form",  "buttons", "timeline", "compare", "diff", "map",  "mermaid",  "checklist", "tiles",
    "schedule", "meeting", "image", "doc",     "vyr",      "deploy",  "card", "todo", "decision", "audio"};

// One block of the gallery: its kind, its file's name and its text.
struct GalleryBlock {
  // The widget kind, the file name up to its first ".".
  std::string kind;
  // The file's name, which orders blocks of one kind.
  std::string file;
  // The block's source as the reply holds it.
  std::string source;
};

std::vector<GalleryBlock> gallery_blocks() {
  std::vector<GalleryBlock> blocks;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(TESSALINE_UI_WIDGET_GALLERY_DIR, ec)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    const std::string kind = name.substr(0, name.find('.'));
    if (std::find(kWidgetKinds.begin(), kWidgetKinds.end(), kind) == kWidgetKinds.end()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    blocks.push_back({kind, name, text.str()});
  }
  auto rank = [](const GalleryBlock& g) {
    return std::find(kWidgetKinds.begin(), kWidgetKinds.end(), g.kind) - kWidgetKinds.begin();
  };
  std::sort(blocks.begin(), blocks.end(), [&](const GalleryBlock& a, const GalleryBlock& b) {
    return std::pair(rank(a), a.file) < std::pair(rank(b), b.file);
  });
  return blocks;
}

net::Response reply_widgets_gallery(const net::Request& request) {
  auto ctx = context_of(request);
  const auto blocks = gallery_blocks();
  std::string body = ctx.sync_scope([&] {
    markup::Builder b;
    b.el("head").body([&] {
      head(b, "Reply widgets gallery");
      b.el("link").attr("rel", "stylesheet").attr("href", assets::ui_href("reply-widgets.css")).end();
      b.el("script")
          .attr("src", assets::ui_href("islands/mermaid.js"))
          .attr("data-lib", assets::ui_href("vendor/mermaid/mermaid.esm.min.mjs"))
          .flag("defer")
          .body([] {});
      b.el("script").attr("src", assets::ui_href("islands/reply-widgets.js")).flag("defer").body([] {});
      b.el("script").attr("src", assets::ui_href("islands/live-replies.js")).flag("defer").body([] {});
    });
    b.el("body").body([&] {
      b.el("main").attr("id", "gallery").cls("chat-scroll chat-scroll--from-end").body([&] {
        b.el("h1").text("Reply widgets");
        for (const auto& block : blocks) {
          b.el("section").cls("gallery-widget").attr("data-kind", block.kind).attr("data-file", block.file).body([&] {
            b.el("h2").text(block.file);
            b.el("div").cls("event__markdown").body([&] {
              b.el("pre").body([&] { b.el("code").cls("language-widget:" + block.kind).text(block.source); });
            });
          });
        }
      });
    });
    return "<!doctype html><html lang=\"en\">" + std::move(b).finish().str() + "</html>";
  });
  return net::Response::html(200, std::move(body));
}

// The platform's data services as the gallery's data kinds read them, on
// the page's own origin: fixed answers from tools/reply_widgets_gallery/
// platform/, the same for any id, and change streams that stay quiet.
std::string gallery_platform_file(std::string_view name) {
  std::ifstream in(std::filesystem::path(TESSALINE_UI_WIDGET_GALLERY_DIR) / "platform" / std::string(name),
                   std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

net::Response gallery_platform_json(std::string_view name) {
  auto response = net::Response::json(200, gallery_platform_file(name));
  response.headers().set("Cache-Control", "no-store");
  return response;
}

// A stored file of the gallery by its key, only from a fixed list: a key
// names no path.
struct GalleryStoredFile {
  // The key a block names.
  std::string_view key;
  // The answer's type.
  std::string_view type;
};
constexpr std::array<GalleryStoredFile, 2> kGalleryStoredFiles = {
    {{"release-board.png", "image/png"}, {"standup.wav", "audio/wav"}}};

const GalleryStoredFile* gallery_stored_file(std::string_view key) {
  for (const auto& file : kGalleryStoredFiles) {
    if (file.key == key) return &file;
  }
  return nullptr;
}

// An event stream that opens and then stays quiet for ten minutes.
class SilentStream final : public net::StreamSource {
 public:
  asio::awaitable<std::optional<std::string>> next_piece() override {
    if (!sent_) {
      sent_ = true;
      co_return std::string(": open\n\n");
    }
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::minutes(10));
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return std::nullopt;
  }

 private:
  bool sent_ = false;
};

net::Response gallery_quiet_stream() {
  auto response = net::Response::stream(200, "text/event-stream", std::make_unique<SilentStream>());
  response.headers().set("Cache-Control", "no-store");
  return response;
}

void gallery_platform_routes(net::Router& root) {
  using R = asio::awaitable<net::Response>;
  root.get("/meet/api/v1/meetings/{id}", [](net::Request) -> R { co_return gallery_platform_json("meeting.json"); });
  root.get("/meet/api/v1/meetings/{id}/members/directory",
           [](net::Request) -> R { co_return gallery_platform_json("meeting.members.json"); });
  root.get("/api/files/stat/{bucket}/{key}", [](net::Request r) -> R {
    const auto* file = gallery_stored_file(r.param("key"));
    if (!file) co_return net::Response::json(404, "{}");
    co_return net::Response::json(200, "{\"size\":" + std::to_string(gallery_platform_file(file->key).size()) + "}");
  });
  root.get("/api/files/download/{bucket}/{key}", [](net::Request r) -> R {
    const auto* file = gallery_stored_file(r.param("key"));
    if (!file) co_return net::Response::json(404, "{}");
    co_return net::Response::with_body(200, file->type, gallery_platform_file(file->key));
  });
  root.get("/api/sketch/{file}", [](net::Request r) -> R {
    const bool dark = query_value(assets::parse_query(r.query()), "theme") == "dark";
    co_return net::Response::with_body(
        200, "image/png", gallery_platform_file(dark ? "deploy-flow-dark.png" : "deploy-flow-light.png"));
  });
  root.get("/pagrel/api/v1/documents/{id}", [](net::Request) -> R { co_return gallery_platform_json("doc.json"); });
  root.get("/api/me", [](net::Request) -> R { co_return gallery_platform_json("me.json"); });
  root.get("/v1/orgs/{org}/vyrs/{id}", [](net::Request) -> R { co_return gallery_platform_json("vyr.json"); });
  root.get("/api/apps/{app}/detail", [](net::Request) -> R { co_return gallery_platform_json("deploy.json"); });
  root.get("/apps/{app}/logs/data",
           [](net::Request) -> R { co_return net::Response::text(200, gallery_platform_file("deploy.log.txt")); });
  root.get("/board/api/card-actions/{ref}", [](net::Request) -> R { co_return gallery_platform_json("card.json"); });
  root.post("/board/api/card-actions/{ref}", [](net::Request) -> R {
    co_return net::Response::json(200, R"({"ok":false,"error":{"message":"The gallery changes nothing."}})");
  });
  root.get("/board/api/events", [](net::Request) -> R { co_return gallery_quiet_stream(); });
  root.get("/api/todos/stream", [](net::Request) -> R { co_return gallery_quiet_stream(); });
  root.get("/api/todos/{id}", [](net::Request) -> R { co_return gallery_platform_json("todo.json"); });
}

// ---- end of the reply widgets' gallery ----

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

// A page as the web host sends a hosted page: the ordinary shell with
// htmx buttons whose answers come back with a chosen status, plus an
// inline script and an inline sheet that carry no nonce (the policy must
// block both) and a style attribute (allowed).
std::string hosted_shell(const net::Request& request, std::string_view heading, bool with_buttons) {
  const auto query = assets::parse_query(request.query());
  auto ctx = request::Context::make(signed_in_frame(query), NetRequestView(request), std::string(request.target()), {});
  return ctx.sync_scope([&] {
    markup::Markup content = markup::build([&](markup::Builder& b) {
      b.html(layout::masthead(heading, markup::Markup(), markup::Markup()));
      if (with_buttons) {
        for (const char* code : {"200", "403", "404", "500"}) {
          b.el("button")
              .attr("id", std::string("ask-") + code)
              .attr("hx-get", base::href(std::string("hosted/status/") + code))
              .attr("hx-target", "#answer")
              .text(std::string("Ask ") + code);
        }
        b.el("div").attr("id", "answer").text("nothing yet");
      }
      b.el("p").attr("id", "styled-attr").attr("style", "color: rgb(0, 128, 0)").text("style attribute");
      b.el("p").attr("id", "styled-sheet").text("inline sheet");
      b.html(markup::Literal("<style>#styled-sheet{color:rgb(255,0,0)}</style>"));
      b.html(markup::Literal("<script>window.inlineRan = true;</script>"));
    });
    return layout::base_inner("Hosted", "flows", content, markup::Markup()).str();
  });
}

// Requests each machine key has had, for the retry page.
std::mutex machine_mutex;
std::map<std::string, int> machine_requests;

net::Router hosted_router() {
  net::Router hosted;
  hosted.get("/page", [](net::Request r) -> asio::awaitable<net::Response> {
    const auto query = assets::parse_query(r.query());
    const bool short_script = query_value(query, "short") == "1";
    auto page = net::Response::html(200, hosted_shell(r, "Hosted page", true));
    co_return co_await tessaline_web::accounts::bootstrap(std::move(page), false, short_script);
  });
  hosted.get("/status/{code}", [](net::Request r) -> asio::awaitable<net::Response> {
    const std::string code(r.param("code"));
    const int status = std::atoi(code.c_str());
    if (status < 200 || status > 599) co_return net::Response::text(400, "no such status\n");
    co_return net::Response::html(static_cast<std::uint16_t>(status),
                                  "<p id=\"swapped-" + code + "\">answer " + code + "</p>");
  });
  hosted.get("/machine/{key}", [](net::Request r) -> asio::awaitable<net::Response> {
    int seen = 0;
    {
      std::lock_guard lock(machine_mutex);
      seen = ++machine_requests[std::string(r.param("key"))];
    }
    if (seen > 2) co_return net::Response::html(200, hosted_shell(r, "Machine back", false));
    auto panel = net::Response::html(503, hosted_shell(r, "Machine away", false));
    co_return co_await tessaline_web::accounts::bootstrap(std::move(panel), true, false);
  });
  hosted.layer(tessaline_web::security::layer());
  return hosted;
}
// An event stream that sends the catch-up mark and then nothing for ten
// minutes.
class QuietStream final : public net::StreamSource {
 public:
  asio::awaitable<std::optional<std::string>> next_piece() override {
    if (!sent_) {
      sent_ = true;
      co_return std::string("event: catchup_complete\ndata: \n\n");
    }
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::minutes(10));
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return std::nullopt;
  }

 private:
  bool sent_ = false;
};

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
  ui.get("/reply-widgets", [](net::Request r) -> asio::awaitable<net::Response> { co_return reply_widgets_page(r); });
  ui.get("/reply-widgets/gallery",
         [](net::Request r) -> asio::awaitable<net::Response> { co_return reply_widgets_gallery(r); });
  ui.get("/subagents", [](net::Request r) -> asio::awaitable<net::Response> { co_return subagents_page(r); });
  ui.get("/part-load", [](net::Request r) -> asio::awaitable<net::Response> { co_return part_load_page(r); });
  ui.get("/shell", [](net::Request r) -> asio::awaitable<net::Response> { co_return shell_page(r); });
  for (auto [key, title] : {std::pair{"flows", "Flows"},
                            {"schedules", "Schedules"},
                            {"agents", "Agents"},
                            {"accounts", "Accounts"},
                            {"tags", "Tags"},
                            {"settings", "Settings"}}) {
    ui.get(std::string("/") + key,
           [key, title](net::Request r) -> asio::awaitable<net::Response> { co_return section_page(r, key, title); });
  }
  ui.get("/sessions", [](net::Request r) -> asio::awaitable<net::Response> { co_return sessions_page(r, ""); });
  ui.get("/sessions/{name}", [](net::Request r) -> asio::awaitable<net::Response> {
    co_return sessions_page(r, std::string(r.param("name")));
  });
  ui.get("/sessions/{name}/chat", [](net::Request r) -> asio::awaitable<net::Response> {
    co_return embedded_session(r, std::string(r.param("name")), false);
  });
  ui.get("/sessions/{name}/focus", [](net::Request r) -> asio::awaitable<net::Response> {
    co_return embedded_session(r, std::string(r.param("name")), true);
  });
  ui.post("/sessions/{name}/send",
          [](net::Request) -> asio::awaitable<net::Response> { co_return net::Response::text(200, "sent"); });
  ui.get("/widgets", [](net::Request r) -> asio::awaitable<net::Response> { co_return widgets_page(r); });
  ui.post("/widgets/send", [](net::Request) -> asio::awaitable<net::Response> {
    co_return net::Response::html(200, "<p id=\"sent\">sent</p>");
  });
  ui.post("/widgets/delete", [](net::Request) -> asio::awaitable<net::Response> {
    co_return net::Response::html(200, "<p id=\"deleted\">deleted</p>");
  });
  ui.get("/api/commands", [](net::Request) -> asio::awaitable<net::Response> {
    co_return net::Response::json(200, std::string(COMMANDS_JSON));
  });
  ui.get("/keyboard-shortcuts", [](net::Request r) -> asio::awaitable<net::Response> { co_return shortcuts_page(r); });
  ui.post("/logout",
          [](net::Request) -> asio::awaitable<net::Response> { co_return net::Response::redirect("/ui/shell"); });
  ui.get("/harness", [](net::Request r) -> asio::awaitable<net::Response> { co_return harness_page(r); });
  ui.post("/" + std::string(gallery::FIELD_SWAP_PATH), gallery_field);
  ui.get("/static/{*asset}", assets::static_handler());
  ui.merge(theme::router(base::LinkBase::constant("/ui")));
  ui.mount("/hosted", hosted_router());
  ui.mount("/r", rail_rig::router());
  // The chat page over the contract, against a relay machine on loopback.
  asio::io_context io;
  auto clock = std::make_shared<runtime::SystemClock>();
  auto scripted = std::make_shared<test_support::ScriptedPort>(io.get_executor(), clock);
  chat_machine::script(*scripted, 2000);
  chat_machine::script_actions(*scripted, 200);
  auto relay = test_support::RelayMachine::start(io.get_executor(), scripted, {}, clock);
  net::ClientOptions client_options;
  client_options.proxies = net::ProxySettings{};
  auto machine_port = tessaline_ui_contract::http::HttpPort::with_client(
      std::make_shared<net::Client>(io.get_executor(), client_options),
      "http://127.0.0.1:" + std::to_string(relay->port()),
      relay->bearer(),
      relay->key());
  if (!machine_port) {
    std::fprintf(stderr, "cannot reach the relay machine\n");
    return 1;
  }
  request::Frame chat_frame;
  chat_frame.base = base::LinkBase::constant("/ui/m");
  chat_frame.late_head = true;
  auto chat_port = std::make_shared<tessaline_ui_contract::http::HttpPort>(std::move(*machine_port));
  net::Router chat = pages::chat_view::router(pages::chat_view::PageState{chat_port, chat_frame, clock});
  chat.get("/static/{*asset}", assets::static_handler());
  // The session head's actions over the same machine.
  auto action_state =
      std::make_shared<const pages::session::PageState>(pages::session::PageState{chat_frame, chat_port});
  for (const auto& route : pages::session::ROUTES) {
    if (auto handler = pages::session::action_handler(route.handler, action_state)) {
      chat.on(route.method, route.path, std::move(handler));
    }
  }
  // The rows exchange comes with the rail's poll client; until then the
  // rail's refresh hears "nothing changed".
  chat.get("/sessions/_rows",
           [](net::Request) -> asio::awaitable<net::Response> { co_return net::Response::text(204, ""); });
  // A stand-in for the subagent pages' activity fragment, which the chat
  // page's activity line refetches: the line drawn from the machine's
  // activity answer as the page draws it.
  chat.get("/sessions/{channel}/activity", [chat_port, clock](net::Request request) -> asio::awaitable<net::Response> {
    tessaline_ui_contract::ops::sessions::SessionTarget target{std::string(request.param("channel"))};
    auto read = co_await chat_port->sessions_activity(std::move(target));
    if (!read) co_return net::Response::text(502, "The machine did not answer.\n");
    auto facts = pages::subagents::Facts::from_read(std::move(*read), clock->wall_now());
    if (!facts) co_return net::Response::text(403, facts.error().lines.human + "\n");
    auto answer = net::Response::html(200, pages::chat_view::frame::activity_line(*facts).str());
    answer.headers().set("Cache-Control", "no-store");
    co_return answer;
  });
  // A stand-in for the session event stream: the catch-up mark, then the
  // stream stays open and quiet.
  chat.get("/sessions/{channel}/events/stream", [](net::Request) -> asio::awaitable<net::Response> {
    auto response = net::Response::stream(200, "text/event-stream", std::make_unique<QuietStream>());
    response.headers().set("Cache-Control", "no-store");
    co_return response;
  });
  ui.mount("/m", chat);

  net::Router root;
  root.get("/favicon.ico",
           [](net::Request) -> asio::awaitable<net::Response> { co_return net::Response::text(204, ""); });
  root.mount("/ui", ui);
  gallery_platform_routes(root);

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
  // The relay machine's and the pages' coroutines still wait in the stopped
  // context; ending here spares tearing them down after what they hold.
  std::fflush(nullptr);
  std::_Exit(0);
}
