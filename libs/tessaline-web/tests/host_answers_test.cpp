// Securing hosted answers: the page headers, kept cookies, assets, the
// redaction of the viewer's secrets in their three forms, the retry
// bootstrap, the viewer's clock, the moved-pages list and the slash
// redirect.

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "host_run.hpp"
#include "json/secret_mask.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "net/router.hpp"
#include "tessaline_web/finishing/bootstrap.hpp"
#include "tessaline_web/finishing/moved.hpp"
#include "tessaline_web/finishing/secure.hpp"
#include "tessaline_web/core/open.hpp"
#include "tessaline_web/security/security.hpp"
#include "tessaline_web/finishing/viewer_clock.hpp"

namespace {

namespace finishing = tessaline_web::finishing;
namespace contract = tessaline_ui_contract;

// A random source that fails on each call. Passed as the last argument of `secure_page` and
// `bootstrap`, it reaches their paths without a nonce.
std::expected<void, std::error_code> no_bytes(std::span<std::byte>) {
  return std::unexpected(std::make_error_code(std::errc::io_error));
}

// ---------------------------------------------------------------------------
// secure_page, secure_asset

TEST(SecurePage, HeadersVaryByContentTypeAndAPolicyIsKept) {
  struct Case {
    std::optional<std::string> type;
    const char* vary;
  };
  // Sec-Fetch-Dest is added for HTML alone, with or without a parameter. The type is compared by
  // case, so "TEXT/HTML" gets the short list, as do a type with a control byte and a missing one.
  const std::vector<Case> cases = {
      {"text/html; charset=utf-8", "Cookie, Authorization, Sec-Fetch-Dest"},
      {"text/html", "Cookie, Authorization, Sec-Fetch-Dest"},
      {"application/json", "Cookie, Authorization"},
      {"TEXT/HTML", "Cookie, Authorization"},
      {"text/html\x01", "Cookie, Authorization"},
      {std::nullopt, "Cookie, Authorization"},
  };
  for (const auto& c : cases) {
    net::Headers h;
    if (c.type) h.add("content-type", *c.type);
    // These values, with cache-control given twice, must be replaced and not added to; that is why
    // the checks below read all values of a name and expect exactly one.
    h.add("vary", "Accept");
    h.add("cache-control", "max-age=60");
    h.add("cache-control", "public");
    finishing::secure_page(h, {});
    EXPECT_EQ(h.get_all("vary"), std::vector<std::string_view>{c.vary}) << c.vary;
    EXPECT_EQ(h.get_all("cache-control"), std::vector<std::string_view>{"no-store"});
    EXPECT_EQ(h.get_all("x-content-type-options"), std::vector<std::string_view>{"nosniff"});
    const auto csp = h.get_all("content-security-policy");
    ASSERT_EQ(csp.size(), 1u);
    const auto nonce = tessaline_web::security::answer_nonce(csp[0]);
    ASSERT_TRUE(nonce);
    // The prefix "nonce-" is 6 characters long and the nonce 32, a UUID's hex digits without
    // hyphens.
    EXPECT_EQ(*nonce, std::string(csp[0]).substr(std::string(csp[0]).find("nonce-") + 6, 32));
    EXPECT_EQ((*nonce)[12], '4');  // a version-4 UUID
    // In the form without hyphens, index 12 holds the UUID's version and index 16 its variant,
    // which must be 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find((*nonce)[16]), std::string::npos);
    // Building the policy again from the nonce just read checks the whole header, though its nonce
    // differs on each call.
    EXPECT_EQ(std::string(csp[0]), finishing::page_policy(*nonce));
  }
  // A policy the page brings is left as it is, while the cache rule is still imposed.
  net::Headers own;
  own.add("content-security-policy", "default-src 'none'");
  finishing::secure_page(own, {});
  EXPECT_EQ(*own.get("content-security-policy"), "default-src 'none'");
  EXPECT_EQ(*own.get("cache-control"), "no-store");

  // Without random bytes no nonce is given, so no inline script may run.
  net::Headers none;
  finishing::secure_page(none, {}, no_bytes);
  EXPECT_EQ(std::string(*none.get("content-security-policy")), finishing::page_policy(std::nullopt));
}

// The other tests compare with `page_policy` itself and would follow any change to it. This one
// pins the literal text, so a change to the policy has to be made here as well.
TEST(SecurePage, HostedPagePolicyText) {
  EXPECT_EQ(finishing::page_policy("0123"),
            "default-src 'self'; script-src 'self' 'nonce-0123'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data:; media-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'none'; "
            "form-action 'self'; frame-ancestors 'self'");
}

TEST(SecurePage, OnlyWellFormedCookiesOfTheModuleSurvive) {
  const std::array<std::string_view, 1> theme = {"__wq8_theme"};
  // The name must match exactly, by case, from the first character and up to an equals sign. An
  // empty value passes; a quote, space, comma or control byte in the value drops the whole header.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"__wq8_theme=dark; Path=/; Max-Age=31536000", true},
      {"__wq8_theme=", true},
      {"__wq8_theme=; Path=/", true},
      {"other=dark", false},
      {" __wq8_theme=dark", false},
      {"__wq8_theme", false},
      {"__wq8_theme=\"dark\"", false},
      {"__wq8_theme=da rk", false},
      {"__wq8_theme=da,rk", false},
      {"__WQ8_THEME=dark", false},
      {"__wq8_theme=dark\x01", false},
  };
  for (const auto& [value, kept] : cases) {
    net::Headers h;
    h.add("set-cookie", value);
    finishing::secure_page(h, theme);
    EXPECT_EQ(h.get_all("set-cookie").size(), kept ? 1u : 0u) << value;
    if (kept) {
      // A kept cookie goes through unchanged, attributes included.
      EXPECT_EQ(*h.get("set-cookie"), value);
    }
  }
  // Two kept values stay two headers in their order; no names keep nothing.
  net::Headers two;
  two.add("set-cookie", "__wq8_theme=a");
  two.add("set-cookie", "x=1");
  two.add("set-cookie", "__wq8_theme=b");
  // `secure_page` edits the headers in place, so the copy for the second check is taken before the
  // first call.
  auto copy = two;
  finishing::secure_page(two, theme);
  EXPECT_EQ(two.get_all("set-cookie"), (std::vector<std::string_view>{"__wq8_theme=a", "__wq8_theme=b"}));
  finishing::secure_page(copy, {});
  EXPECT_TRUE(copy.get_all("set-cookie").empty());
}

// An asset's own cache rule stands and the answer is marked with `CacheChosen`; without one it
// gets "no-store" and no mark. Cookies are dropped even under a name that a page could keep, since
// no list of names is passed here.
TEST(SecureAsset, KeepsTheFileCacheRuleAndMarksIt) {
  auto file = net::Response::with_body(200, "text/css", "a{}");
  file.headers().add("cache-control", "public, max-age=31536000, immutable");
  file.headers().add("set-cookie", "__wq8_theme=dark");
  finishing::secure_asset(file);
  EXPECT_EQ(*file.header("cache-control"), "public, max-age=31536000, immutable");
  EXPECT_TRUE(file.extensions().contains<finishing::CacheChosen>());
  EXPECT_FALSE(file.headers().contains("set-cookie"));
  EXPECT_EQ(*file.header("x-content-type-options"), "nosniff");
  EXPECT_TRUE(tessaline_web::security::answer_nonce(*file.header("content-security-policy")));

  auto bare = net::Response::with_body(200, "text/css", "a{}");
  finishing::secure_asset(bare);
  EXPECT_EQ(*bare.header("cache-control"), "no-store");
  EXPECT_FALSE(bare.extensions().contains<finishing::CacheChosen>());
}

// ---------------------------------------------------------------------------
// Redaction: one table over the three forms, with overlapping secrets.

TEST(Redaction, ThreeFormsLongestFirstWithoutOverlap) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> secrets;
    std::string expected;
  };
  // A secret is sought as it stands, HTML-escaped and as a percent-encoded path segment: "a&b"
  // also matches "a&amp;b" and "a%26b". The search goes left to right and resumes after each
  // match. In "xxabcdyy" the secret "abc" is taken first, so "bcd" no longer fits and "dyy" stays;
  // where two secrets start at one place, the longer wins.
  const std::vector<Case> cases = {
      {"plain", "token=abc123 end", {"abc123"}, "token=[redacted] end"},
      {"html-escaped ampersand", "a&amp;b here", {"a&b"}, "[redacted] here"},
      {"path-segment ampersand", "/m/a%26b/x", {"a&b"}, "/m/[redacted]/x"},
      {"all three forms", "a&b|a&amp;b|a%26b", {"a&b"}, "[redacted]|[redacted]|[redacted]"},
      {"quote and angle brackets", "&quot;&lt;k&gt;", {"\"<k>"}, "[redacted]"},
      {"single quote stays as it is when escaped", "x'y", {"x'y"}, "[redacted]"},
      {"dots and slashes encoded in the segment form", "p/a%2Eb%2Fc", {"a.b/c"}, "p/[redacted]"},
      {"no overlap in a run", "aaa", {"aa"}, "[redacted]a"},
      {"two occurrences", "s1 s1", {"s1"}, "[redacted] [redacted]"},
      {"empty secret changes nothing", "keep", {""}, "keep"},
      {"empty list changes nothing", "keep", {}, "keep"},
      {"one secret inside another, longer first", "abcdef", {"abcdef", "cd"}, "[redacted]"},
      // The list order does not matter: a search in list order masked "cd"
      // first and left "ab" and "ef" of the longer secret shown.
      {"one secret inside another, shorter first", "abcdef", {"cd", "abcdef"}, "[redacted]"},
      {"secrets that overlap in the text", "xxabcdyy", {"abc", "bcd"}, "xx[redacted]dyy"},
      // All forms of all secrets are sought in one pass over the text: a
      // replacement is never searched again.
      {"a later secret found in an earlier replacement", "tok", {"tok", "redact"}, "[redacted]"},
      {"non-UTF-8 bytes kept around a secret",
       std::string("\xff\xfe"
                   "s3cr\x80"
                   "s3cr3t\xc3",
                   15),
       {"s3cr3t"},
       std::string("\xff\xfe"
                   "s3cr\x80"
                   "[redacted]\xc3",
                   19)},
      {"UTF-8 secret, segment form", "x/%C3%A9t%C3%A9", {"\xc3\xa9t\xc3\xa9"}, "x/[redacted]"},
  };
  for (const auto& c : cases) {
    // The mask holds the plain form only, yet the table expects the encoded ones to go too:
    // `redact_body` covers them itself, while `redact_error` below keeps to the forms of the mask
    // it is given.
    EXPECT_EQ(finishing::redact_body(c.body, json::SecretMask::of(c.secrets, json::SecretMask::Forms::plain)),
              c.expected)
        << c.name;
  }
  EXPECT_EQ(finishing::redact_rendered("https://h/a%26b?k=a&amp;b", "a&b"), "https://h/[redacted]?k=[redacted]");
}

// A contract error loses the forms its mask finds: a plain mask only the
// secrets as they are, the request's mask (made where a machine is opened)
// their encoded forms too.
TEST(Redaction, ContractErrorsLoseTheFormsTheirMaskFinds) {
  // "bearer-1" reads the same in each form, so only "pass&2", encoded as "pass%262", tells the two
  // masks apart. The empty secret must match nothing.
  const std::vector<std::string> secrets = {"bearer-1", "", "pass&2"};
  contract::PortError error{contract::ErrorCode::refused,
                            {"denied bearer-1", "refused; cause: token bearer-1 and pass&2, not pass%262"}};
  const auto redacted = finishing::redact_error(error, json::SecretMask::of(secrets, json::SecretMask::Forms::plain));
  // The code passes through unchanged; only the two text lines, for human and agent, are masked.
  EXPECT_EQ(redacted.code, contract::ErrorCode::refused);
  EXPECT_EQ(redacted.lines.human, "denied [redacted]");
  EXPECT_EQ(redacted.lines.agent, "refused; cause: token [redacted] and [redacted], not pass%262");

  // Same error, other mask: "pass%262", which the plain mask left standing, must now go as well.
  json::SecretMask request = tessaline_web::core::request_mask();
  for (const std::string& secret : secrets) request.add(secret);
  const auto masked = finishing::redact_error(error, request);
  EXPECT_EQ(masked.code, contract::ErrorCode::refused);
  EXPECT_EQ(masked.lines.human, "denied [redacted]");
  EXPECT_EQ(masked.lines.agent, "refused; cause: token [redacted] and [redacted], not [redacted]");
}

// ---------------------------------------------------------------------------
// The retry bootstrap

std::string script_nonce(const std::string& body) {
  // Reads the nonce of the first script tag: 15 is the length of the text sought, 32 that of a
  // nonce. Without such a tag the result is empty, which the callers' comparisons then show.
  const auto at = body.find("<script nonce=\"");
  if (at == std::string::npos) return {};
  return body.substr(at + 15, 32);
}

TEST(Bootstrap, ScriptBeforeTheLastBodyTagWithItsNonce) {
  // Two closing body tags tell the two insertions apart: the retry marker goes before each of
  // them, the script only before the last.
  auto page = net::Response::html(200, "<html><body>a</body><body>b</body></html>");
  // The body grows, so this length would be wrong afterwards and must be gone from the answer.
  page.headers().add("content-length", "41");
  page.headers().add("content-security-policy", "default-src 'none'");
  page.headers().add("x-other", "kept");
  auto out = host_test::run(finishing::bootstrap(std::move(page), true, false));
  const auto& body = out.body();
  const auto nonce = script_nonce(body);
  ASSERT_EQ(nonce.size(), 32u);
  const std::string script = "<script nonce=\"" + nonce + "\">" + std::string(finishing::FULL_SCRIPT) + "</script>";
  EXPECT_EQ(body,
            "<html><body>a" + std::string(finishing::RETRY_MARKER) + "</body><body>b" +
                std::string(finishing::RETRY_MARKER) + script + "</body></html>");
  EXPECT_FALSE(out.headers().contains("content-length"));
  // Unlike `secure_page`, the bootstrap replaces a policy the page brought: 'none' would block the
  // inserted script, and the header has to name the very nonce in its tag.
  EXPECT_EQ(out.headers().get_all("content-security-policy"),
            std::vector<std::string_view>{finishing::page_policy(nonce)});
  EXPECT_EQ(*out.header("x-other"), "kept");
  EXPECT_EQ(out.status(), 200);
}

TEST(Bootstrap, ShortScriptNoBodyTagAndInvalidUtf8) {
  // The byte e9 is not valid UTF-8 here and comes out as U+FFFD, the three bytes ef bf bd. With no
  // closing body tag to go before, the script is put at the end, and the 403 status stays.
  auto page = net::Response::html(403, std::string("caf\xe9 ok", 7));
  auto out = host_test::run(finishing::bootstrap(std::move(page), true, true));
  const auto nonce = script_nonce(out.body());
  EXPECT_EQ(out.body(),
            "caf\xef\xbf\xbd ok<script nonce=\"" + nonce + "\">" + std::string(finishing::SHORT_SCRIPT) + "</script>");
  EXPECT_EQ(out.status(), 403);
  // The short script holds the before-swap rule alone.
  EXPECT_EQ(std::string(finishing::SHORT_SCRIPT).find("responseError"), std::string::npos);
  EXPECT_EQ(std::string(finishing::SHORT_SCRIPT).find("X-Hosted-Retry"), std::string::npos);
}

TEST(Bootstrap, TooLargeBodyAndNoRandomBytes) {
  // One byte over the limit is refused, and exactly the limit, further down, still passes. The 502
  // is a new answer, so the page's own headers don't come along.
  auto big = net::Response::html(200, std::string(finishing::BOOTSTRAP_BODY_LIMIT + 1, 'x'));
  big.headers().add("x-other", "dropped");
  auto out = host_test::run(finishing::bootstrap(std::move(big), false, false));
  EXPECT_EQ(out.status(), 502);
  EXPECT_EQ(out.body(), "The machine's answer is too large. Try a smaller request.\n");
  EXPECT_FALSE(out.headers().contains("x-other"));

  auto exact = net::Response::html(200, std::string(finishing::BOOTSTRAP_BODY_LIMIT, 'x'));
  EXPECT_EQ(host_test::run(finishing::bootstrap(std::move(exact), false, true)).status(), 200);

  // With no nonce the script could not run under the policy, so the page is withheld and a 503
  // sent, under the policy that has no nonce.
  auto page = net::Response::html(200, "<body></body>");
  auto refused = host_test::run(finishing::bootstrap(std::move(page), true, false, no_bytes));
  EXPECT_EQ(refused.status(), 503);
  EXPECT_EQ(refused.body(), "The page security policy is unavailable. Try again.\n");
  EXPECT_EQ(std::string(*refused.header("content-security-policy")), finishing::page_policy(std::nullopt));
}

// ---------------------------------------------------------------------------
// The viewer's clock

TEST(ViewerClock, CookieLimitsAsATable) {
  struct Case {
    std::vector<std::string> cookies;
    std::optional<std::int64_t> offset_seconds;
  };
  // The cookie counts minutes, the clock seconds: 60 gives 3600. The range is 840 minutes, or 14
  // hours, either way with both ends included. A plus sign and spaces around the whole piece are
  // accepted; a space after the equals sign or inside the number is not.
  const std::vector<Case> cases = {
      {{"a=1; morvane_viewer_utc_offset=60"}, 3600},
      {{"morvane_viewer_utc_offset=+60"}, 3600},
      {{"morvane_viewer_utc_offset=-840"}, -840 * 60},
      {{"morvane_viewer_utc_offset=840"}, 840 * 60},
      {{"morvane_viewer_utc_offset=841"}, std::nullopt},
      {{"morvane_viewer_utc_offset=-841"}, std::nullopt},
      {{"morvane_viewer_utc_offset="}, std::nullopt},
      {{"morvane_viewer_utc_offset=-"}, std::nullopt},
      {{"morvane_viewer_utc_offset= 60"}, std::nullopt},
      {{"morvane_viewer_utc_offset=6 0"}, std::nullopt},
      {{"morvane_viewer_utc_offset=99999999999"}, std::nullopt},
      {{"morvane_viewer_utc_offset=0x10"}, std::nullopt},
      {{"  morvane_viewer_utc_offset=-300  ; b=2"}, -300 * 60},
      // The first piece decides, even when it is unusable.
      {{"morvane_viewer_utc_offset=x; morvane_viewer_utc_offset=60"}, std::nullopt},
      {{"morvane_viewer_utc_offset=x", "morvane_viewer_utc_offset=60"}, std::nullopt},
      // A header with a control byte is skipped as a whole.
      {{"morvane_viewer_utc_offset=30\x01", "morvane_viewer_utc_offset=60"}, 3600},
      {{"xmorvane_viewer_utc_offset=60"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    net::Headers h;
    for (const auto& value : c.cookies) h.add("cookie", value);
    const auto clock = finishing::viewer_clock(h);
    const std::string what = c.cookies.empty() ? "(none)" : c.cookies.front();
    // A null clock is the answer for an unusable cookie. The assertion stops the test on a
    // mismatch, so the expected offset is read only when there is one.
    ASSERT_EQ(clock != nullptr, c.offset_seconds.has_value()) << what;
    if (clock) {
      EXPECT_EQ(clock->offset_seconds(), *c.offset_seconds) << what;
    }
  }
}

TEST(ViewerClock, WordsAsATable) {
  constexpr std::int64_t DAY = 86400;
  const std::int64_t sunday = 1765670400;  // 2025-12-14T00:00:00Z, a Sunday
  struct Case {
    std::int32_t minutes;
    std::int64_t at;
    std::int64_t now;
    const char* words;
  };
  // The weekday appears only when the two instants fall on different days in the viewer's own
  // time. With 840 minutes, the last second of Saturday in UTC is Sunday 13:59 and `now` is Sunday
  // 14:00, so no day is shown. At 120 minutes, Sunday 23:30 is already Monday 01:30, so "Mon" is.
  const std::vector<Case> cases = {
      {120, sunday + 23 * 3600 + 30 * 60, sunday + 10 * 3600, "Mon 01:30"},
      {120, sunday + 9 * 3600, sunday + 10 * 3600, "11:00"},
      {0, sunday + 9 * 3600 + 5 * 60, sunday + 10 * 3600, "09:05"},
      {0, sunday + DAY + 9 * 3600 + 5 * 60, sunday + 10 * 3600, "Mon 09:05"},
      {-300, sunday + 3 * 3600, sunday + 10 * 3600, "Sat 22:00"},
      {840, sunday - 1, sunday, "13:59"},
      {0, -1, 0, "Wed 23:59"},
      {0, 253402300800, 0, "unknown"},
      {0, 0, -62135596801, "unknown"},
  };
  // The table's last rows cover the edges: second -1 must round down into Wednesday, 31 December
  // 1969, and an instant past the year 9999, or a `now` before the year 1, gives "unknown".
  for (const auto& c : cases) {
    EXPECT_EQ(finishing::FixedOffset(c.minutes).words(c.at, c.now), c.words) << c.minutes << " " << c.at;
  }
}

// The computer's clock follows its zone at each instant: summer and winter
// times of one zone, each as a fixed offset of that instant would say.
TEST(ViewerClock, TheComputersClockTakesItsZonesOffsetAtEachInstant) {
  const char* before = std::getenv("TZ");
  // Copied before TZ is changed, because `setenv` may invalidate the pointer that `getenv`
  // returned.
  const std::optional<std::string> kept = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
  // In a POSIX TZ string the sign counts westward, so "CET-1" is one hour ahead of UTC. Summer
  // time runs from the last Sunday of March to the last Sunday of October and adds another hour,
  // which puts the two instants at 3600 and 7200 seconds.
  const std::int64_t winter = 1765670400;  // 2025-12-14T00:00:00Z
  const std::int64_t summer = 1752451200;  // 2025-07-14T00:00:00Z
  EXPECT_EQ(finishing::ComputerClock::offset_at(winter), 3600);
  EXPECT_EQ(finishing::ComputerClock::offset_at(summer), 7200);
  // One clock object serves both seasons, so the offset has to be looked up for the instant shown:
  // 09:00 UTC is 10:00 in winter and 11:00 in summer.
  const finishing::ComputerClock clock;
  EXPECT_EQ(clock.words(winter + 9 * 3600, winter + 10 * 3600), "10:00");
  EXPECT_EQ(clock.words(summer + 9 * 3600, summer + 10 * 3600), "11:00");
  EXPECT_EQ(clock.words(winter + 23 * 3600 + 30 * 60, winter + 10 * 3600), "Mon 00:30");
  // TZ belongs to the whole process, so later tests would see the change. A variable that was not
  // set is removed, since an empty TZ is not the same as none. The checks above are expectations,
  // which don't leave the test early, so this is reached when they fail.
  if (kept) {
    ::setenv("TZ", kept->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

// ---------------------------------------------------------------------------
// Moved pages and the slash redirect

TEST(MovedPages, TheShippedListAndItsReader) {
  // The reader returns the names sorted and without duplicates, so first, last and count are
  // fixed. Changing the shipped list means changing these figures and the line count below.
  const auto names = finishing::inventory(finishing::MOVED_PAGES);
  ASSERT_EQ(names.size(), 25u);
  EXPECT_EQ(names.front(), "accounts");
  EXPECT_EQ(names.back(), "voice");
  EXPECT_EQ(std::count(names.begin(), names.end(), "session"), 1);
  std::size_t lines = 0;
  for (char c : finishing::MOVED_PAGES) lines += c == '\n';
  EXPECT_EQ(lines, 85u);
  EXPECT_TRUE(
      finishing::MOVED_PAGES.starts_with("# Moved page module names, one per line (for example: accounts).\n"
                                         "# Blank lines and # comments are allowed; duplicates have no effect.\n"));

  EXPECT_TRUE(finishing::inventory("# only\n\n   # comments\n").empty());
  // The comment, the outer spaces and the carriage return are stripped, the second "b" is dropped
  // and the rest is sorted, though "tags" came first.
  EXPECT_EQ(finishing::inventory("  tags   # the board\r\nb\nb\na"), (std::vector<std::string>{"a", "b", "tags"}));

  // The list goes through the same reader before it becomes JSON, so "b" then "a" is answered in
  // sorted order.
  const auto answer = finishing::moved("b\na\n");
  EXPECT_EQ(answer.status(), 200);
  EXPECT_EQ(answer.body(), "[\"a\",\"b\"]");
  EXPECT_EQ(*answer.header("content-type"), "application/json");
  EXPECT_EQ(*answer.header("cache-control"), "no-store");
  EXPECT_EQ(*answer.header("vary"), "Cookie, Authorization");
  EXPECT_EQ(finishing::moved("# none\n").body(), "[]");
}

// Registered for any method, and answered with 308, which makes a client repeat the same method
// and body at the new address; a 301 may turn a POST into a GET.
TEST(MovedPages, BareMachineAddressGetsItsSlash) {
  net::Router router;
  router.any("/tessalines/{id}", tessaline_web::finishing::add_slash);
  const std::string id = "0b5e1c2a-8f3d-4e6a-9b7c-1d2e3f4a5b6c";
  struct Case {
    net::Method method;
    std::string target;
    std::uint16_t status;
    std::optional<std::string> location;
  };
  // The slash goes between the path and the query, which is kept as sent: "?a=1&b" becomes
  // "/?a=1&b". An id such as "word", not in the UUID form of the others, is refused and not
  // redirected.
  const std::vector<Case> cases = {
      {net::Method::get, "/tessalines/" + id, 308, "/tessalines/" + id + "/"},
      {net::Method::get, "/tessalines/" + id + "?a=1&b", 308, "/tessalines/" + id + "/?a=1&b"},
      {net::Method::post, "/tessalines/" + id, 308, "/tessalines/" + id + "/"},
      {net::Method::get, "/tessalines/word", 404, std::nullopt},
  };
  for (const auto& c : cases) {
    auto answer = host_test::run(router.call(net::Request(c.method, c.target)));
    EXPECT_EQ(answer.status(), c.status) << c.target;
    if (c.location) {
      EXPECT_EQ(*answer.header("location"), *c.location);
      EXPECT_TRUE(answer.body().empty());
    } else {
      EXPECT_EQ(answer.body(), "Machine not found. Check the address or choose a machine you can access.\n");
      // The refusal must not be stored by a cache.
      EXPECT_EQ(*answer.header("cache-control"), "no-store");
    }
  }
}

}  // namespace
