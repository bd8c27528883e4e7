#pragma once

// The phone API's answers: the one JSON error (`PhoneError`) and the small
// builders every phone route shares, the two marks that travel with a
// phone answer through the request layers, and the masking of secrets in
// what a phone answer carries.
//
// - `Answered`: the answer is already in the phone's form; the gate lets it
//   through as it is (and removes the mark).
// - `BearerOnly`: the gate admitted the request; only answers with this
//   mark are compressed as JSON and named in `x-tessaline-encoding`.
//
// Masking: a record is written as compact JSON, every non-empty secret is
// replaced by "[redacted]" wherever that text spells it (as it is, or with
// the JSON escapes a writer may give it: a credential may hold `"` or `\`),
// and the record is read back from the result. A record whose masked text
// no longer reads back is never answered: the phone gets 502 machine_error.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "net/response.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/masking.hpp"
#include "tessaline_ui_contract/op.hpp"
#include "tessaline_ui_contract/ops/person.hpp"
#include "tessaline_ui_contract/ops/phone_session_ops.hpp"
#include "tessaline_web/clients/failure.hpp"

namespace tessaline_web::phone {

// The answer is in the phone's form already.
struct Answered {};
// The answer belongs to a request the gate admitted.
struct BearerOnly {};

// The mask of the secrets a request's answers must never carry: the
// request's own, made where its machine is opened (or, when none is, the
// viewer's alone: `core::viewer_mask`).
using Secrets = json::SecretMask;

// The largest body of a phone request, and of a POST to the relay.
inline constexpr std::size_t PHONE_BODY_LIMIT = 65'536;
inline constexpr std::size_t RELAY_BODY_LIMIT = 10'485'760;

// The sentences the answers share.
inline constexpr std::string_view UPDATE_APP = "This request could not be accepted. Update the Morvane app.";
inline constexpr std::string_view READ_FAILED = "Your machine's answer could not be read. Try again shortly.";
inline constexpr std::string_view NEEDS_UPDATE_LINE =
    "This machine needs a Tessaline update before the app can show this. Update Tessaline on the machine, then try "
    "again.";
inline constexpr std::string_view NEEDS_UPDATE_AGENT =
    "needs_update; cause: the machine's capabilities do not list the operation this route needs; fix: update "
    "Tessaline on the machine";

// The phone error answer: `PhoneError` as "application/json" under the
// status, marked `Answered`.
net::Response error(std::uint16_t status, std::string_view code, std::string_view human, std::string_view agent);

// The 413 answer for a body over `limit` bytes.
net::Response body_too_large(std::size_t limit);

// The answer of a failure to reach a machine, by its kind.
net::Response failure(const clients::Failure& failure);

// The answer of a contract failure, its lines masked with the secrets.
net::Response port_error(const tessaline_ui_contract::PortError& error, const Secrets& secrets);

// The 400 answer naming its cause.
net::Response bad_request(std::string_view cause);

// The 426 answer of a machine that lacks an operation.
net::Response needs_update();

// The 404 of an address under "/_api" that no phone route takes.
net::Response unknown();

// The 502 of a record whose masked text no longer reads back.
net::Response unreadable_after_masking();

// The body of the answer route, or its refusal: 413 over the phone limit,
// else 400 naming the shape.
std::expected<tessaline_ui_contract::ops::phone::PhoneAnswer, net::Response> body_of(std::string_view body);

// The shapes the body refusals name.
inline constexpr std::string_view PROMPT_SHAPE = R"({"content": string})";
inline constexpr std::string_view ANSWER_SHAPE = R"({"behavior": "allow"|"deny", "message"?: string})";

// The 202 answer of phone writes, the outcome masked.
net::Response accepted(std::optional<std::string> outcome, const Secrets& secrets);

// The line that tells a person history was skipped.
tessaline_ui_contract::ops::phone::PersonMessage gap(std::string text);

// The contract operations the hosted door passes through for the desktop
// application, by their `Op` index, in the order the page bundle relies on
// ("sessions.summary" at 2).
inline constexpr std::uint8_t DESKTOP_OPS[] = {0,  6,  1,  2,  39, 40, 43, 88, 89, 51, 90, 91, 94, 23,  34, 37, 56,
                                               25, 42, 92, 93, 30, 31, 35, 52, 66, 49, 50, 97, 14, 102, 48, 98};

// The human line of the relay's and the bundle's own refusals.
inline constexpr std::string_view UPDATE_DESKTOP = "This request could not be accepted. Update Tessaline for Mac.";

// The operation of `DESKTOP_OPS` whose path is `path`, byte for byte.
std::optional<tessaline_ui_contract::Op> desktop_op(std::string_view path);

// Whether a request target is an origin-form URI: "/" first, then only
// visible ASCII that a URI may hold (no `"<>\^`{|}#`), each "%" followed by
// two hex digits.
bool uri_ok(std::string_view target);

// The relay's failures in the contract's own form (`code`, `lines`) and
// status, both lines masked, marked `Answered`.
net::Response contract_error(const tessaline_ui_contract::PortError& error, const Secrets& secrets);
// An address or query the contract does not take (config, answered 500).
tessaline_ui_contract::PortError relay_bad_request();
// An operation the door does not pass through (unknown_op, answered 501);
// the operation text cut to its first 120 characters.
tessaline_ui_contract::PortError not_on_door(std::string_view op);

// Any text with every secret replaced by "[redacted]", in whatever form it
// stands: as it is, or inside a JSON string with the escapes a writer may
// give it (a credential may hold `"`, `\` or a control character).
std::string mask_text(std::string_view text, const Secrets& secrets);

// A record masked with the secrets and answered as JSON under `status`,
// marked `Answered`; 502 machine_error when the masked text no longer reads
// back as the record.
template <class T>
net::Response masked(const T& record, const Secrets& secrets, std::uint16_t status = 200) {
  auto copy = tessaline_ui_contract::masked_copy(record, secrets);
  if (!copy) return unreadable_after_masking();
  auto answer = net::Response::json(status, json::to_text(*copy));
  answer.extensions().insert(Answered{});
  return answer;
}

}  // namespace tessaline_web::phone
