// The credential check and its composed-answer cache, on the manual clock:
// hits, lifetimes, the store order of racing checks, capacity, and the
// refusals made before any call.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "platform_fixture.hpp"
#include "wq8_auth/check.hpp"
#include "wq8_auth/text.hpp"

namespace {

using namespace fixture;
using namespace wq8_auth;
using composed_cache::ComposedCache;
using composed_cache::RequestKey;
using std::chrono::seconds;

class Check : public PlatformTest {
 protected:
  Check() { answer_person(); }

  void answer_person(std::string_view role = "admin") {
    fake.always(PlatformCall::identity_validate, PlatformAnswer::json(200, person_identity()));
    fake.always(PlatformCall::platform_context, PlatformAnswer::json(200, person_context({}, role)));
  }

  std::expected<AuthDetail, AuthError> check(const HeaderView& headers) {
    return run(require_auth_detailed(state, headers));
  }

  AuthState state{client()};
  HeaderList session{{"authorization", std::string("Bearer ") + SESSION}};
};

TEST_F(Check, SecondCheckWithinTheLifetimeIsAnsweredFromTheCache) {
  auto first = check(session);
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  clock->advance(seconds(29));
  auto second = check(session);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(fake.count(PlatformCall::identity_validate), 1u);
  EXPECT_EQ(fake.count(PlatformCall::platform_context), 1u);
  EXPECT_FALSE(first->from_cache);
  EXPECT_TRUE(second->from_cache);
  second->from_cache = false;
  EXPECT_EQ(*first, *second);

  clock->advance(seconds(1));  // 30 s old: no longer answers
  ASSERT_TRUE(check(session).has_value());
  EXPECT_EQ(fake.count(PlatformCall::identity_validate), 2u);
  EXPECT_EQ(state.cache().size(), 1u);
}

TEST_F(Check, EveryRequestFactKeysItsOwnAnswer) {
  ASSERT_TRUE(check(session).has_value());
  HeaderList other_host{{"authorization", std::string("Bearer ") + SESSION}, {"host", "other.morvane.com"}};
  ASSERT_TRUE(check(other_host).has_value());
  HeaderList other_workspace{{"authorization", std::string("Bearer ") + SESSION}, {"x-workspace-id", WS}};
  ASSERT_TRUE(check(other_workspace).has_value());
  EXPECT_EQ(fake.count(PlatformCall::identity_validate), 3u);
  {
    support::ScopedEnv token("WQ8_AUTH_INTERNAL_TOKEN", std::string("rotated"));
    ASSERT_TRUE(check(session).has_value());
  }
  EXPECT_EQ(fake.count(PlatformCall::identity_validate), 4u);
  EXPECT_TRUE(check(session)->from_cache);
}

TEST_F(Check, CredentialsOfTheAuthServiceAreValidatedEveryTime) {
  fake.always(PlatformCall::auth_validate, PlatformAnswer::json(200, bodies::validate(ORG, "member")));
  HeaderList key{{"x-api-key", API_KEY}};
  ASSERT_TRUE(check(key).has_value());
  auto again = check(key);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->from_cache);
  EXPECT_EQ(fake.count(PlatformCall::auth_validate), 2u);
  EXPECT_EQ(state.cache().size(), 0u);
}

TEST_F(Check, LifetimeZeroCachesNothingAndEmptiesTheCacheOnAnyCheck) {
  ASSERT_TRUE(check(session).has_value());
  ASSERT_EQ(state.cache().size(), 1u);
  support::ScopedEnv off("WQ8_AUTH_COMPOSE_TTL_SECS", std::string("0"));
  fake.always(PlatformCall::auth_validate, PlatformAnswer::json(200, bodies::validate(ORG, "member")));
  ASSERT_TRUE(check(HeaderList{{"x-api-key", API_KEY}}).has_value());
  EXPECT_EQ(state.cache().size(), 0u);
  EXPECT_EQ(state.cache().index_size(), 0u);
  ASSERT_TRUE(check(session).has_value());
  ASSERT_TRUE(check(session).has_value());
  EXPECT_EQ(fake.count(PlatformCall::identity_validate), 3u);
}

TEST_F(Check, LoweringTheLifetimeMakesAnOlderAnswerStale) {
  ASSERT_TRUE(check(session).has_value());
  clock->advance(seconds(10));
  support::ScopedEnv lower("WQ8_AUTH_COMPOSE_TTL_SECS", std::string("5"));
  auto again = check(session);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->from_cache);
  EXPECT_EQ(fake.count(PlatformCall::identity_validate), 2u);
}

TEST_F(Check, AValidationAsLongAsTheLifetimeIsNotKept) {
  support::ScopedEnv short_ttl("WQ8_AUTH_COMPOSE_TTL_SECS", std::string("5"));
  fake.push(PlatformCall::identity_validate,
            PlatformAnswer::slow(seconds(5), PlatformAnswer::json(200, person_identity())));
  auto pending = start(require_auth_detailed(state, session));
  ASSERT_TRUE(eventually([&] { return fake.in_flight() == 1; }));
  clock->advance(seconds(5));
  ASSERT_TRUE(take(pending).has_value());
  EXPECT_EQ(state.cache().size(), 0u);
}

TEST_F(Check, RacingChecksKeepTheAnswerOfTheOneThatBeganLast) {
  // The older check's identity answer is slow; the newer one's comes at once.
  // The newer check's context call comes first, so it takes the first
  // context answer.
  fake.push(PlatformCall::identity_validate,
            PlatformAnswer::slow(seconds(10), PlatformAnswer::json(200, person_identity())));
  fake.push(PlatformCall::identity_validate, PlatformAnswer::json(200, person_identity()));
  fake.push(PlatformCall::platform_context, PlatformAnswer::json(200, person_context({}, "newer")));
  fake.push(PlatformCall::platform_context, PlatformAnswer::json(200, person_context({}, "older")));

  auto older = start(require_auth_detailed(state, session));
  ASSERT_TRUE(eventually([&] { return fake.in_flight() == 1; }));
  clock->advance(seconds(1));
  auto newer = check(session);
  ASSERT_TRUE(newer.has_value());
  EXPECT_EQ(newer->context.role, "newer");

  clock->advance(seconds(9));
  auto older_answer = take(older);
  ASSERT_TRUE(older_answer.has_value());
  EXPECT_EQ(older_answer->context.role, "older");

  auto cached = check(session);
  ASSERT_TRUE(cached.has_value());
  EXPECT_TRUE(cached->from_cache);
  EXPECT_EQ(cached->context.role, "newer") << "an older check overwrote a newer answer";
  EXPECT_EQ(fake.count(PlatformCall::identity_validate), 2u);
}

TEST_F(Check, RefusalsAreNeverKept) {
  fake.push(PlatformCall::identity_validate, PlatformAnswer::json(401, "{}"));
  ASSERT_FALSE(check(session).has_value());
  EXPECT_EQ(state.cache().size(), 0u);
  ASSERT_TRUE(check(session).has_value());
  EXPECT_EQ(fake.count(PlatformCall::identity_validate), 2u);
}

TEST_F(Check, AnAppSessionIsRefusedEvenFromTheCache) {
  auto key = RequestKey::create(session, SESSION);
  ASSERT_TRUE(key.has_value());
  ValidatedSignIn kept;
  kept.detail.token_type = "app_session";
  kept.detail.context.role = "member";
  state.cache().store(*key, kept, clock->now(), seconds(30), clock->now());
  auto r = check(session);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), "app_session_not_valid_here");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Check, RefusalsBeforeAnyCall) {
  struct Case {
    HeaderList headers;
    std::string text;
  };
  const std::vector<Case> cases = {
      {HeaderList{{"authorization", "DPoP eyJ"}},
       "unauthorized (delegated_action_required): This agent credential can only submit its approved delegated "
       "action. It cannot sign in as a person or call an ordinary member route."},
      {HeaderList{{"authorization", std::string("bearer ") + SESSION}}, "unauthorized: missing auth token — send"},
      {HeaderList{}, "unauthorized: missing auth token — send"},
      {HeaderList{{"x-session-token", "tln_dx_approved"}, {"authorization", std::string("Bearer ") + SESSION}},
       "unauthorized (delegated_action_required)"},
      {HeaderList{{"x-api-key", "tln_mc_x"}, {"x-org-id", "not-a-uuid"}}, "unauthorized: invalid X-Org-Id header: "},
  };
  for (const Case& c : cases) {
    auto r = check(c.headers);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().to_string().starts_with(c.text)) << r.error().to_string();
  }
  EXPECT_TRUE(fake.requests().empty());
}

// While the crypto library cannot give SHA-256, every credential would have
// the same digest: keys are not made, so no credential is answered with
// another's sign-in.
TEST_F(Check, WithoutADigestNoCredentialIsAnsweredWithAnothersSignIn) {
  struct NoSha256 {
    NoSha256() { EVP_set_default_properties(nullptr, "provider=none-that-exists"); }
    ~NoSha256() { EVP_set_default_properties(nullptr, ""); }
  };
  HeaderList other{{"authorization", "Bearer tln_sess_AnotherPersonsToken"}};
  {
    NoSha256 broken;
    ASSERT_FALSE(composed_cache::try_sha256("x").has_value());
    for (const HeaderList* headers : {&session, &other}) {
      auto r = check(*headers);
      ASSERT_FALSE(r.has_value()) << "answered from " << (r->from_cache ? "the cache" : "the platform");
      EXPECT_EQ(r.error().kind(), AuthError::Kind::internal);
      EXPECT_TRUE(r.error().message().starts_with("the composed-answer cache could not digest the credential"))
          << r.error().to_string();
    }
    EXPECT_EQ(state.cache().size(), 0u);
    EXPECT_TRUE(fake.requests().empty());
  }
  ASSERT_TRUE(composed_cache::try_sha256("x").has_value());
  auto r = check(session);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
}

TEST_F(Check, SessionTokenHeaderWinsOverAuthorization) {
  fake.always(PlatformCall::auth_validate, PlatformAnswer::json(200, bodies::validate(ORG, "member")));
  HeaderList both{{"authorization", std::string("Bearer ") + SESSION}, {"x-session-token", API_KEY}};
  ASSERT_TRUE(check(both).has_value());
  EXPECT_EQ(fake.count(PlatformCall::auth_validate), 1u);
  EXPECT_EQ(fake.count(PlatformCall::identity_validate), 0u);
}

TEST_F(Check, TheHmacSettingIsNoticedOnceAndChangesNothing) {
  support::ScopedEnv hmac_set("AUTH_VALIDATE_HMAC_SECRET", std::string());
  support::LogCapture log;
  ASSERT_TRUE(check(session).has_value());
  ASSERT_TRUE(check(session).has_value());
  const std::string text = log.text();
  const std::string line = "AUTH_VALIDATE_HMAC_SECRET is set but IGNORED";
  ASSERT_NE(text.find(line), std::string::npos);
  EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos);
}

// --- The cache alone ---------------------------------------------------------

RequestKey key_of(int n) {
  RequestKey k;
  k.credential_digest = composed_cache::sha256("credential-" + std::to_string(n));
  k.auth_url = "http://127.0.0.1:3800";
  return k;
}

ValidatedSignIn answer_of(int n) {
  ValidatedSignIn v;
  v.detail.context.role = "r" + std::to_string(n);
  return v;
}

TEST(ComposedCache, TheEntryPastCapacityEvictsTheLeastRecentlyUsedWithItsIndex) {
  ComposedCache cache;
  ASSERT_EQ(cache.capacity(), 4096u);
  const composed_cache::Instant t{};
  for (int i = 0; i < 4096; ++i) ASSERT_TRUE(cache.store(key_of(i), answer_of(i), t, seconds(30), t));
  ASSERT_TRUE(cache.lookup(key_of(0), t, seconds(30)).has_value());  // 0 becomes the most recent
  ASSERT_TRUE(cache.store(key_of(4096), answer_of(4096), t, seconds(30), t));
  EXPECT_EQ(cache.size(), 4096u);
  EXPECT_EQ(cache.index_size(), 4096u);
  EXPECT_TRUE(cache.contains(key_of(0)));
  EXPECT_FALSE(cache.contains(key_of(1)));
  EXPECT_FALSE(cache.lookup(key_of(1), t, seconds(30)).has_value());
  EXPECT_EQ(cache.lookup(key_of(4096), t, seconds(30))->detail.context.role, "r4096");
}

TEST(ComposedCache, StoresAreOrderedByTheInstantEachCheckBegan) {
  ComposedCache cache;
  const composed_cache::Instant t0{};
  const auto t1 = t0 + seconds(1);
  ValidatedSignIn newer = answer_of(2);
  ASSERT_TRUE(cache.store(key_of(1), newer, t1, seconds(30), t1));
  EXPECT_FALSE(cache.store(key_of(1), answer_of(1), t0, seconds(30), t1 + seconds(1)));
  EXPECT_EQ(cache.lookup(key_of(1), t1, seconds(30))->detail.context.role, "r2");

  // A newer answer about another native organisation replaces the older
  // entry and its index entry.
  ValidatedSignIn moved = answer_of(3);
  moved.native_org_id = *text::parse_uuid(OTHER_ORG);
  ASSERT_TRUE(cache.store(key_of(1), moved, t1 + seconds(2), seconds(30), t1 + seconds(2)));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.index_size(), 1u);
  EXPECT_EQ(cache.lookup(key_of(1), t1 + seconds(2), seconds(30))->detail.context.role, "r3");

  // A stale entry found at a lookup leaves with its index entry.
  EXPECT_FALSE(cache.lookup(key_of(1), t1 + seconds(40), seconds(30)).has_value());
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.index_size(), 0u);
}

}  // namespace
