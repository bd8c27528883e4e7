#pragma once

// What the message box's posts answer when something goes wrong, and the
// toasts several posts answer with. The failure pages redraw the session's
// page around the failure after the session pages' shared first step, in
// the embed and focus modes the failed post came from.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "markup/markup.hpp"
#include "tarnel_ui/primitives/display.hpp"
#include "tessaline_ui/pages/session_head/session_head.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui/request_view.hpp"

namespace tessaline_ui::pages::composer_bar {

// ---- toasts ----------------------------------------------------------------

// The toast with `data-toast="{mark}"` as the first attribute of its first
// `div`: the page scripts test that mark at the very start of an answer.
markup::Markup marked_toast(std::string_view mark, tarnel_ui::primitives::toast::Props props);
// "error", danger, `toast-error`, 5000 ms.
markup::Markup error_toast(std::string_view message);
// "success", success, `toast-success`, 3000 ms.
markup::Markup success_toast(std::string_view message);
// `error_toast` with a "Details" disclosure before its close button.
markup::Markup error_toast_with_details(std::string_view message, std::string_view details);

// ---- failure pages ---------------------------------------------------------

// The frame with embed mode set when the query has a piece exactly
// "embed=1", and then focus mode when it also has one exactly "focus=1".
request::Frame frame_for(request::Frame frame, const RequestTarget& uri);

// The session page with the failure note (headline, reason, optional
// details, the way back) under `status`, or the first step's own answer;
// the missing-facts refusal (403) for a head the note's page cannot draw.
// Both pages answer posts: a session renamed meanwhile is sent to its chat
// under the new name, not to the post's own address.
boost::asio::awaitable<session_head::Finished> error_page(const session_head::PageState& state,
                                                          const RequestView& request, RequestTarget uri,
                                                          std::string channel, std::string headline, std::string reason,
                                                          std::optional<std::string> details, std::uint16_t status);
// The session is no longer on the machine: the rail's not-found page (404),
// or the first step's own answer; a 303 or 404 of the step is marked as the
// page's own answer.
boost::asio::awaitable<session_head::Finished> missing_page(const session_head::PageState& state,
                                                            const RequestView& request, std::string channel,
                                                            RequestTarget uri);

}  // namespace tessaline_ui::pages::composer_bar
