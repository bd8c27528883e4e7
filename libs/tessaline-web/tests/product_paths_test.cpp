// The check the test servers run at start: which of their own routes answer
// a path the product routes at a machine's page root.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "net/response.hpp"
#include "net/router.hpp"
#include "product_paths.hpp"
#include "tessaline_ui/page_module.hpp"
#include "tessaline_ui/pages/chat_view/chat_view_module.hpp"
#include "tessaline_ui/pages/rail/rail_module.hpp"

namespace product_paths_cases {

namespace asio = boost::asio;
namespace page_module = tessaline_ui::page_module;

asio::awaitable<net::Response> stand_in(net::Request) { co_return net::Response::text(200, "stand-in"); }

struct OwnRoute {
  std::string method;
  std::string pattern;
};

struct Case {
  std::string name;
  std::vector<const page_module::Module*> mounted;  // the product families the server mounts
  std::vector<OwnRoute> own;                        // its own routes
  // (method, own pattern, product pattern) of every clash, in any order.
  std::vector<std::tuple<std::string, std::string, std::string>> clashes;
};

TEST(ProductPaths, FindsOwnRoutesOnThePathsTheProductRoutes) {
  const page_module::Module* rail = &tessaline_ui::pages::rail::MODULE;
  const std::vector<Case> cases = {
      {"levers and files of its own pass", {rail}, {{"POST", "/_hold"}, {"GET", "/static/{*asset}"}}, {}},
      {"a family's route answered by hand",
       {},
       {{"GET", "/sessions/_rows"}},
       {{"GET", "/sessions/_rows", "/sessions/_rows"}}},
      {"a family's other method on the same path",
       {},
       {{"POST", "/sessions/{channel}/seen"}},
       {{"POST", "/sessions/{channel}/seen", "/sessions/{channel}/seen"}}},
      {"the same path for a method the product does not serve", {}, {{"PUT", "/sessions/{channel}/seen"}}, {}},
      // A page at the session's address answers the session family's
      // route, the host's watch and every other family's literal path
      // there; the mounted family's literal wins over it.
      {"a stand-in page over the session's own address",
       {rail},
       {{"GET", "/sessions/{channel}"}},
       {{"GET", "/sessions/{channel}", "/sessions/{channel}"},
        {"GET", "/sessions/{channel}", "/{id}/sessions/_watch"},
        {"GET", "/sessions/{channel}", "/sessions/_discover"},
        {"GET", "/sessions/{channel}", "/sessions/_create_controls"},
        {"GET", "/sessions/{channel}", "/sessions/_adopt_form"},
        {"GET", "/sessions/{channel}", "/sessions/_cleanup"}}},
      {"the host's streams and the machine's home",
       {},
       {{"GET", "/sessions/{channel}/events/stream"}, {"GET", "/sessions/_watch"}, {"GET", "/"}},
       {{"GET", "/sessions/{channel}/events/stream", "/{id}/sessions/{channel}/events/stream"},
        {"GET", "/sessions/_watch", "/{id}/sessions/_watch"},
        {"GET", "/", "/{id}/"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    net::Router served;
    for (const auto* module : c.mounted) module->add_routes(served);
    net::Router own;
    for (const auto& route : c.own) own.on(route.method, route.pattern, stand_in);
    served.merge(own);
    ASSERT_TRUE(served.ok());
    std::vector<std::tuple<std::string, std::string, std::string>> found;
    for (const auto& clash : product_paths::clashes(served, own)) {
      found.emplace_back(clash.method, clash.own, clash.product);
      EXPECT_FALSE(product_paths::describe(clash).empty());
    }
    std::ranges::sort(found);
    auto wanted = c.clashes;
    std::ranges::sort(wanted);
    EXPECT_EQ(found, wanted);
  }
}

TEST(ProductPaths, FindsTheProductsPathsACatchAllOfItsOwnTakes) {
  // A tail route of its own answers paths its own pattern does not spell:
  // found at the product's patterns, each family route the server does not
  // mount, none it does.
  net::Router served;
  tessaline_ui::pages::rail::MODULE.add_routes(served);
  tessaline_ui::pages::chat_view::MODULE.add_routes(served);
  net::Router own;
  own.get("/sessions/{channel}/{*rest}", stand_in);
  served.merge(own);
  std::vector<std::string> products;
  for (const auto& clash : product_paths::clashes(served, own)) {
    EXPECT_EQ(clash.own, "/sessions/{channel}/{*rest}");
    EXPECT_EQ(clash.method, "GET");
    products.push_back(clash.product);
  }
  for (const std::string_view answered :
       {"/sessions/{channel}/_rename", "/sessions/{channel}/settings", "/{id}/sessions/{channel}/events/stream"}) {
    EXPECT_NE(std::ranges::find(products, answered), products.end()) << answered;
  }
  for (const std::string_view mounted :
       {"/sessions/{channel}/chat", "/sessions/{channel}/focus", "/sessions/{channel}/cache-window"}) {
    EXPECT_EQ(std::ranges::find(products, mounted), products.end()) << mounted;
  }
}

TEST(ProductPaths, RefusesToStartOnAnUnnamedClashOrAStaleStandIn) {
  // Only a named stand-in may answer a product path by hand, and a name
  // that no longer stands in for anything is a fault too.
  net::Router served;
  tessaline_ui::pages::rail::MODULE.add_routes(served);
  net::Router own;
  own.get("/sessions/{channel}", stand_in);
  own.get("/sessions/_watch", stand_in);
  served.merge(own);
  using product_paths::StandIn;
  struct Named {
    std::string name;
    std::vector<StandIn> stand_ins;
    std::vector<std::string> unsound;
  };
  const StandIn page{"GET", "/sessions/{channel}", "/sessions/{channel}", "a page"};
  const StandIn watch{"GET", "/sessions/_watch", "/{id}/sessions/_watch", "a stream"};
  const std::vector<std::string> others = {
      "answered by hand on a product path: GET /sessions/_discover (own /sessions/{channel}, product "
      "/sessions/_discover)",
      "answered by hand on a product path: GET /sessions/_create_controls (own /sessions/{channel}, product "
      "/sessions/_create_controls)",
      "answered by hand on a product path: GET /sessions/_adopt_form (own /sessions/{channel}, product "
      "/sessions/_adopt_form)",
      "answered by hand on a product path: GET /sessions/_cleanup (own /sessions/{channel}, product "
      "/sessions/_cleanup)",
  };
  auto with = [&](std::vector<std::string> lines) {
    lines.insert(lines.begin(), others.begin(), others.end());
    return lines;
  };
  const std::vector<Named> cases = {
      {"both named", {page, watch}, with({})},
      {"one named",
       {watch},
       with({"answered by hand on a product path: GET /sessions/channel (own /sessions/{channel}, product "
             "/sessions/{channel})"})},
      {"named for a route it does not answer",
       {page, watch, {"POST", "/sessions/{channel}", "/sessions/{channel}/seen", "the product's"}},
       with({"named a stand-in for a product route it does not answer: POST /sessions/{channel} for "
             "/sessions/{channel}/seen"})},
  };
  for (const Named& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(product_paths::unsound(served, own, c.stand_ins), c.unsound);
  }
}

TEST(ProductPaths, RefusesAnOwnRouteGivenWhereTheProductsIs) {
  // Merged onto a family's own pattern, a route of its own is dropped as
  // given twice: the table the server serves is not the one it declared.
  net::Router served;
  tessaline_ui::pages::rail::MODULE.add_routes(served);
  net::Router own;
  own.post("/sessions/{channel}/seen", stand_in);
  served.merge(own);
  const std::vector<std::string> wanted = {
      "the served table is not sound: route \"/sessions/{channel}/seen\" is given twice",
      "answered by hand on a product path: POST /sessions/channel/seen (own /sessions/{channel}/seen, product "
      "/sessions/{channel}/seen)"};
  EXPECT_EQ(product_paths::unsound(served, own, {}), wanted);
}

}  // namespace product_paths_cases
