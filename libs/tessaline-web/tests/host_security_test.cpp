// The security policy layer: which organisation the host headers agree on,
// the policy text, the answer's own nonce, and what the layer does to every
// kind of answer (including when the random source fails).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host_run.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "net/router.hpp"
#include "tessaline_web/security/security.hpp"

namespace {

namespace security = tessaline_web::security;

// These two domains come from the layer's own constants, so the rows below follow them if they
// change. The upper-case row is the exception: it spells its host out as ACME.MORVANE.HOST and
// matches only while that is the hosted domain in another case.
const std::string H = std::string(security::HOSTED_DOMAIN);
const std::string APPS = std::string(security::APP_DOMAIN);

// The headers are a list of pairs, not a map, so a row can carry the same header twice. Slug and
// domain are expected separately because a label can be read from the host and still be refused as
// a domain to frame.
struct HostCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> slug;
  // Empty beside a filled slug means the label was read but cannot form a domain: 64 characters is
  // one over the DNS limit of 63, and a label may not begin or end with a hyphen.
  std::optional<std::string> domain;
};

// A forwarding header, when present, decides alone: a local host beside a good one does no harm,
// and a good host does not rescue a foreign one. The console prefix is dropped only when a label
// follows it, so "console.acme" gives acme, "console" alone stays the slug, and "console.." gives
// nothing.
TEST(SecurityLayer, HostHeadersAgreeOnOneOrganisationOrNone) {
  const std::string acme_apps = "acme." + APPS;
  const std::vector<HostCase> cases = {
      {"original host with a local host",
       {{"x-original-host", "acme." + H}, {"host", "127.0.0.1:3000"}},
       "acme",
       acme_apps},
      {"console prefix and port", {{"x-forwarded-host", "console.acme." + H + ":443"}}, "acme", acme_apps},
      {"two forwarding headers disagree",
       {{"x-original-host", "acme." + H}, {"x-forwarded-host", "beta." + H}},
       std::nullopt,
       std::nullopt},
      {"forwarding header outside the domain",
       {{"x-forwarded-host", "example.org"}, {"host", "acme." + H}},
       std::nullopt,
       std::nullopt},
      {"host alone", {{"host", "acme." + H}}, "acme", acme_apps},
      {"bare console host", {{"host", "console." + H}}, "console", "console." + APPS},
      {"empty label after console", {{"host", "console.." + H}}, std::nullopt, std::nullopt},
      {"upper case", {{"host", "ACME." + std::string("MORVANE.HOST")}}, "acme", acme_apps},
      {"64-character slug", {{"host", std::string(64, 'a') + "." + H}}, std::string(64, 'a'), std::nullopt},
      {"leading hyphen", {{"host", "-acme." + H}}, "-acme", std::nullopt},
      {"trailing hyphen", {{"host", "acme-." + H}}, "acme-", std::nullopt},
      {"two labels", {{"host", "a.b." + H}}, std::nullopt, std::nullopt},
      {"repeated forwarding header",
       {{"x-forwarded-host", "acme." + H}, {"x-forwarded-host", "acme." + H}},
       std::nullopt,
       std::nullopt},
      {"control byte", {{"host", "acme." + H + "\x01"}}, std::nullopt, std::nullopt},
      {"hosted domain alone", {{"host", H}}, std::nullopt, std::nullopt},
      {"no headers", {}, std::nullopt, std::nullopt},
      {"blank around the host", {{"x-original-host", " \tacme." + H + " "}}, "acme", acme_apps},
  };
  for (const auto& c : cases) {
    net::Headers headers;
    // Adding keeps both entries of the repeated-header row, which must give no organisation
    // although the two values are equal.
    for (const auto& [name, value] : c.headers) headers.add(name, value);
    EXPECT_EQ(security::agreed_org_slug(headers), c.slug) << c.name;
    EXPECT_EQ(security::vyr_domain(headers), c.domain) << c.name;
  }
}

TEST(SecurityLayer, PolicyTextWithAndWithoutNonceAndFrames) {
  EXPECT_EQ(security::policy("ab", "acme." + APPS),
            "default-src 'self'; script-src 'self' 'nonce-ab'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data:; media-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'none'; "
            "form-action 'self'; frame-src https://*.acme." +
                APPS + "; frame-ancestors 'self'");
  EXPECT_EQ(security::policy(std::nullopt, std::nullopt),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data:; media-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'none'; "
            "form-action 'self'; frame-src 'none'; frame-ancestors 'self'");
  // A domain outside the app domain, or with a bad label, frames nothing.
  for (std::string bad : {std::string("example.org"), "-x." + APPS, "x.." + APPS, APPS, "x y." + APPS}) {
    // The semicolon in the searched text shows that 'none' is the whole value of frame-src. Among
    // the refused domains are one with an empty label and the app domain with no label before it.
    EXPECT_NE(security::policy(std::nullopt, bad).find("frame-src 'none';"), std::string::npos) << bad;
  }
}

// The nonce comes back as written, upper case included. The length must match exactly: 33 digits
// are refused, not cut to 32, and 31 digits with a "g" have the right length but a wrong
// character. A control byte after a well-formed nonce refuses the whole value.
TEST(SecurityLayer, AnswerNonceIsThirtyTwoOrSixtyFourHexDigits) {
  const std::string d32(32, 'a'), d64(64, 'F');
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"script-src 'nonce-" + d32 + "'", d32},
      {"script-src 'nonce-" + d64 + "'; x", d64},
      {"script-src 'nonce-" + d32, d32},  // up to the end of the value
      {"script-src 'nonce-" + std::string(31, 'a') + "'", std::nullopt},
      {"script-src 'nonce-" + std::string(33, 'a') + "'", std::nullopt},
      {"script-src 'nonce-" + std::string(31, 'a') + "g'", std::nullopt},
      {"script-src 'self'", std::nullopt},
      {"script-src 'nonce-" + d32 + "'\x7f", std::nullopt},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(security::answer_nonce(value), expected) << value;
}

// What the layer made of one answer.
struct LayerSeen {
  // This is the answer the caller receives after the layer has worked on it; the other two fields
  // are written from inside the handler.
  net::Response answer;
  std::optional<std::string> frames;
  bool handler_ran = false;
};

// Puts the layer around a single GET route that gives back the inner answer, then sends one
// request through it. Passing another source replaces the system's random bytes.
LayerSeen through_layer(net::Response inner, std::vector<std::pair<std::string, std::string>> headers = {},
                        tessaline_web::security::RandomSource source = tessaline_web::security::urandom) {
  auto state = std::make_shared<LayerSeen>();
  auto shared_inner = std::make_shared<net::Response>(std::move(inner));
  net::Router router;
  router.get("/p", [state, shared_inner](net::Request request) -> boost::asio::awaitable<net::Response> {
    state->handler_ran = true;
    // Reading the frames inside the handler shows what a page can learn from its request while it
    // is still being built.
    state->frames = security::vyr_frames(request);
    net::Response copy(shared_inner->status());
    // Headers are added one by one, so repeated names in the inner answer reach the layer
    // unmerged.
    for (const auto& f : shared_inner->headers()) copy.headers().add(f.name, f.value);
    copy.set_body(shared_inner->body());
    co_return copy;
  });
  router.layer(security::layer(std::move(source)));
  net::Request request(net::Method::get, "/p");
  for (auto& [name, value] : headers) request.headers().add(name, value);
  state->answer = host_test::run(router.call(std::move(request)));
  return std::move(*state);
}

TEST(SecurityLayer, EveryAnswerGetsThePolicyAndNosniff) {
  // A JSON answer with a stale nosniff value and no policy: a fresh 64-digit nonce.
  auto json = net::Response::json(200, "{}");
  // The later check expects exactly one value, so the layer has to replace this one and not add a
  // second.
  json.headers().add("x-content-type-options", "old");
  auto seen = through_layer(std::move(json), {{"host", "acme." + H}});
  ASSERT_TRUE(seen.frames);
  EXPECT_EQ(*seen.frames, "acme." + APPS);
  const auto csp = seen.answer.headers().get_all("content-security-policy");
  ASSERT_EQ(csp.size(), 1u);
  const auto nonce = security::answer_nonce(csp[0]);
  ASSERT_TRUE(nonce);
  EXPECT_EQ(nonce->size(), 64u);
  // Building the policy again from the nonce just read compares every directive without knowing
  // the random digits in advance.
  EXPECT_EQ(std::string(csp[0]), security::policy(*nonce, "acme." + APPS));
  EXPECT_EQ(seen.answer.headers().get_all("x-content-type-options"), std::vector<std::string_view>{"nosniff"});

  // Two requests draw two nonces.
  auto again = through_layer(net::Response::json(200, "{}"));
  EXPECT_NE(security::answer_nonce(*again.answer.header("content-security-policy")), nonce);
  EXPECT_EQ(again.frames, std::nullopt);

  // A hosted page's own nonce is kept inside the host's policy.
  const std::string own(32, 'c');
  auto page = net::Response::html(200, "<p>");
  // The page's scripts carry this nonce, so a fresh one in the header would stop them from
  // running. It has 32 digits where a drawn one has 64, which tells the two apart.
  page.headers().add("content-security-policy", "script-src 'self' 'nonce-" + own + "'");
  auto kept = through_layer(std::move(page));
  EXPECT_EQ(std::string(*kept.answer.header("content-security-policy")), security::policy(own, std::nullopt));

  // A nonce of the wrong length is replaced.
  auto odd = net::Response::html(200, "<p>");
  odd.headers().add("content-security-policy", "script-src 'nonce-" + std::string(33, 'c') + "'");
  auto replaced = through_layer(std::move(odd));
  EXPECT_EQ(security::answer_nonce(*replaced.answer.header("content-security-policy"))->size(), 64u);

  // The sandbox policy stays exactly; the same text with a blank does not.
  auto picture = net::Response::with_body(200, "image/png", "x");
  picture.headers().add("content-security-policy", std::string(security::SANDBOX_POLICY));
  auto sandboxed = through_layer(std::move(picture));
  EXPECT_EQ(*sandboxed.answer.header("content-security-policy"), security::SANDBOX_POLICY);
  EXPECT_EQ(*sandboxed.answer.header("x-content-type-options"), "nosniff");
  auto almost = net::Response::with_body(200, "image/png", "x");
  // One trailing blank is enough to make this an ordinary policy, which is then rewritten.
  almost.headers().add("content-security-policy", std::string(security::SANDBOX_POLICY) + " ");
  auto rewritten = through_layer(std::move(almost));
  EXPECT_TRUE(rewritten.answer.header("content-security-policy")->starts_with("default-src 'self'; script-src"));
}

TEST(SecurityLayer, NoRandomBytesRefusesBeforeTheHandler) {
  auto failing = [](std::span<std::byte>) -> std::expected<void, std::error_code> {
    return std::unexpected(std::make_error_code(std::errc::io_error));
  };
  // The host names a valid organisation on purpose: the refusal's policy must still have neither a
  // nonce nor a frame domain.
  auto seen = through_layer(net::Response::html(200, "<p>"), {{"host", "acme." + H}}, failing);
  EXPECT_FALSE(seen.handler_ran);
  EXPECT_EQ(seen.answer.status(), 503);
  EXPECT_EQ(seen.answer.body(), "The page security policy is unavailable. Try again.\n");
  EXPECT_EQ(*seen.answer.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(std::string(*seen.answer.header("content-security-policy")), security::policy(std::nullopt, std::nullopt));
  EXPECT_FALSE(seen.answer.headers().contains("x-content-type-options"));
}

TEST(SecurityLayer, NotFoundFallbackGetsThePolicy) {
  net::Router router;
  router.get("/p", [](net::Request) -> boost::asio::awaitable<net::Response> { co_return net::Response(204); });
  router.layer(security::layer());
  // No route matches this path, so the 404 comes from the router itself and must still pass
  // through the layer.
  auto answer = host_test::run(router.call(net::Request(net::Method::get, "/missing")));
  EXPECT_EQ(answer.status(), 404);
  EXPECT_TRUE(answer.headers().contains("content-security-policy"));
  EXPECT_EQ(*answer.header("x-content-type-options"), "nosniff");
}

}  // namespace
