/*
 * Turns the outcomes of phone and relay requests into HTTP answers, using fixed wording where a
 * failure brings no lines of its own. Phone answers are built by `error()` or `masked()`, while
 * relay failures stay `PortError` values until `contract_error()` masks them and sends them in the
 * contract's form. Both ways mark the response `Answered`, which lets the gate pass it on
 * unchanged. The remaining functions check what comes in (operation path, request target, answer
 * body), and `mask_text()` masks text that may already be JSON.
 */
#include "tessaline_web/phone/answers.hpp"

#include <fmt/format.h>

#include "json/record.hpp"
#include "json/writer.hpp"
#include "serve/answer.hpp"
#include "tessaline_ui_contract/ops/phone_error.hpp"
#include "web_text/integer.hpp"

namespace tessaline_web::phone {

namespace contract = tessaline_ui_contract;
namespace phone_ops = tessaline_ui_contract::ops::phone;

namespace {

// The views do not own their text, so a row may only point at literals or constants, as
// `failure_row()` does.
struct FailureRow {
  std::uint16_t status;
  std::string_view code;
  std::string_view human;
  std::string_view agent;
};

// The texts are constants and take nothing from the failure itself, so `failure()` can send them
// without a mask. The switch has no default: a kind added later without its own case would leave
// it and get the 502 at the end.
FailureRow failure_row(clients::Failure::Kind kind) {
  using F = clients::Failure;
  switch (kind) {
    case F::NotFound:
      return {404,
              "not_found",
              "That machine was not found. Choose one from your list.",
              "not_found; cause: no machine with this id that this sign-in may see; fix: list machines again"};
    case F::Offline:
      return {503,
              "machine_offline",
              "Your machine is not reachable right now. Try again shortly.",
              "offline; cause: the machine's tunnel is down or the machine is asleep; fix: wake the machine, then "
              "retry"};
    case F::Slow:
      return {504,
              "machine_slow",
              "Your machine took too long to answer. Try again shortly.",
              "slow; cause: the machine or its pass lookup exceeded the deadline; fix: retry"};
    case F::Refused:
      return {403,
              "forbidden",
              "This machine did not accept your access.",
              "forbidden; cause: morvane-auth refused a pass or route for this machine; fix: check the sign-in's "
              "access to the machine"};
    case F::Private:
      return {403,
              "machine_private",
              "This is another member's private machine. Ask its owner to share it with you.",
              "machine_private; cause: this sign-in may list the machine but holds no view access to it; fix: its "
              "owner shares it or makes it visible to the org"};
    case F::NotReachable:
      return {501,
              "machine_not_reachable",
              "This machine cannot be opened from here yet.",
              "machine_not_reachable; cause: this tessaline-web has no session source that reaches the machine "
              "(source); fix: open it through the hosted Tessaline"};
    case F::OfflineExpired:
      return {503,
              "offline_pass_expired",
              "Morvane can't be reached, and this machine can no longer be opened offline. Check the connection and "
              "try again.",
              "offline_pass_expired; cause: morvane-auth gave no answer and no machine pass that is still valid is "
              "held; fix: reconnect, then retry"};
    case F::Config:
    case F::Unavailable:
    case F::TooLarge: break;
  }
  return {502,
          "machine_error",
          READ_FAILED,
          "machine_error; cause: the registry or the machine answered with something unreadable or too large; fix: "
          "retry, then check the machine"};
}

// Whether a refusal's agent line names a 5xx status of the machine itself:
// the first piece (split at ";", trimmed) that begins "HTTP " or "status: "
// is followed by three characters that read as a number of 500 or more.
bool refused_by_server_fault(std::string_view agent) {
  // The first piece that names a status settles the result, and later pieces are not read. For
  // "refused; HTTP 503 from x" the second piece is trimmed, `rest` starts with "503" and the
  // result is true; for "HTTP 404; status: 500" it is false.
  while (true) {
    const auto semi = agent.find(';');
    std::string_view piece = agent.substr(0, semi);
    while (!piece.empty() &&
           (piece.front() == ' ' || piece.front() == '\t' || piece.front() == '\n' || piece.front() == '\r')) {
      piece.remove_prefix(1);
    }
    std::string_view rest;
    bool named = false;
    if (piece.starts_with("HTTP ")) {
      rest = piece.substr(5);
      named = true;
    } else if (piece.starts_with("status: ")) {
      rest = piece.substr(8);
      named = true;
    }
    if (named) {
      if (rest.size() < 3) return false;
      const auto number = web_text::plus_decimal<int>(rest.substr(0, 3));
      return number && *number >= 500;
    }
    // The last piece has no ";" after it. Without this return `semi + 1` would wrap to 0 and the
    // loop would read the same piece for ever.
    if (semi == std::string_view::npos) return false;
    agent.remove_prefix(semi + 1);
  }
}

}  // namespace

// Does no masking itself, so lines that come from a machine must be masked by the caller first, as
// `port_error()` does.
net::Response error(std::uint16_t status, std::string_view code, std::string_view human, std::string_view agent) {
  phone_ops::PhoneError body{phone_ops::PhoneErrorBody{std::string(code), std::string(human), std::string(agent)}};
  auto answer = net::Response::json(status, json::to_text(body));
  answer.extensions().insert(Answered{});
  return answer;
}

net::Response body_too_large(std::size_t limit) {
  return error(413,
               "body_too_large",
               "That message is too long to send.",
               fmt::format("body_too_large; cause: the request body is over {} bytes; fix: send a shorter prompt or "
                           "smaller images",
                           limit));
}

net::Response failure(const clients::Failure& failure) {
  const FailureRow row = failure_row(failure.kind());
  return error(row.status, row.code, row.human, row.agent);
}

// The error's code picks the status, and the lines are the error's own after masking. A refusal is
// split in two: 403 for denied access, 503 when the agent line shows that the machine itself
// failed.
net::Response port_error(const contract::PortError& e, const Secrets& secrets) {
  using contract::ErrorCode;
  // Handled first because the phone gets the fixed update lines here, not the error's own. The
  // `unknown_op` case further down only completes the switch.
  if (e.code == ErrorCode::unknown_op) return needs_update();
  const std::string human = secrets.text(e.lines.human);
  const std::string agent = secrets.text(e.lines.agent);
  switch (e.code) {
    case ErrorCode::offline: return error(503, "machine_offline", human, agent);
    case ErrorCode::slow: return error(504, "machine_slow", human, agent);
    case ErrorCode::not_found: return error(404, "not_found", human, agent);
    case ErrorCode::refused:
      // Reads the line as it came, before masking, so a secret that matches part of the status
      // cannot change the decision.
      if (refused_by_server_fault(e.lines.agent)) return error(503, "machine_error", human, agent);
      return error(403, "forbidden", human, agent);
    case ErrorCode::config:
    case ErrorCode::unknown_op: break;
  }
  return error(502, "machine_error", human, agent);
}

net::Response bad_request(std::string_view cause) {
  return error(
      400,
      "bad_request",
      UPDATE_APP,
      fmt::format("bad_request; cause: {}; fix: send the body or query docs/phone-api-v1.md describes", cause));
}

net::Response needs_update() { return error(426, "needs_update", NEEDS_UPDATE_LINE, NEEDS_UPDATE_AGENT); }

net::Response unknown() {
  return error(404,
               "not_found",
               "That was not found.",
               "not_found; cause: no phone route at this address; fix: check the path against docs/phone-api-v1.md");
}

net::Response unreadable_after_masking() {
  return error(502,
               "machine_error",
               READ_FAILED,
               "machine_error; cause: the machine or the registry answered with something unreadable; fix: retry, "
               "then check the machine");
}

std::expected<phone_ops::PhoneAnswer, net::Response> body_of(std::string_view body) {
  // The size is tested before parsing, so an oversized body costs no JSON work. Exactly 65536
  // bytes still pass; 65537 get the 413.
  if (body.size() > PHONE_BODY_LIMIT) return std::unexpected(body_too_large(PHONE_BODY_LIMIT));
  auto read = json::from_text<phone_ops::PhoneAnswer>(body);
  if (!read) return std::unexpected(bad_request(fmt::format("the body is not {}", ANSWER_SHAPE)));
  return std::move(*read);
}

// Masks twice: the outcome as plain text here, then the whole record in its JSON form in
// `masked()`, which answers 502 if the result no longer reads back. An absent outcome stays
// absent.
net::Response accepted(std::optional<std::string> outcome, const Secrets& secrets) {
  if (outcome) outcome = secrets.text(*outcome);
  return masked(phone_ops::PhoneAccepted::of(std::move(outcome)), secrets, 202);
}

phone_ops::PersonMessage gap(std::string text) {
  phone_ops::PersonMessage line;
  line.v = 1;
  line.kind = phone_ops::PersonKind::control;
  line.control = phone_ops::PersonControl::gap;
  line.code = "resume_gap";
  line.text = std::move(text);
  line.truncated = false;
  return line;
}

net::Response contract_error(const contract::PortError& e, const Secrets& secrets) {
  // The copy keeps the code and replaces only the lines, so `http_answer()` works on masked text.
  contract::PortError masked_error{e.code, {secrets.text(e.lines.human), secrets.text(e.lines.agent)}};
  auto answer = contract::serve::to_response(masked_error.http_answer());
  answer.extensions().insert(Answered{});
  return answer;
}

// Returns an error, not a response, so it can be sent whole through `contract_error()` or fill one
// read's place in a bundle through `refusal()`.
contract::PortError relay_bad_request() {
  return contract::PortError{contract::ErrorCode::config,
                             {"This request could not be accepted. Update Tessaline for Mac.",
                              "invalid_request; cause: the address or query is not one the machine contract takes; "
                              "fix: update the app"}};
}

contract::PortError not_on_door(std::string_view op) {
  // At most 120 characters, never cutting one in half.
  std::size_t at = 0;
  for (int taken = 0; at < op.size() && taken < 120; ++taken) {
    const auto lead = static_cast<unsigned char>(op[at]);
    // The lead byte gives the character's length, so the cut falls between characters: 0xc3
    // advances 2 bytes, 0xe2 advances 3. A stray continuation byte counts as one, so the loop
    // always moves on.
    at += lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
  }
  // A lead byte near the end may claim more bytes than the text has and push `at` past it; `min`
  // brings it back to the size.
  const std::string_view shown = op.substr(0, std::min(at, op.size()));
  return contract::PortError{contract::ErrorCode::unknown_op,
                             {"This page cannot be opened in Tessaline for Mac yet. Open it in your browser.",
                              fmt::format("unknown_op; cause: {} is not one of the operations the hosted door passes "
                                          "through for the Mac app (DESKTOP_OPS, docs/phone-api-v1.md); fix: open "
                                          "this page at the org's Morvane address",
                                          shown)}};
}

namespace {

// The secret as the JSON writer escapes it inside a string (its quotes
// left off).
std::string json_escaped(std::string_view secret) {
  std::string out;
  json::append_escaped(out, secret);
  return out.substr(1, out.size() - 2);
}

}  // namespace

std::optional<contract::Op> desktop_op(std::string_view path) {
  // The list holds indexes, so each is turned into an operation first, and one that names none is
  // skipped. `path` carries its leading "/", as `bundle_read()` passes it.
  for (const std::uint8_t index : DESKTOP_OPS) {
    const auto op = contract::op_at(index);
    if (op && contract::path(*op) == path) return op;
  }
  return std::nullopt;
}

bool uri_ok(std::string_view target) {
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  for (std::size_t i = 0; i < target.size(); ++i) {
    const char c = target[i];
    const auto b = static_cast<unsigned char>(c);
    // Spaces, control characters and all bytes from 0x7f up are refused, so text outside ASCII
    // must arrive percent-encoded. In the escape test below, "/a%2" fails because `i + 2` is 4,
    // the size of the target.
    if (b <= 0x20 || b >= 0x7f || std::string_view("\"<>\\^`{|}#").find(c) != std::string_view::npos) return false;
    // A "%" begins an escape of exactly two hex digits.
    if (c == '%' && (i + 2 >= target.size() || !hex(target[i + 1]) || !hex(target[i + 2]))) return false;
  }
  // An empty target passes the loop untouched and is refused here.
  return target.starts_with('/');
}

std::string mask_text(std::string_view text, const Secrets& secrets) {
  // Every form of a secret must be added before `json()` runs over the text. The escaped form is
  // needed because a secret such as a"b stands in JSON as a\"b, where the plain spelling does not
  // occur.
  contract::SecretMask mask(secrets.replacement(), secrets.forms());
  for (const std::string& s : secrets.secrets()) {
    mask.add(s);
    const std::string escaped = json_escaped(s);
    if (escaped != s) {
      mask.add(escaped);
      // Writers differ in the case of their \u escapes.
      std::string upper = escaped;
      for (std::size_t i = 0; i + 6 <= upper.size(); ++i) {
        if (upper[i] != '\\' || upper[i + 1] != 'u') continue;
        for (std::size_t j = i + 2; j < i + 6; ++j) {
          if (upper[j] >= 'a' && upper[j] <= 'f') upper[j] = static_cast<char>(upper[j] - 'a' + 'A');
        }
      }
      if (upper != escaped) mask.add(upper);
    }
  }
  return mask.json(text);
}

}  // namespace tessaline_web::phone
