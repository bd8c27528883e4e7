#include "tessaline_web/door_page/page.hpp"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "markup/builder.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/layout.hpp"
#include "tessaline_ui/net_request.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui/states.hpp"
#include "tessaline_web/clients/directory.hpp"
#include "tessaline_web/core/hosted_core.hpp"
#include "tessaline_web/door/answers.hpp"
#include "tessaline_web/door/client.hpp"
#include "tessaline_web/door_page/overview.hpp"
#include "tessaline_web/finishing/panels.hpp"
#include "tessaline_web/finishing/private_panel.hpp"
#include "tessaline_web/finishing/secure.hpp"
#include "tessaline_web/machine_rows/entry.hpp"
#include "web_text/percent.hpp"
#include "web_text/web_url.hpp"
#include "platform_words/words.hpp"

namespace tessaline_web::door_page {

namespace {

namespace asio = boost::asio;
namespace states = tessaline_ui::states;
namespace layout = tessaline_ui::layout;
using clients::Failure;
using tessaline_ui_contract::ErrorCode;
using tessaline_ui_contract::PortError;

PortError page_error(ErrorCode code, std::string_view human, std::string_view agent) {
  PortError error;
  error.code = code;
  error.lines.human = std::string(human);
  error.lines.agent = std::string(agent);
  return error;
}

// The registry could not be asked for the machine's record.
PortError registry_unavailable() {
  return page_error(ErrorCode::offline,
                    "We couldn\u2019t look up this machine just now. This page will try again by itself.",
                    "registry_unavailable; cause: morvane-auth GET /v1/tessaline-instances/{id} could not be read; "
                    "fix: check the connection and retry");
}

// Bytes a path segment of an https address carries percent-encoded: C0
// controls, space, `"`, "#", "%", "/", "<", ">", "?", "\", "`", "{", "}",
// and every byte from 0x7F.
bool segment_escapes(unsigned char b) {
  if (b < 0x20 || b >= 0x7F) return true;
  switch (b) {
    case ' ':
    case '"':
    case '#':
    case '%':
    case '/':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '`':
    case '{':
    case '}': return true;
    default: return false;
  }
}

std::string encode_segment(std::string_view piece) {
  std::string out;
  for (const char c : piece) {
    const auto b = static_cast<unsigned char>(c);
    if (segment_escapes(b)) {
      web_text::append_percent_escape(out, b);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The address of the machine's page below the mount: "{mount}/{id}/".
std::string machine_address(std::string_view mount, const clients::Uuid& id) {
  return std::string(mount) + "/" + clients::id_text(id) + "/";
}

// The viewer's machines the switcher offers: those the viewer may open, in
// the registry's order, each linking `section` of its own page; none when
// the list cannot be read.
asio::awaitable<std::optional<std::vector<states::Machine>>> switchable(core::HostedCore& core,
                                                                        const clients::Viewer& viewer,
                                                                        std::string_view mount,
                                                                        std::string_view section,
                                                                        std::chrono::system_clock::time_point now) {
  auto listed = co_await core.directory.list(viewer);
  if (!listed) co_return std::nullopt;
  std::vector<states::Machine> entries;
  for (const clients::Machine& m : *listed) {
    if (m.viewer_can_open == false) continue;
    entries.push_back(machine_rows::entry(core, viewer, m, machine_address(mount, m.id) + std::string(section), now));
  }
  co_return entries;
}

// What a machine panel shows of the machine whose record was read: its
// entry and the viewer's other machines, each linking the same section as
// the page path. An htmx or retried request shows neither, so nothing is
// read for it.
asio::awaitable<finishing::PanelMachines> panel_machines(const PageRequest& in, const clients::Machine& record,
                                                         std::chrono::system_clock::time_point now) {
  finishing::PanelMachines shown;
  const auto& headers = in.request.headers();
  if (headers.contains("hx-request") || headers.contains("x-hosted-retry")) co_return shown;
  const std::string_view section = in.path.substr(0, in.path.find('/'));
  shown.machine =
      machine_rows::entry(in.core, in.viewer, record, machine_address(in.mount, in.id) + std::string(section), now);
  shown.machines = co_await switchable(in.core, in.viewer, in.mount, section, now);
  co_return shown;
}

net::Response secured(net::Response answer) {
  finishing::secure_page(answer.headers(), {});
  return answer;
}

// What a request the app does not carry through the door is told instead:
// nothing was done, and where it can be done. Offline: the request is
// carried again once the machine's daemon on this computer answers.
PortError not_carried(std::string_view method, std::string_view target, const std::optional<std::string>& hosted) {
  return page_error(ErrorCode::offline,
                    "Nothing was changed. This machine is reached through your organisation\u2019s Morvane address "
                    "right now, and this app cannot do this there. Open this page in your browser, or try again in "
                    "a minute.",
                    fmt::format("door_not_in_app; cause: {} {} is not carried through the hosted door, and no "
                                "daemon of the machine on " TESSALINE_WORD_THIS_COMPUTER
                                " answers; fix: retry once one answers, or open {}",
                                method,
                                target,
                                hosted.value_or("the machine at the organisation's Morvane address")));
}

// A failure of a door page: the family's own answer on a route whose
// answers a page script reads (its JSON, or plain text), the machine panel
// on every other.
asio::awaitable<net::Response> failed(const PageRequest& in, PortError error, const tessaline_ui::request::Frame& frame,
                                      finishing::PanelMachines shown, bool needs_update,
                                      std::optional<std::uint8_t> kind) {
  if (auto own = finishing::own_failure(in.page, in.route, error, needs_update, kind)) co_return std::move(*own);
  co_return co_await finishing::panel(
      std::move(error), in.page, in.request, frame, std::move(shown), needs_update, kind);
}

}  // namespace

std::optional<std::string> hosted_address(std::string_view org, std::string_view domain, const clients::Uuid& id,
                                          std::string_view path) {
  auto url = web_text::web_url::parse("https://" + std::string(org) + "." + std::string(domain) + "/tessalines/" +
                                      clients::id_text(id) + "/");
  if (!url) return std::nullopt;
  auto* segments = std::get_if<std::vector<std::string>>(&url->path);
  if (segments == nullptr) return std::nullopt;
  if (!segments->empty() && segments->back().empty()) segments->pop_back();
  std::size_t from = 0;
  while (true) {
    const std::size_t slash = path.find('/', from);
    const std::string_view piece = path.substr(from, slash == std::string_view::npos ? path.npos : slash - from);
    if (piece != "." && piece != "..") segments->push_back(encode_segment(piece));
    if (slash == std::string_view::npos) break;
    from = slash + 1;
  }
  return url->href();
}

asio::awaitable<net::Response> page(PageRequest in) {
  // 1. The page frame: based at the mount, the organisation's look, the
  // machine list's address for the platform's bars.
  auto base = tessaline_ui::base::LinkBase::make(in.mount);
  if (!base) co_return Failure(Failure::Unavailable).response();
  tessaline_ui::request::Frame frame;
  frame.base = std::move(*base);
  frame.brand = in.brand;
  frame.morvane_bars = machine_rows::bars(in.mount);
  const std::string here = machine_address(in.mount, in.id);
  const auto now = in.core.clock()->wall_now();

  // 2. The machine's registry record.
  auto record = co_await in.core.directory.get(in.id, in.viewer);
  if (!record) {
    switch (record.error().kind()) {
      case Failure::Offline:
      case Failure::Unavailable: {
        // Arguments of awaited calls are named first: g++ 12 may destroy
        // a temporary argument twice.
        PortError error = registry_unavailable();
        finishing::PanelMachines none;
        co_return co_await failed(in, std::move(error), frame, std::move(none), false, std::uint8_t{2});
      }
      case Failure::Slow: {
        PortError error = PortError::slow();
        finishing::PanelMachines none;
        co_return co_await failed(in, std::move(error), frame, std::move(none), false, std::uint8_t{1});
      }
      case Failure::Private:
        co_return co_await finishing::private_panel(in.page, in.route, in.core, in.viewer, in.request, frame, in.id);
      default: co_return record.error().response();
    }
  }

  // 3. The organisation the door's address is built from.
  if (!door::plain_org(in.org)) {
    auto shown = co_await panel_machines(in, *record, now);
    PortError error = door::failures::org_invalid();
    co_return co_await failed(in, std::move(error), frame, std::move(shown), false, std::nullopt);
  }

  // 4. The machine's Sessions page.
  if (in.page.lists_sessions && in.path.empty() && in.is_get) {
    if (in.list_page && !tessaline_ui::request::wants_pane(tessaline_ui::NetRequestView(in.request))) {
      co_return co_await in.list_page();
    }
    std::string org(in.org);
    auto listed = co_await in.core.pane_sessions(in.door, in.viewer, std::move(org), in.id);
    if (!listed) {
      const bool upgrade = listed.error().code == ErrorCode::unknown_op;
      auto shown = co_await panel_machines(in, *record, now);
      co_return co_await failed(in, std::move(listed.error()), frame, std::move(shown), upgrade, std::nullopt);
    }
    const auto ctx = tessaline_ui::request::Context::make(frame, tessaline_ui::NetRequestView(in.request), here, {});
    std::string html = ctx.sync_scope([&] {
      const markup::Markup body = overview(in.mount, in.id, *listed, now);
      return layout::pane_for("Sessions", "home", layout::PaneShell::list, markup::Markup(), body).str();
    });
    co_return secured(net::Response::html(200, std::move(html)));
  }

  // 5. Every other page opens in the browser. What a page script reads in
  // place of a page is told that nothing was done, in the answer it reads
  // when the machine fails elsewhere, with a failing status: the family's
  // JSON failure on its JSON routes, the panel fragment for an htmx post
  // (not swapped in, and shown as the post's failure). Any other post gets
  // the page with a failing status: it was not done either.
  const auto hosted = hosted_address(in.org, in.platform_domain, in.id, in.path);
  const bool htmx = in.request.headers().contains("hx-request");
  const pages::Route* route = in.route;
  const bool own_json = in.page.own_failure != nullptr && route != nullptr && route->own == pages::Own::json;
  if (own_json || (!in.is_get && htmx)) {
    PortError error = not_carried(in.request.method_name(), here + std::string(in.path), hosted);
    finishing::PanelMachines none;
    co_return co_await failed(in, std::move(error), frame, std::move(none), false, std::nullopt);
  }
  if (in.is_get && htmx) co_return secured(net::Response(204));
  if (!hosted) co_return Failure(Failure::Unavailable).response();
  auto others = co_await switchable(in.core, in.viewer, in.mount, "", now);
  const states::Machine self = machine_rows::entry(in.core, in.viewer, *record, here, now);

  const auto ctx = tessaline_ui::request::Context::make(frame, tessaline_ui::NetRequestView(in.request), here, {});
  std::string html = ctx.sync_scope([&] {
    const std::string_view dot = self.seen.kind == states::Seen::Kind::online ? states::DOT : states::DOT_NEUTRAL;
    const markup::Markup body = markup::build([&](markup::Builder& b) {
      b.html(markup::Literal(R"(<div class="st-frame" style="max-width: 560px; margin: max(12vh, 48px) auto 48px; )"
                             R"(padding: 0 24px; box-sizing: border-box;">)"));
      b.html(states::switcher(self, states::Seen::word(self.seen), dot, others, ALL_MACHINES));
      b.html(markup::Literal(
          R"(<section class="st-panel" aria-labelledby="st-line"><h1 class="st-line" id="st-line">This page opens )"
          R"(in your browser for now.</h1><p class="st-next">)" TESSALINE_WORD_PRODUCT_HERE
          R"( shows your sessions and their )"
          R"(chats. The other pages open at your organisation’s Morvane address for now.</p>)"
          R"(<div class="st-actions"><a class="xkr-btn xkr-btn--primary xkr-btn--md" href=")"));
      b.text(*hosted);
      b.html(markup::Literal(R"(">Open in browser</a><a class="xkr-btn xkr-btn--ghost xkr-btn--md" href=")"));
      b.text(here);
      b.html(markup::Literal(R"(">Back to sessions</a></div></section></div>)"));
      b.html(states::stylesheet());
    });
    return layout::base_inner("Opens in your browser", "", body, markup::Markup()).str();
  });
  co_return secured(net::Response::html(in.is_get ? 200 : 503, std::move(html)));
}

}  // namespace tessaline_web::door_page
