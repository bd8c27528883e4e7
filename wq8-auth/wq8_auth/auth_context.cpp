/*
 * Copies a validate answer into a sign-in value, deriving the permissions of machine credentials
 * and settling once whether an override moved the organisation, which decides both the
 * organisation and the slug.
 */
#include "wq8_auth/auth_context.hpp"

#include "wq8_auth/credentials.hpp"
#include "wq8_auth/permissions.hpp"

namespace wq8_auth {

std::expected<ValidatedSignIn, AuthError> validated_sign_in(const ValidateResponse& r,
                                                            std::optional<Uuid> applied_override) {
  auto native = text::parse_uuid(r.org_id);
  if (!native) return std::unexpected(AuthError::internal("invalid org_id from auth"));
  const bool overridden = applied_override && *applied_override != *native;

  AuthContext c;
  c.role = r.role;
  c.email = r.email;
  c.name = r.name;
  c.scopes = r.scopes;
  // The token type is tested before the role, so an API key whose role is "service" gets API key
  // permissions.
  if (r.token_type == "api_key") {
    c.permissions = permissions::to_texts(permissions::api_key_permissions(r.scopes));
  } else if (r.role == "service") {
    c.permissions = permissions::to_texts(permissions::service_permissions(r.scopes));
  } else {
    c.permissions = r.permissions;
  }
  c.workspace_capabilities = r.workspace_capabilities;
  c.org_id = overridden ? *applied_override : *native;
  if (r.member_id) {
    // A member id that does not parse leaves the field absent instead of refusing the sign-in.
    if (auto member = text::parse_uuid(*r.member_id)) c.member_id = *member;
  }
  c.is_platform_staff = r.is_platform_staff;
  c.workspace_id = r.workspace_id;
  c.project_id = r.project_id;
  c.is_api_key = r.token_type == "api_key";

  AuthDetail d;
  d.context = std::move(c);
  d.key_type = r.key_type.empty() ? default_key_type() : r.key_type;
  // The slug belongs to the native organisation, so it would mislabel an overridden one.
  if (!overridden) d.org_slug = r.org_slug;
  d.environment = r.environment;
  if (!r.member_id) d.principal_id = r.principal_id;
  d.token_type = r.token_type;
  if (r.token_type == "delegated_token") d.source_token_id = r.source_token_id;
  d.resources = r.resources;
  d.audiences = r.audiences;
  d.credential_id = r.credential_id;
  d.org_overridden = overridden;
  d.from_cache = false;
  return ValidatedSignIn{std::move(d), *native};
}

}  // namespace wq8_auth
