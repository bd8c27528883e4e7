/*
 * Builds the viewer of a request from the sign-in found in its extensions and the credential in
 * its headers. `viewer` refuses first, then has `key_of` build the cache key, whose scopes come
 * from `scopes_of`; the organisation and offline marks are added last and cannot fail the call.
 */
#include "tessaline_web/clients/viewer.hpp"

#include <boost/uuid/uuid_io.hpp>

#include "net/request.hpp"
#include "tessaline_web/remembered/offline.hpp"
#include "tessaline_web/source/source.hpp"
#include "wq8_auth/auth_context.hpp"
#include "wq8_auth/credentials.hpp"
#include "wq8_auth/headers.hpp"
#include "web_text/ascii.hpp"

namespace tessaline_web::clients {

namespace {

// The request's headers as the credential library reads them.
class RequestHeaders final : public wq8_auth::HeaderView {
 public:
  explicit RequestHeaders(const net::Headers& headers) : headers_(headers) {}
  std::vector<std::string_view> values(std::string_view name) const override { return headers_.get_all(name); }
  std::optional<std::string_view> first(std::string_view name) const override { return headers_.get(name); }

 private:
  // Held by reference, so the adapter must not outlive the headers; `viewer` uses it as a
  // temporary within one call.
  const net::Headers& headers_;
};

}  // namespace

std::optional<std::vector<std::string>> scopes_of(const wq8_auth::AuthContext& context) {
  // No permission list gives no scopes at all, even if a role is set. An empty list is different:
  // with role "r" it gives "role:r".
  if (!context.permissions) return std::nullopt;
  std::vector<std::string> out = *context.permissions;
  if (context.scopes) {
    for (const std::string& s : *context.scopes) out.push_back("scope:" + s);
  }
  if (context.workspace_id) out.push_back("workspace:" + boost::uuids::to_string(*context.workspace_id));
  if (context.project_id) out.push_back("project:" + boost::uuids::to_string(*context.project_id));
  if (context.workspace_capabilities) {
    for (const std::string& c : *context.workspace_capabilities) out.push_back("workspace-cap:" + c);
  }
  out.push_back("role:" + context.role);
  // Sign-ins with the same rights in another order must get equal keys. Permissions b, a, b with
  // scope "a" and role "r" give "a", "b", "role:r", "scope:a".
  cache::sort_unique(out);
  return out;
}

cache::ViewerKey key_of(const wq8_auth::AuthContext& context) {
  cache::ViewerKey key;
  key.scopes = scopes_of(context);
  key.org = context.org_id;
  key.who = cache::Who::member(context.member_id.value_or(cache::Uuid{}));
  return key;
}

std::expected<Viewer, Failure> viewer(const net::Request& request) {
  const auto* context = request.extensions().get<wq8_auth::AuthContext>();
  if (context == nullptr || !context->member_id) return std::unexpected(clients::Failure::Refused);
  auto credential = wq8_auth::extract_token(clients::RequestHeaders(request.headers()));
  if (!credential) return std::unexpected(clients::Failure::Refused);

  clients::Viewer out;
  out.credential = std::move(*credential);
  out.key = clients::key_of(*context);
  // A value with other characters does not refuse the request; it counts as absent.
  if (auto org = request.headers().get("x-org-id"); org && web_text::all_tab_or_visible_ascii(*org)) {
    out.chosen_org = std::string(*org);
  }
  if (const auto* door = request.extensions().get<source::DoorOrg>()) out.door_org = door->slug;
  out.offline = request.extensions().contains<remembered::Offline>();
  return out;
}

}  // namespace tessaline_web::clients
