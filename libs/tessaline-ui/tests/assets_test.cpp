// The embedded front end: the generated table against the files it was made
// from, look-up, version tags and addresses, and the static route's answers
// (cache rules, ETag and 304, the font, the missing name).

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "net/request.hpp"
#include "source_tree/source_tree.hpp"
#include "tessaline_ui/assets.hpp"
#include "tessaline_ui/request.hpp"

namespace {

using namespace tessaline_ui;
using assets::UiAsset;
namespace fs = std::filesystem;

// The files the table is made from (libs/tessaline-ui/assets.cmake): the
// assets folder, and the sign-in kit's token sheet.
fs::path assets_folder() { return test_support::in_source_tree("libs/tessaline-ui/assets"); }
fs::path kit_tokens() { return test_support::in_source_tree("morvane-app-kit/catalogue/tokens.css"); }

// Binary mode keeps line endings as they are on disk, which the byte and digest comparisons need.
// A path that cannot be opened gives an empty string instead of an error, so a caller that must
// have content checks for that itself.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// One-shot digest: SHA-256 writes 32 bytes, which is exactly the array's size. The length OpenSSL
// reports back is not used.
std::array<unsigned char, 32> sha256(std::string_view bytes) {
  std::array<unsigned char, 32> out{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &size, EVP_sha256(), nullptr);
  return out;
}

// Fields go in with add, in the order given, so a name listed twice arrives as two fields. The
// two-header case of EtagMatches depends on that.
net::Headers headers_with(std::initializer_list<std::pair<std::string, std::string>> fields) {
  net::Headers h;
  for (const auto& [name, value] : fields) h.add(name, value);
  return h;
}

TEST(AssetTable, IsSortedUniqueAndHoldsEveryFileOfTheAssetsFolderByteForByte) {
  auto table = UiAsset::all();
  ASSERT_FALSE(table.empty());
  // Strictly less-than between neighbours checks order and uniqueness in one pass: two equal names
  // would fail as surely as two swapped ones.
  for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].name(), table[i].name());
  std::size_t own = 0;
  // The walk goes from the folder to the table, not back. Entries without a file here, such as
  // tokens.css, are therefore no failure in this test.
  for (const auto& item : fs::recursive_directory_iterator(assets_folder())) {
    if (!item.is_regular_file()) continue;
    // The generic form uses forward slashes on every platform, which is how names are written in
    // the table.
    std::string name = fs::relative(item.path(), assets_folder()).generic_string();
    // Hidden files are not expected in the table, nor is anything below a hidden folder:
    // "a/.cache/b" is skipped through its "/.", while "a/b.css" is checked.
    if (name.starts_with('.') || name.find("/.") != std::string::npos) continue;
    ++own;
    const UiAsset* entry = UiAsset::get(name);
    // A fatal check, because the lines after it read through the pointer.
    ASSERT_NE(entry, nullptr) << name;
    std::string bytes = read_file(item.path());
    EXPECT_EQ(entry->bytes(), bytes) << name;
    auto digest = sha256(bytes);
    EXPECT_TRUE(std::equal(digest.begin(), digest.end(), entry->sha256)) << name;
  }
  // Without this, an empty folder would let the loop finish with nothing compared and the test
  // would still pass.
  EXPECT_GT(own, 0u);
}

// Whether a sheet's braces pair, comments and quoted strings aside. A sheet
// whose braces do not pair loses every rule after the slip without a word
// from the browser (a merge that drops one closing brace shows only in
// screenshots).
static bool braces_pair(std::string_view css) {
  int depth = 0;
  for (std::size_t i = 0; i < css.size(); ++i) {
    const char c = css[i];
    if (c == '/' && i + 1 < css.size() && css[i + 1] == '*') {
      const auto end = css.find("*/", i + 2);
      if (end == std::string_view::npos) return false;
      // Leaves the index on the final slash of the comment; the loop's own increment then steps
      // past it.
      i = end + 1;
    } else if (c == '"' || c == '\'') {
      // Ends with the index on the closing quote. Only the same kind of quote closes a string, so
      // an apostrophe inside double quotes is plain text.
      for (++i; i < css.size() && css[i] != c; ++i) {
        // Steps over the escaped character, so that an escaped quote does not end the string.
        if (css[i] == '\\') ++i;
      }
      // The string never closed. The test is "at or past the end" because a backslash as the last
      // character moves the index one beyond it.
      if (i >= css.size()) return false;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth < 0) {
      // A closing brace with nothing open fails at once. Comparing only the totals at the end
      // would accept "} {", where the counts agree but the order is wrong.
      return false;
    }
  }
  return depth == 0;
}

TEST(AssetTable, EverySheetsBracesPair) {
  // The helper is tried on known answers before it judges the real sheets. In the fourth text the
  // depth goes 1, then 2 at "d {", then back to 1, so it ends above zero and the result is false,
  // which is the dropped-brace slip described above.
  for (const auto& [css, pairs] : std::vector<std::pair<std::string_view, bool>>{
           {"a { b: c; }", true},
           {"@media (x) { a { b: c; } }", true},
           {"a { content: \"}\"; } /* { */", true},
           {"a { b: c;\n/* next */\nd { e: f; }", false},
           {"a { b: c; } }", false},
           {"a { content: \"open", false},
       }) {
    EXPECT_EQ(braces_pair(css), pairs) << css;
  }
  for (const auto& asset : UiAsset::all()) {
    if (asset.name().ends_with(".css")) {
      EXPECT_TRUE(braces_pair(asset.bytes())) << asset.name();
    }
  }
}

TEST(AssetTable, HoldsThePinnedThirdPartyFiles) {
  for (std::string_view name : {"htmx.min.js",
                                "htmx-ext-sse.min.js",
                                "vendor/mermaid/mermaid.esm.min.mjs",
                                "vendor/mermaid/LICENSE",
                                "vendor/mermaid/VERSION",
                                "inter-subset.woff2",
                                "morvane-mono.woff2",
                                "morvane-display.woff2"}) {
    EXPECT_NE(UiAsset::get(name), nullptr) << name;
  }
  std::size_t chunks = 0;
  for (const auto& entry : UiAsset::all()) {
    if (entry.name().starts_with("vendor/mermaid/chunks/mermaid.esm.min/") && entry.name().ends_with(".mjs")) ++chunks;
  }
  // An exact count, so that a chunk lost or added when the vendor files change shows here and has
  // to be confirmed by changing the number.
  EXPECT_EQ(chunks, 104u);
  // The comparison is with an optional text, so a missing file fails here as an ordinary mismatch.
  // The closing newline is part of the expected content.
  EXPECT_EQ(assets::asset_text("vendor/mermaid/VERSION"), "mermaid 12.1.0\n");
  // htmx as released: its own version string is inside.
  EXPECT_NE(UiAsset::get("htmx.min.js")->bytes().find("2.0.3"), std::string_view::npos);
  EXPECT_EQ(assets::inter_font_bytes().size(), 352240u);
}

// The token sheet has one source, the sign-in kit's file; the table serves
// those very bytes as tokens.css, and no second copy sits in the assets folder.
TEST(AssetTable, ServesTheKitsTokenSheetAsTokensCss) {
  const UiAsset* tokens = UiAsset::get("tokens.css");
  ASSERT_NE(tokens, nullptr);
  const std::string bytes = read_file(kit_tokens());
  // Shows that the kit's sheet was really read; otherwise the comparison below could be one of two
  // empty texts.
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(tokens->bytes(), bytes);
  auto digest = sha256(bytes);
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), tokens->sha256));
  EXPECT_FALSE(fs::exists(assets_folder() / "tokens.css"));

  // The query carries the current tag and there are no request headers, so the full answer with
  // its body is due, not a 304.
  auto answer = assets::serve_asset("tokens.css", {{"v", tokens->tag()}}, {});
  EXPECT_EQ(answer.status(), 200);
  EXPECT_EQ(answer.header("Content-Type"), "text/css");
  EXPECT_EQ(answer.body(), bytes);
}

TEST(AssetTable, LookupIsExactWithBackslashesReadAsSlashes) {
  const UiAsset* states = UiAsset::get("states.css");
  ASSERT_NE(states, nullptr);
  // Compares pointers: both spellings must reach the same entry, not merely entries with equal
  // content.
  EXPECT_EQ(UiAsset::get("vendor\\mermaid\\LICENSE"), UiAsset::get("vendor/mermaid/LICENSE"));
  // Apart from backslashes nothing is normalised: letter case, a leading "./" or "/", doubled
  // slashes, ".." steps and a trailing space each make a different name. The empty name sorts
  // before any other, so it also tries the start of the sorted table.
  for (std::string_view missing : {"STATES.CSS",
                                   "./states.css",
                                   "/states.css",
                                   "vendor//mermaid/LICENSE",
                                   "vendor/mermaid/../mermaid/LICENSE",
                                   "states.css ",
                                   "",
                                   "nope.js",
                                   "zzzz"}) {
    EXPECT_EQ(UiAsset::get(missing), nullptr) << missing;
  }
}

TEST(AssetTags, Hex16IsTheDigestsFirstEightBytes) {
  // The well-known SHA-256 digest of "abc" starts with these bytes; eight bytes give sixteen hex
  // digits.
  EXPECT_EQ(assets::tag_of_text("abc"), "ba7816bf8f01cfea");
  std::array<unsigned char, 32> zeros{};
  // A first byte below 0x10 shows that each byte keeps two digits: "0a", not "a". Otherwise the
  // tag would come out shorter than sixteen characters.
  zeros[0] = 0x0a;
  EXPECT_EQ(assets::hex16(zeros), "0a00000000000000");
}

TEST(AssetAddresses, CarryTheTagOnlyForFilesInTheTable) {
  std::string tag = UiAsset::get("states.css")->tag();
  EXPECT_EQ(assets::asset_href("/b/static", "states.css"), "/b/static/states.css?v=" + tag);
  // A name outside the table still gets an address, but without a "v" part, as there is no content
  // to take a tag from.
  EXPECT_EQ(assets::asset_href("/b/static", "nope.js"), "/b/static/nope.js");

  request::Frame frame;
  auto ctx = request::Context::make(frame, HeaderList{}, "/ui/x", {});
  // The short form takes its prefix from the current request, so it works only while a context is
  // in scope. The next line makes the same call outside the scope and gets the exception.
  EXPECT_EQ(ctx.sync_scope([] { return assets::ui_href("states.css"); }), "/ui/static/states.css?v=" + tag);
  EXPECT_THROW(assets::ui_href("states.css"), request::RenderStop);
}

TEST(AssetText, IsNoneForMissingOrNonUtf8Files) {
  EXPECT_TRUE(assets::asset_text("morvane-theme.css").has_value());
  // This file is in the table, yet its bytes are not UTF-8 text. The result is the same empty
  // optional as for an unknown name, so the caller cannot tell the two apart from it.
  EXPECT_FALSE(assets::asset_text("inter-subset.woff2").has_value());
  EXPECT_FALSE(assets::asset_text("nope.css").has_value());
}

TEST(ContentTypes, FollowTheLastSegmentsExtension) {
  struct Case {
    std::string_view name, type;
  };
  // The extension is compared without regard to case ("B.JS") and is looked for in the last
  // segment only, so the dot in "dir.css/LICENSE" does not count. A name that is nothing but
  // ".css" has no extension. Unknown and absent extensions share the octet-stream type.
  for (const Case& c : {Case{"htmx.min.js", "text/javascript"},
                        Case{"a/B.JS", "text/javascript"},
                        Case{"vendor/mermaid/mermaid.esm.min.mjs", "application/javascript"},
                        Case{"ui.css", "text/css"},
                        Case{"inter-subset.woff2", "font/woff2"},
                        Case{"vendor/mermaid/LICENSE", "application/octet-stream"},
                        Case{"dir.css/LICENSE", "application/octet-stream"},
                        Case{".css", "application/octet-stream"},
                        Case{"x.unknownext", "application/octet-stream"}}) {
    EXPECT_EQ(assets::content_type_of(c.name), c.type) << c.name;
  }
}

TEST(EtagMatches, ReadsTheFirstHeadersPiecesStrongOrWeak) {
  std::string etag = "\"ba7816bf8f01cfea\"";
  // Accepted forms: the tag in quotes, with one or more "W/" in front, the star, and any place in
  // a comma list, with blanks and tabs around a piece ignored.
  for (std::string value : {etag,
                            "W/" + etag,
                            "W/W/" + etag,
                            std::string("*"),
                            "\"other\", " + etag,
                            "  " + etag + "\t",
                            "\"a\",W/" + etag + ",\"b\""}) {
    EXPECT_TRUE(assets::etag_matches(headers_with({{"If-None-Match", value}}), etag)) << value;
  }
  // Refused forms: no quotes, other letter case, an empty value, a lower-case "w/", and a control
  // character after the closing quote, which is not trimmed as a tab is.
  for (std::string value : {std::string("ba7816bf8f01cfea"),
                            std::string("\"BA7816BF8F01CFEA\""),
                            std::string(""),
                            std::string("w/") + etag,
                            etag + "\x01",
                            std::string("\"other\"")}) {
    EXPECT_FALSE(assets::etag_matches(headers_with({{"If-None-Match", value}}), etag)) << value;
  }
  // Only the first field of that name is read; the second one here would match but is not looked
  // at.
  EXPECT_FALSE(assets::etag_matches(headers_with({{"If-None-Match", "\"other\""}, {"If-None-Match", etag}}), etag));
  EXPECT_FALSE(assets::etag_matches(net::Headers{}, etag));
}

TEST(StaticRoute, AnswersAFileWithItsCacheRules) {
  const UiAsset* ui = UiAsset::get("ui.css");
  std::string tag = ui->tag();
  auto current = assets::serve_asset("ui.css", {{"v", tag}}, {});
  EXPECT_EQ(current.status(), 200);
  EXPECT_EQ(current.header("Content-Type"), "text/css");
  // The year-long rule is given only when "v" equals the current tag. New content has a new tag
  // and so a new address, which is why the old one may be kept that long.
  EXPECT_EQ(current.header("Cache-Control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(current.header("ETag"), "\"" + tag + "\"");
  EXPECT_EQ(current.body(), ui->bytes());
  // An exact count, so a header added to the route later has to be declared here too.
  EXPECT_EQ(current.headers().size(), 3u);

  // No tag, a wrong tag, the right tag with a space after it, and the right tag under another key.
  // Each still gets the current bytes, but with a rule that makes the browser ask again before
  // reuse.
  for (const assets::Query& query : {assets::Query{},
                                     assets::Query{{"v", "0000000000000000"}},
                                     assets::Query{{"v", tag + " "}},
                                     assets::Query{{"x", tag}}}) {
    auto stale = assets::serve_asset("ui.css", query, {});
    EXPECT_EQ(stale.status(), 200);
    EXPECT_EQ(stale.header("Cache-Control"), "no-cache");
    EXPECT_EQ(stale.header("ETag"), "\"" + tag + "\"");
    EXPECT_EQ(stale.body(), ui->bytes());
  }
  // Leading slashes of the captured path are not part of the name.
  EXPECT_EQ(assets::serve_asset("//ui.css", {}, {}).body(), ui->bytes());
}

TEST(StaticRoute, AnswersAMatchingConditionalRequestWith304) {
  std::string tag = UiAsset::get("ui.css")->tag();
  // The weak form is sent on purpose, as a match has to ignore the "W/". The 304 has no body but
  // repeats the headers of the full answer, cache rule included.
  auto answer = assets::serve_asset("ui.css", {{"v", tag}}, headers_with({{"If-None-Match", "W/\"" + tag + "\""}}));
  EXPECT_EQ(answer.status(), 304);
  EXPECT_EQ(answer.body(), "");
  EXPECT_EQ(answer.header("ETag"), "\"" + tag + "\"");
  EXPECT_EQ(answer.header("Content-Type"), "text/css");
  EXPECT_EQ(answer.header("Cache-Control"), "public, max-age=31536000, immutable");
  // The bare tag is what the address carries, but the header needs it in quotes, so this is no
  // match and the file is sent in full.
  auto unquoted = assets::serve_asset("ui.css", {}, headers_with({{"If-None-Match", tag}}));
  EXPECT_EQ(unquoted.status(), 200);
}

TEST(StaticRoute, NamesTypesOfTheVendorFiles) {
  EXPECT_EQ(assets::serve_asset("vendor/mermaid/LICENSE", {}, {}).header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(assets::serve_asset("vendor/mermaid/mermaid.esm.min.mjs", {}, {}).header("Content-Type"),
            "application/javascript");
  EXPECT_EQ(assets::serve_asset("htmx.min.js", {}, {}).header("Content-Type"), "text/javascript");
  // The backslashes are read as slashes, giving "islands/../htmx.min.js". The ".." is not
  // resolved, so that name matches no entry although htmx.min.js exists.
  EXPECT_EQ(assets::serve_asset("islands\\..\\htmx.min.js", {}, {}).status(), 404);
}

TEST(StaticRoute, ServesTheInterFontWholeWithItsOwnRule) {
  // The star would match any tag and "v" would choose a cache rule for a table entry. This path
  // ignores both: it answers 200 with a week's caching (7 x 86400 = 604800 seconds) and sends no
  // ETag.
  auto answer = assets::serve_asset("/fonts/InterVariable.woff2", {{"v", "x"}}, headers_with({{"If-None-Match", "*"}}));
  EXPECT_EQ(answer.status(), 200);
  EXPECT_EQ(answer.header("Content-Type"), "font/woff2");
  EXPECT_EQ(answer.header("Cache-Control"), "public, max-age=604800");
  EXPECT_FALSE(answer.header("ETag").has_value());
  EXPECT_EQ(answer.body().size(), 352240u);
  // The subset is an ordinary entry with the table's rules.
  auto subset = assets::serve_asset("inter-subset.woff2", {}, headers_with({{"If-None-Match", "*"}}));
  // The same star against a table entry does match, which shows that the font's 200 above comes
  // from its own rule.
  EXPECT_EQ(subset.status(), 304);
}

TEST(StaticRoute, AnswersAMissingName404InPlainText) {
  auto answer = assets::serve_asset("///islands/nope.js", {}, {});
  EXPECT_EQ(answer.status(), 404);
  EXPECT_EQ(answer.header("Content-Type"), "text/plain; charset=utf-8");
  // The message holds the name after the leading slashes are removed, not the path as it was
  // captured.
  EXPECT_EQ(answer.body(), "No such asset: islands/nope.js");
}

TEST(StaticRoute, ReadsTheQueryAsForm) {
  // Form decoding, piece by piece: "a%2Bb" becomes "a+b", then the later "v" replaces it with "c
  // d", its plus read as a space. "x" without an equals sign has an empty value, and "=e" is
  // stored under the empty key.
  auto q = assets::parse_query("v=a%2Bb&x&v=c+d&=e");
  EXPECT_EQ(q.at("v"), "c d");
  EXPECT_EQ(q.at("x"), "");
  EXPECT_EQ(q.at(""), "e");
}

}  // namespace
