#pragma once

// Session pages beside the real rail, drawn from a fixed machine list whose
// times are set against this computer's clock once, when first read (the
// machine's own clock moves on), for the rail scripts' browser tests and
// the test server (mounted at /ui/r):
//
// The product's rail routes, over a machine that answers that list:
//   GET  /sessions/_rows       the rows exchange; the groups' own refresh
//                              (HX-Trigger "rail-groups") is held open while
//                              the hold is on, until the page drops it
//   GET  /sessions/{channel}/cache-window
//   POST /sessions/{channel}/seen   (the machine keeps no seen mark: 204)
// and the rig's own routes:
//   GET  /sessions/{channel}   a stand-in session page beside the rail;
//                              ?first=1 draws the rail's first paint
//   POST /_hold?on=1|0         holds the groups' refreshes, or lets them go
//   GET  /_heard               204: a marker heard after every request before it
//   GET  /sessions/_watch      a stand-in watch: "unavailable"
//   GET  /static/{*asset}      the embedded files
// and, from the product too, the machine's home and the registry's and the
// cleanup's pages beside a session's address (over a machine that answers
// only the list: the rail's New link is caught by the test).

#include <cstdint>
#include <span>
#include <string>

#include "net/router.hpp"
#include "product_paths.hpp"

namespace tessaline_ui::rail_rig {

// The list as the machine would answer it, its clock at `now`.
std::string summary_json(std::int64_t now);

// A machine's page root as a test server mounts it: the router it serves
// (the product's routes and its own), its own routes alone, and those of
// them that stand in for a product route on purpose
// (`product_paths::unsound` checks the three at start).
struct Mount {
  net::Router served;
  net::Router own;
  std::span<const product_paths::StandIn> stand_ins;
};

Mount router();

// The poll client's machine (mounted at /ui/p): the same session pages over
// the product's rail routes (the rows exchange, the cache window, the seen
// mark), a list the test changes, and a scripted watch stream:
//
//   GET  /sessions/{channel}        the stand-in session page beside the rail
//   GET  /sessions/_rows            the rows exchange over the current list
//   GET  /sessions/_watch           a stand-in watch: the events posted to
//                                   /_machine while open
//   GET  /sessions/{channel}/cache-window
//   POST /_machine?changed=0|1&shift=S&rebase=1&event=E&data=D&drop=1
Mount poll_router();

}  // namespace tessaline_ui::rail_rig
