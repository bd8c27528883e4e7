// The sign-in layer end to end: a loopback server with the request-id layer
// outermost and the sign-in layer inside it, the credential check and the
// app check against the fake platform, and raw HTTP from the test. Then the
// pieces the layer is made of, one table each.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <boost/uuid/uuid_io.hpp>

#include <array>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "morvane_app_kit/auth_layer.hpp"
#include "morvane_app_kit/i18n.hpp"
#include "morvane_app_kit/request_id.hpp"
#include "morvane_app_kit/signin.hpp"
#include "net/client.hpp"
#include "net/server.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "server_support.hpp"
#include "support.hpp"
#include "test_support/fake_platform.hpp"
#include "test_support/scoped_env.hpp"
#include "wq8_auth/base_domain.hpp"
#include "wq8_auth/check.hpp"

namespace auth = morvane_app_kit::auth;
namespace request_id = morvane_app_kit::request_id;
namespace signin = morvane_app_kit::signin;
using test_support::PlatformAnswer;
using test_support::PlatformCall;
namespace bodies = test_support::platform_bodies;

namespace {

constexpr const char* ORG = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
constexpr const char* OTHER_ORG = "11111111-2222-4333-8444-555555555555";
constexpr const char* MEMBER = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
constexpr const char* API_KEY = "ak_live_0123456789abcdef";
constexpr const char* COOKIE_TOKEN = "mvs_cookie_session_4f2a9c";
constexpr const char* SESSION = "tln_sess_QmFzZTY0U2Vzc2lvblRva2Vu";

using test_support::ScopedEnv;

std::array<std::uint8_t, 64> key_bytes(std::uint8_t seed) {
  std::array<std::uint8_t, 64> k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed * 7 + i * 13 + (i >= 32 ? 101 : 0));
  return k;
}

wq8_auth::cookie::PrivateCookieKey make_key(std::uint8_t seed) {
  return *wq8_auth::cookie::PrivateCookieKey::from_bytes(key_bytes(seed));
}

// A sign-in cookie value sealed with OpenSSL the way the platform seals it:
// Base64 of nonce, ciphertext and tag, the cookie's name as associated data,
// the key's last 32 bytes as the AES-256-GCM key.
std::string seal(std::string_view name, std::string_view plain, std::uint8_t key_seed) {
  const auto key = key_bytes(key_seed);
  std::vector<unsigned char> out(12);
  for (std::size_t i = 0; i < 12; ++i) out[i] = static_cast<unsigned char>(40 + i);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data() + 32, out.data());
  EVP_EncryptUpdate(
      ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size()));
  std::vector<unsigned char> cipher(plain.size() + 16);
  EVP_EncryptUpdate(
      ctx, cipher.data(), &len, reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  int written = len;
  EVP_EncryptFinal_ex(ctx, cipher.data() + written, &len);
  written += len;
  cipher.resize(static_cast<std::size_t>(written));
  std::array<unsigned char, 16> tag{};
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
  EVP_CIPHER_CTX_free(ctx);
  out.insert(out.end(), cipher.begin(), cipher.end());
  out.insert(out.end(), tag.begin(), tag.end());
  std::string text(4 * ((out.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), out.data(), static_cast<int>(out.size()));
  text.resize(static_cast<std::size_t>(n));
  return text;
}

std::string acme_host() { return "acme." + wq8_auth::base_domain::platform_base_domain(); }

std::string member_answer(std::string_view org, std::string_view slug) {
  return bodies::validate(
      org, "member", std::string(R"("member_id":")") + MEMBER + R"(","org_slug":")" + std::string(slug) + "\"");
}

// What the handler behind the layer saw of one request.
struct Seen {
  std::optional<std::string> authorization;
  std::optional<std::string> org_header;
  std::optional<std::string> org_id;
  std::optional<bool> overridden;
  std::size_t count = 0;
};

class SignInServer : public ::testing::Test {
 protected:
  void SetUp() override { start(auth::AuthConfig::create("/tessalines/", make_key(1), std::nullopt, {})); }

  void start(auth::AuthConfig made) {
    if (server) stop();
    config = std::make_shared<auth::AuthConfig>(std::move(made));
    net::ClientOptions options;
    options.clock = clock;
    options.proxies = net::ProxySettings{};
    client.emplace(runtime.executor(), options);
    state = std::make_shared<wq8_auth::AuthState>(*client);
    net::Handler inner = [seen = seen](net::Request request) -> net::asio::awaitable<net::Response> {
      {
        std::lock_guard lock(seen->mutex);
        auto header = [&](std::string_view name) -> std::optional<std::string> {
          if (auto v = request.header(name)) return std::string(*v);
          return std::nullopt;
        };
        seen->value.authorization = header("authorization");
        seen->value.org_header = header("x-org-id");
        const auto* context = request.extensions().get<wq8_auth::AuthContext>();
        const auto* overridden = request.extensions().get<auth::OrgOverridden>();
        seen->value.org_id = context ? std::optional(boost::uuids::to_string(context->org_id)) : std::nullopt;
        seen->value.overridden = overridden ? std::optional(overridden->value) : std::nullopt;
        ++seen->value.count;
      }
      co_return net::Response::text(200, "inside");
    };
    net::ServerOptions server_options;
    server_options.clock = clock;
    server = std::make_unique<net::Server>(
        runtime.executor(), net::wrap_all({request_id::layer(), auth::layer(config, state)}, inner), server_options);
    auto bound = server->listen("127.0.0.1", 0);
    ASSERT_TRUE(bound.has_value());
    port = *bound;
    server->start();
  }

  void stop() {
    server->abort();
    EXPECT_TRUE(net_test::eventually([&] { return server->stats().connections == 0; }));
    server.reset();
    state.reset();
    client.reset();
  }

  void TearDown() override { stop(); }

  net_test::RawAnswer call(std::string_view method, std::string_view target, std::string_view headers) {
    net_test::RawClient raw(port);
    EXPECT_TRUE(raw.send(std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n" + std::string(headers) +
                         "Connection: close\r\n\r\n"));
    auto answer = raw.read_answer(method == "HEAD");
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(net_test::RawAnswer{});
  }

  Seen seen_now() const {
    std::lock_guard lock(seen->mutex);
    return seen->value;
  }

  // Requests of the auth service's validate address that were app checks.
  std::size_t app_checks() const {
    std::size_t n = 0;
    for (const auto& r : fake.requests(PlatformCall::auth_validate)) n += r.header("x-platform-app") ? 1 : 0;
    return n;
  }

  struct Shared {
    mutable std::mutex mutex;
    Seen value;
  };

  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  test_support::FakePlatform fake{clock};
  ScopedEnv auth_url{"AUTH_VALIDATE_URL", fake.auth_base()};
  ScopedEnv tollen_url{"TOLLEN_VALIDATE_URL", fake.identity_base()};
  ScopedEnv internal_token{"WQ8_AUTH_INTERNAL_TOKEN", std::string("callback-secret-7f3a")};
  ScopedEnv ttl{"WQ8_AUTH_COMPOSE_TTL_SECS", std::nullopt};
  ScopedEnv resource{"WQ8_AUTH_RESOURCE", std::nullopt};
  ScopedEnv hmac{"AUTH_VALIDATE_HMAC_SECRET", std::nullopt};
  runtime::Runtime runtime{2};
  std::optional<net::Client> client;
  std::shared_ptr<wq8_auth::AuthState> state;
  std::shared_ptr<auth::AuthConfig> config;
  std::shared_ptr<Shared> seen = std::make_shared<Shared>();
  std::unique_ptr<net::Server> server;
  std::uint16_t port = 0;
};

bool has_request_id(const net_test::RawAnswer& answer) {
  const auto id = answer.header("x-request-id");
  return id && id->size() == 36;
}

// ---------------------------------------------------------------------------
// Admitted requests

TEST_F(SignInServer, AHeaderCredentialIsAdmittedWithItsSignInAndNothingAdded) {
  fake.always(PlatformCall::auth_validate, PlatformAnswer::json(200, member_answer(ORG, "acme")));
  const auto answer = call("GET", "/tessalines/m/1", "Host: " + acme_host() + "\r\nx-api-key: " + API_KEY + "\r\n");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "inside");
  EXPECT_TRUE(has_request_id(answer));
  EXPECT_FALSE(answer.header("cache-control"));
  const Seen seen = seen_now();
  EXPECT_EQ(seen.org_id, ORG);
  EXPECT_EQ(seen.overridden, false);
  EXPECT_EQ(seen.authorization, std::nullopt);
  ASSERT_EQ(fake.count(PlatformCall::auth_validate), 1u);
  EXPECT_EQ(fake.requests(PlatformCall::auth_validate)[0].body, std::string(R"({"token":")") + API_KEY + "\"}");
}

TEST_F(SignInServer, TheSignInCookieIsPresentedAsABearerCredential) {
  fake.always(PlatformCall::auth_validate, PlatformAnswer::json(200, member_answer(ORG, "acme")));
  const std::string cookie = "__wq8_session_acme=" + seal("__wq8_session_acme", COOKIE_TOKEN, 1);
  const auto answer =
      call("GET", "/tessalines/", "Host: " + acme_host() + "\r\nCookie: theme=dark; " + cookie + "\r\n");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(seen_now().authorization, std::string("Bearer ") + COOKIE_TOKEN);
  EXPECT_EQ(fake.requests(PlatformCall::auth_validate).at(0).body, std::string(R"({"token":")") + COOKIE_TOKEN + "\"}");

  // A cookie sealed with a key that is neither the key nor a previous key
  // does not open: no credential at all.
  const std::string stranger = "__wq8_session_acme=" + seal("__wq8_session_acme", COOKIE_TOKEN, 2);
  const auto refused = call("GET", "/tessalines/", "Host: " + acme_host() + "\r\nCookie: " + stranger + "\r\n");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(fake.count(PlatformCall::auth_validate), 1u);

  // With that key as the previous key it opens.
  auto rotated = auth::AuthConfig::create("/tessalines", make_key(1), make_key(2), {});
  start(std::move(rotated));
  const auto admitted = call("GET", "/tessalines/", "Host: " + acme_host() + "\r\nCookie: " + stranger + "\r\n");
  EXPECT_EQ(admitted.status, 200);
}

TEST_F(SignInServer, AHostOutsideThePlatformDomainNamesNoOrganisation) {
  // The validated slug differs from nothing: no host check. The cookie of
  // any organisation is not read either.
  fake.always(PlatformCall::auth_validate, PlatformAnswer::json(200, member_answer(ORG, "globex")));
  const std::string cookie = "__wq8_session_acme=" + seal("__wq8_session_acme", COOKIE_TOKEN, 1);
  EXPECT_EQ(call("GET", "/tessalines/", "Host: 127.0.0.1:4000\r\nx-api-key: k\r\n").status, 200);
  EXPECT_EQ(call("GET", "/tessalines/", "Host: 127.0.0.1:4000\r\nCookie: " + cookie + "\r\n").status, 401);
  EXPECT_EQ(fake.count(PlatformCall::auth_validate), 1u);
}

TEST_F(SignInServer, AClientsOrganisationHeaderNeverReachesTheCheck) {
  fake.always(PlatformCall::auth_validate, PlatformAnswer::json(200, member_answer(ORG, "acme")));
  const auto answer = call(
      "GET",
      "/tessalines/",
      "Host: " + acme_host() + "\r\nx-api-key: " + API_KEY + "\r\nx-org-id: " + OTHER_ORG + "\r\nX-Org-Id: globex\r\n");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(seen_now().org_header, std::nullopt);
  EXPECT_EQ(seen_now().org_id, ORG);
  EXPECT_EQ(seen_now().overridden, false);

  // An identity-service session gets the host's organisation instead.
  fake.always(PlatformCall::identity_validate,
              PlatformAnswer::json(200,
                                   bodies::validate(ORG,
                                                    "member",
                                                    std::string(R"("member_id":")") + MEMBER +
                                                        R"(","token_type":"session","org_slug":"acme")")));
  fake.always(PlatformCall::platform_context,
              PlatformAnswer::json(200,
                                   bodies::context(ORG,
                                                   std::string(R"("member_id":")") + MEMBER +
                                                       R"(","role":"admin","permissions":["org.view"])")));
  const auto session =
      call("GET",
           "/tessalines/",
           "Host: " + acme_host() + "\r\nAuthorization: Bearer " + SESSION + "\r\nx-org-id: globex\r\n");
  EXPECT_EQ(session.status, 200) << session.body;
  EXPECT_EQ(seen_now().org_header, "acme");
  ASSERT_EQ(fake.count(PlatformCall::identity_validate), 1u);
  EXPECT_EQ(fake.requests(PlatformCall::identity_validate)[0].header("x-organization-id"), "acme");
}

// ---------------------------------------------------------------------------
// The cross-site refusal

TEST_F(SignInServer, CookieWritesFromAnotherOriginAreRefusedBeforeTheCheck) {
  fake.always(PlatformCall::auth_validate, PlatformAnswer::json(200, member_answer(ORG, "acme")));
  const std::string host = "Host: " + acme_host() + "\r\n";
  const std::string cookie = "Cookie: __wq8_session_acme=" + seal("__wq8_session_acme", COOKIE_TOKEN, 1) + "\r\n";
  signin::SignInRefusal expected = signin::cross_site();

  for (std::string_view method : {"POST", "PUT", "PATCH", "DELETE"}) {
    const auto answer = call(method, "/tessalines/x", host + cookie + "Content-Length: 0\r\n");
    EXPECT_EQ(answer.status, 403) << method;
    EXPECT_EQ(answer.header("content-type"), "application/json");
    EXPECT_EQ(answer.header("cache-control"), "no-store");
    EXPECT_TRUE(has_request_id(answer));
    EXPECT_EQ(answer.body, expected.body_text());
  }
  EXPECT_EQ(fake.count(PlatformCall::auth_validate), 0u);
  EXPECT_EQ(seen_now().count, 0u);

  for (std::string_view method : {"GET", "HEAD", "OPTIONS", "TRACE"}) {
    EXPECT_EQ(call(method, "/tessalines/x", host + cookie).status, 200) << method;
  }

  // From this origin it passes; a browser from elsewhere gets the page.
  const std::string origin = "Origin: http://" + acme_host() + "\r\n";
  EXPECT_EQ(call("POST", "/tessalines/x", host + cookie + origin + "Content-Length: 0\r\n").status, 200);
  const auto page = call("POST",
                         "/tessalines/x",
                         host + cookie + "Origin: https://evil.example\r\nAccept: text/html\r\nContent-Length: 0\r\n");
  EXPECT_EQ(page.status, 403);
  EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.header("cache-control"), "no-store");
  EXPECT_NE(page.body.find("request id: " + *page.header("x-request-id")), std::string::npos);

  // A header credential wins over the cookie and is never checked for origin.
  const auto header = call(
      "POST",
      "/tessalines/x",
      host + cookie + "Authorization: Bearer " + API_KEY + "\r\nOrigin: https://evil.example\r\nContent-Length: 0\r\n");
  EXPECT_EQ(header.status, 200);
  EXPECT_EQ(seen_now().authorization, std::string("Bearer ") + API_KEY);
  EXPECT_EQ(fake.requests(PlatformCall::auth_validate).back().body, std::string(R"({"token":")") + API_KEY + "\"}");
}

TEST(CrossSite, TheJsonBodyHasItsExactBytes) {
  EXPECT_EQ(
      signin::cross_site().body_text(),
      R"({"error":{"code":"CROSS_SITE_REQUEST","details":{"fix":"A POST, PUT, PATCH or DELETE authenticated by )"
      R"(the session cookie must carry an Origin (or, without one, a Referer) equal to this app's own scheme and )"
      R"(host. Send it from the app's own page, or authenticate with a header credential (Authorization: Bearer, )"
      R"(x-session-token or x-api-key), which is not checked.","reason":"cross_site"},"message":"This request )"
      R"(came from another site, so it was refused. Reload this page and try again."}})");
}

// ---------------------------------------------------------------------------
// Refusals of the credential check, by audience

TEST_F(SignInServer, RefusalsAreJsonForProgramsAndPagesOrRedirectsForBrowsers) {
  struct Case {
    const char* what;
    PlatformAnswer platform;
    int api_status;
    std::string_view code;
    int page_status;
    std::string location;  // for a redirect
  };
  const std::string target = "/tessalines/m/7f/sessions?tab=all&x=1";
  const std::string encoded = "%2Ftessalines%2Fm%2F7f%2Fsessions%3Ftab%3Dall%26x%3D1";
  const std::vector<Case> cases = {
      {"ended",
       PlatformAnswer::json(401, R"({"error":"UNAUTHORIZED","message":"invalid or expired token"})"),
       401,
       "SESSION_ENDED",
       303,
       "/auth/login?next=" + encoded},
      {"agreement",
       PlatformAnswer::json(403, R"({"error":"FORBIDDEN","code":"morvane_agreement_required","message":"accept"})"),
       403,
       "AGREEMENT_REQUIRED",
       303,
       "/auth/agreement?next=" + encoded},
      {"not a member",
       PlatformAnswer::json(403, R"({"error":"FORBIDDEN","message":"not a member of this org"})"),
       403,
       "NOT_A_MEMBER",
       403,
       ""},
      {"saturated",
       PlatformAnswer::json(503, R"({"error":"SERVICE_UNAVAILABLE","message":"RESOLUTION_VALIDATION_BUSY: later"})"),
       503,
       "SIGN_IN_UNAVAILABLE",
       503,
       ""},
      {"redirected",
       PlatformAnswer::redirect(302, "https://elsewhere.example/login"),
       500,
       "SIGN_IN_UNAVAILABLE",
       500,
       ""},
  };
  const std::string host = "Host: " + acme_host() + "\r\nx-api-key: " + API_KEY + "\r\n";
  for (const Case& c : cases) {
    fake.push(PlatformCall::auth_validate, c.platform);
    fake.push(PlatformCall::auth_validate, c.platform);
    fake.push(PlatformCall::auth_validate, c.platform);

    const auto api = call("GET", target, host);
    EXPECT_EQ(api.status, c.api_status) << c.what;
    EXPECT_EQ(api.header("content-type"), "application/json") << c.what;
    EXPECT_NE(api.body.find(std::string("\"code\":\"") + std::string(c.code) + "\""), std::string::npos) << c.what;
    EXPECT_EQ(api.header("cache-control"), "no-store") << c.what;
    EXPECT_TRUE(has_request_id(api)) << c.what;

    const auto page = call("GET", target, host + "Accept: text/html,application/xhtml+xml\r\n");
    EXPECT_EQ(page.status, c.page_status) << c.what;
    EXPECT_EQ(page.header("cache-control"), "no-store") << c.what;
    EXPECT_TRUE(has_request_id(page)) << c.what;
    if (c.location.empty()) {
      EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8") << c.what;
      EXPECT_NE(page.body.find("code: " + std::string(c.code)), std::string::npos) << c.what;
    } else {
      EXPECT_EQ(page.header("location"), c.location) << c.what;
      EXPECT_EQ(page.body, "") << c.what;
    }

    // Under the mount's API a browser is a program too.
    const auto under_api = call("GET", "/tessalines/api/x", host + "Accept: text/html\r\n");
    EXPECT_EQ(under_api.status, c.api_status) << c.what;
    EXPECT_EQ(under_api.header("content-type"), "application/json") << c.what;
  }
  EXPECT_EQ(seen_now().count, 0u);
}

TEST_F(SignInServer, MissingCredentialsAndAnUnreachablePlatformAreRefused) {
  const auto none = call("GET", "/tessalines/", "Host: " + acme_host() + "\r\nAccept: text/html\r\n");
  EXPECT_EQ(none.status, 303);
  EXPECT_EQ(none.header("location"), "/auth/login?next=%2Ftessalines%2F");
  // A return address that would leave the site falls back to the mount.
  const auto escape = call("GET", "//evil.example/x", "Host: " + acme_host() + "\r\nAccept: text/html\r\n");
  EXPECT_EQ(escape.status, 303);
  EXPECT_EQ(escape.header("location"), "/auth/login?next=%2Ftessalines%2F");

  fake.shut();
  kit_test::LogCapture logs;
  const auto down = call("GET", "/tessalines/", "Host: " + acme_host() + "\r\nx-api-key: " + API_KEY + "\r\n");
  EXPECT_EQ(down.status, 503);
  EXPECT_NE(down.body.find("SIGN_IN_UNAVAILABLE"), std::string::npos);
  // The credential never reaches a log line.
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find(API_KEY), std::string::npos) << line;
}

TEST_F(SignInServer, ASignInOfAnotherOrganisationIsRefusedOnItsHost) {
  fake.always(PlatformCall::auth_validate, PlatformAnswer::json(200, member_answer(ORG, "globex")));
  const std::string host = "Host: " + acme_host() + "\r\nx-api-key: " + API_KEY + "\r\n";
  kit_test::LogCapture logs;
  const auto api = call("GET", "/tessalines/", host);
  EXPECT_EQ(api.status, 403);
  EXPECT_EQ(api.body, signin::wrong_organization("globex", ORG, "acme").body_text());
  EXPECT_EQ(api.header("cache-control"), "no-store");
  const auto page = call("GET", "/tessalines/", host + "Accept: text/html\r\n");
  EXPECT_EQ(page.status, 403);
  EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(seen_now().count, 0u);
  bool logged = false;
  for (const auto& line : logs.lines()) {
    if (line.starts_with("warning sign-in belongs to another organization request_id=" + *api.header("x-request-id")))
      logged = true;
  }
  EXPECT_TRUE(logged) << ::testing::PrintToString(logs.lines());
  // (A validation that names no slug is not refused: refuses_host's own
  // test covers it, as its warning is logged once per process.)
}

// ---------------------------------------------------------------------------
// The order of the layers

TEST_F(SignInServer, TheRequestIdLayerRunsOutsideSoEveryRefusalNamesItsId) {
  kit_test::LogCapture logs;
  const auto page = call("GET",
                         "/tessalines/x",
                         "Host: " + acme_host() + "\r\nAccept: text/html\r\n" + "x-request-id: chosen-by-client\r\n");
  ASSERT_TRUE(has_request_id(page));
  const std::string id = *page.header("x-request-id");
  EXPECT_NE(id, "chosen-by-client");
  bool logged = false;
  for (const auto& line : logs.lines()) {
    if (line.starts_with("warning sign-in refused request_id=" + id + " status=401 code=SESSION_ENDED")) logged = true;
  }
  EXPECT_TRUE(logged) << ::testing::PrintToString(logs.lines());

  // The page a browser gets shows the same id.
  fake.push(PlatformCall::auth_validate,
            PlatformAnswer::json(403, R"({"error":"FORBIDDEN","message":"not a member of this org"})"));
  const auto refused =
      call("GET", "/tessalines/x", "Host: " + acme_host() + "\r\nAccept: text/html\r\nx-api-key: " + API_KEY + "\r\n");
  EXPECT_EQ(refused.status, 403);
  EXPECT_NE(refused.body.find("request id: " + *refused.header("x-request-id") + "\n"), std::string::npos);

  // The sign-in layer draws no id of its own: mounted outside the request-id
  // layer, its refusals would name none.
  runtime::Runtime local{1};
  net::Handler reversed = net::wrap_all(
      {auth::layer(config, state), request_id::layer()},
      [](net::Request) -> net::asio::awaitable<net::Response> { co_return net::Response::text(200, "inside"); });
  net::Request request(net::Method::get, "/tessalines/x");
  request.headers().add("accept", "text/html");
  request.headers().add("x-api-key", API_KEY);
  fake.push(PlatformCall::auth_validate,
            PlatformAnswer::json(403, R"({"error":"FORBIDDEN","message":"not a member of this org"})"));
  const net::Response answer = net_test::run_on(local.executor(), reversed(std::move(request)));
  EXPECT_EQ(answer.status(), 403);
  EXPECT_NE(answer.body().find("request id: \n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The app check

class AppCheckServer : public SignInServer {
 protected:
  void SetUp() override {
    auto made = auth::AuthConfig::create("/tessalines", make_key(1), std::nullopt, {});
    made.platform_app = "board";
    start(std::move(made));
  }

  // The credential check's answer, then the app check's.
  void answer(PlatformAnswer app) {
    fake.push(PlatformCall::auth_validate, PlatformAnswer::json(200, member_answer(ORG, "acme")));
    fake.push(PlatformCall::auth_validate, std::move(app));
  }

  net_test::RawAnswer get(std::string_view extra = "") {
    return call(
        "GET", "/tessalines/p?q=1", "Host: " + acme_host() + "\r\nx-api-key: " + API_KEY + "\r\n" + std::string(extra));
  }
};

TEST_F(AppCheckServer, APositiveAnswerIsAskedOnceAndReusedForItsLifetime) {
  answer(PlatformAnswer::json(200, bodies::validate(ORG, "member")));
  EXPECT_EQ(get().status, 200);
  ASSERT_EQ(app_checks(), 1u);
  const auto asked = fake.requests(PlatformCall::auth_validate)[1];
  EXPECT_EQ(asked.method, "POST");
  EXPECT_EQ(asked.target, "/v1/auth/validate");
  EXPECT_EQ(asked.header("x-platform-app"), "board");
  EXPECT_EQ(asked.header("x-original-host"), acme_host());
  EXPECT_EQ(asked.body, std::string(R"({"token":")") + API_KEY + "\"}");

  fake.push(PlatformCall::auth_validate, PlatformAnswer::json(200, member_answer(ORG, "acme")));
  clock->advance(std::chrono::seconds(29));
  EXPECT_EQ(get().status, 200);
  EXPECT_EQ(app_checks(), 1u);
  EXPECT_EQ(config->app_answers->size(), 1u);

  clock->advance(std::chrono::seconds(1));
  answer(PlatformAnswer::json(200, bodies::validate(ORG, "member")));
  EXPECT_EQ(get().status, 200);
  EXPECT_EQ(app_checks(), 2u);

  // A sign-in without a member is not app-checked.
  fake.push(PlatformCall::auth_validate,
            PlatformAnswer::json(200, bodies::validate(ORG, "service", R"("org_slug":"acme")")));
  EXPECT_EQ(get().status, 200);
  EXPECT_EQ(app_checks(), 2u);
}

TEST_F(AppCheckServer, WithoutALifetimeEveryRequestAsksAndNothingIsKept) {
  ScopedEnv off("WQ8_AUTH_COMPOSE_TTL_SECS", std::string("0"));
  for (int i = 0; i < 3; ++i) {
    answer(PlatformAnswer::json(200, bodies::validate(ORG, "member")));
    EXPECT_EQ(get().status, 200);
  }
  EXPECT_EQ(app_checks(), 3u);
  EXPECT_EQ(config->app_answers->size(), 0u);
}

TEST_F(AppCheckServer, EveryOtherAnswerRefuses) {
  struct Case {
    const char* what;
    PlatformAnswer app;
    int status;
    std::string code;
    std::string upstream;  // part of the logged line
  };
  const std::string long_target = "https://elsewhere.example/" + std::string(300, 'a');
  const std::vector<Case> cases = {
      {"another organisation",
       PlatformAnswer::json(200, bodies::validate(OTHER_ORG, "member")),
       500,
       "SIGN_IN_UNAVAILABLE",
       std::string("valid=true for org ") + OTHER_ORG + " where the sign-in check validated org " + ORG},
      {"valid as a string",
       PlatformAnswer::json(200, std::string(R"({"valid":"true","org_id":")") + ORG + "\"}"),
       500,
       "SIGN_IN_UNAVAILABLE",
       "answered valid=\\\"true\\\" for org"},
      {"not JSON", PlatformAnswer::text(200, "yes"), 500, "SIGN_IN_UNAVAILABLE", "answered valid=null for org none"},
      {"denied",
       PlatformAnswer::json(403,
                            R"({"code":"app_access_denied","message":"Acme has not given you access to Board. )"
                            R"(Ask an admin of Acme."})"),
       403,
       "app_access_denied",
       "upstream_code=app_access_denied"},
      {"not registered",
       PlatformAnswer::json(403, R"({"code":"platform_app_not_registered","message":"no"})"),
       403,
       "platform_app_not_registered",
       "upstream_code=platform_app_not_registered"},
      {"another 403",
       PlatformAnswer::json(403, R"({"code":"quota_exceeded","message":"no more"})"),
       403,
       "SIGN_IN_REFUSED",
       "upstream_code=FORBIDDEN"},
      {"busy",
       PlatformAnswer::json(429, R"({"message":"slow down"})"),
       503,
       "SIGN_IN_UNAVAILABLE",
       "upstream_code=SERVICE_UNAVAILABLE"},
      {"redirect",
       PlatformAnswer::redirect(302, long_target),
       500,
       "SIGN_IN_UNAVAILABLE",
       "answered HTTP 302 with a redirect to " + long_target.substr(0, 200) + ";"},
  };
  for (const Case& c : cases) {
    kit_test::LogCapture logs;
    answer(c.app);
    const auto refused = get();
    EXPECT_EQ(refused.status, c.status) << c.what;
    EXPECT_NE(refused.body.find("\"code\":\"" + c.code + "\""), std::string::npos) << c.what << refused.body;
    EXPECT_EQ(refused.header("cache-control"), "no-store") << c.what;
    EXPECT_TRUE(has_request_id(refused)) << c.what;
    bool logged = false;
    for (const auto& line : logs.lines()) {
      if (line.starts_with("warning platform app check refused request_id=") &&
          line.find("platform_app=board") != std::string::npos && line.find(c.upstream) != std::string::npos) {
        logged = true;
      }
      EXPECT_EQ(line.find(API_KEY), std::string::npos) << line;
    }
    EXPECT_TRUE(logged) << c.what << ::testing::PrintToString(logs.lines());
  }
  EXPECT_EQ(seen_now().count, 0u);
  EXPECT_EQ(config->app_answers->size(), 0u);
  // Only the redirect was never followed: one request per case.
  EXPECT_EQ(app_checks(), cases.size());
}

TEST_F(AppCheckServer, AnAgreementRefusalSendsABrowserToTheAgreementPage) {
  answer(PlatformAnswer::json(403, R"({"code":"morvane_agreement_required","message":"accept first"})"));
  const auto page = get("Accept: text/html\r\n");
  EXPECT_EQ(page.status, 303);
  EXPECT_EQ(page.header("location"), "/auth/agreement?next=%2Ftessalines%2Fp%3Fq%3D1");
  EXPECT_EQ(page.header("cache-control"), "no-store");
}

TEST_F(AppCheckServer, AnUnreachablePlatformIsRefusedAsUnavailable) {
  // The credential check is answered; the app check's call is not, and
  // gives up at its limit on the test's clock.
  fake.push(PlatformCall::auth_validate, PlatformAnswer::json(200, member_answer(ORG, "acme")));
  fake.push(PlatformCall::auth_validate, PlatformAnswer::no_answer());
  auto pending = std::async(std::launch::async, [&] { return get(); });
  ASSERT_TRUE(net_test::eventually([&] { return fake.in_flight() == 1 && app_checks() == 1; }));
  clock->advance(auth::APP_CHECK_LIMIT);
  const auto refused = pending.get();
  EXPECT_EQ(refused.status, 503);
  EXPECT_NE(refused.body.find("SIGN_IN_UNAVAILABLE"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The pieces

TEST(SignInPieces, ApiPathsAndMountsWithTrailingSlashes) {
  EXPECT_TRUE(auth::is_api("/tessalines", "/tessalines/api/x"));
  EXPECT_TRUE(auth::is_api("/tessalines/", "/tessalines/api/x"));
  EXPECT_TRUE(auth::is_api("/tessalines///", "/tessalines/api/"));
  EXPECT_FALSE(auth::is_api("/tessalines", "/tessalines/api"));
  EXPECT_FALSE(auth::is_api("/tessalines", "/tessalines/apix/"));
  EXPECT_FALSE(auth::is_api("/tessalines", "/other/api/x"));
  EXPECT_TRUE(auth::is_api("/", "/api/x"));
  EXPECT_EQ(auth::AuthConfig::create("/tessalines//", make_key(1), std::nullopt, {}).mount, "/tessalines");
  EXPECT_EQ(auth::AuthConfig::create("///", make_key(1), std::nullopt, {}).mount, "");

  net::Headers headers;
  EXPECT_FALSE(auth::wants_page(headers, "/m", "/m/x"));
  headers.add("accept", "text/html\x01");
  EXPECT_FALSE(auth::wants_page(headers, "/m", "/m/x"));
  headers.set("accept", "application/json, text/html;q=0.9");
  EXPECT_TRUE(auth::wants_page(headers, "/m", "/m/x"));
  EXPECT_FALSE(auth::wants_page(headers, "/m/", "/m/api/x"));
}

TEST(SignInPieces, RedirectsKeepSafeReturnAddressesOnly) {
  struct Case {
    std::string_view next;
    std::string_view location;
  };
  const std::vector<Case> cases = {
      {"/tessalines/m/1?a=b c", "/auth/login?next=%2Ftessalines%2Fm%2F1%3Fa%3Db%20c"},
      {"/x?next=http://y", "/auth/login?next=%2Fx%3Fnext%3Dhttp%3A%2F%2Fy"},
      {"//evil.example/", "/auth/login?next=%2Ftessalines%2F"},
      {"/\\evil.example", "/auth/login?next=%2Ftessalines%2F"},
      {"/%5Cevil", "/auth/login?next=%2Ftessalines%2F"},
      {"/%2F%2Fevil", "/auth/login?next=%2Ftessalines%2F"},
      {"/a%0Ab", "/auth/login?next=%2Ftessalines%2F"},
      {"/a%2Fb", "/auth/login?next=%2Fa%252Fb"},
      {"https://evil.example/", "/auth/login?next=%2Ftessalines%2F"},
      {"", "/auth/login?next=%2Ftessalines%2F"},
  };
  for (const Case& c : cases) {
    const net::Response answer = auth::login_redirect("/tessalines/", c.next);
    EXPECT_EQ(answer.status(), 303) << c.next;
    EXPECT_EQ(answer.header("location"), c.location) << c.next;
    EXPECT_EQ(answer.body(), "");
  }
  EXPECT_EQ(auth::agreement_redirect("/tessalines", "/tessalines/").header("location"),
            "/auth/agreement?next=%2Ftessalines%2F");
}

TEST(SignInPieces, CredentialRefusalsMapToTheirAnswers) {
  auto config = auth::AuthConfig::create("/tessalines", make_key(1), std::nullopt, {});
  struct Case {
    wq8_auth::AuthError error;
    int status;
    std::string code;
    std::string record;
    bool details;
  };
  const auto details = json::Value::object({{"agent", "why"}});
  const std::vector<Case> cases = {
      {wq8_auth::AuthError::unauthorized("invalid or expired token"),
       401,
       "SESSION_ENDED",
       "sign-in refused upstream: UNAUTHORIZED: invalid or expired token",
       false},
      {wq8_auth::AuthError::forbidden({"morvane_agreement_required", "accept it", details}),
       403,
       "AGREEMENT_REQUIRED",
       "sign-in refused upstream: morvane_agreement_required: accept it",
       true},
      {wq8_auth::AuthError::forbidden(wq8_auth::ForbiddenRefusal::from("access denied")),
       403,
       "SIGN_IN_REFUSED",
       "sign-in refused upstream: FORBIDDEN: access denied",
       false},
      {wq8_auth::AuthError::unauthorized_code("session_idle", "idle", details),
       401,
       "SESSION_ENDED",
       "sign-in refused upstream: session_idle: idle",
       true},
      {wq8_auth::AuthError::service_unavailable("busy"),
       503,
       "SIGN_IN_UNAVAILABLE",
       "sign-in refused upstream: SERVICE_UNAVAILABLE: busy",
       false},
      {wq8_auth::AuthError::internal("bad answer"),
       500,
       "SIGN_IN_UNAVAILABLE",
       "sign-in refused upstream: INTERNAL_ERROR: bad answer",
       false},
  };
  for (const Case& c : cases) {
    const net::Response answer = auth::refusal(config, c.error, false, "/tessalines/", "rid-1");
    EXPECT_EQ(answer.status(), c.status) << c.record;
    EXPECT_EQ(answer.header("cache-control"), "no-store");
    EXPECT_NE(answer.body().find("\"code\":\"" + c.code + "\""), std::string::npos) << c.record;
    const auto* record = answer.extensions().get<request_id::LoggedError>();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->code, c.code);
    EXPECT_EQ(record->message, c.record);
    EXPECT_EQ(record->details.has_value(), c.details) << c.record;
  }
}

TEST(SignInPieces, RefusalPagesComeFromTheHookWithTheRequestId) {
  std::vector<std::string> asked;
  auto config = auth::AuthConfig::create(
      "/tessalines", make_key(1), std::nullopt, [&asked](const signin::SignInRefusal& refused, std::string_view id) {
        asked.push_back(refused.code + " " + std::string(id));
        return net::Response::html(418, "hook");
      });
  config.platform_app = "board";
  const auto denied =
      auth::app_refusal(config, auth::AppRefusal::failed("x", std::nullopt, 0), "cred", true, "/", "rid-2");
  EXPECT_EQ(denied.status(), 418);
  EXPECT_EQ(denied.header("cache-control"), "no-store");
  const auto other = auth::wrong_organization_refusal(config, "globex", ORG, "acme", true, "rid-3");
  EXPECT_EQ(other.body(), "hook");
  EXPECT_EQ(asked, (std::vector<std::string>{"SIGN_IN_UNAVAILABLE rid-2", "wrong_organization rid-3"}));

  // An API caller gets the JSON body; the record names the platform's word.
  const auto app_api = auth::app_refusal(config, auth::AppRefusal::denied("nope"), "cred", false, "/", "r");
  EXPECT_EQ(app_api.status(), 403);
  const auto* record = app_api.extensions().get<request_id::LoggedError>();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->message, "platform app 'board' check refused upstream: app_access_denied: nope");
  ASSERT_TRUE(record->details.has_value());
  EXPECT_TRUE(record->details->find("fix") != nullptr && record->details->find("reason") != nullptr);

  // The credential is masked in what the platform said.
  kit_test::LogCapture logs;
  const auto masked = auth::app_refusal(
      config, auth::AppRefusal::failed("token cred-9 unknown", std::nullopt, 401), "cred-9", false, "/", "r");
  EXPECT_EQ(masked.extensions().get<request_id::LoggedError>()->message,
            "platform app 'board' check refused upstream: UNAUTHORIZED: token [redacted] unknown");
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find("cred-9"), std::string::npos) << line;
}

TEST(SignInPieces, TheValidateAddressRefusesTheBareProxyPort) {
  struct Case {
    std::string_view value;
    bool refused;
  };
  for (const Case& c : std::vector<Case>{{"http://127.0.0.1:3101", true},
                                         {"http://127.0.0.1:3101/", true},
                                         {"http://127.0.0.1:3101/prox", true},
                                         {"https://localhost:3101/proxy", true},
                                         {"http://127.0.0.1:3101/proxy/morvane-auth", false},
                                         {"http://127.0.0.1:3102", false},
                                         {"http://localhost:3800", false}}) {
    EXPECT_EQ(auth::check_auth_validate_url(c.value).has_value(), c.refused) << c.value;
  }
  EXPECT_EQ(*auth::check_auth_validate_url("http://a\"b:3101"),
            "AUTH_VALIDATE_URL is \"http://a\\\"b:3101\", vantry-proxy's port without a service path, which answers "
            "every sign-in check with 404 so everyone reads as signed out; set it to "
            "http://127.0.0.1:3101/proxy/morvane-auth");
  // A password in the address never reaches the text.
  const auto with_user = auth::check_auth_validate_url("http://user:hunter2@host:3101/");
  ASSERT_TRUE(with_user);
  EXPECT_EQ(with_user->find("hunter2"), std::string::npos);
  EXPECT_NE(with_user->find("\"http://[redacted]@host:3101/\""), std::string::npos);
  // A line break in the address is escaped, so the text stays one line.
  const auto broken = auth::check_auth_validate_url("http://a\nb:3101");
  ASSERT_TRUE(broken);
  EXPECT_NE(broken->find("AUTH_VALIDATE_URL is \"http://a\\nb:3101\", "), std::string::npos) << *broken;
  EXPECT_EQ(broken->find('\n'), std::string::npos);

  {
    ScopedEnv unset("AUTH_VALIDATE_URL", std::nullopt);
    EXPECT_EQ(auth::auth_validate_url_from_env(), "http://localhost:3800");
  }
  {
    // Empty counts as unset, as for the credential check's own address.
    ScopedEnv empty("AUTH_VALIDATE_URL", std::string());
    EXPECT_EQ(auth::auth_validate_url_from_env(), "http://localhost:3800");
  }
  {
    ScopedEnv bare("AUTH_VALIDATE_URL", std::string("http://127.0.0.1:3101"));
    EXPECT_FALSE(auth::auth_validate_url_from_env().has_value());
  }
  {
    ScopedEnv spaced("AUTH_VALIDATE_URL", std::string(" http://auth.test "));
    EXPECT_EQ(auth::auth_validate_url_from_env(), " http://auth.test ");
  }
}

TEST(SignInPieces, TheAnswerLifetimeFollowsTheComposeSetting) {
  struct Case {
    std::optional<std::string> value;
    long seconds;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, 30},
                                         {" 45 ", 45},
                                         {"+45", 45},
                                         {"-5", 30},
                                         {"+", 30},
                                         {"1000", 300},
                                         {"0", 0},
                                         {"99999999999999999999999", 30}}) {
    ScopedEnv ttl("WQ8_AUTH_COMPOSE_TTL_SECS", c.value);
    EXPECT_EQ(auth::app_answer_ttl().count(), c.seconds) << c.value.value_or("unset");
  }
}

TEST(SignInPieces, RememberedAnswersExpireAndStayBounded) {
  using std::chrono::seconds;
  const auto t0 = wq8_auth::composed_cache::Instant{} + seconds(1000);
  auto key = [](int i) {
    return auth::AppKey{"board", ORG, "http://auth", std::nullopt, wq8_auth::composed_cache::sha256(std::to_string(i))};
  };
  auth::AppAnswers answers;
  for (int i = 0; i < 4096; ++i) answers.store(key(i), t0, seconds(30));
  EXPECT_EQ(answers.size(), 4096u);
  EXPECT_TRUE(answers.fresh(key(5), t0 + seconds(29), seconds(30)));
  // The 4097th within the lifetime: nothing has expired, so the table is
  // emptied before the new entry goes in.
  answers.store(key(5000), t0 + seconds(1), seconds(30));
  EXPECT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers.fresh(key(5000), t0 + seconds(1), seconds(30)));

  // A full table of mostly old answers only loses the old ones.
  auth::AppAnswers small(4);
  small.store(key(1), t0, seconds(30));
  small.store(key(2), t0, seconds(30));
  small.store(key(3), t0 + seconds(20), seconds(30));
  small.store(key(4), t0 + seconds(20), seconds(30));
  small.store(key(5), t0 + seconds(31), seconds(30));
  EXPECT_EQ(small.size(), 3u);
  EXPECT_FALSE(small.fresh(key(1), t0 + seconds(31), seconds(30)));
  EXPECT_TRUE(small.fresh(key(3), t0 + seconds(31), seconds(30)));
  // An expired entry is removed when looked up; a clock that reads earlier
  // than the entry counts as age 0.
  EXPECT_FALSE(small.fresh(key(3), t0 + seconds(50), seconds(30)));
  EXPECT_EQ(small.size(), 2u);
  EXPECT_TRUE(small.fresh(key(5), t0, seconds(30)));
  // Keys differ by any field, the host included.
  auto hosted = key(5);
  hosted.host = "acme.example";
  EXPECT_FALSE(small.fresh(hosted, t0 + seconds(31), seconds(30)));
}

TEST(SignInPieces, OrganisationHeaderOnlyForIdentitySessions) {
  const std::string host = acme_host();
  wq8_auth::HeaderList headers{{"host", host}};
  EXPECT_EQ(auth::org_header_value(SESSION, headers), "acme");
  EXPECT_EQ(auth::org_header_value(API_KEY, headers), std::nullopt);
  wq8_auth::HeaderList elsewhere{{"host", "example.org"}};
  EXPECT_EQ(auth::org_header_value(SESSION, elsewhere), std::nullopt);
  EXPECT_TRUE(auth::valid_header_value("a\tb"));
  EXPECT_FALSE(auth::valid_header_value("a\nb"));
  EXPECT_FALSE(auth::valid_header_value("a\x7f"));
}

TEST(SignInPieces, HeaderCredentialsWinOverTheCookie) {
  const auto key = make_key(1);
  const std::string cookie = "__wq8_session_acme=" + seal("__wq8_session_acme", COOKIE_TOKEN, 1);
  for (std::string_view header : {"authorization", "x-api-key", "x-session-token"}) {
    wq8_auth::HeaderList headers{{"host", acme_host()}, {"cookie", cookie}, {header, ""}};
    const auto jar = wq8_auth::cookie::CookieJar::from_headers(headers);
    EXPECT_EQ(auth::cookie_token(headers, wq8_auth::cookie::PrivateJar(jar, key), std::nullopt), std::nullopt)
        << header;
  }
  wq8_auth::HeaderList headers{{"host", acme_host()}, {"cookie", cookie}};
  const auto jar = wq8_auth::cookie::CookieJar::from_headers(headers);
  EXPECT_EQ(auth::cookie_token(headers, wq8_auth::cookie::PrivateJar(jar, key), std::nullopt), COOKIE_TOKEN);
}

}  // namespace
