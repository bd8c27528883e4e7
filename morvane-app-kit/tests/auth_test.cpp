/*
 * Checks the kit's same-origin rule, return-path helpers, host-organisation rule and cross-site
 * refusal by calling the auth functions directly on header sets, strings and requests built in the
 * test. The origin tests go from the whole decision down to the readers of host and origin it is
 * about, and the refusal tests check the answer, the error record attached to it and the log line
 * together. Tests that count log lines create their LogCapture before the calls they check.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "morvane_app_kit/auth.hpp"
#include "morvane_app_kit/request_id.hpp"
#include "support.hpp"

namespace auth = morvane_app_kit::auth;

namespace {

// Adds the fields one by one in the order given, so a name listed twice is added twice and not
// merged here. An empty list gives a header set without fields, which the case with no host at all
// relies on.
net::Headers headers_of(std::initializer_list<std::pair<const char*, const char*>> fields) {
  net::Headers h;
  for (const auto& [name, value] : fields) h.add(name, value);
  return h;
}

}  // namespace

// ---------------------------------------------------------------------------
// The same-origin check

TEST(SameOrigin, AdmitsOnlyRequestsFromThisAppsOwnOrigin) {
  // The headers member only refers to an array of pairs. That array lives as long as the table
  // because the table is brace-initialised in place, so a Case must not be copied into something
  // that outlives it.
  struct Case {
    const char* label;
    std::initializer_list<std::pair<const char*, const char*>> headers;
    bool same;
  };
  const Case cases[] = {
      // Same origin.
      {"origin equals host", {{"host", "acme.morvane.com"}, {"origin", "https://acme.morvane.com"}}, true},
      {"explicit default https port", {{"host", "acme.morvane.com"}, {"origin", "https://acme.morvane.com:443"}}, true},
      {"host names the default port", {{"host", "acme.morvane.com:443"}, {"origin", "https://acme.morvane.com"}}, true},
      {"desktop loopback", {{"host", "127.0.0.1:5123"}, {"origin", "http://127.0.0.1:5123"}}, true},
      {"letter case", {{"host", "Acme.Morvane.com"}, {"origin", "HTTPS://ACME.MORVANE.COM"}}, true},
      {"referer without origin",
       {{"host", "127.0.0.1:5123"}, {"referer", "http://127.0.0.1:5123/tessalines/m?x=https://evil.test"}},
       true},
      {"browser says same-origin",
       {{"host", "127.0.0.1:5123"}, {"origin", "http://127.0.0.1:5123"}, {"sec-fetch-site", "same-origin"}},
       true},
      {"forwarded host list, first wins",
       {{"x-forwarded-host", "ACME.morvane.com, evil.test"},
        {"host", "10.0.0.1"},
        {"origin", "https://acme.morvane.com"}},
       true},
      {"forwarded proto list, first wins",
       {{"host", "acme.morvane.com"}, {"x-forwarded-proto", " HTTPS , http"}, {"origin", "https://acme.morvane.com"}},
       true},
      {"empty forwarded proto is not checked",
       {{"host", "acme.morvane.com"}, {"x-forwarded-proto", ""}, {"origin", "http://acme.morvane.com"}},
       true},
      // Cross site or unknown.
      {"no origin and no referer", {{"host", "acme.morvane.com"}}, false},
      {"opaque origin", {{"host", "acme.morvane.com"}, {"origin", "null"}}, false},
      {"another site", {{"host", "acme.morvane.com"}, {"origin", "https://evil.test"}}, false},
      {"a sibling organisation", {{"host", "acme.morvane.com"}, {"origin", "https://other.morvane.com"}}, false},
      {"suffix trick", {{"host", "acme.morvane.com"}, {"origin", "https://acme.morvane.com.evil.test"}}, false},
      {"http with port 443", {{"host", "acme.morvane.com"}, {"origin", "http://acme.morvane.com:443"}}, false},
      {"other loopback port", {{"host", "127.0.0.1:5124"}, {"origin", "http://127.0.0.1:5123"}}, false},
      {"localhost is not 127.0.0.1", {{"host", "127.0.0.1:5123"}, {"origin", "http://localhost:5123"}}, false},
      {"user information", {{"host", "acme.morvane.com"}, {"origin", "https://acme.morvane.com@evil.test"}}, false},
      {"user information before host", {{"host", "acme.morvane.com"}, {"origin", "https://x@acme.morvane.com"}}, false},
      {"no scheme", {{"host", "acme.morvane.com"}, {"origin", "acme.morvane.com"}}, false},
      {"other scheme", {{"host", "acme.morvane.com"}, {"origin", "ftp://acme.morvane.com"}}, false},
      {"unreadable origin is not passed over for referer",
       {{"host", "acme.morvane.com"},
        {"origin", "https://acme.morvane.com\x80"},
        {"referer", "https://acme.morvane.com/"}},
       false},
      {"referer of another site",
       {{"host", "acme.morvane.com"}, {"referer", "https://evil.test/?https://acme.morvane.com"}},
       false},
      {"browser says cross-site",
       {{"host", "acme.morvane.com"}, {"origin", "https://acme.morvane.com"}, {"sec-fetch-site", "cross-site"}},
       false},
      {"browser says same-site",
       {{"host", "acme.morvane.com"}, {"origin", "https://acme.morvane.com"}, {"sec-fetch-site", "same-site"}},
       false},
      {"browser says none",
       {{"host", "acme.morvane.com"}, {"origin", "https://acme.morvane.com"}, {"sec-fetch-site", "none"}},
       false},
      {"forwarded proto disagrees",
       {{"host", "acme.morvane.com"}, {"x-forwarded-proto", "http"}, {"origin", "https://acme.morvane.com"}},
       false},
      {"original host present but empty",
       {{"x-original-host", ""}, {"host", "acme.morvane.com"}, {"origin", "https://acme.morvane.com"}},
       false},
      {"no host at all", {{"origin", "https://acme.morvane.com"}}, false},
      {"unreadable host", {{"host", "acme.morvane.com\x80"}, {"origin", "https://acme.morvane.com"}}, false},
  };
  for (const Case& c : cases) {
    // The label is streamed so that a failure names its row, and EXPECT rather than ASSERT lets
    // the remaining rows still run.
    EXPECT_EQ(auth::comes_from_this_origin(headers_of(c.headers)), c.same) << c.label;
  }
}

TEST(SameOrigin, ReadsHostsAndOrigins) {
  EXPECT_EQ(auth::request_host(headers_of({{"x-forwarded-host", "A.Example, b"}, {"host", "c"}})), "a.example");
  // An x-original-host that cannot be read counts as absent, so the search goes on to the host
  // header.
  EXPECT_EQ(auth::request_host(headers_of({{"x-original-host", "bad\x80"}, {"host", "c:8080"}})), "c:8080");
  // This value can be read, but its first list item is blank. That ends the search with no host
  // instead of falling through to "c", so a present but empty header cannot hand the decision to
  // another one.
  EXPECT_EQ(auth::request_host(headers_of({{"x-original-host", " , x"}, {"host", "c"}})), std::nullopt);
  EXPECT_EQ(auth::request_host(headers_of({})), std::nullopt);

  // Surrounding blanks are trimmed, scheme and host are lower-cased, everything from the first
  // slash, question mark or hash is cut, and 443 is dropped as the default for https.
  EXPECT_EQ(auth::origin_of(" https://A.test:443/path?q#f "), (auth::Origin{"https", "a.test"}));
  EXPECT_EQ(auth::origin_of("http://a.test:80"), (auth::Origin{"http", "a.test"}));
  // 8080 is not the default for http, so it stays part of the host, and the fragment is cut
  // although no path comes before it.
  EXPECT_EQ(auth::origin_of("http://a.test:8080#x"), (auth::Origin{"http", "a.test:8080"}));
  EXPECT_EQ(auth::origin_of("https:///path"), std::nullopt);
  // Port 80 is a default for http only, so under https it must survive the comparison form.
  EXPECT_EQ(auth::without_default_port("https", "a:80"), "a:80");
  EXPECT_EQ(auth::without_default_port("http", "a:80"), "a");
}

// ---------------------------------------------------------------------------
// Return addresses

TEST(ReturnPath, PercentCodingIsOnePass) {
  // Letters, digits and ~ . _ - stay as they are. Slash, question mark, equals and ampersand are
  // coded, so a whole path with its query fits into one query value, and a space becomes %20
  // rather than a plus sign.
  EXPECT_EQ(auth::percent_encode("/m/a b?x=1&y=~._-"), "%2Fm%2Fa%20b%3Fx%3D1%26y%3D~._-");
  EXPECT_EQ(auth::percent_encode("é"), "%C3%A9");
  // %25 becomes a percent sign, and the "2F" behind it is not read again. A second pass would turn
  // this into "/" and change what the sender had coded.
  EXPECT_EQ(auth::percent_decode_once("%252F"), "%2F");
  EXPECT_EQ(auth::percent_decode_once("%2f%2F"), "//");
  // Escapes that are cut short or not hexadecimal pass through unchanged, so decoding has no
  // failure result to handle.
  EXPECT_EQ(auth::percent_decode_once("%zz and %"), "%zz and %");
  EXPECT_EQ(auth::percent_decode_once("%4"), "%4");
  // A lone FF byte is not valid UTF-8, so it becomes U+FFFD, the bytes EF BF BD. The expected text
  // is split in two literals because a "b" directly after \xBD would be read as another hex digit.
  EXPECT_EQ(auth::percent_decode_once("a%FFb"),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(ReturnPath, OnlyPathsOnThisSiteAreSafe) {
  for (const char* safe : {"/", "/tessalines/m/1?x=2", "/a?next=https://x", "/a%0A"}) {
    EXPECT_TRUE(auth::is_safe_same_site_path(safe)) << safe;
  }
  // Two leading slashes name another host, and browsers treat a backslash like a slash, so
  // "/\evil.test" would leave the site too. The last entry holds U+0085, a control character
  // outside ASCII.
  for (const char* unsafe : {"",
                             "a/b",
                             "//evil.test",
                             "/\\evil.test",
                             "/a\\b",
                             "/a?b\\c",
                             "/a:b",
                             "/a\nb",
                             "https://evil.test",
                             "/a\xC2\x85"}) {
    EXPECT_FALSE(auth::is_safe_same_site_path(unsafe)) << unsafe;
  }
  // A coded address has to be decoded before it is checked: the same "/a%0A" that passed above now
  // holds a real line feed, and the next line decodes to "//evil.test".
  EXPECT_FALSE(auth::is_safe_same_site_path(auth::percent_decode_once("/a%0A")));
  EXPECT_FALSE(auth::is_safe_same_site_path(auth::percent_decode_once("%2F%2Fevil.test")));
}

TEST(ReturnPath, PathAndQuery) {
  EXPECT_EQ(auth::path_and_query(net::Request(net::Method::get, "/a/b?x=1")), "/a/b?x=1");
  EXPECT_EQ(auth::path_and_query(net::Request(net::Method::get, "/a/b")), "/a/b");
  // An empty query keeps its question mark, so the address comes back exactly as it was requested.
  EXPECT_EQ(auth::path_and_query(net::Request(net::Method::get, "/a?")), "/a?");
}

// ---------------------------------------------------------------------------
// The host's organisation

TEST(HostOrganisation, RefusesOnlyAKnownDifferentSlug) {
  EXPECT_FALSE(auth::refuses_host("acme", false, "id", "acme"));
  // Slugs are compared with letter case, so "Acme" is a different organisation from "acme". On the
  // next line the flag is true, and a differing slug is let through.
  EXPECT_TRUE(auth::refuses_host("Acme", false, "id", "acme"));
  EXPECT_FALSE(auth::refuses_host("other", true, "id", "acme"));

  kit_test::LogCapture logs;
  // Without a slug there is nothing to compare, so the host is not refused, but the skipped check
  // is logged. The same call is made twice and one line is expected, so a repeat for the same
  // credential stays quiet.
  EXPECT_FALSE(auth::refuses_host(std::nullopt, false, "0b0e3c4a-0000-4000-8000-000000000001", "acme"));
  EXPECT_FALSE(auth::refuses_host(std::nullopt, false, "0b0e3c4a-0000-4000-8000-000000000001", "acme"));
  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "warning auth validator omitted organization slug; host match skipped "
            "credential_org_id=0b0e3c4a-0000-4000-8000-000000000001 host_org_slug=acme");
}

// ---------------------------------------------------------------------------
// The cross-site refusal

TEST(CrossSiteRefusal, ApiCallerGetsJsonWithTheRecordAndOneLogLine) {
  net::Request request(net::Method::post, "/tessalines/api/x");
  request.headers().add("host", "127.0.0.1:5123");
  request.headers().add("origin", "https://evil.test");

  kit_test::LogCapture logs;
  // The fourth argument picks the form of the answer: false gives JSON for an API caller, true
  // gives the page built by the function passed first.
  net::Response answer = auth::cross_site_refusal(auth::kit_refusal_page, request, false, "rid-1");
  EXPECT_EQ(answer.status(), 403);
  EXPECT_EQ(answer.header("content-type"), "application/json");
  EXPECT_EQ(answer.header("cache-control"), "no-store");
  EXPECT_EQ(answer.body(), morvane_app_kit::signin::cross_site().body_text());
  const auto* record = answer.extensions().get<morvane_app_kit::request_id::LoggedError>();
  // The record is looked up by its type and comes back as a pointer, so the test stops here on
  // null before reading through it.
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->code, "CROSS_SITE_REQUEST");
  // A header that was not sent is written as "-", both in this message and in the log line below.
  EXPECT_EQ(record->message, "cross-site POST refused: origin https://evil.test, referer -, host 127.0.0.1:5123");
  EXPECT_FALSE(record->details.has_value());
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_EQ(logs.lines()[0],
            "warning cross-site request refused request_id=rid-1 method=POST "
            "origin=https://evil.test referer=- host=127.0.0.1:5123");
}

TEST(CrossSiteRefusal, BrowserGetsTheRefusalPageAndLongHeadersAreCut) {
  net::Request request(net::Method::delete_, "/tessalines/m/1");
  request.headers().add("host", "127.0.0.1:5123");
  request.headers().add("referer", "https://evil.test/" + std::string(300, 'a'));
  // The control character makes this origin unreadable, so it is reported as "-", just like a
  // missing one.
  request.headers().add("origin", "bad\x01");

  kit_test::LogCapture logs;
  net::Response answer = auth::cross_site_refusal(auth::kit_refusal_page, request, true, "rid-2");
  EXPECT_EQ(answer.status(), 403);
  EXPECT_EQ(answer.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(answer.header("cache-control"), "no-store");
  EXPECT_NE(answer.body().find("request id: rid-2"), std::string::npos);
  const auto* record = answer.extensions().get<morvane_app_kit::request_id::LoggedError>();
  ASSERT_NE(record, nullptr);
  const std::string cut = "https://evil.test/" + std::string(200 - 18, 'a');
  EXPECT_EQ(record->message, "cross-site DELETE refused: origin -, referer " + cut + ", host 127.0.0.1:5123");

  // A hook of the host's own is used as given.
  net::Response hooked = auth::cross_site_refusal(
      [](const morvane_app_kit::signin::SignInRefusal& r, std::string_view id) {
        return net::Response::text(418, r.code + " " + std::string(id));
      },
      request,
      true,
      "rid-3");
  EXPECT_EQ(hooked.status(), 418);
  EXPECT_EQ(hooked.body(), "CROSS_SITE_REQUEST rid-3");
  // The hook names no cache header, yet no-store is expected on its answer as on the kit's own
  // page.
  EXPECT_EQ(hooked.header("cache-control"), "no-store");
}

TEST(CrossSiteRefusal, KitPageKeepsStatusesInRange) {
  using morvane_app_kit::signin::SignInRefusal;
  // A usable status such as 503 is kept. 42 and 1000 are not three-digit HTTP statuses, so the
  // page falls back to 403 for them.
  EXPECT_EQ(auth::kit_refusal_page(SignInRefusal{"m", "f", "C", "r", 503}, "").status(), 503);
  EXPECT_EQ(auth::kit_refusal_page(SignInRefusal{"m", "f", "C", "r", 42}, "").status(), 403);
  EXPECT_EQ(auth::kit_refusal_page(SignInRefusal{"m", "f", "C", "r", 1000}, "").status(), 403);
}
