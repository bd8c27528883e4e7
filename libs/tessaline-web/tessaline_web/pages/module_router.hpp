#pragma once

// How a page module's router answers, whatever its routes: exact paths
// (a trailing "/" is another path), 404 with an empty body for a path no
// route has, 405 with an empty body and `Allow` for a method the path does
// not serve (a GET route serves HEAD too), 400 for a path segment that
// cannot be decoded, and, before a form post's handler, 415 for a body that
// is not declared a form, 413 or 400 for one that cannot be read within
// the request's body limit, and 422 for a form that does not read into its
// record; 400 for a query that does not read into its record.

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "net/layer.hpp"
#include "net/response.hpp"
#include "net/router.hpp"
#include "tessaline_ui/page_module.hpp"

namespace tessaline_web::pages {

using BodyInput = tessaline_ui::page_module::BodyInput;
using FieldKind = tessaline_ui::page_module::FieldKind;
using RecordField = tessaline_ui::page_module::RecordField;
using ModuleRoute = tessaline_ui::page_module::Route;
using tessaline_ui::page_module::ANY_METHOD;

// Why a query or form text cannot be read into a record of these fields, as
// a short sentence; nothing when it can.
std::optional<std::string> unreadable_record(std::span<const RecordField> fields, std::string_view text);

// The refusals a route gives before its handler runs, in order: the query
// record (400), and for a form route the declared type (415), the body read
// within the request's limit (413, or 400 when it breaks off) and the form
// record (422). Answers the form body (empty for any other input) or the
// refusal.
boost::asio::awaitable<std::expected<std::string, net::Response>> route_inputs(const ModuleRoute& route,
                                                                               net::Request& request);

// Registers `route` on `router` with `handler`: for its one method, or for
// every method when it is `ANY_METHOD`.
void add_route(net::Router& router, const ModuleRoute& route, net::Handler handler);

// The empty-bodied 404 and 405 answers, and the 400 for an unreadable path.
net::Router with_module_refusals(net::Router router);

}  // namespace tessaline_web::pages
