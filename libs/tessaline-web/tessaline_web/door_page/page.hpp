#pragma once

// The door's own page: what the web host answers for a page of a machine
// that is reached through the organisation's hosted door when the Mac app
// does not draw that page itself (the row's `in_app` says which it draws).
//
// `page` answers one of five things:
// - the machine's Sessions overview from the door's list, for the machine's
//   root asked by GET as a pane (`x-tessaline-pane: 1`);
// - the machine list page, for the same page asked as a whole document;
// - "This page opens in your browser for now.", linking to the same page at
//   the organisation's hosted address, for every other page: status 200
//   for a GET, 503 for any other method, as nothing was done;
// - an empty 204 for htmx GET requests of those other pages;
// - for what a page script reads in place of a page, that nothing was done,
//   in the answer it reads when the machine fails elsewhere, with a failing
//   status: the family's own JSON failure on its JSON routes (any method),
//   the panel fragment for an htmx request of any other method than GET;
// - a machine panel (the family's JSON failure on its JSON routes) or a
//   fixed failure sentence when the machine's record, the organisation or
//   the door's list cannot be had.
//
// It keeps nothing between requests; the only shared state it touches is
// the hosted core's door listing cache, through `HostedCore::pane_sessions`.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "net/request.hpp"
#include "net/response.hpp"
#include "tessaline_ui/brand.hpp"
#include "tessaline_web/clients/records.hpp"
#include "tessaline_web/clients/viewer.hpp"
#include "tessaline_web/pages/pages.hpp"

namespace tessaline_web::core {
class HostedCore;
}
namespace tessaline_web::door {
class DoorClient;
}

namespace tessaline_web::door_page {

// The platform's domain, under which each organisation's hosted web host
// is addressed as "{org}." and this domain.
inline constexpr std::string_view PLATFORM_DOMAIN = "morvane.app";

// The machine list's address on the pages drawn here.
inline constexpr std::string_view ALL_MACHINES = "/tessaline/?list=1";

// The same page at the organisation's hosted web host:
// "https://{org}.{domain}/tessalines/{id}/" followed by the page path's
// segments, each percent-encoded as a path segment, "." and ".." left out;
// the query is not carried. None when that does not read as an address.
std::optional<std::string> hosted_address(std::string_view org, std::string_view domain, const clients::Uuid& id,
                                          std::string_view path);

// The machine list page for this machine (the page host's
// `machines::draw_list` with this machine's id, the core, viewer, mount and
// headers).
using ListPage = std::function<boost::asio::awaitable<net::Response>()>;

// What one door page request is drawn from; everything is borrowed for
// the request.
struct PageRequest {
  // The organisation's look, read by the page host.
  std::optional<tessaline_ui::Brand> brand;
  core::HostedCore& core;
  const door::DoorClient& door;
  // The page module's row; its `name` is read, and it is handed to panels.
  const pages::Page& page;
  // The row's route the mount's router found for the request, or none.
  const pages::Route* route = nullptr;
  // The page path below the machine, without its leading "/".
  std::string_view path;
  const clients::Viewer& viewer;
  // The mount path, "/tessalines".
  std::string_view mount;
  // Read for its headers (`hx-request`, `x-tessaline-pane`) and by panels.
  const net::Request& request;
  // The signed-in organisation's slug (`DoorOrg`); empty when absent.
  std::string_view org;
  clients::Uuid id;
  bool is_get = true;
  // The machine list page; without one, the door's own list stands in.
  ListPage list_page;
  std::string_view platform_domain = PLATFORM_DOMAIN;
};

boost::asio::awaitable<net::Response> page(PageRequest in);

}  // namespace tessaline_web::door_page
