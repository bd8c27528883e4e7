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

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "net/request.hpp"
#include "net/response.hpp"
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

// One frame as its relayed line: compact JSON (a `keep_alive` frame when it
// cannot be written), every secret masked, then "\n".
std::string relay_line(const tessaline_ui_contract::ops::live::LiveFrame& frame, const Secrets& secrets);

// The 200 answer of a relayed stream: a `hello` with the opened stream's
// channel and turn, then the machine's frames, one chunk a line (pieces
// through a `PieceHold`), ending with the upstream or after one `error` line.
net::Response relay_stream(tessaline_ui_contract::ops::live::LiveEvents events, Secrets secrets,
                           const core::HostedCore& core);

}  // namespace tessaline_web::phone
