/*
 * Serves the files built into the program, with tags cut from SHA-256 digests so that a browser
 * can keep its copy until the content changes. static_handler parses the query and serve_asset
 * picks the font, the OS palette sheet or a table record; the last two end in cached_answer, which
 * sets the cache headers and decides on a 304. The href functions put into "?v=" the same tag that
 * cached_answer later compares. The tables are only read, and the per-file heads are built once,
 * on first use. mirror_sources hands sheets from the same table to the theme code.
 */
#include "tessaline_ui/assets.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "log_text/log.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/theme.hpp"
#include "web_text/ascii.hpp"
#include "web_text/percent.hpp"
#include "web_text/space.hpp"
#include "web_text/utf8.hpp"
#include "web_text/hex.hpp"

// The generated table (ui_asset_table.S): records sorted by served name, and
// the full Inter variable font beside them.
extern "C" {
extern const tessaline_ui::assets::UiAsset tessaline_ui_asset_records[];
// The record array is declared without a bound, so this count alone tells UiAsset::all where it
// ends.
extern const std::uint64_t tessaline_ui_asset_count;
extern const unsigned char tessaline_ui_inter_variable[];
extern const std::uint64_t tessaline_ui_inter_variable_size;
}

namespace tessaline_ui::assets {

// The records are read in place, without parsing. A change to the fields of UiAsset needs the same
// change in the generated table, and one that keeps the size at 64 passes this check unnoticed.
static_assert(sizeof(UiAsset) == 64, "the record layout is the one the generated table writes");

namespace {

// `body` must outlive the answer when `embedded` is set: it is then sent
// from where it lies (the program's embedded files) without a copy.
net::Response cached_answer(std::string_view body, bool embedded, std::string_view content_type, const std::string& tag,
                            const Query& query, const net::Headers& headers, const std::string* quoted = nullptr) {
  // The file's quoted tag is worked out once (see `head_of`); only the
  // other answers quote theirs here.
  std::string own;
  if (quoted == nullptr) {
    own.reserve(tag.size() + 2);
    own.append("\"").append(tag).append("\"");
  }
  const std::string& etag = quoted != nullptr ? *quoted : own;
  auto v = query.find("v");
  // A "v" equal to the tag names exactly this content, so the answer may be kept under IMMUTABLE.
  // A missing or outdated "v" still gets the current body, but under NO_CACHE, so that the new
  // content is not pinned to an old address.
  bool current = v != query.end() && v->second == tag;
  net::Response answer(200);
  answer.headers().reserve(3);
  answer.headers().add("ETag", etag);
  answer.headers().add("Content-Type", std::string(content_type));
  answer.headers().add("Cache-Control", std::string(current ? IMMUTABLE : NO_CACHE));
  // Tested after the headers are added, so a 304 carries the same ETag and cache policy as the
  // full answer and leaves out only the body.
  if (etag_matches(headers, etag)) {
    answer.set_status(304);
    return answer;
  }
  if (embedded) {
    answer.set_static_body(body);
  } else {
    // The body may be a local of the caller, as the palette sheet in serve_os_mirror is, so the
    // answer needs its own copy.
    answer.set_body(std::string(body));
  }
  return answer;
}

}  // namespace

// Eight of the 32 digest bytes, at two digits each, make the 16 characters of a tag.
std::string hex16(std::span<const unsigned char, 32> digest) { return web_text::lower_hex(digest.data(), 8); }

std::string tag_of_text(std::string_view text) {
  // The buffer has room for the largest digest OpenSSL makes; SHA-256 fills the first 32 bytes,
  // which are the ones handed to hex16.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr);
  return hex16(std::span<const unsigned char, 32>(digest.data(), 32));
}

std::string UiAsset::tag() const { return hex16(digest()); }

std::span<const UiAsset> UiAsset::all() {
  return {tessaline_ui_asset_records, static_cast<std::size_t>(tessaline_ui_asset_count)};
}

const UiAsset* UiAsset::get(std::string_view name) {
  // A copy only for a name with a backslash in it, read as a slash.
  std::string copy;
  // May come to point into `copy`, which is why that string is declared outside the branch and
  // lives until the return.
  std::string_view wanted = name;
  if (name.find('\\') != std::string_view::npos) {
    copy.assign(name);
    std::replace(copy.begin(), copy.end(), '\\', '/');
    wanted = copy;
  }
  auto table = all();
  // The binary search relies on the table being sorted in the byte order that string_view's "<"
  // uses; a record out of place could be missed.
  auto it = std::lower_bound(table.begin(), table.end(), wanted, [](const UiAsset& entry, std::string_view key) {
    return entry.name() < key;
  });
  // lower_bound gives the first name not less than the wanted one, so a neighbour may come back
  // for a name the table lacks.
  if (it == table.end() || it->name() != wanted) return nullptr;
  return &*it;
}

std::string asset_href(std::string_view base, std::string_view name) {
  std::string out;
  // The 20 covers the slash, "?v=" and the 16 digits of the tag.
  out.reserve(base.size() + name.size() + 20);
  out.append(base).append("/").append(name);
  // A name outside the table still gets an address, only without a tag, and cached_answer is never
  // reached for it.
  if (const UiAsset* entry = UiAsset::get(name)) out.append("?v=").append(entry->tag());
  return out;
}

std::string ui_href(std::string_view name) { return asset_href(base::href("static"), name); }

std::optional<std::string_view> asset_text(std::string_view name) {
  const UiAsset* entry = UiAsset::get(name);
  // Bytes that are not valid UTF-8, such as an image's, count as no text, just like an unknown
  // name.
  if (entry == nullptr || !web_text::valid_utf8(entry->bytes())) return std::nullopt;
  return entry->bytes();
}

Query parse_query(std::string_view query) {
  Query out;
  // A repeated key keeps its last value: "v=1&v=2" leaves v as "2".
  for (auto& [key, value] : web_text::form_pairs(query)) out.insert_or_assign(std::move(key), std::move(value));
  return out;
}

bool etag_matches(const net::Headers& headers, std::string_view etag) {
  auto value = headers.get("if-none-match");
  if (!value) return false;
  // A value with other bytes counts as no match, so the full body is sent.
  if (!web_text::all_tab_or_visible_ascii(*value)) return false;
  std::string_view rest = *value;
  while (true) {
    auto comma = rest.find(',');
    // For W/"a", "b" the pieces become "a" and "b", quotes included, so the etag passed in must be
    // quoted too. Dropping "W/" makes weak and strong tags compare equal.
    std::string_view piece = web_text::trim_ows(rest.substr(0, comma));
    while (piece.starts_with("W/")) piece.remove_prefix(2);
    if (piece == "*" || piece == etag) return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

std::string_view content_type_of(std::string_view name) {
  // Only the part after the last slash counts, so a dot in a folder name is not taken for an
  // extension.
  std::string_view leaf = name.substr(name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1);
  auto dot = leaf.rfind('.');
  // ".css" has its only dot in front and so has no extension, while "a.min.CSS" is typed by "css".
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  const std::string ext = web_text::ascii_lowered(leaf.substr(dot + 1));
  static constexpr std::pair<std::string_view, std::string_view> TYPES[] = {
      {"css", "text/css"},
      {"gif", "image/gif"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"ico", "image/x-icon"},
      {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},
      {"js", "text/javascript"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"mjs", "application/javascript"},
      {"otf", "font/otf"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"ttf", "font/ttf"},
      {"txt", "text/plain"},
      {"wasm", "application/wasm"},
      {"webp", "image/webp"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
  };
  for (const auto& [key, type] : TYPES) {
    if (key == ext) return type;
  }
  return "application/octet-stream";
}

namespace {

// What every answer of an embedded file repeats, worked out once per file:
// its tag, its quoted ETag and its content type.
struct AssetHead {
  std::string tag;
  std::string etag;
  std::string_view content_type;
};

// The entry must be an element of the table itself, not a copy, since its address gives the index.
const AssetHead& head_of(const UiAsset& entry) {
  // Filled in table order on the first call; C++ lets one thread do it while others wait. The
  // content types can stay views because content_type_of returns string literals.
  static const std::vector<AssetHead> heads = [] {
    std::vector<AssetHead> out;
    for (const UiAsset& e : UiAsset::all()) {
      std::string tag = e.tag();
      std::string etag = "\"" + tag + "\"";
      out.push_back(AssetHead{std::move(tag), std::move(etag), content_type_of(e.name())});
    }
    return out;
  }();
  return heads[static_cast<std::size_t>(&entry - UiAsset::all().data())];
}

}  // namespace

net::Response respond_with_asset(const UiAsset& entry, std::string_view name, const Query& query,
                                 const net::Headers& headers) {
  const AssetHead& head = head_of(entry);
  if (name != entry.name()) {
    // Reached through another spelling of its name: typed by that spelling.
    return cached_answer(entry.bytes(), true, content_type_of(name), head.tag, query, headers);
  }
  return cached_answer(entry.bytes(), true, head.content_type, head.tag, query, headers, &head.etag);
}

std::string_view inter_font_bytes() {
  return {reinterpret_cast<const char*>(tessaline_ui_inter_variable),
          static_cast<std::size_t>(tessaline_ui_inter_variable_size)};
}

// Sends no ETag and looks at no request header, so how long the font is kept rests on FONT_CACHE
// alone.
net::Response inter_font_response() {
  net::Response answer(200);
  answer.headers().add("Content-Type", "font/woff2");
  answer.headers().add("Cache-Control", std::string(FONT_CACHE));
  answer.set_static_body(inter_font_bytes());
  return answer;
}

std::string os_mirror_href() {
  // Builds the whole sheet to hash it, from the same sources as serve_os_mirror, so that the tag
  // in the link matches the one the answer checks.
  auto sheet = theme::os_mirror_css(theme::mirror_sources());
  return base::href("static") + "/" + std::string(OS_MIRROR_NAME) + "?v=" + tag_of_text(sheet.css);
}

net::Response serve_os_mirror(const Query& query, const net::Headers& headers) {
  auto sheet = theme::os_mirror_css(theme::mirror_sources());
  // A gap is only logged; the sheet is served all the same.
  for (const auto& gap : sheet.gaps) {
    log_text::warn("tessaline_ui::assets",
                   fmt::format("theme: [data-theme] rule not mirrored into the OS palette — {}; a JS-off page with no "
                               "explicit scheme will miss these declarations. Fix the rule shape or extend "
                               "htmx_ui::theme::split_scheme_prefix",
                               gap.reason),
                   {{"source", gap.source}, {"selector", gap.selector}});
  }
  return cached_answer(sheet.css, false, "text/css; charset=utf-8", tag_of_text(sheet.css), query, headers);
}

net::Response serve_asset(std::string_view path, const Query& query, const net::Headers& headers) {
  while (path.starts_with('/')) path.remove_prefix(1);
  // These two names come before the table lookup, so a record of the same name would not be
  // reached here.
  if (path == INTER_FONT_NAME) return inter_font_response();
  if (path == OS_MIRROR_NAME) return serve_os_mirror(query, headers);
  if (const UiAsset* entry = UiAsset::get(path)) return respond_with_asset(*entry, path, query, headers);
  return net::Response::text(404, "No such asset: " + std::string(path));
}

net::Handler static_handler() {
  // The lambda captures nothing, so the coroutine does not depend on the handler object staying
  // alive; the request is taken by value and lives in the coroutine's frame.
  return [](net::Request request) -> boost::asio::awaitable<net::Response> {
    Query query = parse_query(request.query());
    co_return serve_asset(request.param("asset"), query, request.headers());
  };
}

}  // namespace tessaline_ui::assets

namespace tessaline_ui::theme {

// The sheets the OS mirror reads come from this asset table.
std::vector<Source> mirror_sources() {
  std::vector<Source> out;
  for (std::string_view name : {"morvane-theme.css", "ui.css"}) {
    // A sheet that is missing or not valid UTF-8 is left out silently, and the others keep their
    // order.
    if (auto text = assets::asset_text(name)) out.emplace_back(std::string(name), std::string(*text));
  }
  return out;
}

}  // namespace tessaline_ui::theme
