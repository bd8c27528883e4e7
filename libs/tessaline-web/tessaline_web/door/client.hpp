#pragma once

// `DoorClient`: the web host's client of the organisation's hosted door
// (the organisation's own hosted web host, whose phone API answers under
// `_api/v1` of its mount). It makes the door's base address for the
// signed-in organisation, reads a machine's session list (`sessions`) and
// the viewer's access to a machine (`access`), always with the viewer's own
// bearer credential and nothing else: no `x-org-id`, no cookie, no body.
//
// - Every text it hands back is masked: the viewer's credential becomes
//   "[redacted]" in the door's rows and errors and in its own failure lines.
// - The credential goes only over https, or over plain http to this
//   computer; any other address fails before a connection is made, as a
//   request that got no answer.
// - It keeps no state. Copies share the HTTP client; any number of reads
//   run at once. Keeping one read per viewer and machine is the callers'.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/ops/phone_api.hpp"
#include "tessaline_ui_contract/ops/phone_session_ops.hpp"
#include "tessaline_web/clients/failure.hpp"
#include "tessaline_web/clients/records.hpp"
#include "tessaline_web/clients/registry.hpp"
#include "tessaline_web/clients/viewer.hpp"
#include "tessaline_web/door/listed.hpp"

namespace tessaline_web::door {

namespace asio = boost::asio;

// The log target of the door's lines.
inline constexpr std::string_view LOG_TARGET = "tessaline_web";

// The path of the door's phone API on its host, as log and agent lines
// name it.
inline constexpr std::string_view DOOR_PATH = "/tessalines/_api/v1/";

// The viewer's access to one machine as the door answered it: the record
// and its `expires_at` read as UTC.
struct DoorAccess {
  tessaline_ui_contract::ops::phone::PhoneAccess access;
  clients::UtcTime expires_at;
};

class DoorClient {
 public:
  // `address_template` holds "{org}" where the organisation slug goes.
  DoorClient(std::string address_template, clients::HttpClient client, std::size_t limit = clients::ANSWER_LIMIT);

  const std::string& address_template() const { return template_; }
  const clients::HttpClient& client() const { return client_; }
  std::size_t limit() const { return limit_; }

  // The template with every "{org}" replaced by the slug and every trailing
  // "/" removed; none when the slug is not a plain organisation name.
  std::optional<std::string> base(std::string_view slug) const;

  // GET {base}/{machine}/sessions: the rows or the contract error (the
  // door's own refusal, or door_org_invalid, door_unreachable,
  // door_too_large, door_unreadable). Logs one line per read.
  asio::awaitable<std::expected<Listed, tessaline_ui_contract::PortError>> sessions(clients::Viewer viewer,
                                                                                    std::string slug,
                                                                                    clients::Uuid machine) const;

  // GET {base}/{machine}/access: the access record for that machine, or
  // the reach failure: `NotReachable` without a base address, `Slow` or
  // `Offline` without an answer, the failure of reading the body, the
  // refusal by status (`access_failure`), `Unavailable` for a 200 that is
  // not an access record, has an unreadable `expires_at`, or names another
  // machine (compared with the lower-case hyphenated form). Logs one line.
  asio::awaitable<std::expected<DoorAccess, clients::Failure>> access(clients::Viewer viewer, std::string slug,
                                                                      clients::Uuid machine) const;

 private:
  std::string template_;
  clients::HttpClient client_;
  std::size_t limit_;
};

// The door's failure lines of a session read, as `sessions` answers them.
namespace failures {
tessaline_ui_contract::PortError org_invalid();
tessaline_ui_contract::PortError unreachable(std::string_view host, bool timed_out);
tessaline_ui_contract::PortError too_large(std::string_view host, std::string_view path, std::size_t limit);
tessaline_ui_contract::PortError unreadable(std::string_view host, std::string_view path);
}  // namespace failures

}  // namespace tessaline_web::door
