/*
 * Decides whether a request carries a credential that ordinary routes must turn away, returning
 * the refusal or nothing. The header scan strips each value down to its bare credential and hands
 * it to the single-credential check, stopping at the first refusal.
 */
#include "wq8_auth/delegated_execution.hpp"

#include "wq8_auth/credentials.hpp"
#include "wq8_auth/text.hpp"
#include "web_text/ascii.hpp"
#include "web_text/space.hpp"

namespace wq8_auth::delegated_execution {

namespace {

AuthError refusal() {
  return AuthError::unauthorized_code("delegated_action_required",
                                      "This agent credential can only submit its approved delegated action. It "
                                      "cannot sign in as a person or call an ordinary member route.");
}

}  // namespace

std::optional<AuthError> refuse_ordinary_credential(std::string_view credential) {
  std::string_view c = text::trim(credential);
  if (c.size() >= TOLLEN_DELEGATED_PREFIX.size() && c.starts_with(TOLLEN_DELEGATED_PREFIX)) return refusal();
  return std::nullopt;
}

std::optional<AuthError> refuse_ordinary_headers(const HeaderView& headers) {
  // Presence alone refuses, even with an empty value.
  if (!headers.values("dpop").empty()) return refusal();
  for (const char* name : {"x-session-token", "x-api-key"}) {
    for (std::string_view v : headers.values(name)) {
      if (!is_visible_ascii(v)) continue;
      if (auto refused = refuse_ordinary_credential(web_text::trim_ows(v))) return refused;
    }
  }
  for (std::string_view v : headers.values("authorization")) {
    if (!is_visible_ascii(v)) continue;
    v = web_text::trim_ows(v);
    // The value is already trimmed, so a blank found here has text on both sides. A value without
    // one has no scheme word and is passed over.
    std::size_t gap = v.find_first_of(" \t");
    if (gap == std::string_view::npos) continue;
    // Lower-casing the scheme makes "BEARER  tln_dx_abc" refused just like "Bearer tln_dx_abc";
    // the extra blanks are trimmed below.
    const std::string scheme = web_text::ascii_lowered(v.substr(0, gap));
    if (scheme == "bearer") {
      if (auto refused = refuse_ordinary_credential(web_text::trim_ows(v.substr(gap)))) return refused;
    } else if (scheme == "dpop") {
      return refusal();
    }
  }
  return std::nullopt;
}

}  // namespace wq8_auth::delegated_execution
