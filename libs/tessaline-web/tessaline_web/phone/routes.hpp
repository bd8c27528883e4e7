#pragma once

// The phone API's route handlers and their table under the phone base
// ("{mount}/_api/v1"): the machine list and a machine's capabilities, one
// message in full, prompt and stop, the approvals of a session and their
// answers, seen marks and the viewer's access. Each handler takes the host
// state, the signed-in viewer and the path's texts (and, for the writes
// that take one, the body the gate read), and answers JSON marked
// `Answered`: its record, masked with the request's secrets, or a
// `PhoneError`.
//
// Who may write: a pass whose capability names include "admin" or
// "prompt" may prompt, stop and answer approvals; any other pass only
// reads. A pass that is not an admin pass answers an approval only when
// the machine says it may (`can_answer`).

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "net/response.hpp"
#include "net/router.hpp"
#include "tessaline_web/clients/records.hpp"
#include "tessaline_web/clients/viewer.hpp"
#include "tessaline_web/phone/handler.hpp"

namespace tessaline_web::phone {

// RFC 3339 in UTC with the offset "+00:00"; fractional seconds only when
// not zero, in 3 or 6 digits, the fewest that hold them.
std::string phone_time(const clients::UtcTime& time);

asio::awaitable<net::Response> machines(Core core, clients::Viewer viewer);
asio::awaitable<net::Response> capabilities(Core core, clients::Viewer viewer, std::string machine);
asio::awaitable<net::Response> prompt(Core core, clients::Viewer viewer, std::string machine, std::string channel,
                                      std::string body);
asio::awaitable<net::Response> message(Core core, clients::Viewer viewer, std::string machine, std::string channel,
                                       std::string id);
asio::awaitable<net::Response> stop(Core core, clients::Viewer viewer, std::string machine, std::string channel);
asio::awaitable<net::Response> approvals(Core core, clients::Viewer viewer, std::string machine, std::string channel);
asio::awaitable<net::Response> answer(Core core, clients::Viewer viewer, std::string machine, std::string channel,
                                      std::string request_id, std::string body);
asio::awaitable<net::Response> seen(Core core, clients::Viewer viewer, std::string machine, std::string channel);
asio::awaitable<net::Response> access(Core core, clients::Viewer viewer, std::string machine);

// Registers the sixteen phone routes under the mount.
void add_routes(net::Router& router, const Core& core, std::string_view mount);

}  // namespace tessaline_web::phone
