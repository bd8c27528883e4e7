#include "wq8_auth/credentials.hpp"

#include <vector>

namespace wq8_auth {

namespace {

constexpr std::string_view ORG_SELECTOR_REFUSAL_TEXT =
    "cross-org override requires platform staff or proven target-org membership";

}  // namespace

bool is_tollen_session(std::string_view credential) { return credential.starts_with(TOLLEN_SESSION_PREFIX); }

std::optional<std::string> extract_token(const HeaderView& headers) {
  if (auto v = headers.first("x-session-token"); v && is_visible_ascii(*v)) return std::string(*v);
  if (auto v = headers.first("authorization"); v && is_visible_ascii(*v) && v->starts_with("Bearer ")) {
    return std::string(v->substr(7));
  }
  if (auto v = headers.first("x-api-key")) {
    if (!is_visible_ascii(*v)) return std::nullopt;
    return std::string(*v);
  }
  return std::nullopt;
}

std::optional<std::string> forwarded_host(const HeaderView& headers) {
  // x-original-host and x-forwarded-host come from the client: trusted only
  // behind the desktop guard, which removes both before this runs.
  for (std::string_view name : {"x-original-host", "x-forwarded-host", "host"}) {
    auto v = headers.first(name);
    if (!v || !is_visible_ascii(*v)) continue;
    std::string_view piece = text::trim(v->substr(0, v->find(',')));
    if (!piece.empty()) return std::string(piece);
  }
  return std::nullopt;
}

std::expected<std::optional<Uuid>, AuthError> extract_org_override(const HeaderView& headers) {
  // x-org-id comes from the client: trusted only behind the desktop guard,
  // which removes it before this runs.
  auto v = headers.first("x-org-id");
  if (!v || !is_visible_ascii(*v)) return std::optional<Uuid>{};
  auto id = text::parse_uuid(text::trim(*v));
  if (!id) return std::unexpected(AuthError::unauthorized("invalid X-Org-Id header: " + id.error()));
  return std::optional<Uuid>(*id);
}

std::expected<std::optional<std::string>, AuthError> session_organization_selector(const HeaderView& headers,
                                                                                   std::string_view credential) {
  if (!is_tollen_session(credential)) return std::optional<std::string>{};
  // x-org-id comes from the client: trusted only behind the desktop guard,
  // which removes it before this runs. Every repetition is looked at, so a
  // second value cannot pass unseen.
  std::vector<std::string_view> values = headers.values("x-org-id");
  if (values.empty()) return std::optional<std::string>{};
  if (values.size() > 1 || !is_visible_ascii(values.front())) {
    return std::unexpected(AuthError::forbidden(ForbiddenRefusal::from(std::string(ORG_SELECTOR_REFUSAL_TEXT))));
  }
  if (values.front().empty()) return std::optional<std::string>{};
  return std::optional<std::string>(std::string(values.front()));
}

std::string auth_url() {
  // A variable set to the empty text counts as unset: an empty address can
  // only fail, and the sign-in layer's own reading of AUTH_VALIDATE_URL
  // takes the default for it too, so both calls reach the same service.
  for (const char* name : {"AUTH_VALIDATE_URL", "AUTH_INTERNAL_URL", "AUTH_URL"}) {
    if (auto v = text::env(name); v && !v->empty()) return *v;
  }
  return "http://localhost:3800";
}

std::optional<std::string> tollen_validate_url() {
  auto v = text::env("TOLLEN_VALIDATE_URL");
  if (!v) return std::nullopt;
  std::string_view base = text::trim(*v);
  while (base.ends_with('/')) base.remove_suffix(1);
  if (base.empty()) return std::nullopt;
  return std::string(base) + "/v1/auth/validate";
}

std::string default_key_type() { return "standard"; }

}  // namespace wq8_auth
