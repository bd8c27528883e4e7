#pragma once

// The validated sign-in of a request (`AuthContext`) and the whole answer of
// a credential check (`AuthDetail`: the sign-in and how it was validated).
// Plain values: every holder keeps its own deep copy. The web host derives
// its per-viewer keys from the context's permissions, scopes, workspace,
// project, capabilities, role, organisation and member, so those fields keep
// the meanings given here.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "wq8_auth/error.hpp"
#include "wq8_auth/text.hpp"
#include "wq8_auth/validate_response.hpp"

namespace wq8_auth {

struct AuthContext {
  std::string role;
  std::optional<std::string> email;
  std::optional<std::string> name;
  std::optional<std::vector<std::string>> scopes;
  // Stated by the service, or derived from the scopes for an API key or a
  // service credential.
  std::optional<std::vector<std::string>> permissions;
  std::optional<std::vector<std::string>> workspace_capabilities;
  Uuid org_id{};                  // the effective organisation: an applied override, else the credential's own
  std::optional<Uuid> member_id;  // absent for machine credentials
  bool is_platform_staff = false;
  std::optional<Uuid> workspace_id;
  std::optional<Uuid> project_id;
  bool is_api_key = false;

  bool operator==(const AuthContext&) const = default;
};

struct AuthDetail {
  AuthContext context;
  std::string key_type;                 // "standard" when the answer gave none or an empty one
  std::optional<std::string> org_slug;  // absent when an override moved the sign-in
  std::optional<std::string> environment;
  std::optional<std::string> principal_id;  // only when the answer carried no member_id
  std::optional<std::string> token_type;
  std::optional<std::string> source_token_id;  // only for a delegated token
  std::optional<std::vector<std::string>> resources;
  std::optional<std::vector<std::string>> audiences;
  std::optional<std::string> credential_id;
  bool org_overridden = false;
  bool from_cache = false;  // set on the copy a cache hands out

  bool operator==(const AuthDetail&) const = default;
};

// What validation answers: the detail and the credential's own (native)
// organisation, which keys the composed-answer cache and is dropped before
// the credential check answers.
struct ValidatedSignIn {
  AuthDetail detail;
  Uuid native_org_id{};

  bool operator==(const ValidatedSignIn&) const = default;
};

// Builds the validated sign-in from a validate answer. `applied_override` is
// the organisation an accepted X-Org-Id override chose (one equal to the
// native organisation changes nothing). Permissions are derived from the
// scopes for an API key ("api_key" token type) and otherwise for the
// "service" role; every other credential keeps the stated ones. An `org_id`
// that is not a UUID is the internal refusal "invalid org_id from auth".
std::expected<ValidatedSignIn, AuthError> validated_sign_in(const ValidateResponse& answer,
                                                            std::optional<Uuid> applied_override = std::nullopt);

}  // namespace wq8_auth
