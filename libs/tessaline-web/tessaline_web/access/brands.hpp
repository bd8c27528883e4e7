#pragma once

// `Brands`: the organisation's accent colours for a viewer's pages, read
// from the auth service's branding record (`clients::BrandLookup`) and kept
// per viewer. It never fails: whatever goes wrong, the page gets no brand
// and draws the default colour.
//
// - The key is the viewer's key without list and machine (organisation and
//   person); two viewers of one organisation each have their own entry.
// - A read answer (a brand, or none when the record holds no usable colour)
//   is kept 300 seconds; a failure is kept as "no brand" for 60 seconds, so
//   a silent platform costs one slow look-up per viewer per minute.
// - The look-up's own limit is the shorter of the client's and 3 seconds.
// - Calls run without coordination: two misses both ask, the later store
//   wins. At most 10,000 entries; a full table stores nothing.

#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "tessaline_ui/brand.hpp"
#include "tessaline_web/cache/viewer_cache.hpp"
#include "tessaline_web/clients/platform.hpp"
#include "tessaline_web/clients/viewer.hpp"

namespace tessaline_web::access {

namespace asio = boost::asio;

inline constexpr std::chrono::seconds BRAND_WAIT{3};
inline constexpr std::chrono::seconds BRAND_KEPT{300};
inline constexpr std::chrono::seconds BRAND_FAILURE_KEPT{60};

class Brands {
 public:
  explicit Brands(std::shared_ptr<runtime::Clock> clock = nullptr, std::size_t cap = cache::TABLE_CAP)
      : cache_(std::move(clock), cap) {}
  Brands(const Brands&) = delete;
  Brands& operator=(const Brands&) = delete;

  // The viewer's organisation's brand: from the cache, else asked now.
  asio::awaitable<std::optional<tessaline_ui::Brand>> brand(clients::Viewer viewer, const clients::BrandLookup& lookup);

  std::size_t size() const { return cache_.size(); }

 private:
  cache::ViewerCache<std::optional<tessaline_ui::Brand>> cache_;
};

// The brand key: the viewer's key with no list and no machine.
cache::ViewerKey brand_key(const clients::Viewer& viewer);

}  // namespace tessaline_web::access
