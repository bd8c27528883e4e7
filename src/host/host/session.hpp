#pragma once

// The stored sign-in (`DesktopSession`) and its JSON form, the one a token
// store keeps: the desktop host's own memory store and the application's
// keeper in the system's secret store.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.hpp"

namespace tessaline_desktop::host {

// The stored sign-in: the platform session token the guard sends as the
// bearer of every page request, and who it belongs to.
struct DesktopSession {
  std::string token;  // the bearer credential: never logged
  std::string member_id;
  std::string org_id;
  // The organisation's slug; its host is the slug under the platform domain.
  std::string org_slug;
  std::optional<std::string> name;
  std::optional<std::string> email;

  bool operator==(const DesktopSession&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = DesktopSession;
    return json::record<R>("DesktopSession",
                           json::no_array,
                           json::field("token", &R::token),
                           json::field("member_id", &R::member_id),
                           json::field("org_id", &R::org_id),
                           json::field("org_slug", &R::org_slug),
                           json::field("name", &R::name, json::null_if_absent),
                           json::field("email", &R::email, json::null_if_absent));
  }
};

// The JSON form a token store keeps (compact, members in field order).
std::string session_text(const DesktopSession& session);
std::expected<DesktopSession, std::string> session_of_text(std::string_view text);

}  // namespace tessaline_desktop::host
