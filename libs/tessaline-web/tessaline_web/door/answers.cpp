/*
 * Turns a hosted door's HTTP answer into the program's own terms: a contract error for a refused
 * session read, a reach failure for a refused access read. In both the status picks the outcome;
 * the body adds masked wording to the first and only settles a 403 in the second.
 */
#include "tessaline_web/door/answers.hpp"

#include <optional>

#include <fmt/format.h>

#include "json/record.hpp"
#include "net/client_types.hpp"
#include "tessaline_ui_contract/ops/phone_error.hpp"
#include "web_text/ascii.hpp"

namespace tessaline_web::door {

namespace {

using tessaline_ui_contract::ErrorCode;
using tessaline_ui_contract::PortError;
using tessaline_ui_contract::ops::phone::PhoneError;

// A body that does not parse is an ordinary case here: the caller gets nullopt and keeps its
// defaults.
std::optional<PhoneError> phone_error(std::string_view body) {
  auto read = json::from_text<PhoneError>(body);
  if (!read) return std::nullopt;
  return std::move(*read);
}

// Not interchangeable with the table in `access_failure`: 429 is `refused` here but `Slow` there.
ErrorCode refusal_code(std::uint16_t status) {
  switch (status) {
    case 401:
    case 403:
    case 429: return ErrorCode::refused;
    case 404: return ErrorCode::not_found;
    case 426: return ErrorCode::unknown_op;
    case 504: return ErrorCode::slow;
    default: return ErrorCode::offline;
  }
}

}  // namespace

bool plain_org(std::string_view text) {
  // The empty test must come first, since front() and back() are undefined on an empty view.
  if (text.empty() || text.size() > 63 || text.front() == '-' || text.back() == '-') return false;
  for (char c : text) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!allowed) return false;
  }
  return true;
}

std::string mask(std::string_view text, std::span<const std::string> secrets) {
  return json::SecretMask::of(secrets, json::SecretMask::Forms::plain).text(text);
}

std::string encoding(const net::ClientHeaders& headers) {
  auto value = headers.get("x-tessaline-encoding");
  if (!value) return "none";
  if (!web_text::all_tab_or_visible_ascii(*value)) return "none";
  return std::string(*value);
}

PortError refusal(std::uint16_t status, std::string_view body, std::string_view host, std::string_view path,
                  std::span<const std::string> secrets) {
  std::string code = "unknown";
  std::string human(FALLBACK_HUMAN);
  std::string agent = "no door error body";
  if (auto read = phone_error(body)) {
    code = mask(read->error.code, secrets);
    human = mask(read->error.human, secrets);
    agent = mask(read->error.agent, secrets);
  }
  const std::string_view fix = status == 426 ? "update Tessaline on the machine" : "see the door's own words";
  PortError error;
  error.code = refusal_code(status);
  error.lines.human = std::move(human);
  // Host and path are joined with nothing between, so the path brings its own slash. A 404 without
  // a readable body gives "door_unknown; cause: GET {host}{path} answered HTTP 404: no door error
  // body; fix: see the door's own words".
  error.lines.agent =
      fmt::format("door_{}; cause: GET {}{} answered HTTP {}: {}; fix: {}", code, host, path, status, agent, fix);
  return error;
}

clients::Failure access_failure(std::uint16_t status, std::string_view body) {
  using clients::Failure;
  switch (status) {
    case 401: return Failure::Refused;
    case 403: {
      auto read = phone_error(body);
      // && binds tighter than ?:, so an unreadable body is never dereferenced and yields
      // `Refused`.
      return read && read->error.code == "machine_private" ? Failure::Private : Failure::Refused;
    }
    case 404: return Failure::NotFound;
    case 429:
    case 504: return Failure::Slow;
    case 501: return Failure::NotReachable;
    case 503: return Failure::Offline;
    default: return Failure::Unavailable;
  }
}

}  // namespace tessaline_web::door
