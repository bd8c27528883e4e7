// One flow's detail page: its facts, its graph, its nodes and its runs.

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "markup/builder.hpp"
#include "tarnel_ui/primitives/display.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/events/row_text.hpp"
#include "tessaline_ui/layout.hpp"
#include "tessaline_ui/pages/flows/flows_graph.hpp"
#include "tessaline_ui/pages/flows/flows_pages.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"
#include "tessaline_ui/widgets.hpp"
#include "web_text/utf8.hpp"

namespace tessaline_ui::pages::flows {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace row_text = events::row_text;
using markup::Markup;
using namespace markup::literals;

namespace {

// Counted in characters, not bytes, and without the ellipsis that a cut adds.
constexpr std::size_t SUMMARY_LIMIT = 80;

Markup secondary_badge(std::string label) {
  return tarnel_ui::primitives::badge::render(
      {.label = std::move(label), .variant = tarnel_ui::primitives::badge::Variant::Secondary});
}

// The config cell of a node row; `names` maps the machine's flow ids to
// their names.
Markup config_cell(const json::Value& config, const std::map<std::string, std::string, std::less<>>& names) {
  return markup::build([&](markup::Builder& b) {
    // A non-empty `flow_id` string takes precedence over the summary. If the id is known the cell
    // links to that flow under its name; if not, it shows the bare id with a note. An empty or
    // non-string id falls through to the summary.
    const json::Value* called = config.find("flow_id");
    const std::string* flow_id = called ? called->as_string() : nullptr;
    if (flow_id && !flow_id->empty()) {
      if (const auto named = names.find(*flow_id); named != names.end()) {
        b.el("a").attr("href", base::href(flow_path(*flow_id))).attr("title", *flow_id).text(named->second);
      } else {
        b.el("span")
            .cls("mono")
            .cls("muted")
            .cls("flow-config")
            .attr("title", "this flow no longer exists")
            .text(*flow_id);
      }
      // Leaves the builder's lambda only, so that the summary is not added after the flow's name.
      return;
    }
    b.el("span").cls("mono").cls("muted").cls("flow-config").text(config_summary(config));
  });
}

Markup node_row(const Node& node, const std::map<std::string, std::string, std::less<>>& names) {
  return markup::build([&](markup::Builder& b) {
    b.el("tr").body([&] {
      b.el("td").body([&] { b.el("span").cls("mono").text(node.node_key); });
      b.el("td").html(secondary_badge(node.node_type));
      b.el("td").text(node.label);
      b.el("td").html(config_cell(node.config, names));
    });
  });
}

// Everything the page draws, gathered and checked before any markup is built, so a failure cannot
// leave half a page.
struct DetailFacts {
  Flow flow;
  std::map<std::string, std::string, std::less<>> names;
  std::vector<Run> runs;
};

// The checks of the two reads in their order; the first that fails is the
// one failure.
Facts<DetailFacts> detail_facts(const contract::ops::flows::FlowRead& read,
                                const contract::ops::flows::FlowRunsRead& runs) {
  if (!read.flow) return std::unexpected(missing_facts());
  auto flow = flow_of(*read.flow);
  if (!flow) return std::unexpected(std::move(flow.error()));
  if (!read.flow_names) return std::unexpected(missing_facts());
  DetailFacts facts{std::move(*flow), {}, {}};
  // If an id is listed twice, the later name wins.
  for (const auto& entry : *read.flow_names) facts.names.insert_or_assign(entry.id, entry.name);
  for (const Node& node : facts.flow.nodes) {
    // A node whose type has no category refuses the whole page here, before the graph and the node
    // table are drawn from it.
    if (!category(node.node_type)) return std::unexpected(missing_facts());
  }
  if (!runs.runs) return std::unexpected(missing_facts());
  facts.runs.reserve(runs.runs->size());
  for (const auto& run : *runs.runs) {
    auto view = run_of(run);
    if (!view) return std::unexpected(std::move(view.error()));
    // One unreadable run fails the page as well; it is not dropped from the history.
    facts.runs.push_back(std::move(*view));
  }
  return facts;
}

Markup detail_body(const DetailFacts& facts, Instant now) {
  const Flow& flow = facts.flow;
  // Shared by the Edit button and the link under the graph, so the two cannot drift apart.
  const std::string edit_path = base::href(flow_path(flow.id, "/edit"));
  const Markup actions = markup::build([&](markup::Builder& b) {
    b.el("form")
        .attr("method", "post")
        .attr("action", base::href(flow_path(flow.id, "/_run")))
        .cls("flow-run-form")
        .body([&] { b.el("button").cls("btn").attr("type", "submit").text("Run"); });
    b.el("a").cls("btn").cls("btn--ghost").attr("href", edit_path).text("Edit");
    b.el("a").cls("btn").cls("btn--ghost").attr("href", base::href("flows")).text("← All flows");
  });
  const Markup summary = markup::build([&](markup::Builder& b) {
    // An empty description is treated like an absent one, which avoids an empty paragraph.
    if (flow.description && !flow.description->empty()) b.el("p").cls("flow-desc").text(*flow.description);
    b.el("div").cls("flow-facts").body([&] {
      for (const std::string& tag : flow.tags) b.html(secondary_badge(tag));
      b.html(settings_chips(flow));
    });
    b.html(svg_dag(flow));
    b.el("p").cls("flow-receipt").body([&] {
      b.text("Read-only view of the persisted canvas — ");
      b.el("a").attr("href", edit_path).text("open the editor →");
      b.text(" to change it. Schedules and triggers are JSON-API-only for now.");
    });
  });

  std::vector<Markup> nodes;
  nodes.reserve(flow.nodes.size());
  for (const Node& node : flow.nodes) nodes.push_back(node_row(node, facts.names));
  Markup runs;
  // A flow without runs gets a sentence in place of a table that has only its header.
  if (facts.runs.empty()) {
    runs = empty_state("Never run.");
  } else {
    std::vector<Markup> rows;
    rows.reserve(facts.runs.size());
    for (const Run& run : facts.runs) rows.push_back(run_history_row(now, flow.id, run));
    runs = widgets::table({"Run", "Status", "Started", "Cost", "Error"}, std::move(rows));
  }
  // The cards follow in page order: the flow itself, its nodes, its runs. `nodes` is moved from
  // here and must not be used afterwards.
  return widgets::card_with_actions(flow.name, actions, summary) +
         card("Nodes", widgets::table({"Key", "Type", "Label", "Config"}, std::move(nodes))) + card("Runs", runs);
}

}  // namespace

// The order of the keys is their priority, not the order in the config: {"mode":"x","prompt":"y"}
// gives "y". Empty texts and values that are not strings are passed over.
std::string config_summary(const json::Value& config) {
  std::string text;
  bool found = false;
  if (config.as_object() != nullptr) {
    for (std::string_view key :
         {"prompt", "expression", "rubric", "template", "content", "mode", "variable", "channel"}) {
      const json::Value* value = config.find(key);
      const std::string* s = value ? value->as_string() : nullptr;
      if (s && !s->empty()) {
        text = *s;
        found = true;
        break;
      }
    }
  }
  // Only without such a text is the whole config shown as JSON, with null and {} leaving the cell
  // empty. `found` keeps the cases apart: a `content` that is itself the text "{}" is shown.
  if (!found) {
    text = json::to_text(config);
    if (text == "null" || text == "{}") text.clear();
  }
  // 80 characters stay whole; 81 become the first 80 and an ellipsis. Cutting by characters keeps
  // a multi-byte UTF-8 sequence from being split.
  if (row_text::char_count(text) > SUMMARY_LIMIT) {
    text = std::string(web_text::utf8_first_chars(text, SUMMARY_LIMIT)) + "…";
  }
  return text;
}

Markup settings_chips(const Flow& flow) {
  Markup out;
  // Two decimals, so a limit of 2.5 reads "max $2.50".
  if (flow.max_cost_usd) out += secondary_badge(fmt::format("max ${:.2f}", *flow.max_cost_usd));
  if (flow.timeout_secs) {
    // A negative timeout becomes 0 before the cast; as an unsigned number, -5 would otherwise turn
    // into an enormous time.
    const auto seconds = static_cast<std::uint64_t>(std::max<std::int64_t>(*flow.timeout_secs, 0));
    out += secondary_badge("timeout " + tarnel_ui::time::relative_time(seconds));
  }
  if (flow.concurrency_limit) out += secondary_badge(fmt::format("×{} concurrent", *flow.concurrency_limit));
  // Has no condition, so a flow without any limits still shows this one chip.
  out += secondary_badge("on_error: " + flow.on_error);
  return out;
}

Markup run_history_row(Instant now, std::string_view flow_id, const Run& run) {
  return markup::build([&](markup::Builder& b) {
    b.el("tr").body([&] {
      b.el("td").body([&] {
        // The link carries the whole run id, passed through `base::segment` as one piece of the
        // path, while the visible text is cut to 8.
        b.el("a").attr("href", base::href(flow_path(flow_id, "/runs/" + base::segment(run.id)))).body([&] {
          b.el("span").cls("mono").text(row_text::cut_at_boundary(run.id, 8));
        });
      });
      b.el("td").html(status_pill(word(run.status)));
      b.el("td").body([&] {
        if (run.started_at) {
          b.el("span").cls("mono").cls("muted").text(
              tarnel_ui::time::relative_time(seconds_since(*run.started_at, now)));
        } else {
          b.html(R"(<span class="muted">—</span>)"_html);
        }
      });
      b.el("td").body([&] {
        // No cost shows a dash, not "$0.0000". A very small cost such as 0.00004 still passes the
        // test and is rounded to "$0.0000".
        if (run.total_cost_usd > 0) {
          b.el("span").cls("mono").text(fmt::format("${:.4f}", run.total_cost_usd));
        } else {
          b.html(R"(<span class="muted">—</span>)"_html);
        }
      });
      b.el("td").body([&] {
        if (run.error) b.el("code").cls("err").text(*run.error);
      });
    });
  });
}

asio::awaitable<Answer> detail(const PageState& state, const RequestView& request, RequestTarget uri, std::string id) {
  contract::ops::machine::MachineTarget target{id};
  auto read = co_await state.port->flows_read(std::move(target));
  // The flow is read first, but its failure is looked at only below, because refusals are drawn
  // with the context. If both fail, the context's answer is the one sent.
  auto ctx = co_await context(state, request, uri);
  if (!ctx) co_return std::move(ctx.error());
  if (!read) {
    if (read.error().code == contract::ErrorCode::not_found) {
      // The markup is built inside `sync_scope` as one synchronous step; the lambda contains no
      // await.
      co_return ctx->sync_scope([&] { return flow_missing(id); });
    }
    co_return refused_in(*ctx, read.error());
  }
  contract::ops::machine::MachineTarget runs_target{id};
  auto runs = co_await state.port->flows_runs(std::move(runs_target));
  // Not found is a failure like any other here, whereas the JSON API's `runs` answers it with an
  // empty list.
  if (!runs) co_return refused_in(*ctx, runs.error());
  // Taken once, after the reads, so that all rows measure their age from the same instant.
  const Instant now = std::chrono::time_point_cast<std::chrono::microseconds>(state.now());
  auto facts = detail_facts(*read, *runs);
  if (!facts) co_return refused_in(*ctx, facts.error());
  co_return ctx->sync_scope([&] {
    return Answer::html(200, layout::base_inner(facts->flow.name, "flows", detail_body(*facts, now), Markup()));
  });
}

}  // namespace tessaline_ui::pages::flows
