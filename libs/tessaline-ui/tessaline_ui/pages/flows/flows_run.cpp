// The run pages: starting and aborting a run from the plain forms, the page
// of one run with its live results block, and the fragment that block is
// reloaded from while the run goes on.

#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "markup/builder.hpp"
#include "tarnel_ui/primitives/display.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/events/previews.hpp"
#include "tessaline_ui/events/row_text.hpp"
#include "tessaline_ui/layout.hpp"
#include "tessaline_ui/pages/flows/flows_pages.hpp"
#include "tessaline_ui/widgets.hpp"
#include "tessaline_ui_contract/ops/flows_definitions.hpp"
#include "tessaline_ui_contract/ops/flows_runs.hpp"
#include "tessaline_ui_contract/ops/machine_writes.hpp"
#include "tessaline_ui_contract/ops/schedules_reads.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"
#include "web_text/utf8.hpp"

namespace tessaline_ui::pages::flows {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace machine = contract::ops::machine;
namespace row_text = events::row_text;
using markup::Markup;
using namespace markup::literals;

namespace {

// Appended after the cut in `output_text`, so a shortened text ends up longer than `OUTPUT_LIMIT`
// by the length of this note.
constexpr std::string_view RUN_OUTPUT_CUT_NOTE = "\n… (truncated — full output via GET /api/flow-runs/<run-id>)";

Markup run_badge(std::string label) {
  return tarnel_ui::primitives::badge::render(
      {.label = std::move(label), .variant = tarnel_ui::primitives::badge::Variant::Secondary});
}

Markup run_dash() { return R"(<span class="muted">—</span>)"_html; }

Markup run_mono(std::string_view text) {
  return markup::build([&](markup::Builder& b) { b.el("span").cls("mono").text(text); });
}

// One test decides three things: whether `run_results` draws the abort form, whether `abort_run`
// goes ahead, and whether `run_detail` wires up live reloading. An aborted run is not live here,
// even while some of its nodes are still running.
bool run_is_live(RunStatus status) { return status == RunStatus::queued || status == RunStatus::running; }

// A run's page path below the link base; both ids as one segment each.
std::string run_page_path(std::string_view flow_id, std::string_view run_id, std::string_view rest = {}) {
  // Flow `f1`, run `r9` and rest `/_abort` give `flows/f1/runs/r9/_abort`. There is no leading
  // slash, since callers pass the result through `base::href`. `rest` is appended as it stands, so
  // it must already be fit for a URL.
  return flow_path(flow_id, "/runs/" + base::segment(run_id) + std::string(rest));
}

// With 303 the browser fetches the location by GET, so reloading the run page does not repeat the
// POST that started or aborted the run.
Answer run_redirect(std::string location) {
  Answer answer;
  answer.status = 303;
  answer.set_header("Location", std::move(location));
  return answer;
}

std::string node_duration_text(std::int64_t ms) {
  // 999 gives `999ms`, while 1000 and 1999 both become 1 second, the division dropping the rest. A
  // negative value also stops here, so the unsigned cast below sees only positive numbers.
  if (ms < 1000) return std::to_string(ms) + "ms";
  return tarnel_ui::time::relative_time(static_cast<std::uint64_t>(ms / 1000));
}

Markup run_result_row(const RunResultsInput& in, const NodeResult& result) {
  return markup::build([&](markup::Builder& b) {
    b.el("tr").body([&] {
      b.el("td").html(run_mono(result.node_key));
      b.el("td").html(run_badge(result.node_type));
      b.el("td").text(std::to_string(result.level));
      b.el("td").html(status_pill(word(result.status)));
      b.el("td").body([&] {
        // Only these two states show a duration; a node in any other state gets the dash, whatever
        // `duration_ms` holds.
        if (result.status == NodeStatus::completed || result.status == NodeStatus::failed) {
          b.html(run_mono(node_duration_text(result.duration_ms)));
        } else {
          b.html(run_dash());
        }
      });
      b.el("td").body([&] {
        // The test is on the raw cost, before rounding: 0 gives the dash, but 0.00004 passes and
        // prints as `$0.0000`.
        if (result.cost_usd > 0) {
          b.html(run_mono(fmt::format("${:.4f}", result.cost_usd)));
        } else {
          b.html(run_dash());
        }
      });
      b.el("td").body([&] {
        // The channel is linked only when its session is in the set that `run_facts` collected.
        // Otherwise the cell stays empty, so the table offers no link to a session the machine did
        // not list.
        if (result.channel && in.known_session(*result.channel)) {
          b.el("a").attr("href", base::href("sessions/" + base::segment(*result.channel) + "/chat")).body([&] {
            b.html(run_mono(*result.channel));
          });
        }
      });
      b.el("td").body([&] {
        // An error wins over an output: a node that has both shows only the error. With neither,
        // the cell is empty.
        if (result.error) {
          b.el("details").body([&] {
            b.el("summary").text("error");
            b.el("code").cls("err").text(*result.error);
          });
        } else if (result.output) {
          b.el("details").body([&] {
            b.el("summary").text("output");
            b.el("pre").cls("flow-output").text(output_text(*result.output));
          });
        }
      });
    });
  });
}

}  // namespace

// A JSON string is shown as its bare text, without quotes or escapes; every other value is
// pretty-printed.
std::string output_text(const json::Value& output) {
  std::string text;
  if (const std::string* s = output.as_string()) {
    text = *s;
  } else {
    text = events::pretty_json(output);
  }
  // Length is counted in characters and not bytes, matching the cut below, so a multi-byte
  // character is never split. A text of exactly `OUTPUT_LIMIT` characters is returned whole; one
  // more and it is cut and gets the note.
  if (row_text::char_count(text) <= OUTPUT_LIMIT) return text;
  std::string cut(web_text::utf8_first_chars(text, OUTPUT_LIMIT));
  cut.append(RUN_OUTPUT_CUT_NOTE);
  return cut;
}

// Builds the one block that both the full page and the fragment send, so what a live swap brings
// in has the same shape as what it replaces. It makes links with `base::href`, so both callers run
// it inside their context's `sync_scope`.
Markup run_results(const RunResultsInput& in) {
  const Run& run = in.run;
  return markup::build([&](markup::Builder& b) {
    b.el("div").attr("id", "run-results").body([&] {
      b.el("div").cls("flow-facts").body([&] {
        b.html(status_pill(word(run.status)));
        // Both time badges hang on the start time: a run that has a completion time but no start
        // shows neither. The second passes the completion time in place of now, which turns the
        // age into a duration.
        if (run.started_at) {
          b.html(run_badge("started " + tarnel_ui::time::relative_time(seconds_since(*run.started_at, in.now))));
          if (run.completed_at) {
            b.html(
                run_badge("took " + tarnel_ui::time::relative_time(seconds_since(*run.started_at, *run.completed_at))));
          }
        }
        if (run.total_cost_usd > 0) b.html(run_badge(fmt::format("${:.4f}", run.total_cost_usd)));
        // One side above zero is enough, so 1200 tokens in and 0 out reads `1200→0 tok`; the badge
        // is left out only when neither is above zero.
        if (run.total_tokens_in > 0 || run.total_tokens_out > 0) {
          b.html(run_badge(fmt::format("{}→{} tok", run.total_tokens_in, run.total_tokens_out)));
        }
        // The form posts to the address `abort_run` serves. Since this whole block is replaced on
        // a live swap, the button goes away once a reload finds the run no longer live.
        if (run_is_live(run.status)) {
          b.el("form")
              .attr("method", "post")
              .attr("action", base::href(run_page_path(in.flow_id, run.id, "/_abort")))
              .cls("flow-run-form")
              .body([&] { b.el("button").cls("btn").cls("btn--danger").attr("type", "submit").text("Abort"); });
        }
      });
      if (run.error) {
        b.el("p").body([&] { b.el("code").cls("err").text(*run.error); });
      }
      // An aborted run may still have nodes at work. The first running one is enough to show the
      // receipt, and the `break` keeps it from appearing once per node.
      if (run.status == RunStatus::aborted) {
        for (const NodeResult& result : in.results) {
          if (result.status == NodeStatus::running) {
            b.el("p")
                .cls("flow-receipt")
                .text("Aborting — nodes already in flight finish; no further levels will start.");
            break;
          }
        }
      }
      // A queued run may have no results yet, so an empty list is an ordinary state and gets a
      // sentence instead of a table with headings only.
      if (in.results.empty()) {
        b.html(empty_state("No node results recorded for this run."));
      } else {
        std::vector<Markup> rows;
        rows.reserve(in.results.size());
        for (const NodeResult& result : in.results) rows.push_back(run_result_row(in, result));
        b.html(widgets::table({"Node", "Type", "Level", "Status", "Duration", "Cost", "Session", "Output"},
                              std::move(rows)));
      }
    });
  });
}

// Gathers what both run views need: the run, its node results and the channels of the known
// sessions. An error from the port or from decoding is passed on unchanged, and an answer lacking
// an expected part becomes `missing_facts()`, so callers check one error only. `port` is held by
// reference across the awaits and must outlive them.
asio::awaitable<Facts<RunFacts>> run_facts(const contract::UiPort& port, std::string flow_id, std::string run_id) {
  machine::FlowRunTarget target{std::move(flow_id), std::move(run_id), std::nullopt};
  auto read = co_await port.flow_run_read(std::move(target));
  if (!read) co_return std::unexpected(std::move(read.error()));
  if (!read->run) co_return std::unexpected(missing_facts());
  auto run = run_of(*read->run);
  if (!run) co_return std::unexpected(std::move(run.error()));
  if (!read->results) co_return std::unexpected(missing_facts());
  RunFacts facts{std::move(*run), {}, {}};
  facts.results.reserve(read->results->size());
  bool any_channel = false;
  for (const auto& result : *read->results) {
    auto view = result_of(result);
    // One result that cannot be decoded fails the whole read, so a table is never shown with rows
    // silently left out.
    if (!view) co_return std::unexpected(std::move(view.error()));
    any_channel = any_channel || view->channel.has_value();
    facts.results.push_back(std::move(*view));
  }
  // Sessions matter only for linking channels. When no result names one, the second port call is
  // skipped and the empty set is never consulted.
  if (!any_channel) co_return facts;
  contract::ops::slice::Read summary_request{};
  auto summary = co_await port.sessions_summary(std::move(summary_request));
  if (!summary) co_return std::unexpected(std::move(summary.error()));
  if (!summary->sessions) co_return std::unexpected(missing_facts());
  for (const auto& session : *summary->sessions) facts.sessions.insert(session.channel);
  co_return facts;
}

asio::awaitable<Answer> run_flow(const PageState& state, const RequestView& request, RequestTarget uri,
                                 std::string id) {
  // The context comes before the launch, so a failed preferences read answers with an error while
  // no run has been started.
  auto ctx = co_await context(state, request, uri);
  if (!ctx) co_return std::move(ctx.error());
  // `id` is copied, not moved, because the messages and the redirect below still use it.
  machine::FlowLaunchRequest launch{id, json::Value::object({})};
  auto started = co_await state.port->flows_run(std::move(launch));
  if (!started) {
    if (started.error().code == contract::ErrorCode::not_found) {
      co_return ctx->sync_scope(
          [&] { return error_page(404, "Flow not found", "Cannot run: no flow with id " + id + "."); });
    }
    co_return refused_in(*ctx, started.error());
  }
  if (!started->run) co_return refused_in(*ctx, missing_facts());
  auto run = run_of(*started->run);
  // The run must decode before the outcome is looked at, since both accepted outcomes need its id
  // for a link.
  if (!run) co_return refused_in(*ctx, missing_facts());
  if (started->outcome == machine::RUN_QUEUED) {
    co_return ctx->sync_scope([&] { return run_redirect(base::href(run_page_path(id, run->id))); });
  }
  // Any outcome other than the two known ones is refused as missing facts, so an unfamiliar answer
  // is not reported as a started run.
  if (started->outcome != machine::RUN_ALREADY_ACTIVE) co_return refused_in(*ctx, missing_facts());
  // For an already active flow, the returned run is the active one: its status goes into the
  // sentence and its id into the link. Status 409 tells this apart from the redirect of a fresh
  // start.
  co_return ctx->sync_scope([&] {
    const Markup body = markup::build([&](markup::Builder& b) {
      b.el("p")
          .cls("flow-error")
          .text("This flow already has a " + std::string(word(run->status)) + " run — a second one was not started.");
      b.el("a").attr("href", base::href(run_page_path(id, run->id))).text("Go to the active run →");
    });
    return Answer::html(409,
                        layout::base_inner("Flow · already running", "flows", card("Already running", body), Markup()));
  });
}

asio::awaitable<Answer> abort_run(const PageState& state, const RequestView& request, RequestTarget uri, std::string id,
                                  std::string run_id) {
  auto ctx = co_await context(state, request, uri);
  if (!ctx) co_return std::move(ctx.error());
  // Kept const and copied into each call, so the status read and the abort name the same run.
  const machine::FlowRunTarget target{id, run_id, std::nullopt};
  auto read = co_await state.port->flow_run_read(machine::FlowRunTarget(target));
  if (!read) {
    if (read.error().code == contract::ErrorCode::not_found) {
      co_return ctx->sync_scope([&] { return run_missing(run_id); });
    }
    co_return refused_in(*ctx, read.error());
  }
  if (!read->run) co_return refused_in(*ctx, missing_facts());
  // Only the status is decoded here; the rest of the run and its results play no part in the
  // decision to abort.
  const auto status = run_status(read->run->status);
  if (!status) co_return refused_in(*ctx, missing_facts());
  // A completed run, for example, gets a 409 page naming its status, and the port is not asked to
  // abort. The state can still change between this read and the abort, so the abort's own errors
  // are handled separately below.
  if (!run_is_live(*status)) {
    co_return ctx->sync_scope([&] {
      return error_page(
          409,
          "Nothing to abort",
          "Run " + run_id + " is already " + std::string(word(*status)) + " — a finished run cannot be aborted.");
    });
  }
  auto aborted = co_await state.port->flows_abort(machine::FlowRunTarget(target));
  if (!aborted) {
    if (aborted.error().code == contract::ErrorCode::not_found) {
      co_return ctx->sync_scope([&] { return run_missing(run_id); });
    }
    co_return refused_in(*ctx, aborted.error());
  }
  co_return ctx->sync_scope([&] { return run_redirect(base::href(run_page_path(id, run_id))); });
}

asio::awaitable<Answer> run_results_fragment(const PageState& state, const RequestView& request, RequestTarget uri,
                                             std::string id, std::string run_id) {
  // The run is read without the preferences, which spares a port call on each reload of a live
  // page.
  auto facts = co_await run_facts(*state.port, id, run_id);
  if (!facts) {
    // Failures are answered with 200 as well, since htmx by default does not swap in an error
    // status and the reader would keep seeing the old results.
    const std::string text = facts.error().code == contract::ErrorCode::not_found ? "No run with id " + run_id + "."
                                                                                  : facts.error().lines.human;
    const Markup block = markup::build([&](markup::Builder& b) {
      b.el("div").attr("id", "run-results").body([&] { b.el("p").body([&] { b.el("code").cls("err").text(text); }); });
    });
    // The block keeps `#run-results`, so the live page's next swap still
    // finds it (the page host's table keeps this route's answers as its own).
    co_return Answer::html(200, block);
  }
  const request::Context ctx = bare_context(state.frame, request, uri);
  const Instant now = std::chrono::time_point_cast<std::chrono::microseconds>(state.now());
  co_return ctx.sync_scope([&] {
    // The lambda reads `facts` by reference, so `in` is used only within this scope, while `facts`
    // is alive.
    const RunResultsInput in{now,
                             [&](std::string_view channel) { return facts->sessions.contains(channel); },
                             id,
                             facts->run,
                             facts->results};
    return Answer::html(200, run_results(in));
  });
}

asio::awaitable<Answer> run_detail(const PageState& state, const RequestView& request, RequestTarget uri,
                                   std::string id, std::string run_id) {
  auto facts = co_await run_facts(*state.port, id, run_id);
  // The facts are read first, but a context failure is answered first: without a context neither
  // the page nor the facts' own error can be drawn in the reader's preferences.
  auto ctx = co_await context(state, request, uri);
  if (!ctx) co_return std::move(ctx.error());
  if (!facts) {
    if (facts.error().code == contract::ErrorCode::not_found) {
      co_return ctx->sync_scope([&] { return run_missing(run_id); });
    }
    co_return refused_in(*ctx, facts.error());
  }
  machine::MachineTarget flow_target{id};
  auto flow = co_await state.port->flows_read(std::move(flow_target));
  // The label starts as the flow name stored with the run and is replaced by the flow's present
  // name when the flow is found. A run whose flow was deleted thus still has its page; any other
  // failure of the flow read refuses the page.
  std::string label = facts->run.flow_name;
  if (!flow) {
    if (flow.error().code != contract::ErrorCode::not_found) co_return refused_in(*ctx, flow.error());
  } else if (flow->flow) {
    label = flow->flow->name;
  }
  const Instant now = std::chrono::time_point_cast<std::chrono::microseconds>(state.now());
  const bool is_live = run_is_live(facts->run.status);
  co_return ctx->sync_scope([&] {
    const std::string title = "Run · " + label;
    const Markup back = markup::build([&](markup::Builder& b) {
      b.el("a").cls("btn").cls("btn--ghost").attr("href", base::href(flow_path(id))).text("← " + label);
    });
    const RunResultsInput in{now,
                             [&](std::string_view channel) { return facts->sessions.contains(channel); },
                             id,
                             facts->run,
                             facts->results};
    // The live element is added after this block, as its sibling. Placed inside `#run-results`, it
    // would be removed by the first swap, and its event source with it.
    Markup body = run_results(in);
    if (is_live) {
      const std::string& rid = facts->run.id;
      body += markup::build([&](markup::Builder& b) {
        // The stream ends after `done`, and an event source left open would
        // connect again every few seconds for as long as the tab stays: each
        // time a new run task with its machine calls, and every node_update
        // sent again, each reloading the results. The page closes its source
        // on `done` instead; the results it reloads then are final.
        b.el("div")
            .attr("id", "run-live")
            .attr("sse-connect", api_base(id) + "/api/flow-runs/" + base::segment(rid) + "/stream")
            .attr("sse-close", "done")
            .body([&] {
              // An empty element that only carries the reload: either event fetches the fragment,
              // which replaces the whole `#run-results` element and so must bring that id along
              // again.
              b.el("span")
                  .attr("hx-get", base::href(run_page_path(id, rid, "/__results")))
                  .attr("hx-trigger", "sse:node_update, sse:run_status")
                  .attr("hx-target", "#run-results")
                  .attr("hx-swap", "outerHTML")
                  .body([] {});
            });
      });
    }
    // Without scripts the page reloads itself every 5 seconds instead. The tag is sent only for a
    // live run, so the reloading ends with the first page that shows it finished.
    const Markup head =
        is_live ? Markup(R"(<noscript><meta http-equiv="refresh" content="5"></noscript>)"_html) : Markup();
    return Answer::html(200, layout::base_inner(title, "flows", widgets::card_with_actions(title, back, body), head));
  });
}

}  // namespace tessaline_ui::pages::flows
