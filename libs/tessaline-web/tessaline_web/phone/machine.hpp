#pragma once

// How a phone route reaches its machine: `open` turns the machine segment
// of the path into a machine the viewer may reach (the request budget, the
// hosted core's reach, the contract port and the secrets its answers are
// masked with); `require` makes sure the machine's contract offers the
// operation the route needs, from capabilities kept 60 seconds per viewer
// and machine (`capabilities_of`); `channel_ok` and `id_ok` check the
// texts of a path. Every refusal is a finished phone answer.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "net/response.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "tessaline_ui_contract/op.hpp"
#include "tessaline_ui_contract/ops/slice_capabilities.hpp"
#include "tessaline_web/cache/viewer_key.hpp"
#include "tessaline_web/clients/records.hpp"
#include "tessaline_web/clients/viewer.hpp"
#include "tessaline_web/phone/answers.hpp"

namespace tessaline_web::core {
class HostedCore;
}

namespace tessaline_web::phone {

// The machine one phone request opened.
struct Machine {
  // The contract client of every call the route makes.
  tessaline_ui_contract::http::HttpPort port;
  // The viewer's pass for the machine: its token, capability names, expiry.
  clients::Pass pass;
  // The viewer's credential, the pass token, the route's key and the
  // host's link secret, in that order; empty ones mask nothing.
  Secrets secrets;
  // The viewer's key for the machine: the key of the capabilities cache.
  cache::ViewerKey key;
  clients::Uuid machine{};
};

// The machine segment of a path as a UUID, by the rule a page's machine
// address follows (clients::parse_any_uuid): the hyphenated form or 32
// hexadecimal digits, or the hyphenated form in braces or after
// "urn:uuid:" (in either case); digits in either case.
std::optional<clients::Uuid> machine_id(std::string_view text);

// The machine for the viewer, or the finished refusal.
boost::asio::awaitable<std::expected<Machine, net::Response>> open(std::shared_ptr<core::HostedCore> core,
                                                                   clients::Viewer viewer, std::string machine);

// The machine's capabilities, kept or asked; sets the port's stream format.
boost::asio::awaitable<tessaline_ui_contract::Result<tessaline_ui_contract::ops::slice::Capabilities>> capabilities_of(
    const core::HostedCore& core, const Machine& machine);

// Whether a capabilities failure means the machine is too old to tell.
bool too_old_to_tell(const tessaline_ui_contract::PortError& error);

// The capabilities when they offer the operation under contract 1, else
// the finished refusal (426, the kept entry dropped; or the port's error).
boost::asio::awaitable<std::expected<tessaline_ui_contract::ops::slice::Capabilities, net::Response>> require(
    const core::HostedCore& core, const Machine& machine, tessaline_ui_contract::Op op);

// Whether capabilities would pass `require` for the operation.
bool offers(const tessaline_ui_contract::ops::slice::Capabilities& capabilities, tessaline_ui_contract::Op op);

// Whether the text is empty or only Unicode white space (a text that is not
// UTF-8 is not blank).
bool blank(std::string_view text);

// The phone's answer for an answer of the contract router: its body read
// whole (over 10,485,760 bytes: the contract-form "body_limit" error),
// decoded as UTF-8 with U+FFFD for what is not, every secret replaced by
// "[redacted]" (plain or escaped), with the router's status and headers but
// no `Content-Length`.
boost::asio::awaitable<net::Response> contract_answer(net::Response answer, Secrets secrets);

// Nothing for an acceptable session text; else the 400 answer.
std::optional<net::Response> channel_ok(std::string_view channel);

// Nothing for an acceptable message or request id (1 to 200 bytes, no
// control character, not trimmed); else the 400 answer naming `what`
// ("message id", "request id").
std::optional<net::Response> id_ok(std::string_view id, std::string_view what);

// Whether the pass names "admin" or "prompt", exactly.
bool may_write(const clients::Pass& pass);
// Whether the pass names "admin", exactly.
bool is_admin(const clients::Pass& pass);

}  // namespace tessaline_web::phone
