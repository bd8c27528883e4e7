// The Tags board: the machine's sessions grouped by tag.

#include "tessaline_ui/pages/tags/tags.hpp"

#include <array>
#include <map>
#include <string>
#include <utility>

#include "markup/builder.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "tarnel_ui/primitives/display.hpp"
#include "tessaline_ui/accounts.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/layout.hpp"
#include "tessaline_ui/net_answer.hpp"
#include "tessaline_ui/net_request.hpp"
#include "tessaline_ui/pages/schedules/schedules.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"

namespace tessaline_ui::pages::tags {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
using contract::PortError;
using contract::ops::store::StoreTaggedSession;
using markup::Markup;

namespace {

// The page's own address: the mount's base and "/tags".
std::string own_address(const request::Frame& frame) { return frame.base.str() + "/tags"; }

// The name is copied into the props, so the badge does not depend on the caller's view.
Markup tag_badge(std::string_view tag) {
  namespace badge = tarnel_ui::primitives::badge;
  badge::Props props;
  props.label = std::string(tag);
  props.variant = badge::Variant::Secondary;
  return badge::render(std::move(props));
}

// One column: its header (tag and count) and its cards.
Markup column(std::string_view tag, bool untagged, const std::vector<const StoreTaggedSession*>& cards) {
  return markup::build([&](markup::Builder& b) {
    b.el("div").cls("kanban__col").body([&] {
      b.el("header").cls("kanban__col-header").body([&] {
        // The flag, not the label, mutes the heading: a session really tagged "(Untagged)" gets an
        // ordinary column of its own beside the muted one.
        b.el("span").cls("kanban__tag").cls_if(untagged, "muted").text(tag);
        b.el("span").cls("kanban__count").number(cards.size());
      });
      b.el("div").cls("kanban__cards").body([&] {
        for (const StoreTaggedSession* session : cards) b.html(render_card(*session));
      });
    });
  });
}

}  // namespace

// Built when the read itself succeeded but its data cannot be grouped; `index` hands it to
// `refused_page` like a failure of the port.
PortError missing_facts() {
  return PortError{contract::ErrorCode::refused,
                   {"This machine sent an incomplete list of sessions, so Tags can't be shown. Update the Tessaline "
                    "on that machine, then reload this page.",
                    "missing_facts; cause: store/tags.read returned no sessions list, or a session without its tags; "
                    "fix: update the machine's Tessaline so store/tags.read sends every session with its tags"}};
}

// The card lists all tags of its session, not just the one of the column it stands in, so a
// session tagged x and y shows both badges in both columns. A missing status or project reads
// "unknown".
Markup render_card(const StoreTaggedSession& session) {
  const std::string status = session.status.value_or("unknown");
  return markup::build([&](markup::Builder& b) {
    b.el("a").cls("kanban__card").attr("href", base::session_href(session.channel)).body([&] {
      b.el("span").cls("kanban__card-title").text(session.channel);
      b.el("span").cls("kanban__card-project").text(session.project_dir.value_or("unknown"));
      b.el("div").cls("kanban__card-footer").body([&] {
        b.html(schedules::status_pill(status));
        b.text(" ");
        if (session.tags) {
          for (const std::string& tag : *session.tags) {
            b.html(tag_badge(tag));
            b.text(" ");
          }
        }
      });
    });
  });
}

// Groups the sessions in one pass. With A tagged x and y, B without tags and C tagged x, column x
// holds A and C, y holds A, and the last column holds B; the readout says "2 tags", "2 tagged", "1
// untagged". The columns hold pointers into `sessions`, so the vector must stay unchanged until
// the markup is built.
Markup page(const std::vector<StoreTaggedSession>& sessions) {
  std::map<std::string, std::vector<const StoreTaggedSession*>> by_tag;  // byte order of the tag
  std::vector<const StoreTaggedSession*> untagged;
  for (const StoreTaggedSession& session : sessions) {
    // An absent list and an empty one count alike here. `index` refuses absent lists beforehand,
    // but the test also guards the dereference below for any other caller.
    if (!session.tags || session.tags->empty()) {
      untagged.push_back(&session);
      continue;
    }
    for (const std::string& tag : *session.tags) by_tag[tag].push_back(&session);
  }
  // Counts sessions, not cards: one with three tags adds one. Each untagged entry came from
  // `sessions`, so the subtraction cannot wrap.
  const std::size_t tagged = sessions.size() - untagged.size();
  const Markup readout = layout::readout({
      markup::build([&](markup::Builder& b) { b.text(std::to_string(by_tag.size()) + " tags"); }),
      markup::build([&](markup::Builder& b) { b.text(std::to_string(tagged) + " tagged"); }),
      markup::build([&](markup::Builder& b) { b.text(std::to_string(untagged.size()) + " untagged"); }),
  });
  const Markup back = markup::build([](markup::Builder& b) {
    b.el("a").cls("btn").cls("btn--ghost").attr("href", base::href("")).text("← Back to sessions");
  });
  const Markup body = markup::build([&](markup::Builder& b) {
    b.html(layout::masthead("Tags", readout, back));
    b.el("p").cls("muted").text(
        "Sessions with multiple tags appear in each of their tag's columns. Click a session to open its detail page "
        "and edit tags.");
    b.el("div").cls("kanban").body([&] {
      // Tag columns come in the map's byte order, so "Zeta" stands before "alpha". The untagged
      // column is always drawn last, even with a count of 0.
      for (const auto& [tag, cards] : by_tag) b.html(column(tag, false, cards));
      b.html(column("(Untagged)", true, untagged));
    });
  });
  return layout::base_inner("Tags", "tags", body, Markup());
}

// An error may map to a success status, which would make the refusal look like a loaded page; such
// a status becomes 502, while a 404, say, stays as it is.
Answer refused_page(const PortError& error) {
  std::uint16_t status = accounts::error_status(error);
  if (status >= 200 && status < 300) status = 502;
  return Answer::html(
      status,
      layout::base_inner("Tags", "tags", accounts::error_markup(error.lines.human, error.lines.agent), Markup()));
}

// Reads the tags, then the prefs, and ends with a refusal at the first failure. Rendering waits
// until both are there, since the context is made from the prefs.
asio::awaitable<Answer> index(const PageState& state, const RequestView& request) {
  // Uses default prefs because a refusal can come before the prefs are read, or because reading
  // them failed.
  auto refusal = [&](const PortError& error) {
    const request::Context bare =
        request::Context::make(state.frame, request, own_address(state.frame), request::Prefs{});
    return bare.sync_scope([&] { return refused_page(error); });
  };
  contract::ops::slice::Read tags_ask{};
  auto read = co_await state.port->tags_read(std::move(tags_ask));
  if (!read) co_return refusal(read.error());
  contract::ops::slice::Read prefs_ask{};
  auto prefs = co_await state.port->prefs_read(std::move(prefs_ask));
  if (!prefs) co_return refusal(prefs.error());
  const request::Context ctx =
      request::Context::make(state.frame, request, own_address(state.frame), std::move(*prefs));
  // The markup is built inside the scope by a plain callback that cannot suspend, so all awaiting
  // is done before it. `read` lives in this coroutine, which keeps the sessions in place for the
  // column pointers.
  co_return ctx.sync_scope([&] {
    // One session without a tags list refuses the whole board, rather than showing that session as
    // untagged. An empty sessions list is complete and gives a board with just the untagged
    // column.
    bool complete = read->sessions.has_value();
    if (complete) {
      for (const StoreTaggedSession& session : *read->sessions) complete = complete && session.tags.has_value();
    }
    if (!complete) return refused_page(missing_facts());
    return Answer::html(200, page(*read->sessions));
  });
}

namespace tags_bound_impl {

using page_module::Route;

// The routes with their handlers, each made over the state of one request.
constexpr auto BOUND = std::to_array<page_module::Bound<PageState>>({
    {Route{.method = "GET", .path = "/tags", .page = true},
     [](std::shared_ptr<const PageState> state) -> net::Handler {
       // The request is taken by value, so it lives in the coroutine while the view made over it
       // is used across the await.
       return [state](net::Request request) -> asio::awaitable<net::Response> {
         NetRequestView view(request);
         co_return to_response(co_await index(*state, view));
       };
     }},
});

}  // namespace tags_bound_impl

// Both this table and `add_routes` are drawn from `BOUND`, so a route added there is declared and
// served together.
constexpr std::array<page_module::Route, ROUTE_COUNT> ROUTES = page_module::routes_of(tags_bound_impl::BOUND);

void add_routes(net::Router& out) { page_module::add_routes(out, tags_bound_impl::BOUND); }

}  // namespace tessaline_ui::pages::tags
