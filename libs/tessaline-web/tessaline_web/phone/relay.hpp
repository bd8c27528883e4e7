#pragma once

// The contract relay under the phone API: `{machine}/ui-data/v1/{*op}`
// passes the 33 operations of `DESKTOP_OPS` to a machine the viewer may
// reach, so that the desktop application's machine client can work through
// the organisation's hosted door. No request reaches the machine as it came:
// each is read as its operation's record by the contract router (`serve`)
// running here over a copy of the machine's port, and every answer goes back
// with the request's secrets masked (plain and JSON-escaped). The two event
// streams are relayed line by line as NDJSON; "/_bundle" is the page bundle.
//
// Writes need a pass that may write: a pass without "admin" or "prompt"
// reads only, apart from the viewer's own marks and pane ("sessions/seen",
// "browser/link"); a non-admin answer to an approval also needs the
// machine's consent (`can_answer`).
//
// `browser_link` is the relay of "browser/link" for a caller in the process
// that holds the record already (the desktop's lend loop): the same checks
// as the route, in the same order, then the machine's port once.

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "net/request.hpp"
#include "net/response.hpp"
#include "tessaline_ui_contract/ops/browser.hpp"
#include "tessaline_ui_contract/ops/live.hpp"
#include "tessaline_ui_contract/ops/live_events.hpp"
#include "tessaline_web/phone/answers.hpp"
#include "tessaline_web/phone/handler.hpp"

namespace tessaline_web::phone {

// The content type of a relayed event stream.
inline constexpr std::string_view RELAY_STREAM_TYPE = "text/event-stream; format=ndjson";

// One relayed request.
boost::asio::awaitable<net::Response> relay(Core core, clients::Viewer viewer, std::string machine, std::string op,
                                            net::Request request);

// "browser/link" for the viewer as the relay answers it, without the
// route: the operation on the desktop's list, the record within the relay's
// body limit, the machine opened for the viewer (the budget under the
// viewer's key for the machine, the reach, the secrets, the port), the
// pass's right to the write; then the machine's answer with every secret
// masked (plain and JSON-escaped), or the answer the route gives instead
// (in the phone's form, marked `Answered`, its lines masked).
boost::asio::awaitable<std::expected<tessaline_ui_contract::ops::browser::BrowserLinked, net::Response>> browser_link(
    Core core, clients::Viewer viewer, std::string machine, tessaline_ui_contract::ops::browser::BrowserLink link);

// One frame as its relayed line: compact JSON (a `keep_alive` frame when it
// cannot be written), every secret masked, then "\n".
std::string relay_line(const tessaline_ui_contract::ops::live::LiveFrame& frame, const Secrets& secrets);

// The 200 answer of a relayed stream: a `hello` with the opened stream's
// channel and turn, then the machine's frames, one chunk a line (pieces
// through a `PieceHold`), ending with the upstream or after one `error` line.
net::Response relay_stream(tessaline_ui_contract::ops::live::LiveEvents events, Secrets secrets,
                           const core::HostedCore& core);

}  // namespace tessaline_web::phone
