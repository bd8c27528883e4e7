#pragma once

// The flow pages' handlers: the list, the new-flow form and its post, one
// flow's detail page and the page that hosts the canvas editor; and the
// pieces they draw. Each handler makes its machine calls one after another,
// then draws inside the request's scope; every failure is a page.
//
// Flow and run ids enter every link, and the new flow's `Location`, as one
// encoded path segment (`base::segment`): an ordinary id is unchanged, and
// one holding "/", "?", "#" or ".." cannot lead off its page.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "json/value.hpp"
#include "markup/markup.hpp"
#include "tessaline_ui/answer.hpp"
#include "tessaline_ui/pages/flows_shared.hpp"
#include "tessaline_ui/pages/flows_view.hpp"
#include "tessaline_ui/request_view.hpp"

namespace tessaline_ui::pages::flows {

// The longest name and description a new flow may have, in characters
// (Unicode scalar values) once trimmed of white space at both ends.
inline constexpr std::size_t NAME_LIMIT = 120;
inline constexpr std::size_t DESCRIPTION_LIMIT = 2000;

// The new-flow form as posted.
struct NewFlowForm {
  std::string name;
  std::string description;  // empty when the form left it out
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
