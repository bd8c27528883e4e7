#pragma once

// Answers many page modules share: the mark of a page's own verdict, the
// page's own address, the parts of a contract failure, the HTML refusal,
// and the redirect of a session renamed on its machine.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "tessaline_ui/answer.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui/request_view.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/ops/sessions_head.hpp"

namespace tessaline_ui::answers {

// The answer marked as the page's own verdict (`Answer::domain_answer`).
Answer domain(Answer answer);

// The page's own address: `base`, "/", the request path without its leading
// "/" characters, and "?" with the query when the request has one (even an
// empty one).
std::string here(std::string_view base, const RequestTarget& uri);

// The reason code of a failure: its agent line before the first ";",
// trimmed.
std::string_view code_of(const tessaline_ui_contract::PortError& error);
// The cause: the agent line after the first "cause: ", cut at the last
// "; fix:"; the whole line when it names no cause.
std::string_view cause_of(const tessaline_ui_contract::PortError& error);

// The HTML answer of a failed operation: the error note, with the error's
// own status (never a success status: 2xx would become 502).
Answer refusal(tessaline_ui_contract::PortError error);

// The machine refused access: code `refused` with reason "refused",
// "admin_required" or "live_prompt_capability".
bool is_access_refusal(const tessaline_ui_contract::PortError& error);

// The same view of a session under its new name: the new name's session
// address, the rest of a "/sessions/{old}/..." path from its next "/", then
// "?" and the query when there is one. Needs a rendering scope.
std::string renamed_location(std::string_view channel, std::string_view new_channel, const RequestTarget& uri);
// 303 See Other to `renamed_location`, with an empty body.
Answer renamed_redirect(std::string_view channel, std::string_view new_channel, const RequestTarget& uri);

// The redirect a session head calls for, if any: none when the read failed,
// when it names no new name, or when the new name is empty or the name asked
// for (which would send the page back to itself). Needs a rendering scope.
std::optional<Answer> renamed_answer(
    const tessaline_ui_contract::Result<tessaline_ui_contract::ops::sessions::SessionHead>& head,
    std::string_view channel, const RequestTarget& uri);

// Asks the machine about a session a page could not find: the redirect to
// its new name, or nothing (the machine's failure is dropped, leaving the
// caller's own not-found answer). The head is awaited first; the address is
// then built synchronously inside the request's scope.
template <class Port>
boost::asio::awaitable<std::optional<Answer>> not_found_or_renamed(Port& port, request::Context ctx,
                                                                   std::string channel, RequestTarget uri) {
  // A named request: g++ 12 mishandles temporaries inside a co_await
  // expression.
  tessaline_ui_contract::ops::sessions::SessionTarget target{channel};
  auto head = co_await port.sessions_head(std::move(target));
  co_return ctx.sync_scope([&] { return renamed_answer(head, channel, uri); });
}

}  // namespace tessaline_ui::answers
