#pragma once

// A machine's sharing part, under its name in the Machines page's pane:
// who the machine is shared with, a form to share it with another member of
// the organisation and, per person, a form to stop sharing. Served at
// "{mount}/{id}/_sharing": GET draws it (`show`), POST changes one member's
// grants and draws it again with the outcome (`change`).
//
// The registry lists a machine's grants only to its owner or an
// organisation owner; for anyone else the part answers 204 and stays
// hidden. Every request reads the record, the grants and the members
// afresh; nothing is kept between requests.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "net/request.hpp"
#include "net/response.hpp"
#include "tessaline_web/clients/directory.hpp"
#include "tessaline_web/clients/records.hpp"
#include "tessaline_web/clients/viewer.hpp"

namespace tessaline_web::core {
class HostedCore;
}

namespace tessaline_web::sharing {

// The POST form: "share" or "stop", and the member's id.
struct Change {
  std::string op;
  std::string member;
};

// What a change came to: one sentence, or a sentence and the agent line.
struct Done {
  std::string sentence;
};
struct Failed {
  std::string human;
  std::string agent;
};
using Outcome = std::variant<Done, Failed>;

// The form of a body: both fields once each, other fields ignored; none
// when a field is missing or given twice.
std::optional<Change> read_form(std::string_view body);

// 204, "no-store, private", no body.
net::Response hidden();

// The refused write as an outcome of `operation` ("share_failed",
// "unshare_failed").
Failed refused(std::string_view operation, const clients::WriteRefused& refusal);

// A name or email as the part shows it: the viewer's credential and the
// page-link secret, in any spelling, replaced by "[redacted]"
// (`core::viewer_mask`).
std::string name_of(const core::HostedCore& core, const clients::Viewer& viewer, std::string_view text);

// The machine's record and live grants, or the answer to give instead.
struct Read {
  clients::Machine record;
  std::vector<clients::Grant> grants;
};
boost::asio::awaitable<std::variant<Read, net::Response>> read(core::HostedCore& core, const clients::Viewer& viewer,
                                                               clients::Uuid machine, std::string action);

// The section with the members read now, the outcome and the status.
boost::asio::awaitable<net::Response> answer(core::HostedCore& core, const clients::Viewer& viewer, Read read,
                                             std::optional<Outcome> outcome, std::uint16_t status, std::string action);

// The section's markup from everything read.
std::string draw(const core::HostedCore& core, const clients::Viewer& viewer, const Read& read,
                 const std::vector<clients::OrgMember>& members, const std::optional<Outcome>& outcome,
                 std::string_view action);

// The routes' handlers.
boost::asio::awaitable<net::Response> show(std::shared_ptr<core::HostedCore> core, net::Request request);
boost::asio::awaitable<net::Response> change(std::shared_ptr<core::HostedCore> core, net::Request request);

}  // namespace tessaline_web::sharing
