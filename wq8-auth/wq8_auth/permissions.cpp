/*
 * Turns the scope strings declared on a credential into Permission values, by one of two separate
 * routes. API keys go through legacy_scope, where one word expands to a whole list, and the
 * results are merged without repeats. Service principals go through from_text, where a scope names
 * a single permission, with two aliases and two exclusions. Neither route fails: a scope that
 * cannot be granted is left out and the rest still count.
 */
#include "wq8_auth/permissions.hpp"

#include <algorithm>
#include <set>

#include "log_text/log.hpp"

namespace wq8_auth::permissions {

namespace {

using P = Permission;

// The legacy API-key scope words and what each stands for. "read" grants
// more than its name says (knowledge, memory and workspace management,
// workspace invitations, sandbox execution): that is the platform's contract
// for existing keys and is kept as it stands.
constexpr std::array READ_SCOPE = {
    P::apps_view,
    P::knowledge_view,
    P::knowledge_manage,
    P::store_read,
    P::memory_view,
    P::memory_manage,
    P::orvel_announce,
    P::workspace_view,
    P::workspace_manage,
    P::workspace_invite,
    P::sandbox_exec,
};
// Holds everything in READ_SCOPE plus apps_manage, store_write and harbor_publish. Deploying is
// left out and added only for the "deploy" word.
constexpr std::array WRITE_SCOPE = {
    P::apps_view,
    P::apps_manage,
    P::knowledge_view,
    P::knowledge_manage,
    P::store_read,
    P::memory_view,
    P::store_write,
    P::harbor_publish,
    P::memory_manage,
    P::orvel_announce,
    P::workspace_view,
    P::workspace_manage,
    P::workspace_invite,
    P::sandbox_exec,
};

std::optional<std::vector<P>> legacy_scope(std::string_view scope) {
  if (scope == "read") return std::vector<P>(READ_SCOPE.begin(), READ_SCOPE.end());
  // "admin" is worth no more than "write" here; it does not bring platform_admin.
  if (scope == "write" || scope == "admin") return std::vector<P>(WRITE_SCOPE.begin(), WRITE_SCOPE.end());
  if (scope == "deploy") {
    std::vector<P> out(WRITE_SCOPE.begin(), WRITE_SCOPE.end());
    out.push_back(P::apps_deploy);
    return out;
  }
  if (scope == "keys.manage") return std::vector<P>{P::keys_manage};
  if (scope == "artifacts:write") return std::vector<P>{P::harbor_publish};
  return std::nullopt;
}

}  // namespace

// The enumerator's value is the index, so a new permission must take the same position in the
// enumeration and in PERMISSION_TEXTS. The static_assert compares only the counts and would not
// notice a swapped order.
std::string_view to_text(Permission p) { return PERMISSION_TEXTS[static_cast<std::size_t>(p)]; }

std::optional<Permission> from_text(std::string_view text) {
  for (std::size_t i = 0; i < PERMISSION_COUNT; ++i) {
    if (PERMISSION_TEXTS[i] == text) return static_cast<Permission>(i);
  }
  return std::nullopt;
}

std::vector<Permission> api_key_permissions(const std::optional<std::vector<std::string>>& scopes) {
  std::vector<Permission> out;
  if (!scopes) return out;
  std::set<std::string_view> seen;
  for (const std::string& scope : *scopes) {
    // A repeated word is skipped before it is looked up, so an unknown scope listed twice gives
    // one warning. The set holds views into the caller's strings, which outlive it.
    if (!seen.insert(scope).second) continue;
    auto granted = legacy_scope(scope);
    if (!granted) {
      log_text::warn(
          "wq8_auth::permissions",
          "D379: dropped declared API-key scope",
          {{"scope", scope}, {"reason", "unknown legacy scope; platform.admin cannot be delegated to an API key"}});
      continue;
    }
    for (Permission p : *granted) {
      // None of the lists above contains platform_admin; this keeps it out of API keys even if one
      // of them later gains it.
      if (p == Permission::platform_admin) continue;
      // Overlapping words keep the position of the first grant. "read" then "deploy" gives the 11
      // read permissions, then apps_manage, store_write, harbor_publish and apps_deploy, 15 in
      // all.
      if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
    }
  }
  return out;
}

std::vector<Permission> service_permissions(const std::optional<std::vector<std::string>>& scopes) {
  std::vector<Permission> out;
  if (!scopes) return out;
  for (const std::string& scope : *scopes) {
    // Exact names are tried first, and the two that a service may not hold are dropped before
    // anything is added.
    if (auto p = from_text(scope)) {
      if (*p == Permission::tessalines_manage) {
        log_text::warn(
            "wq8_auth::permissions",
            "TSN-105: dropped declared service scope",
            {{"scope", scope},
             {"reason",
              "tessalines.manage is a person's permission; a machine credential declares tessaline.register or "
              "tessaline.mint instead"}});
        continue;
      }
      if (*p == Permission::platform_admin) {
        log_text::warn(
            "wq8_auth::permissions",
            "R374: dropped declared service scope",
            {{"scope", scope},
             {"reason", "platform.admin requires is_platform_staff and cannot be delegated by an org administrator"}});
        continue;
      }
      out.push_back(*p);
      continue;
    }
    // The colon spellings are aliases that from_text does not know. Listing "secrets:read" beside
    // "secrets.read" therefore yields the permission twice.
    if (scope == "secrets:write") {
      out.push_back(Permission::secrets_write);
    } else if (scope == "secrets:read") {
      out.push_back(Permission::secrets_read);
    } else if (scope.starts_with("tessaline:ns:")) {
      // Namespace scopes are for the machines, not platform permissions.
    } else {
      log_text::warn("wq8_auth::permissions",
                     "R374: dropped declared service scope",
                     {{"scope", scope}, {"reason", "scope does not exactly match a known permission"}});
    }
  }
  return out;
}

std::vector<std::string> to_texts(const std::vector<Permission>& permissions) {
  std::vector<std::string> out;
  out.reserve(permissions.size());
  for (Permission p : permissions) out.emplace_back(to_text(p));
  return out;
}

}  // namespace wq8_auth::permissions
