#pragma once

// The first step every page drawn around a session's head takes (`shell`):
// the preferences, the rail and the session head read at once, and every
// case in which the page cannot be drawn answered here (a failed read, an
// unknown, renamed or incomplete session). Also the pages a session page
// answers instead of itself: the refusal as a whole page or inside the
// session frame, the missing session, and the error page of a failed post.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "tessaline_ui/answer.hpp"
#include "tessaline_ui/pages/rail/rail_facts.hpp"
#include "tessaline_ui/pages/session_head/session_head.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui/request_view.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"

namespace tessaline_ui::pages::session_head {

// What the first step hands on when the page can be drawn.
struct Shell {
  request::Context context;
  Head head;
  rail::Facts rail_facts;
};

// The step's outcome: the page's parts, or an answer to return as it is.
using Step = std::variant<Shell, Finished>;

// Makes the answer for a session the machine does not know; runs inside a
// scope of the request's context.
using MissingMaker = std::function<Finished(const rail::Facts& rail_facts, std::string_view channel,
                                            const tessaline_ui_contract::PortError& error)>;

// Whether a head names a session to go to: a new name that is neither
// empty nor the name asked for (which would send the page to itself).
bool renamed_elsewhere(const tessaline_ui_contract::ops::sessions::SessionHead& head, std::string_view channel);

// The first step with the caller's answer for an unknown session. `here` is
// the page's own address; `uri` the request path and query as the router
// sees them (for the renamed redirect).
boost::asio::awaitable<Step> shell_with(const tessaline_ui_contract::UiPort& port, const request::Frame& frame,
                                        const RequestView& request, std::string here, std::string channel,
                                        RequestTarget uri, MissingMaker missing);
// The first step with the rail's not-found page (404) for an unknown
// session, and every finished answer passed through
// `missing_is_the_machines_answer`.
boost::asio::awaitable<Step> shell(const tessaline_ui_contract::UiPort& port, const request::Frame& frame,
                                   const RequestView& request, std::string here, std::string channel,
                                   RequestTarget uri);

// The view of a page drawn around the full head, by its word.
// `info`, `settings`, `tags`, `changes`.
// A whole session page: the full head (a snapshot), then the body, beside
// the rail, titled "{channel} · {view}". Needs a rendering scope.
markup::Markup render_shell(const rail::Facts& rail_facts, const Head& head,
                            const std::optional<account_facts::Accounts>& accounts, std::string_view view,
                            const markup::Markup& body);

// The refusal as a whole ordinary page ("Sessions") under the failure's
// status (a 2xx as 502).
Finished refused_page(const request::Context& context, tessaline_ui_contract::PortError failure);
// A `refused` failure drawn inside the session frame (403, marked as the
// machine's answer), with the head and view when given; any other code as
// `refused_page`.
Finished refused_in_pane(const request::Context& context, const rail::Facts& rail_facts, std::string_view channel,
                         const std::optional<std::pair<const Head*, std::string_view>>& head,
                         tessaline_ui_contract::PortError failure);
// The rail's not-found page under 404, marked as the machine's answer.
Finished missing_in_pane(const request::Context& context, const rail::Facts& rail_facts, std::string_view channel,
                         tessaline_ui_contract::PortError failure);
// Marks a 404 that carries a `not_found` failure as the machine's answer.
Finished missing_is_the_machines_answer(Finished finished);

// The session's error page under `status` after the shared first step, or
// the step's own answer; 403 with the missing-facts error for a head that
// `error_head_incomplete` finds short.
boost::asio::awaitable<Finished> error_page(const PageState& state, const RequestView& request, RequestTarget uri,
                                            std::string channel, std::string what, std::string why,
                                            std::uint16_t status);
// The missing-session answer after the shared first step.
boost::asio::awaitable<Finished> missing_page(const PageState& state, const RequestView& request, std::string channel,
                                              RequestTarget uri);

}  // namespace tessaline_ui::pages::session_head
