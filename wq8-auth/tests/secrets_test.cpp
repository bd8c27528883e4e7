// Credentials and cookie keys never reach a log line or an error text on the
// extraction and classification paths, even when a service echoes them.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.hpp"
#include "json/json.hpp"
#include "wq8_auth/composed_cache.hpp"
#include "wq8_auth/cookie.hpp"
#include "wq8_auth/credentials.hpp"
#include "wq8_auth/headers.hpp"
#include "wq8_auth/refusal.hpp"

namespace {

using namespace wq8_auth;
namespace tjson = ::json;

// Shared by both tests as the value that must not surface. It is passed as the credential, and
// also planted in headers and service answers.
const std::string SECRET = "tln_sess_S3cr3tT0kenValue0123456789";

// Checks the rendered text and, when there are any, the details turned to JSON. A copy nested
// under a key or in a list would otherwise be missed.
void expect_no_secret(const AuthError& e, const std::string& what) {
  EXPECT_EQ(e.to_string().find(SECRET), std::string::npos) << what << ": " << e.to_string();
  if (e.details()) {
    EXPECT_EQ(tjson::to_text(*e.details()).find(SECRET), std::string::npos) << what;
  }
}

TEST(Secrets, ExtractionNeitherLogsNorEchoesTheCredential) {
  support::LogCapture log;
  // Each request puts the secret somewhere else: a bearer header, an organisation header, one
  // ending in a non-ASCII byte, beside a duplicated header, and in a cookie.
  const std::vector<HeaderList> requests = {
      HeaderList{{"authorization", "Bearer " + SECRET}},
      HeaderList{{"x-session-token", SECRET}, {"x-org-id", SECRET}},
      HeaderList{{"x-api-key", SECRET}, {"x-org-id", SECRET + "\x80"}},
      HeaderList{{"x-session-token", SECRET}, {"x-org-id", "a"}, {"x-org-id", "b"}},
      HeaderList{{"host", "acme.morvane.com"}, {"cookie", "__wq8_session_acme=" + SECRET}},
  };
  for (const HeaderList& h : requests) {
    // Where no token can be extracted the secret itself stands in, so the selector and key steps
    // still run with a value that could leak.
    const std::string token = extract_token(h).value_or(SECRET);
    if (auto o = extract_org_override(h); !o) expect_no_secret(o.error(), "override");
    if (auto s = session_organization_selector(h, token); !s) expect_no_secret(s.error(), "selector");
    if (auto k = composed_cache::RequestKey::create(h, token); !k) expect_no_secret(k.error(), "key");
    auto key = cookie::PrivateCookieKey::generate();
    ASSERT_TRUE(key.has_value());
    cookie::CookieJar jar = cookie::CookieJar::from_headers(h);
    // The cookie holds the bare secret, not a value sealed under the key just generated, so the
    // private jar must yield nothing.
    EXPECT_EQ(cookie::get_session_token(cookie::PrivateJar(jar, *key), h), std::nullopt);
  }
  // Stricter than a search for the secret: extraction may log nothing at all for these requests.
  EXPECT_EQ(log.text(), "");
}

TEST(Secrets, ServiceTextsThatEchoTheCredentialAreMasked) {
  support::LogCapture log;
  const std::vector<std::pair<unsigned, std::string>> answers = {
      {401,
       R"({"error":"UNAUTHORIZED","code":"token_revoked","message":"token )" + SECRET +
           R"( was revoked","details":{"token":")" + SECRET + R"(",")" + SECRET + R"(":1}})"},
      {403, R"({"error":{"code":"denied","message":")" + SECRET + R"(","details":{"list":[")" + SECRET + R"("]}}})"},
      {403, R"({"error":"org_suspended","message":"key )" + SECRET + R"( suspended"})"},
  };
  for (const auto& [status, body] : answers) {
    AuthError e = classify_validate_refusal(status, body, SECRET);
    expect_no_secret(e, body);
    // The marker shows that the service's message was kept and masked, not simply dropped.
    EXPECT_NE(e.message().find("[redacted]"), std::string::npos) << e.message();
  }
  AuthError redirect = redirect_refusal(302,
                                        HeaderList{{"location", "https://login.example.com/?token=" + SECRET}},
                                        AUTH_VALIDATE_SERVICE,
                                        auth_service_fix(),
                                        SECRET);
  expect_no_secret(redirect, "redirect");
  EXPECT_NE(redirect.message().find("?token=[redacted]"), std::string::npos);
  // A long location is masked before it is cut, so no piece of it survives.
  AuthError long_redirect =
      redirect_refusal(302,
                       HeaderList{{"location", "https://login.example.com/" + std::string(170, 'p') + SECRET}},
                       AUTH_VALIDATE_SERVICE,
                       auth_service_fix(),
                       SECRET);
  // A cut copy would not match the whole secret, so the search uses its first 12 characters,
  // "tln_sess_S3c". The secret starts at offset 196 of this location (26 + 170).
  EXPECT_EQ(long_redirect.message().find(SECRET.substr(0, 12)), std::string::npos);
  EXPECT_EQ(log.text().find(SECRET.substr(0, 12)), std::string::npos) << log.text();
}

}  // namespace
