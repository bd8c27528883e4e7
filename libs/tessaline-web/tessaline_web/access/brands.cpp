/*
 * Answers a viewer's brand from the cache and asks the look-up only on a miss, filing the outcome,
 * good or bad, so that calls within its life return early.
 */
#include "tessaline_web/access/brands.hpp"

#include <string>

#include "log_text/log.hpp"
#include "tessaline_web/clients/directory.hpp"

namespace tessaline_web::access {

cache::ViewerKey brand_key(const clients::Viewer& viewer) {
  cache::ViewerKey key = viewer.key.without_scopes();
  key.machine.reset();
  return key;
}

asio::awaitable<std::optional<tessaline_ui::Brand>> Brands::brand(clients::Viewer viewer,
                                                                  const clients::BrandLookup& lookup) {
  using clients::Failure;
  const cache::ViewerKey key = brand_key(viewer);
  // The kept value is itself optional, so an entry holding "no brand" is still a hit and is
  // answered without asking.
  if (auto kept = cache_.get(key, cache_.now())) co_return std::move(*kept);

  // Starting from a failure sends a viewer without an organisation down the same path as a failed
  // look-up: nothing is asked, the warning names org "none", and "no brand" is kept.
  std::expected<json::Value, Failure> branding = std::unexpected(Failure(Failure::Refused));
  if (viewer.key.org) branding = co_await lookup.get(*viewer.key.org, viewer, BRAND_WAIT);
  if (branding) {
    auto brand = tessaline_ui::Brand::from_branding(*branding);
    cache_.insert(key, brand, cache_.now() + BRAND_KEPT);
    co_return brand;
  }
  const std::string org = viewer.key.org ? clients::id_text(*viewer.key.org) : std::string("none");
  log_text::warn("tessaline_web",
                 "org accent lookup failed, so Tessaline shows the default colour; cause: morvane-auth GET "
                 "/v1/orgs/{org}/branding did not answer with the org's branding; fix: check morvane-auth, the page "
                 "retries in 60 s",
                 {{"org", org}, {"failure", branding.error().debug()}});
  cache_.insert(key, std::nullopt, cache_.now() + BRAND_FAILURE_KEPT);
  co_return std::nullopt;
}

}  // namespace tessaline_web::access
