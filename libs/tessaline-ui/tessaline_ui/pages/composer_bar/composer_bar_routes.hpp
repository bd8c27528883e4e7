#pragma once

// The message box's four posts under a machine's page mount:
//
//   POST {mount}/sessions/{channel}/_prompt               send the box's message
//   POST {mount}/sessions/{channel}/_interrupt            stop the running turn
//   POST {mount}/sessions/{channel}/_queued/{id}/_cancel  withdraw a waiting message
//   POST {mount}/sessions/{channel}/sleep_after           set the sleep time
//
// Each post makes exactly one machine call and never retries it. A post
// the page script makes in place gets a small status answer; a plain form
// post is led back to the chat with a 303; failures are the composer's
// failure pages and toasts.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "json/record.hpp"
#include "tessaline_ui/page_module.hpp"
#include "net/router.hpp"
#include "tessaline_ui/answer.hpp"
#include "tessaline_ui/pages/session_head/session_head.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui/request_view.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/ops/link_context.hpp"

namespace tessaline_ui::pages::composer_bar::routes {

// The routes' state: the mount's frame and the machine's port.
using PageState = session_head::PageState;

// The message box's form as posted; a key present with an empty value is
// present.
struct ComposerForm {
  std::string message = {};  // as typed; may be empty (a wake)
  std::optional<std::string> model = {};
  std::optional<std::string> effort = {};
  std::optional<std::string> permission_mode = {};
  std::optional<std::string> page = {};  // the JSON text of the page the message was written on

  template <class = void>
  static constexpr auto json_record() {
    using R = ComposerForm;
    return json::record<R>("ComposerForm",
                           json::no_array,
                           json::field("message", &R::message),
                           json::field("model", &R::model, json::omit_if_absent),
                           json::field("effort", &R::effort, json::omit_if_absent),
                           json::field("permission_mode", &R::permission_mode, json::omit_if_absent),
                           json::field("page", &R::page, json::omit_if_absent));
  }
};

// The sleep post's form: the choice as text, untrimmed.
struct SleepAfterForm {
  std::string sleep_after;

  template <class = void>
  static constexpr auto json_record() {
    using R = SleepAfterForm;
    return json::record<R>("SleepAfterForm", json::no_array, json::field("sleep_after", &R::sleep_after));
  }
};

// The page a message was written on, from the form's `page` text: none
// without one; `unknown` "not_known" for a blank one, "too_large" over
// 16384 bytes (unread), "unreadable" for text that is not a page context.
std::optional<tessaline_ui_contract::ops::link::MessagePage> message_page(const std::optional<std::string>& page);

// The first `x-tessaline-composer` is visible ASCII and "in-place" in any
// letter case.
bool wants_in_place(const RequestView& request);

// The machine's outcome word: "sent", "held", "queued" or "woken" exactly,
// "unknown" for any other or none.
std::string_view outcome_word(const std::optional<std::string>& outcome);

// The headline and the reason of a failure page made from a failure's two
// lines.
std::pair<std::string, std::string> title_and_why(const tessaline_ui_contract::PortError& error);

// The context of this module's answers: the frame, the request, the
// mount's list address as the page's own, no preferences.
request::Context fragment_context(const request::Frame& frame, const RequestView& request);

// 303 to the session's chat (or its focus view, or the chat with embed=1, by
// the exact query pieces "embed=1" and "focus=1"), at "#latest". Needs a
// rendering scope.
Answer back_to_chat(std::string_view channel, const RequestTarget& uri);
// 303 to the session's chat at "#latest". Needs a rendering scope.
Answer back_to_composer_view(std::string_view channel);

// Whether a sleep value (trimmed) is one the machine is sent: empty,
// "default", "never", or whole seconds (an optional "+", digits, at most
// 2^64-1).
bool sleep_value_passes(std::string_view value);

// POST sessions/{channel}/_prompt.
boost::asio::awaitable<session_head::Finished> submit_prompt(const PageState& state, const RequestView& request,
                                                             std::string channel, RequestTarget uri, ComposerForm form);
// POST sessions/{channel}/_interrupt.
boost::asio::awaitable<session_head::Finished> submit_interrupt(const PageState& state, const RequestView& request,
                                                                std::string channel, RequestTarget uri);
// POST sessions/{channel}/_queued/{id}/_cancel.
boost::asio::awaitable<session_head::Finished> cancel_held(const PageState& state, const RequestView& request,
                                                           std::string channel, std::string id, RequestTarget uri);
// POST sessions/{channel}/sleep_after: toasts only, never a redirect.
boost::asio::awaitable<session_head::Finished> sleep_after(const PageState& state, const RequestView& request,
                                                           std::string channel, SleepAfterForm form);

// Every route of the family, each with its handler in the family's router.
inline constexpr std::size_t ROUTE_COUNT = 4;
extern const std::array<page_module::Route, ROUTE_COUNT> ROUTES;

// Adds the family's routes to a router: the mount's, once at start.
void add_routes(net::Router& out);

}  // namespace tessaline_ui::pages::composer_bar::routes
