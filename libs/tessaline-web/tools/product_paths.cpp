#include "product_paths.hpp"

#include <algorithm>
#include <memory>
#include <string_view>

#include "tessaline_web/host/router.hpp"
#include "tessaline_web/pages/pages.hpp"

namespace product_paths {

namespace {

// A path that fits `pattern`: each parameter and the tail named by itself.
std::string sample(std::string_view pattern) {
  // For example, "/sessions/{channel}/{*rest}" becomes "/sessions/channel/rest": the star is
  // dropped and the tail fills one segment. A brace that is never closed ends the path at the text
  // before it.
  std::string out;
  std::size_t at = 0;
  while (at < pattern.size()) {
    const std::size_t open = pattern.find('{', at);
    if (open == std::string_view::npos) {
      out += pattern.substr(at);
      break;
    }
    out += pattern.substr(at, open - at);
    const std::size_t close = pattern.find('}', open);
    if (close == std::string_view::npos) break;
    std::string_view name = pattern.substr(open + 1, close - open - 1);
    if (name.starts_with('*')) name.remove_prefix(1);
    out += name;
    at = close + 1;
  }
  return out;
}

// The host's routes under one machine, its page families' door left out:
// what the families answer behind it is `PageRouter`'s to say.
struct Product {
  tessaline_web::pages::PageRouter pages{tessaline_web::pages::PAGES};
  // Built without a core: only its table is read, no handler runs.
  net::Router host = tessaline_web::host::router_gate_pages(nullptr, {});
  // "m1" fills the host's machine parameter, so paths below a machine can be looked up in the
  // host's table.
  std::string machine_root = std::string(tessaline_web::host::MOUNT_PATH) + "/m1";
  // Compared as text with the pattern a lookup returns, so it must be spelt exactly as the host
  // registers it.
  std::string pages_door = std::string(tessaline_web::host::MOUNT_PATH) + "/{id}/{*page}";

  // The product's pattern for `method` on `path`, or empty when none serves it.
  std::string route_of(std::string_view method, const std::string& path) const {
    const auto hosted = host.find(method, net::DecodedPath::read(machine_root + path));
    // The door takes paths under a machine whether or not a page family answers them, so a match
    // on it proves nothing and the families are asked instead.
    if (hosted && hosted->served() && hosted->pattern != pages_door) {
      return std::string(hosted->pattern.substr(tessaline_web::host::MOUNT_PATH.size()));
    }
    const auto found = pages.router().find(method, net::DecodedPath::read(path));
    if (found && found->served()) return std::string(found->pattern);
    return {};
  }

  std::vector<net::Router::Listed> tables() const {
    std::vector<net::Router::Listed> out = pages.router().routes();
    const std::string under = std::string(tessaline_web::host::MOUNT_PATH) + "/{id}";
    for (auto listed : host.routes()) {
      if (!listed.pattern.starts_with(under)) continue;
      listed.pattern = listed.pattern.substr(under.size());
      // The machine's own home leaves nothing after the cut and is skipped. The door stays in as
      // "/{*page}" and is asked as "/page", where route_of decides.
      if (listed.pattern.empty()) continue;
      out.push_back(std::move(listed));
    }
    return out;
  }
};

const Product& product() {
  static const Product built;
  return built;
}

}  // namespace

std::vector<Clash> clashes(const net::Router& served, const net::Router& own) {
  const Product& the_product = product();
  std::vector<std::string> own_patterns;
  for (const auto& listed : own.routes()) own_patterns.push_back(listed.pattern);

  std::vector<net::Router::Listed> asked = the_product.tables();
  for (const auto& listed : served.routes()) asked.push_back(listed);
  std::vector<std::string> methods = {"GET", "POST", "PUT", "PATCH", "DELETE"};
  for (const auto& listed : asked) {
    // Every method is tried on every path, since a sample made from one route may be taken by
    // another with a different method.
    for (const auto& method : listed.methods) {
      if (method != "HEAD" && std::ranges::find(methods, method) == methods.end()) methods.push_back(method);
    }
  }

  std::vector<Clash> out;
  for (const auto& listed : asked) {
    const std::string path = sample(listed.pattern);
    for (const auto& method : methods) {
      const auto found = served.find(method, net::DecodedPath::read(path));
      if (!found || !found->served()) continue;
      // Own routes are recognised by pattern text, so `own` must list them exactly as `served`
      // does.
      if (std::ranges::find(own_patterns, found->pattern) == own_patterns.end()) continue;
      std::string product_route = the_product.route_of(method, path);
      if (product_route.empty()) continue;
      Clash clash{method, path, std::string(found->pattern), std::move(product_route)};
      // The path is not compared: two samples that reach the same pair of routes with one method
      // give one clash, which keeps the first path.
      const bool known = std::ranges::any_of(out, [&](const Clash& c) {
        return c.method == clash.method && c.own == clash.own && c.product == clash.product;
      });
      if (!known) out.push_back(std::move(clash));
    }
  }
  return out;
}

std::string describe(const Clash& clash) {
  return clash.method + " " + clash.path + " (own " + clash.own + ", product " + clash.product + ")";
}

std::vector<std::string> unsound(const net::Router& served, const net::Router& own,
                                 std::span<const StandIn> stand_ins) {
  const std::vector<Clash> found = clashes(served, own);
  // A route given twice is one the served table lost: the product's or its own.
  std::vector<std::string> out;
  for (const std::string& problem : served.problems()) out.push_back("the served table is not sound: " + problem);
  for (const Clash& clash : found) {
    const bool named = std::ranges::any_of(stand_ins, [&](const StandIn& s) {
      return s.method == clash.method && s.own == clash.own && s.product == clash.product;
    });
    if (!named) out.push_back("answered by hand on a product path: " + describe(clash));
  }
  for (const StandIn& stand_in : stand_ins) {
    const bool clashing = std::ranges::any_of(found, [&](const Clash& c) {
      return c.method == stand_in.method && c.own == stand_in.own && c.product == stand_in.product;
    });
    if (!clashing) {
      out.push_back("named a stand-in for a product route it does not answer: " + std::string(stand_in.method) + " " +
                    std::string(stand_in.own) + " for " + std::string(stand_in.product));
    }
  }
  return out;
}

}  // namespace product_paths
