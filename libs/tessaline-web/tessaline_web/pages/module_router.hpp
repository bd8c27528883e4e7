#pragma once

// How a page module's router answers, whatever its routes: exact paths
// (a trailing "/" is another path), 404 with an empty body for a path no
// route has, 405 with an empty body and `Allow` for a method the path does
// not serve (a GET route serves HEAD too), 400 for a path segment that
// cannot be decoded, and, before a form post's handler, 415 for a body that
// is not declared a form, 413 or 400 for one that cannot be read within
// the request's body limit, and 422 for a form that does not read into its
// record; 400 for a query that does not read into its record.
//
// Handlers that later parts of the web host write are registered now with
// one answer, `not_available_yet`, so that the tables that pick a module
// and a route can be pinned today.

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "net/layer.hpp"
#include "net/response.hpp"
#include "net/router.hpp"

namespace tessaline_web::pages {

// What a route's handler reads from the body, which the router checks first.
enum class BodyInput {
  none,  // nothing, or headers, path and query only
  form,  // an HTML form: 415 unless declared one; 413/400 when unreadable
  raw,   // the raw body, read by the handler itself
  json,  // a JSON record; the handler gets the record or why it could not be read
};

// What one field of a query or form record holds.
enum class FieldKind {
  text,  // any text
  u8,    // an unsigned 8-bit decimal number, a leading "+" allowed
  u32,   // an unsigned 32-bit decimal number, a leading "+" allowed
  u64,   // an unsigned 64-bit decimal number, a leading "+" allowed
};

// One field of a query or form record, read by name: a field the record
// does not know is ignored, one given twice makes the record unreadable,
// and so does a required one that is absent.
struct RecordField {
  std::string_view name;
  FieldKind kind = FieldKind::text;
  bool required = false;
};

// The method of a route that serves every method of its path.
inline constexpr std::string_view ANY_METHOD = "any";

// One route of a module router.
struct ModuleRoute {
  std::string_view method;   // "GET", "POST", "PUT", "DELETE", or `ANY_METHOD`
  std::string_view path;     // below the machine's page root, "/" first
  std::string_view handler;  // the page module's handler this route runs
  BodyInput input = BodyInput::none;
  std::span<const RecordField> query = {};  // the query record: 400 when unreadable
  std::span<const RecordField> form = {};   // the form record (input `form`): 422 when unreadable
};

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

// Answer extension of the not-yet-available refusal: which handler the
// route names and the path parameters it would have been given (decoded).
struct NotAvailableYet {
  std::string handler;
  std::vector<std::pair<std::string, std::string>> params;
};

inline constexpr std::string_view NOT_AVAILABLE_YET_SENTENCE =
    "This page is not available yet in this version of Tessaline.\n";

// The host's refusal for a handler not built yet: 501, the sentence above,
// no-store, and the `NotAvailableYet` extension.
net::Response not_available_yet(std::string_view handler, const net::Request& request);

// The empty-bodied 404 and 405 answers, and the 400 for an unreadable path.
net::Router with_module_refusals(net::Router router);

// A router over `routes` whose every handler is the not-yet-available
// refusal, behind the body checks of its input. `keep` is held by every
// route (the module's page state: its port and frame).
net::Router table_router(std::span<const ModuleRoute> routes, std::shared_ptr<const void> keep);

}  // namespace tessaline_web::pages
