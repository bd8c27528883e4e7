#pragma once

// The rail's own routes under a machine's page mount:
//
//   GET  {mount}/sessions/_rows                   the rail's rows, whole or as
//                                                 a difference, with a strong
//                                                 ETag (an unchanged rail is a
//                                                 bodiless 304)
//   GET  {mount}/sessions/{channel}/cache-window  one session's cache warning
//                                                 window, asked afresh
//   POST {mount}/sessions/{channel}/seen          the person's seen mark
//
// The routes keep nothing between requests: every answer loads the facts
// and draws anew.

#include <array>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "json/record.hpp"
#include "tessaline_ui/page_module.hpp"
#include "net/router.hpp"
#include "tessaline_ui/answer.hpp"
#include "tessaline_ui/pages/rail/rail_piece.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui/request_view.hpp"

namespace tessaline_ui_contract {
class UiPort;
}

namespace tessaline_ui::pages::rail {

// What the rail's routes hold: the machine's port and the mount's frame.
struct PageState {
  std::shared_ptr<const tessaline_ui_contract::UiPort> port;
  request::Frame frame;
};

// The query of the rows route, each key as received (unknown keys ignored).
struct RowsQuery {
  std::optional<std::string> tag;   // only sessions with this tag; empty counts as absent
  std::optional<std::string> q;     // the search text
  std::optional<std::string> show;  // the Show filter word
  std::optional<std::string> sel;   // the channel of the session the page shows

  bool operator==(const RowsQuery&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = RowsQuery;
    return json::record<R>("RowsQuery",
                           json::no_array,
                           json::field("tag", &R::tag, json::omit_if_absent),
                           json::field("q", &R::q, json::omit_if_absent),
                           json::field("show", &R::show, json::omit_if_absent),
                           json::field("sel", &R::sel, json::omit_if_absent));
  }
};

// The piece versions a page says it holds, from every `X-Rail-Have` value:
// a value with a byte that is neither a tab nor visible ASCII is skipped
// whole; of each value's first 8192 white-space separated tokens, those of
// exactly 12 hex digits are kept as written.
Have have_from(const RequestView& request);

// The viewer as one stable text: every field with its presence and length,
// so that two different viewers never write the same text.
std::string viewer_key(const std::optional<identity::Viewer>& viewer);

// The rows answer's strong validator: 64 lower-case hex digits of the
// SHA-256 of `key`, a zero byte and `body`, between double quotes.
std::string rows_etag(std::string_view key, std::string_view body);

// Whether any `If-None-Match` entry names `etag` (a leading "W/" counts as
// the strong tag; "*" matches nothing; values that are not visible ASCII are
// ignored).
bool none_match_hits(const RequestView& request, std::string_view etag);

// GET sessions/_rows over its query, read by its route: 200, 204, 304 or the
// refusal note.
boost::asio::awaitable<Answer> rows(const PageState& state, const RequestView& request, RowsQuery query);

// GET sessions/{channel}/cache-window: the JSON window, 404 for a session
// the list lacks, or the load failure's two lines with its status.
boost::asio::awaitable<Answer> cache_window(const PageState& state, std::string channel);

// POST sessions/{channel}/seen: 204 once stored, and also when the machine
// does not offer the mark; a failed capabilities read or mark answers its
// two lines with its status, so the page asks again later.
boost::asio::awaitable<Answer> seen(const PageState& state, std::string channel);

// Every route of the family, each with its handler in the family's router.
inline constexpr std::size_t ROUTE_COUNT = 3;
extern const std::array<page_module::Route, ROUTE_COUNT> ROUTES;

// Adds the family's routes to a router: the mount's, once at start.
void add_routes(net::Router& out);

}  // namespace tessaline_ui::pages::rail
