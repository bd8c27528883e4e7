// The composed-answer cache key and the lifetime setting.

#include <chrono>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "support.hpp"
#include "wq8_auth/composed_cache.hpp"
#include "wq8_auth/headers.hpp"

namespace {

using namespace wq8_auth;
using namespace wq8_auth::composed_cache;
using support::ScopedEnv;

using support::ORG;

// A fixed environment for every key built in a test.
struct CleanEnv {
  ScopedEnv a{"AUTH_VALIDATE_URL", "http://auth.test"};
  ScopedEnv b{"TOLLEN_VALIDATE_URL", std::nullopt};
  ScopedEnv c{"WQ8_AUTH_RESOURCE", std::nullopt};
  ScopedEnv d{"WQ8_AUTH_INTERNAL_TOKEN", std::nullopt};
};

RequestKey key(const HeaderList& h, std::string_view credential = "api_key_1") {
  auto k = RequestKey::create(h, credential);
  EXPECT_TRUE(k.has_value()) << k.error().to_string();
  return *k;
}

TEST(RequestKey, DiffersInEveryRequestFact) {
  CleanEnv env;
  const RequestKey base = key(HeaderList{{"host", "a.platform.test"}});
  EXPECT_EQ(base, key(HeaderList{{"host", "a.platform.test"}}));
  EXPECT_EQ(base.hash(), key(HeaderList{{"host", "a.platform.test"}}).hash());
  EXPECT_EQ(base.credential_digest, sha256("api_key_1"));
  EXPECT_EQ(base.auth_url, "http://auth.test");

  const std::vector<RequestKey> others = {
      key(HeaderList{{"host", "a.platform.test"}}, "api_key_2"),
      key(HeaderList{{"host", "a.platform.test"}}, "api_key_1 "),
      key(HeaderList{{"host", "a.platform.test"}, {"x-forwarded-host", "b.platform.test"}}),
      key(HeaderList{{"host", "a.platform.test"}, {"x-org-id", ORG}}),
      key(HeaderList{{"host", "a.platform.test"}, {"x-workspace-id", "ws"}}),
      key(HeaderList{{"host", "a.platform.test"}, {"x-workspace-id", "ws "}}),
      key(HeaderList{{"host", "c.platform.test"}}),
  };
  std::unordered_set<RequestKey> all{base};
  for (const RequestKey& other : others) {
    EXPECT_NE(base, other);
    all.insert(other);
  }
  EXPECT_EQ(all.size(), others.size() + 1);
  EXPECT_NE(others[4], others[5]);  // trailing spaces count
}

TEST(RequestKey, EmptyWorkspaceAndAbsentWorkspaceAreTheSame) {
  CleanEnv env;
  EXPECT_EQ(key(HeaderList{{"x-workspace-id", ""}}), key(HeaderList{}));
  EXPECT_EQ(key(HeaderList{{"x-workspace-id", "w\x80"}}), key(HeaderList{}));
}

TEST(RequestKey, OrganisationChoiceDependsOnTheCredentialClass) {
  CleanEnv env;
  // A Tollen session takes x-org-id as its selector, even when it is no UUID.
  auto session = RequestKey::create(HeaderList{{"x-org-id", "acme"}}, "tln_sess_abc");
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->selected_org, "acme");
  EXPECT_EQ(session->org_override, std::nullopt);
  // Any other credential must give a UUID.
  auto other = RequestKey::create(HeaderList{{"x-org-id", "acme"}}, "tln_abc");
  ASSERT_FALSE(other.has_value());
  EXPECT_TRUE(other.error().message().starts_with("invalid X-Org-Id header: "));
  auto twice = RequestKey::create(HeaderList{{"x-org-id", "acme"}, {"x-org-id", "acme"}}, "tln_sess_abc");
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().kind(), AuthError::Kind::forbidden);
}

TEST(RequestKey, SettingsAreReadAtEveryConstruction) {
  CleanEnv env;
  const RequestKey base = key(HeaderList{});
  {
    ScopedEnv r("WQ8_AUTH_RESOURCE", "");
    EXPECT_NE(key(HeaderList{}), base);  // empty counts as set
  }
  {
    ScopedEnv t("WQ8_AUTH_INTERNAL_TOKEN", "");
    EXPECT_EQ(key(HeaderList{}), base);  // empty counts as unset
  }
  {
    ScopedEnv t("WQ8_AUTH_INTERNAL_TOKEN", "internal-secret");
    RequestKey k = key(HeaderList{});
    EXPECT_NE(k, base);
    EXPECT_EQ(k.internal_token_digest, sha256("internal-secret"));
  }
  {
    ScopedEnv u("TOLLEN_VALIDATE_URL", "https://tollen.test/");
    EXPECT_EQ(key(HeaderList{}).tollen_validate_url, "https://tollen.test/v1/auth/validate");
  }
  {
    ScopedEnv u("AUTH_VALIDATE_URL", "http://other.test");
    EXPECT_NE(key(HeaderList{}), base);
  }
  EXPECT_EQ(key(HeaderList{}), base);
}

TEST(RequestKey, HoldsDigestsNotSecrets) {
  CleanEnv env;
  // SHA-256 of "abc", the standard test vector.
  const Digest abc = sha256("abc");
  const unsigned char expected[] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                    0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                    0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  EXPECT_TRUE(std::equal(abc.begin(), abc.end(), std::begin(expected)));
}

TEST(ComposeTtl, ParsesTheSettingOrFallsBackTo30) {
  using std::chrono::seconds;
  struct Case {
    std::optional<std::string> value;
    seconds ttl;
  };
  const std::vector<Case> cases = {
      {std::nullopt, seconds(30)},
      {"", seconds(30)},
      {"  ", seconds(30)},
      {" +45 ", seconds(45)},
      {"45", seconds(45)},
      {"600", seconds(300)},
      {"300", seconds(300)},
      {"0", seconds(0)},
      {"+0", seconds(0)},
      {"-5", seconds(30)},
      {"4.5", seconds(30)},
      {"45s", seconds(30)},
      {"+", seconds(30)},
      {"++4", seconds(30)},
      {"18446744073709551615", seconds(300)},
      {"18446744073709551616", seconds(30)},
      {"\xe2\x80\x83"
       "12\t",
       seconds(12)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compose_ttl_of(c.value), c.ttl) << c.value.value_or("(unset)");
    ScopedEnv env("WQ8_AUTH_COMPOSE_TTL_SECS", c.value);
    EXPECT_EQ(compose_ttl(), c.ttl) << c.value.value_or("(unset)");
  }
}

}  // namespace
