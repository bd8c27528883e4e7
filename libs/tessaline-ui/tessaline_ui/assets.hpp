#pragma once

// The embedded front end: every script, style sheet and font a page loads,
// compiled into the program as one sorted read-only table (`UiAsset`), and
// how a file of it is answered under a static route.
//
// Addresses of embedded files carry the version parameter `v`, the first 16
// hex digits of the file's SHA-256 (`ui_href`). An answer for an address
// whose `v` is the file's current tag may be cached for a year; any other
// address is answered "no-cache" and revalidated with the file's ETag (the
// same tag in double quotes), which a matching `If-None-Match` turns into a
// 304. The full Inter variable font is not in the table: it is served under
// one name with a cache rule of its own. The OS-mirror sheet
// ("morvane-theme-os.css") is made from two embedded sheets on each request
// (theme.hpp) and served with the same rules.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "net/layer.hpp"
#include "net/request.hpp"
#include "net/response.hpp"

namespace tessaline_ui::assets {

// One embedded file. The layout is the one the generated table writes.
struct UiAsset {
  const char* name_data;
  std::uint64_t name_size;
  const unsigned char* data;
  std::uint64_t size;
  unsigned char sha256[32];

  // The served name: a relative "/"-separated path ("islands/pane-nav.js").
  std::string_view name() const { return {name_data, static_cast<std::size_t>(name_size)}; }
  std::string_view bytes() const { return {reinterpret_cast<const char*>(data), static_cast<std::size_t>(size)}; }
  std::span<const unsigned char, 32> digest() const { return std::span<const unsigned char, 32>(sha256, 32); }
  // The version tag: `hex16` of the digest.
  std::string tag() const;

  // The entry whose served name equals `name` once every "\" in it is read
  // as "/": exact bytes, no case folding, no decoding, no dot steps.
  static const UiAsset* get(std::string_view name);
  // The whole table, sorted by served name in byte order.
  static std::span<const UiAsset> all();
};

// The first 8 bytes of a SHA-256 as 16 lower-case hex digits.
std::string hex16(std::span<const unsigned char, 32> digest);
// `hex16` of the SHA-256 of `text`.
std::string tag_of_text(std::string_view text);

// "{base}/{name}?v={tag}" for a file in the table, else "{base}/{name}".
// Neither part is encoded or checked.
std::string asset_href(std::string_view base, std::string_view name);
// `asset_href` under the current request's static route
// (`base::href("static")`). Needs a rendering scope.
std::string ui_href(std::string_view name);
// The file's bytes as text; none when absent or not valid UTF-8.
std::optional<std::string_view> asset_text(std::string_view name);

// The query parameters of a request target's query (form-decoded; a name
// given twice keeps its last value).
using Query = std::map<std::string, std::string, std::less<>>;
Query parse_query(std::string_view query);

// The first `If-None-Match` header holds `etag` (quotes included), or "*",
// among its comma-separated pieces, each trimmed and stripped of any number
// of leading "W/". A value holding a byte outside tab and visible ASCII
// counts as absent.
bool etag_matches(const net::Headers& headers, std::string_view etag);

// The content type by the extension of the name's last path segment (none
// for a segment that begins with its only dot): "text/javascript",
// "application/javascript" (.mjs), "text/css", "font/woff2", ...;
// "application/octet-stream" when there is none or it is unknown.
std::string_view content_type_of(std::string_view name);

inline constexpr std::string_view IMMUTABLE = "public, max-age=31536000, immutable";
inline constexpr std::string_view NO_CACHE = "no-cache";
inline constexpr std::string_view FONT_CACHE = "public, max-age=604800";
inline constexpr std::string_view INTER_FONT_NAME = "fonts/InterVariable.woff2";
inline constexpr std::string_view OS_MIRROR_NAME = "morvane-theme-os.css";

// The answer for one embedded file: ETag, Content-Type (from `name`),
// Cache-Control (immutable when `v` is the tag, else no-cache); 304 with no
// body when `If-None-Match` matches, else 200 with the bytes.
net::Response respond_with_asset(const UiAsset& entry, std::string_view name, const Query& query,
                                 const net::Headers& headers);
// The full Inter variable font: always 200, "font/woff2", cached a week, no
// ETag.
net::Response inter_font_response();
std::string_view inter_font_bytes();

// The OS-mirror sheet's address under the current request's static route,
// versioned by the tag of the sheet's text. Needs a rendering scope.
std::string os_mirror_href();
// The OS-mirror sheet built now: text/css with the same version, ETag and
// 304 rules as an embedded file. Every gap is logged at WARN.
net::Response serve_os_mirror(const Query& query, const net::Headers& headers);

// The static route's handler body: leading "/" removed from `path`; the
// Inter font, the OS-mirror sheet, a table entry, or 404 "No such asset: {}".
net::Response serve_asset(std::string_view path, const Query& query, const net::Headers& headers);
// `serve_asset` as a route handler: the path is the route's `asset`
// parameter (`/static/{*asset}`), the query the request's own.
net::Handler static_handler();

}  // namespace tessaline_ui::assets
