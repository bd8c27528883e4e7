// The page that hosts the flow editor: a back line and the empty element the
// editor script draws in, told which flow to open, where the editor's API
// answers and which folder its assistant works in.

#include <utility>

#include "markup/builder.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/layout.hpp"
#include "tessaline_ui/pages/flows/flows_pages.hpp"
#include "tessaline_ui_contract/ops/flows_editor.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"

namespace tessaline_ui::pages::flows {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
using markup::Markup;

namespace {

// The flow's link is built once and used twice, in the back line and in the text for browsers
// without scripts. Since base::href needs a rendering scope, edit calls this from inside
// sync_scope.
Markup editor_frame(const contract::ops::flows::FlowDefinition& flow, const std::string& workspace) {
  const std::string flow_href = base::href(flow_path(flow.id));
  return markup::build([&](markup::Builder& b) {
    b.el("div").cls("flow-editor-host").body([&] {
      b.el("div").cls("flow-editor-back").body([&] {
        b.el("a").attr("href", base::href("flows")).text("← all flows");
        b.el("span").text("/");
        b.el("a").attr("href", flow_href).text(flow.name);
      });
      b.el("div")
          .attr("id", "flow-editor-root")
          .attr("data-flow-id", flow.id)
          .attr("data-api-base", api_base(flow.id))
          .attr("data-assistant-workspace", workspace)
          .body([&] {
            // A browser that runs scripts shows nothing of this block, so it can sit inside the
            // element the editor fills.
            b.el("noscript").body([&] {
              b.el("div").cls("flow-editor-noscript").body([&] {
                b.el("p").body([&] {
                  b.text(
                      "The flow editor is a node-graph canvas and needs JavaScript. This flow is viewable without "
                      "it at ");
                  b.el("a").attr("href", flow_href).text(flow.name);
                  b.text(".");
                });
              });
            });
          });
    });
  });
}

}  // namespace

Markup editor_head_extras() {
  return markup::build([&](markup::Builder& b) {
    b.el("link").attr("rel", "stylesheet").attr("href", base::href("static/islands/flow-editor.css")).end();
    b.el("script").attr("src", base::href("static/islands/flow-editor.js")).flag("defer").end();
  });
}

asio::awaitable<Answer> edit(const PageState& state, const RequestView& request, RequestTarget uri, std::string id) {
  // The id is copied here because it is needed again below, for the missing-flow page and for the
  // second call.
  contract::ops::machine::MachineTarget target{id};
  // The result is kept unexamined until the context exists: the error pages below are drawn with
  // the context, and a failure to build it wins over a failed read.
  auto read = co_await state.port->flows_read(std::move(target));
  auto ctx = co_await context(state, request, uri);
  if (!ctx) co_return std::move(ctx.error());
  if (!read) {
    // An unknown id gets the page that names it, while other errors go through refused_in.
    if (read.error().code == contract::ErrorCode::not_found) {
      co_return ctx->sync_scope([&] { return flow_missing(id); });
    }
    co_return refused_in(*ctx, read.error());
  }
  // A fresh target is needed because the first was handed over with std::move. This call is
  // reached after a successful read, so an unknown flow costs one call.
  contract::ops::machine::MachineTarget facts_target{id};
  auto facts = co_await state.port->flow_editor_facts(std::move(facts_target));
  if (!facts) co_return refused_in(*ctx, facts.error());
  // A successful answer may still lack either fact. This test is what makes the two dereferences
  // in the drawing below valid.
  if (!read->flow || !facts->assistant_workspace_dir) co_return refused_in(*ctx, missing_facts());
  co_return ctx->sync_scope([&] {
    return Answer::html(200,
                        layout::base_inner(read->flow->name + " · edit",
                                           "flows",
                                           editor_frame(*read->flow, *facts->assistant_workspace_dir),
                                           editor_head_extras()));
  });
}

}  // namespace tessaline_ui::pages::flows
