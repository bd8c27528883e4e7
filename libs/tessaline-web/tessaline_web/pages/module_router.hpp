#pragma once

// How a page module's router answers, whatever its routes: exact paths
// (a trailing "/" is another path), 404 with an empty body for a path no
// route has, 405 with an empty body and `Allow` for a method the path does
// not serve (a GET route serves HEAD too), and 400 for a path segment that
// cannot be decoded. The refusals of a route's inputs (its query and form
// records, the form's type and body) are the route's own, added with it
// (`page_module::add_route`).

#include "net/router.hpp"

namespace tessaline_web::pages {

// The empty-bodied 404 and 405 answers, and the 400 for an unreadable path.
net::Router with_module_refusals(net::Router router);

}  // namespace tessaline_web::pages
