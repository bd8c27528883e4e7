/*
 * Turns the stored sign-in into JSON text and back, using the field list that `DesktopSession`
 * declares.
 */
#include "host/session.hpp"

#include <utility>

#include "json/record_impl.hpp"

TESSALINE_JSON_COMPILE(tessaline_desktop::host::DesktopSession);

namespace tessaline_desktop::host {

std::string session_text(const DesktopSession& session) { return json::to_text(session); }

std::expected<DesktopSession, std::string> session_of_text(std::string_view text) {
  auto read = json::from_text<DesktopSession>(text);
  // Only the reader's message is passed on to the caller.
  if (!read) return std::unexpected(read.error().message);
  return std::move(*read);
}

}  // namespace tessaline_desktop::host
