#pragma once

// What a test server answers by hand where the product answers too. A test
// server stands in for a machine's page root (the chat page's machine, the
// rail's machines) by mounting the product's page families and adding a few
// routes of its own: levers for the test, stand-in streams, fixture pages.
// A route of its own on a path the product also routes would let a browser
// test pass against a handler that is not the product's, or against a path
// the product no longer has; `clashes` finds every such route, and the
// server refuses to start while there is one.
//
// The product's routes at a machine's page root are the page families'
// (`tessaline_web::pages::PageRouter` over `PAGES`, as the host mounts them)
// and the host's own routes under a machine (its streams, the machine's
// home, sharing, the probe).

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/router.hpp"

namespace product_paths {

// One path a test server's own handler answers that the product routes.
struct Clash {
  std::string method;   // "GET", "POST", ...
  std::string path;     // the path asked, below the machine's page root
  std::string own;      // the pattern of the test server's own route
  std::string product;  // the pattern of the product's route for it
};

// Every path `served` (the router a test server mounts at a machine's page
// root) answers with a route of `own` (the routes it added by hand, also in
// `served`) while the product routes the same method and path: asked at each
// pattern of the three tables, its parameters filled in, for every method a
// route of them names.
std::vector<Clash> clashes(const net::Router& served, const net::Router& own);

// One line of a clash for a person: "GET /sessions/_rows (own /sessions/_rows,
// product /sessions/_rows)".
std::string describe(const Clash& clash);

// A route of a test server's own that stands in for one product route on
// purpose, named with why the product's cannot serve there. It names that
// route alone: a stand-in whose pattern also takes another product path
// (a page at "/sessions/{channel}" answering "/sessions/_cleanup") clashes
// there unnamed.
struct StandIn {
  std::string_view method;
  std::string_view own;      // the pattern of the test server's own route
  std::string_view product;  // the product's pattern it stands in for (`Clash::product`)
  std::string_view why;
};

// What keeps a test server from starting, one line each: every problem of
// `served` (a route of its own given where the product's is, or twice),
// every clash of `clashes` that `stand_ins` does not name, and every
// stand-in that no longer clashes (its product route is gone or mounted
// now). Empty when every own route on a product path is a named stand-in.
std::vector<std::string> unsound(const net::Router& served, const net::Router& own, std::span<const StandIn> stand_ins);

}  // namespace product_paths
