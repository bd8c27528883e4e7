#pragma once

// The platform permissions and the two derivations from declared scopes:
// organisation API keys (legacy scope words) and service principals
// (permission names with a few aliases and exclusions). A scope that is not
// recognised, or names a permission that kind of credential may not hold, is
// dropped with a WARN line that names the scope, never the credential.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wq8_auth::permissions {

enum class Permission : std::uint8_t {
  apps_view,
  apps_manage,
  apps_deploy,
  knowledge_view,
  knowledge_manage,
  billing_view,
  billing_manage,
  org_view,
  org_manage,
  workspace_view,
  workspace_manage,
  workspace_invite,
  store_read,
  store_write,
  secrets_read,
  secrets_write,
  harbor_publish,
  tessaline,
  tessaline_register,
  tessaline_mint,
  tessaline_route,
  dispatch_mint,
  tessalines_manage,
  memory_view,
  memory_manage,
  orvel_announce,
  orvel_manage,
  orvel_library,
  audit_view,
  keys_manage,
  sandbox_exec,
  platform_admin,
};

inline constexpr std::size_t PERMISSION_COUNT = 32;

// The text forms, in the order of the enumeration.
inline constexpr std::array<std::string_view, PERMISSION_COUNT> PERMISSION_TEXTS = {
    "apps.view",        "apps.manage",      "apps.deploy",       "knowledge.view",     "knowledge.manage",
    "billing.view",     "billing.manage",   "org.view",          "org.manage",         "workspace.view",
    "workspace.manage", "workspace.invite", "store.read",        "store.write",        "secrets.read",
    "secrets.write",    "harbor.publish",   "tessaline",         "tessaline.register", "tessaline.mint",
    "tessaline.route",  "dispatch.mint",    "tessalines.manage", "memory.view",        "memory.manage",
    "orvel.announce",   "orvel.manage",     "orvel.library",     "audit.view",         "keys.manage",
    "sandbox.exec",     "platform.admin",
};
static_assert(static_cast<std::size_t>(Permission::platform_admin) + 1 == PERMISSION_COUNT);

std::string_view to_text(Permission p);
// Exactly the text form: case-sensitive, no trimming, no aliases.
std::optional<Permission> from_text(std::string_view text);

// The permissions an organisation API key's legacy scopes stand for; each
// distinct scope is looked at once, each permission appears once, in the
// order first granted. Absent scopes count as none.
std::vector<Permission> api_key_permissions(const std::optional<std::vector<std::string>>& scopes);

// The permissions a service principal's scopes declare, in scope order
// (repeats kept). Absent scopes count as none.
std::vector<Permission> service_permissions(const std::optional<std::vector<std::string>>& scopes);

// The text forms of a list, in its order.
std::vector<std::string> to_texts(const std::vector<Permission>& permissions);

}  // namespace wq8_auth::permissions
