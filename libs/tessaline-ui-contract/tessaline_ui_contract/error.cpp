/*
 * Builds the contract's failures and turns them into HTTP answers and JSON. The named constructors
 * go through one helper, `make`, which pairs an error code with a sentence for a person and a line
 * for agents. `http_answer` takes its status from the code, and its body is the error's JSON text.
 * `json_write` and `json_read` define that JSON form and have to agree on its keys.
 */
#include "tessaline_ui_contract/error.hpp"

#include <fmt/format.h>

#include "json/record_impl.hpp"
#include "json/tagged.hpp"

namespace tessaline_ui_contract {

std::uint16_t http_status(ErrorCode code) {
  // In the order of ErrorCode's enumerators.
  static constexpr auto statuses = std::to_array<std::uint16_t>({500, 503, 504, 403, 404, 501});
  // Guards the count only: a code added without a status stops the build, but statuses in the
  // wrong order still compile.
  static_assert(statuses.size() == json::enum_count<ErrorCode>, "one status for each error code");
  // The code's order number is the index, so refused (3) gives 403 and unknown_op (5) gives 501.
  return statuses[static_cast<std::size_t>(code)];
}

namespace {
PortError make(ErrorCode code, std::string_view human, std::string agent) {
  return PortError{code, ErrorLines{std::string(human), std::move(agent)}};
}
}  // namespace

PortError PortError::offline() {
  return make(ErrorCode::offline,
              "Your machine is not reachable right now. Try again shortly.",
              "offline; cause: transport unavailable; fix: check the machine and tunnel, then retry");
}

PortError PortError::slow() {
  return make(ErrorCode::slow,
              "Your machine took too long to answer. Try again shortly.",
              "slow; cause: call exceeded 15 seconds; fix: check machine load and retry");
}

PortError PortError::unknown_op() {
  return make(ErrorCode::unknown_op,
              "This machine does not support that action yet. Reload the page.",
              "unknown_op; cause: operation unavailable; fix: discard cached capabilities and use the page "
              "fallback");
}

// Shares the code refused with invalid_response and response_body_limit, so these three answer
// with 403 unless the caller picks another status. A client that sees only the code cannot tell
// them apart; the first word of the agent line can.
PortError PortError::invalid_request() {
  return make(ErrorCode::refused,
              "This request could not be read. Reload the page and try again.",
              "invalid_request; cause: invalid input or request exceeds 10485760 bytes; fix: send valid "
              "contract JSON within 10 MiB");
}

PortError PortError::invalid_response() {
  return make(ErrorCode::refused,
              "The machine sent an answer that could not be read. Try again.",
              "invalid_response; cause: response is not valid contract JSON; fix: check the daemon's "
              "contract adapter");
}

PortError PortError::response_body_limit() {
  return make(ErrorCode::refused,
              "The machine sent too much data to display. Try a smaller request.",
              "response_body_limit; cause: response exceeds 10485760 bytes; fix: reduce the response to at "
              "most 10 MiB");
}

PortError PortError::not_found() {
  return make(ErrorCode::not_found,
              "That item is not available. Return to the list and try again.",
              "not_found; cause: item absent or not visible; fix: reload the viewer's list");
}

// The field name goes into the agent line only; the sentence for the person stays general.
PortError PortError::config(std::string_view field) {
  return make(ErrorCode::config,
              "The machine could not accept this request. Check your access and try again.",
              fmt::format("config; cause: invalid {}; fix: correct that connection field", field));
}

// Reported as offline, so `http_answer` serves it with 503. The status passed in appears only in
// the agent line, which for 401 begins "tunnel_refused; status: 401".
PortError PortError::tunnel_refused(std::uint16_t status) {
  return make(ErrorCode::offline,
              "Your machine is not connected to Morvane right now. Check that Tessaline is running on it, "
              "then try again.",
              fmt::format("tunnel_refused; status: {}; cause: the tunnel service answered \"unauthorized "
                          "tunnel request\": no tunnel for this machine is connected with this key; fix: on "
                          "the machine, check its log shows \"embedded tunnel: dialing\" then \"HelloAck\" "
                          "and that its build includes the tunnel",
                          status));
}

HttpAnswer PortError::http_answer() const { return http_answer_with_status(http_status()); }

// The status changes only the HTTP side: an offline error served with 502 still says "offline" in
// its body.
HttpAnswer PortError::http_answer_with_status(std::uint16_t status) const {
  return HttpAnswer{status, "application/json", json::to_text(*this)};
}

void PortError::json_read(json::Reader& r, PortError& out) {
  json::read_adjacent<ErrorCode>(
      r, "PortError", "code", "lines", [&](ErrorCode code, json::Reader* lines, json::ContentAt) {
        // The reader is null when the input had no lines. This has to fail before the pointer is
        // used below; `fail_missing` throws, so `out` is not touched in that case.
        if (lines == nullptr) r.fail_missing("lines");
        out.code = code;
        json::read(*lines, out.lines);
      });
}

void PortError::json_write(json::Writer& w, const PortError& e) {
  w.begin_object();
  w.key("code");
  json::write(w, e.code);
  w.key("lines");
  json::write(w, e.lines);
  w.end_object();
}

}  // namespace tessaline_ui_contract

// The readers and writers of this family's records, compiled once here.
TESSALINE_JSON_COMPILE(tessaline_ui_contract::ErrorLines);
TESSALINE_JSON_COMPILE(tessaline_ui_contract::PortError);
