#pragma once

// The rules that make merging the identity service's answer with the auth
// service's platform context safe: the machine credential binding read from
// an identity's scopes, the admission of delegated tokens, and the checks
// that a platform-context answer is about exactly the organisation, member
// and binding that were asked about. Every rule refuses rather than repairs;
// where the platform's answer disagrees with what was asked, a WARN line
// beginning "SECURITY: " names the values that disagreed (never the
// credential).

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/record.hpp"
#include "wq8_auth/error.hpp"
#include "wq8_auth/text.hpp"
#include "wq8_auth/validate_response.hpp"

namespace wq8_auth {

// The machine credential as the platform echoes it back.
struct PlatformCredentialEcho {
  std::optional<std::string> kind;
  std::optional<std::string> declared_role;
  std::optional<json::Uuid> workspace_id;
  std::optional<json::Uuid> project_id;
  std::optional<json::Uuid> grant_id;

  bool operator==(const PlatformCredentialEcho&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = PlatformCredentialEcho;
    return json::record<R>("PlatformCredentialEcho",
                           json::array_with_all_fields,
                           json::field("kind", &R::kind, json::omit_if_absent),
                           json::field("declared_role", &R::declared_role, json::omit_if_absent),
                           json::field("workspace_id", &R::workspace_id, json::omit_if_absent),
                           json::field("project_id", &R::project_id, json::omit_if_absent),
                           json::field("grant_id", &R::grant_id, json::omit_if_absent));
  }
};

// The auth service's answer at "/v1/internal/platform-context". Read by key
// (or positionally), unknown keys skipped, repeated keys refused.
struct PlatformContextResponse {
  bool valid = false;
  std::optional<std::string> org_id;
  std::optional<std::string> member_id;
  bool is_platform_staff = false;
  std::optional<std::string> role;
  std::optional<std::vector<std::string>> permissions;
  std::optional<json::Uuid> workspace_id;
  std::optional<std::vector<std::string>> workspace_capabilities;
  std::optional<std::string> environment;
  std::optional<PlatformCredentialEcho> credential;

  bool operator==(const PlatformContextResponse&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = PlatformContextResponse;
    return json::record<R>("PlatformContextResponse",
                           json::array_with_all_fields,
                           json::field("valid", &R::valid),
                           json::field("org_id", &R::org_id, json::omit_if_absent),
                           json::field("member_id", &R::member_id, json::omit_if_absent),
                           json::field("is_platform_staff", &R::is_platform_staff, json::defaulted),
                           json::field("role", &R::role, json::omit_if_absent),
                           json::field("permissions", &R::permissions, json::omit_if_absent),
                           json::field("workspace_id", &R::workspace_id, json::omit_if_absent),
                           json::field("workspace_capabilities", &R::workspace_capabilities, json::omit_if_absent),
                           json::field("environment", &R::environment, json::omit_if_absent),
                           json::field("credential", &R::credential, json::omit_if_absent));
  }
};

// What an identity-service machine credential is bound to.
struct CredentialBinding {
  std::optional<Uuid> workspace;
  std::optional<Uuid> project;
  std::optional<Uuid> grant;

  bool operator==(const CredentialBinding&) const = default;
};

// The scopes without the binding entries ("workspace:", "project:",
// "grant:" followed by a canonical hyphenated UUID), and the binding they
// declare. A malformed entry, two entries of one kind with different UUIDs,
// or a grant without a workspace is refused.
struct ParsedBinding {
  std::optional<std::vector<std::string>> scopes;
  CredentialBinding binding;
};
std::expected<ParsedBinding, AuthError> parse_tollen_credential_binding(
    const std::optional<std::vector<std::string>>& scopes);

// A delegated token ("delegated_token") is admitted only when it names no
// member and its resources hold WQ8_AUTH_RESOURCE exactly; admission turns it
// into a service principal (role "service", no permissions, capabilities,
// e-mail, name or staff flag). Other answers are left alone.
std::optional<AuthError> admit_delegated(ValidateResponse& answer);

// Whether a platform-context answer may be merged onto the identity it was
// asked about, for the organisation `org` and the binding that was sent.
std::optional<AuthError> check_platform_answers_about_identity(const PlatformContextResponse& answer,
                                                               const ValidateResponse& identity, std::string_view org,
                                                               const std::optional<CredentialBinding>& binding);

}  // namespace wq8_auth
