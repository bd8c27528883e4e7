#pragma once

// Session pages beside the real rail, drawn from a fixed machine list whose
// times are set against this computer's clock, for the rail scripts'
// browser tests and the test server (mounted at /ui/r):
//
//   GET  /sessions/{channel}   the session page beside the rail; ?first=1
//                              draws the rail's first paint
//   GET  /sessions/_rows       a stand-in for the rows exchange: the status
//                              groups of the list narrowed by q, show and
//                              tag; the groups' own refresh (HX-Trigger
//                              "rail-groups") is held open while the hold
//                              is on, until the page drops it
//   POST /sessions/{channel}/seen   204, the seen mark's stand-in
//   POST /_hold?on=1|0         holds the groups' refreshes, or lets them go
//   GET  /                     a plain page: where the rail's New link leads
//   GET  /static/{*asset}      the embedded files

#include <cstdint>
#include <string>

#include "net/router.hpp"

namespace tessaline_ui::rail_rig {

// The list as the machine would answer it, its clock at `now`.
std::string summary_json(std::int64_t now);

net::Router router();

// The poll client's machine (mounted at /ui/p): the same session pages over
// the real rows exchange and cache window, a list the test changes, and a
// scripted watch stream:
//
//   GET  /sessions/{channel}        the session page beside the rail
//   GET  /sessions/_rows            the rows exchange over the current list
//   GET  /sessions/_watch           the events posted to /_machine while open
//   GET  /sessions/{channel}/cache-window
//   POST /_machine?changed=0|1&shift=S&rebase=1&event=E&data=D&drop=1
net::Router poll_router();

}  // namespace tessaline_ui::rail_rig
