// The flow list page.

#include <utility>
#include <vector>

#include "markup/builder.hpp"
#include "tarnel_ui/primitives/display.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/layout.hpp"
#include "tessaline_ui/pages/flows/flows_pages.hpp"
#include "tessaline_ui_contract/ops/flows_lists.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"
#include "tessaline_ui/widgets.hpp"

namespace tessaline_ui::pages::flows {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
using markup::Markup;
using namespace markup::literals;

namespace {

// The flow list's body when the machine has no flow.
Markup no_flows_yet() {
  // The two pieces are joined as siblings, the empty-state block first and the paragraph after it.
  // The link needs a rendering scope, which index provides.
  return empty_state("No flows yet.") + markup::build([&](markup::Builder& b) {
           b.el("p").cls("flow-receipt").body([&] {
             b.text(
                 "A flow is a DAG of typed nodes (prompts, gates, judges…) the daemon executes level-by-level, "
                 "spawning real sessions. ");
             b.el("a").attr("href", base::href("flows/new")).text("Create one →");
             b.text(" (or via ");
             b.el("code").text("POST /api/flows");
             b.text(").");
           });
         });
}

}  // namespace

// The six cells follow the order of the headings index passes to widgets::table, so a column added
// or moved here must change there too.
Markup flow_row(Instant now, const Flow& flow, const std::optional<Run>& last_run) {
  return markup::build([&](markup::Builder& b) {
    b.el("tr").body([&] {
      b.el("td").body([&] {
        b.el("a").attr("href", base::href(flow_path(flow.id))).text(flow.name);
        // A missing description and an empty one look the same: neither leaves an empty block
        // under the name.
        if (flow.description && !flow.description->empty()) b.el("div").cls("flow-desc").text(*flow.description);
      });
      b.el("td").body([&] {
        for (const std::string& tag : flow.tags) {
          b.html(tarnel_ui::primitives::badge::render(
              {.label = tag, .variant = tarnel_ui::primitives::badge::Variant::Secondary}));
          b.html(" "_html);
        }
      });
      b.el("td").number(flow.nodes.size());
      b.el("td").body([&] {
        // A flow without a last run gets a dash, so the row keeps its number of cells.
        if (last_run) {
          b.html(status_pill(word(last_run->status)));
          b.html(" "_html);
          b.el("span").cls("muted").cls("mono").text(
              tarnel_ui::time::relative_time(seconds_since(last_run->created_at, now)));
        } else {
          b.html(R"(<span class="muted">—</span>)"_html);
        }
      });
      b.el("td").body(
          [&] { b.el("span").cls("mono").text(tarnel_ui::time::relative_time(seconds_since(flow.updated_at, now))); });
      b.el("td").cls("flow-row-actions").body([&] {
        b.el("a")
            .cls("btn")
            .cls("btn--ghost")
            .cls("btn--sm")
            .attr("href", base::href(flow_path(flow.id, "/edit")))
            .text("Edit");
      });
    });
  });
}

asio::awaitable<Answer> index(const PageState& state, const RequestView& request, RequestTarget uri) {
  contract::ops::slice::Read read{};
  auto list = co_await state.port->flows_list(std::move(read));
  // No context exists yet at this point, so this refusal is made from the frame, request and
  // address; the later ones use refused_in.
  if (!list) co_return refused(state.frame, request, uri, list.error());
  auto ctx = co_await context(state, request, uri);
  if (!ctx) co_return std::move(ctx.error());
  // The clock is read once for the whole page, so the ages in all rows are measured from the same
  // instant. The cast drops anything finer than a microsecond.
  const Instant now = std::chrono::time_point_cast<std::chrono::microseconds>(state.now());
  if (!list->flows) co_return refused_in(*ctx, missing_facts());

  // Holds the converted flow and run by value, so the whole list is checked and converted before
  // any row is drawn.
  struct Row {
    Flow flow;
    std::optional<Run> last_run;
  };
  std::vector<Row> rows;
  rows.reserve(list->flows->size());
  for (const auto& row : *list->flows) {
    // One row without a flow, or with one that cannot be converted, refuses the whole page; a
    // shortened list is not shown.
    if (!row.flow) co_return refused_in(*ctx, missing_facts());
    auto flow = flow_of(*row.flow);
    if (!flow) co_return refused_in(*ctx, flow.error());
    // Stays empty for a flow without a last run, which is normal. A run that is present but cannot
    // be converted is a failure.
    std::optional<Run> last;
    if (row.last_run) {
      auto run = run_of(*row.last_run);
      if (!run) co_return refused_in(*ctx, run.error());
      last = std::move(*run);
    }
    rows.push_back(Row{std::move(*flow), std::move(last)});
  }

  // The machine calls are finished here, and the drawing needs the scope for its links. The lambda
  // may borrow the rows because they live in this coroutine until it returns.
  co_return ctx->sync_scope([&] {
    const Markup actions = markup::build(
        [&](markup::Builder& b) { b.el("a").cls("btn").attr("href", base::href("flows/new")).text("New flow"); });
    Markup body;
    // The check is on converted rows, but since a bad row has already ended the request, empty
    // means the machine listed no flows.
    if (rows.empty()) {
      body = no_flows_yet();
    } else {
      std::vector<Markup> drawn;
      drawn.reserve(rows.size());
      for (const Row& row : rows) drawn.push_back(flow_row(now, row.flow, row.last_run));
      // The last heading is empty because that column holds the Edit buttons.
      body = widgets::table({"Name", "Tags", "Nodes", "Last run", "Updated", ""}, std::move(drawn));
    }
    return Answer::html(
        200, layout::base_inner("Flows", "flows", widgets::card_with_actions("Flows", actions, body), Markup()));
  });
}

}  // namespace tessaline_ui::pages::flows
