#pragma once

// The flow pages' handlers: the list, the new-flow form and its post, one
// flow's detail page, the page that hosts the canvas editor, and the run
// pages (start, abort, one run's page and its results fragment); and the
// pieces they draw. Each handler makes its machine calls one after another,
// then draws inside the request's scope; every failure is a page.
//
// Flow and run ids enter every link, and the new flow's `Location`, as one
// encoded path segment (`base::segment`): an ordinary id is unchanged, and
// one holding "/", "?", "#" or ".." cannot lead off its page.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "json/record.hpp"
#include "json/value.hpp"
#include "markup/markup.hpp"
#include "tessaline_ui/answer.hpp"
#include "tessaline_ui/pages/flows/flows_shared.hpp"
#include "tessaline_ui/pages/flows/flows_view.hpp"
#include "tessaline_ui/request_view.hpp"

namespace tessaline_ui_contract {
class UiPort;
}

namespace tessaline_ui::pages::flows {

// The longest name and description a new flow may have, in characters
// (Unicode scalar values) once trimmed of white space at both ends.
inline constexpr std::size_t NAME_LIMIT = 120;
inline constexpr std::size_t DESCRIPTION_LIMIT = 2000;

// The new-flow form as posted.
struct NewFlowForm {
  std::string name;
  std::string description;  // empty when the form left it out

  template <class = void>
  static constexpr auto json_record() {
    using R = NewFlowForm;
    return json::record<R>("NewFlowForm",
                           json::no_array,
                           json::field("name", &R::name),
                           json::field("description", &R::description, json::defaulted));
  }
};

// GET /flows: the machine's flows, one row each.
boost::asio::awaitable<Answer> index(const PageState& state, const RequestView& request, RequestTarget uri);
// GET /flows/new: the form.
boost::asio::awaitable<Answer> new_flow_page(const PageState& state, const RequestView& request, RequestTarget uri);
// POST /flows/new: checks the form, refuses a name a listed flow already
// has, creates the flow and answers 303 to its editor page.
boost::asio::awaitable<Answer> create_flow(const PageState& state, const RequestView& request, RequestTarget uri,
                                           NewFlowForm form);
// GET /flows/{id}: the flow's facts, graph, nodes and runs.
boost::asio::awaitable<Answer> detail(const PageState& state, const RequestView& request, RequestTarget uri,
                                      std::string id);
// GET /flows/{id}/edit: the frame the canvas editor script draws in.
boost::asio::awaitable<Answer> edit(const PageState& state, const RequestView& request, RequestTarget uri,
                                    std::string id);

// POST /flows/{id}/_run: starts a run (no variables) and answers 303 to its
// page; 409 when the flow already has an active run, 404 for an unknown flow.
boost::asio::awaitable<Answer> run_flow(const PageState& state, const RequestView& request, RequestTarget uri,
                                        std::string id);
// POST /flows/{id}/runs/{run_id}/_abort: reads the run, aborts it when it is
// queued or running and answers 303 to its page; 409 "Nothing to abort" for
// a finished run (not sent to the machine), 404 for an unknown run.
boost::asio::awaitable<Answer> abort_run(const PageState& state, const RequestView& request, RequestTarget uri,
                                         std::string id, std::string run_id);
// GET /flows/{id}/runs/{run_id}: the run's facts and node results; while the
// run is queued or running, the block that reloads the results on each node
// or status event of the run's stream, and a refresh every 5 s without
// scripts.
boost::asio::awaitable<Answer> run_detail(const PageState& state, const RequestView& request, RequestTarget uri,
                                          std::string id, std::string run_id);
// GET /flows/{id}/runs/{run_id}/__results: the results block alone, always
// 200; a failure is an error block that keeps the block's id.
boost::asio::awaitable<Answer> run_results_fragment(const PageState& state, const RequestView& request,
                                                    RequestTarget uri, std::string id, std::string run_id);

// One run with its node results, and the session channels the machine still
// knows (read only when a result names a channel).
struct RunFacts {
  Run run;
  std::vector<NodeResult> results;              // in the machine's order
  std::set<std::string, std::less<>> sessions;  // empty when no result names a channel
};

// "flows/run.read", then "sessions.summary" only when a result names a
// channel; every failure handed on as it is, an incomplete answer
// `missing_facts`.
boost::asio::awaitable<Facts<RunFacts>> run_facts(const tessaline_ui_contract::UiPort& port, std::string flow_id,
                                                  std::string run_id);

// What the results block is drawn from.
struct RunResultsInput {
  Instant now;
  std::function<bool(std::string_view)> known_session;  // whether a channel names a session the machine knows
  std::string_view flow_id;                             // the flow id of the address, for the Abort form
  const Run& run;
  const std::vector<NodeResult>& results;
};

// The longest node output shown, in characters (Unicode scalar values).
inline constexpr std::size_t OUTPUT_LIMIT = 2000;

// The results block `#run-results`: the facts row (with the Abort form while
// the run can be stopped), the run's error, the aborting note, and the table
// of node results or its empty state. Needs a rendering scope.
markup::Markup run_results(const RunResultsInput& in);
// A node's output as shown: a JSON string as its own text, anything else as
// indented JSON with keys in order; cut at `OUTPUT_LIMIT` characters with a
// note.
std::string output_text(const json::Value& output);

// One row of the flow list. Needs a rendering scope.
markup::Markup flow_row(Instant now, const Flow& flow, const std::optional<Run>& last_run);

// The editor's sheet and deferred script, for the editor page's head. Needs a
// rendering scope.
markup::Markup editor_head_extras();

// A node's configuration in one line: its first non-empty text among the
// known keys, else its compact JSON ("null" and "{}" give the empty text);
// cut at 80 characters with "…".
std::string config_summary(const json::Value& config);
// The flow's settings as badges: cost limit, time limit, concurrency, and
// always the failure policy.
markup::Markup settings_chips(const Flow& flow);
// One row of a flow's run history. Needs a rendering scope.
markup::Markup run_history_row(Instant now, std::string_view flow_id, const Run& run);

}  // namespace tessaline_ui::pages::flows
