// The organisation's brand: the look-up's own short limit, the two
// lifetimes of what it keeps (a read answer, a failure) and its WARN line.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registry_fixture.hpp"
#include "tessaline_web/access/brands.hpp"
#include "test_support/log_capture.hpp"

namespace {

using namespace fixture;
using std::chrono::seconds;
using tessaline_ui::Brand;
using tessaline_web::access::Brands;

// Drives the brand look-up against a fake platform on a clock that moves only when a test advances
// it. A test queues an answer, asks for a brand, and then checks the result, the number of
// requests sent and the log lines. With nothing queued, the fake answers with a usable brand. The
// table tests build a new `Brands` for each case so that no kept entry leaks into the next one.
class BrandTest : public RegistryTest {
 protected:
  std::optional<Brand> brand(const clients::Viewer& viewer) { return run(brands.brand(viewer, platform().brands)); }
  std::optional<Brand> brand() { return brand(member()); }
  std::size_t lookups() const { return fake.count(PlatformCall::org_branding); }
  // Only the organisation and the failure vary. Tests compare the whole list of lines, so a
  // reworded message or a second warning fails them.
  static std::string warning(std::string_view org, std::string_view failure) {
    return "warning org accent lookup failed, so Tessaline shows the default colour; cause: morvane-auth GET "
           "/v1/orgs/{org}/branding did not answer with the org's branding; fix: check morvane-auth, the page "
           "retries in 60 s org=" +
           std::string(org) + " failure=" + std::string(failure);
  }

  Brands brands{clock};
};

TEST_F(BrandTest, AReadAnswerIsKeptFiveMinutesForEachViewer) {
  const Brand acme{"#112233", "#445566", false};
  EXPECT_EQ(brand(), acme);
  EXPECT_EQ(brand(), acme);
  EXPECT_EQ(lookups(), 1u);
  // Two viewers of one organisation each have their own entry.
  EXPECT_EQ(brand(colleague()), acme);
  EXPECT_EQ(lookups(), 2u);
  const auto sent = fake.requests(PlatformCall::org_branding);
  EXPECT_EQ(sent[0].target, std::string("/v1/orgs/") + ORG + "/branding");
  EXPECT_EQ(sent[0].header("authorization"), std::string("Bearer ") + MEMBER_TOKEN);

  // The entry still holds at 299 s and has lapsed at exactly 300 s.
  clock->advance(seconds(299));
  EXPECT_EQ(brand(), acme);
  EXPECT_EQ(lookups(), 2u);
  clock->advance(seconds(1));
  fake.push(PlatformCall::org_branding, PlatformAnswer::json(200, R"({"branding":{"primary_color":"#abcdef"}})"));
  // The answer names only `primary_color`, so that colour fills both colour fields and the flag
  // turns true.
  EXPECT_EQ(brand(), (Brand{"#abcdef", "#abcdef", true}));
  EXPECT_EQ(lookups(), 3u);
}

TEST_F(BrandTest, AnAnswerWithoutAUsableBrandIsKeptAsNoBrand) {
  // All three bodies are JSON objects, which makes them read answers: kept five minutes and not
  // logged. A body such as `[1]` counts as a failure instead, as the failure table below shows.
  for (std::string body : {R"({"branding":"red"})", R"({"other":1})", R"({"branding":null})"}) {
    SCOPED_TRACE(body);
    Brands fresh{clock};
    fake.push(PlatformCall::org_branding, PlatformAnswer::json(200, body));
    test_support::LogCapture log;
    // The fake's counter runs on across the loop, so each case measures from its own start.
    const std::size_t before = lookups();
    EXPECT_EQ(run(fresh.brand(member(), platform().brands)), std::nullopt);
    clock->advance(seconds(299));
    EXPECT_EQ(run(fresh.brand(member(), platform().brands)), std::nullopt);
    EXPECT_EQ(lookups(), before + 1);
    EXPECT_TRUE(log.lines_of("tessaline_web").empty());
    clock->advance(seconds(1));
    EXPECT_TRUE(run(fresh.brand(member(), platform().brands)).has_value());
  }
}

// The look-up waits three seconds, not the client's fifteen; the failure
// is logged and kept a minute.
TEST_F(BrandTest, ASlowPlatformCostsOneLookupPerMinute) {
  fake.push(PlatformCall::org_branding, PlatformAnswer::slow(seconds(5), PlatformAnswer::json(200, "{}")));
  test_support::LogCapture log;
  // The look-up has to be in flight while the clock moves, so it is launched here and collected
  // after the advance.
  auto pending = launch(brands.brand(member(), platform().brands));
  clock->advance(seconds(3));
  EXPECT_EQ(pending.get(), std::nullopt);
  EXPECT_EQ(log.lines_of("tessaline_web"), (std::vector<std::string>{warning(ORG, "Slow")}));
  // The minute runs from the failure, not from the start of the look-up: this is 3 + 59 = 62 s
  // after the start and the entry still holds.
  clock->advance(seconds(59));
  EXPECT_EQ(brand(), std::nullopt);
  EXPECT_EQ(lookups(), 1u);
  clock->advance(seconds(1));
  EXPECT_TRUE(brand().has_value());
  EXPECT_EQ(lookups(), 2u);
}

TEST_F(BrandTest, EveryFailureIsNoBrandForAMinute) {
  struct Case {
    std::string name;
    PlatformAnswer answer;
    std::string failure;
  };
  PlatformAnswer busy = PlatformAnswer::json(429, "");
  // A one-second Retry-After does not shorten the minute: at 59 s there is still just one request.
  busy.headers.emplace_back("Retry-After", "1");
  // A 403 is `Private` only when its body carries the TESSALINE_PRIVATE code; with an unreadable
  // body it ends as `NotFound`, like a 401.
  const std::vector<Case> cases = {
      {"429", busy, "Unavailable"},
      {"401", PlatformAnswer::json(401, ""), "NotFound"},
      {"403 private", PlatformAnswer::json(403, R"({"error":{"code":"TESSALINE_PRIVATE"}})"), "Private"},
      {"403", PlatformAnswer::json(403, "<html>"), "NotFound"},
      {"500", PlatformAnswer::json(500, ""), "Unavailable"},
      {"not an object", PlatformAnswer::json(200, "[1]"), "Unavailable"},
      {"too large", PlatformAnswer::oversized(200, clients::ANSWER_LIMIT + 1, true), "TooLarge"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Brands fresh{clock};
    fake.push(PlatformCall::org_branding, c.answer);
    test_support::LogCapture log;
    const std::size_t before = lookups();
    EXPECT_EQ(run(fresh.brand(member(), platform().brands)), std::nullopt);
    EXPECT_EQ(log.lines_of("tessaline_web"), (std::vector<std::string>{warning(ORG, c.failure)}));
    clock->advance(seconds(59));
    EXPECT_EQ(run(fresh.brand(member(), platform().brands)), std::nullopt);
    EXPECT_EQ(lookups(), before + 1);
    clock->advance(seconds(1));
    EXPECT_TRUE(run(fresh.brand(member(), platform().brands)).has_value());
  }
}

TEST_F(BrandTest, AViewerWithoutAnOrganisationGetsNoBrandWithoutARequest) {
  test_support::LogCapture log;
  EXPECT_EQ(brand(viewer_of(MEMBER_TOKEN, MEMBER, std::nullopt)), std::nullopt);
  EXPECT_EQ(lookups(), 0u);
  // The refusal is logged although nothing was sent, with "none" in place of the organisation.
  EXPECT_EQ(log.lines_of("tessaline_web"), (std::vector<std::string>{warning("none", "Refused")}));
}

}  // namespace
