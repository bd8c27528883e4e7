#pragma once

// The facts of the session head's cost and context; the head's live islands
// (status pill, cost pill, context meter, status dot) with the chat log's
// caret, latest anchor and hidden swap targets; the view switch between a
// session's views; and the session's old view addresses, which all lead to
// its chat.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tessaline_ui/page_module.hpp"
#include "markup/markup.hpp"
#include "net/router.hpp"
#include "tessaline_ui/answer.hpp"
#include "tessaline_ui/pages/rail/rail_status.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui/request_view.hpp"

namespace tessaline_ui::pages::session_views {

// ---- the head's facts the islands draw -------------------------------------

// The session's cost as the head shows it.
struct CostFact {
  double head_total_usd = 0;     // dollars
  std::uint64_t turn_count = 0;  // turns finished

  bool operator==(const CostFact&) const = default;
};

// The session's context window as the head's meter shows it.
struct ContextFact {
  std::int64_t used = 0;               // tokens in the context
  std::optional<std::int64_t> window;  // the model's context size
  std::optional<std::string> model;
  bool measured = false;

  bool operator==(const ContextFact&) const = default;
};

// ---- the head's islands ----------------------------------------------------

// The pill itself: `status-pill` and the status's class, its label.
markup::Markup render_status_pill(rail::Status status);
// `#status-pill` around the pill and `#cost-pill` around the cost pill.
markup::Markup head_pills(rail::Status status, const CostFact& cost);
// `#status-pill` of the embedded head (`embed-head__status`).
markup::Markup status_pill(rail::Status status);
// `#status-pill` of the focus view's message box (`focus-status`).
markup::Markup focus_status(rail::Status status);
// `#head-status-dot`: the dot and its spoken words.
markup::Markup head_status_dot(rail::Status status);
// "$0.0042 · 7 turns"; empty for no turn.
markup::Markup render_cost_pill(const CostFact& cost);
// The inside of the context meter; empty without a fact.
markup::Markup render_ctx_meter(const std::optional<ContextFact>& fact);
// `#chat-caret`, the reply-in-progress mark.
markup::Markup live_caret();
// `#latest`, the end of the log.
markup::Markup latest_anchor();
// The hidden targets of `status_dot_update` and `account_update`.
markup::Markup head_status_dot_sse_target();

// ---- the view switch -------------------------------------------------------

// Chat and Changes as a segmented control, the folded menu with the other
// views, "New session like this", `extra` (inserted as it is) and the cache
// beep switch. Needs a rendering scope.
markup::Markup view_switch_with_folded(std::string_view channel, std::string_view current, const markup::Markup& extra);

// ---- the old view addresses ------------------------------------------------

// The old address's answer: 307 to the session's chat at "#latest", or for
// htmx 200 with `HX-Redirect` and an empty body. Query and tail dropped.
Answer to_chat(const request::Frame& frame, const RequestView& request, std::string_view channel);

// Every route of the family, each with its handler in the family's router.
inline constexpr std::size_t ROUTE_COUNT = 6;
extern const std::array<page_module::Route, ROUTE_COUNT> ROUTES;

// Adds the six old addresses to a router: the mount's, once at start.
void add_routes(net::Router& out);

}  // namespace tessaline_ui::pages::session_views
