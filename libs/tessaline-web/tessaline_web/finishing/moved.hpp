#pragma once

// The moved-pages list: the names of the page modules this web host draws
// itself; any other page still opens in the machine's own interface. Read
// on every page request (`inventory`) and served at `/_moved`.

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "net/request.hpp"
#include "net/response.hpp"

namespace tessaline_web::finishing {

// The list as the web host ships it: one name a line, "#" comments, blank
// lines allowed, repeats counting once.
extern const std::string_view MOVED_PAGES;

// The distinct names of a list text, sorted by their bytes.
std::vector<std::string> inventory(std::string_view list);

// GET `/_moved`: the names of `list` as a compact JSON array, no-store.
net::Response moved(std::string_view list);

// Any method on `/{id}` under the mount: 308 to the same address with "/"
// added (query kept) when `id` is a UUID; the machine-not-found answer
// otherwise.
boost::asio::awaitable<net::Response> add_slash(net::Request request);

}  // namespace tessaline_web::finishing
