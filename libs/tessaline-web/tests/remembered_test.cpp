// Remembered sign-ins: the store's rules (keep, holds, forget, the refusal
// generation), and the layers on the manual clock against the fake
// platform: reuse up to 120 seconds, one re-ask per credential from 30
// seconds, `AskMorvane`, the re-ask's outcomes, replay while offline, and a
// forget that beats an answer already under way.

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane_app_kit/auth_layer.hpp"
#include "morvane_app_kit/request_id.hpp"
#include "registry_fixture.hpp"
#include "tessaline_web/remembered/offline.hpp"
#include "tessaline_web/remembered/layers.hpp"
#include "tessaline_web/remembered/store.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/scoped_env.hpp"
#include "wq8_auth/check.hpp"

namespace {

using namespace fixture;
namespace remembered = tessaline_web::remembered;
namespace auth = morvane_app_kit::auth;
using remembered::Remembered;
using std::chrono::seconds;

using test_support::ScopedEnv;

wq8_auth::AuthContext context_of(std::string_view org) {
  wq8_auth::AuthContext c;
  c.org_id = uuid(org);
  c.member_id = uuid(MEMBER);
  return c;
}

TEST(RememberedStore, KeepHoldsAndForgetUnderTheRefusalGeneration) {
  auto clock = std::make_shared<runtime::ManualClock>();
  Remembered r(clock, seconds(30), Remembered::reuse_for_of(seconds(30), seconds(120)));
  EXPECT_EQ(r.reuse_for(), seconds(120));
  EXPECT_EQ(Remembered::reuse_for_of(seconds(0), seconds(120)), seconds(0));
  EXPECT_EQ(Remembered::reuse_for_of(seconds(200), seconds(120)), seconds(200));

  r.keep("cred", context_of(ORG), true, r.generation());
  EXPECT_TRUE(r.holds("cred"));
  ASSERT_TRUE(r.reused("cred").has_value());
  EXPECT_TRUE(r.reused("cred")->overridden);
  EXPECT_FALSE(r.holds("other"));

  // A keep whose generation was read before a forget keeps nothing.
  const std::uint64_t before = r.generation();
  r.forget("cred");
  EXPECT_EQ(r.generation(), before + 1);
  EXPECT_FALSE(r.holds("cred"));
  EXPECT_FALSE(r.reused("cred").has_value());
  test_support::LogCapture log;
  r.keep("cred", context_of(ORG), false, before);
  EXPECT_FALSE(r.holds("cred"));
  EXPECT_EQ(log.lines_of("tessaline_web::remembered"),
            (std::vector<std::string>{"info a sign-in answer from before a refusal was not kept (TSN-463)"}));

  // The reuse copy lives `reuse_for`, the offline copy 600 seconds.
  r.keep("cred", context_of(ORG), false, r.generation());
  clock->advance(seconds(119));
  EXPECT_TRUE(r.reused("cred").has_value());
  clock->advance(seconds(1));
  EXPECT_FALSE(r.reused("cred").has_value());
  clock->advance(seconds(479));
  EXPECT_TRUE(r.holds("cred"));
  clock->advance(seconds(1));
  EXPECT_FALSE(r.holds("cred"));

  // Without `ask_after` nothing is reused, but the offline copy is kept.
  Remembered never(clock, seconds(0), seconds(0));
  never.keep("cred", context_of(ORG), false, never.generation());
  EXPECT_FALSE(never.reused("cred").has_value());
  EXPECT_TRUE(never.holds("cred"));

  // Sixteen credentials at most; the key names a credential by fingerprint.
  for (int i = 0; i < 17; ++i) r.keep("c" + std::to_string(i), context_of(ORG), false, r.generation());
  EXPECT_TRUE(r.holds("c15"));
  EXPECT_FALSE(r.holds("c16"));
  const auto key = remembered::key("s3cr3t-value");
  ASSERT_TRUE(key.scopes.has_value());
  EXPECT_TRUE(key.scopes->at(0).starts_with("credential:"));
  EXPECT_EQ(key.scopes->at(0).find("s3cr3t-value"), std::string::npos);
}

// What the page behind the layers saw of each request.
struct PageSaw {
  std::mutex mutex;
  std::vector<bool> reused;
  std::vector<bool> offline;
  std::vector<std::optional<std::string>> org_header;
  std::vector<bool> signed_in;
};

class RememberedLayers : public RegistryTest {
 protected:
  RememberedLayers() {
    std::array<std::uint8_t, 64> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    config = std::make_shared<auth::AuthConfig>(auth::AuthConfig::create(
        "/tessalines", *wq8_auth::cookie::PrivateCookieKey::from_bytes(bytes), std::nullopt, {}));
    state = std::make_shared<wq8_auth::AuthState>(*client().http);
    store = std::make_shared<Remembered>(clock, seconds(30), seconds(120));
    store->on_refused(std::make_shared<const remembered::RefusedHook>([this](const std::string& credential) {
      std::lock_guard lock(seen->mutex);
      refused.push_back(credential);
    }));
    const net::Handler page = [seen = seen](net::Request request) -> asio::awaitable<net::Response> {
      std::lock_guard lock(seen->mutex);
      seen->reused.push_back(request.extensions().get<remembered::Reused>() != nullptr);
      seen->offline.push_back(request.extensions().get<remembered::Offline>() != nullptr);
      auto org = request.header("x-org-id");
      seen->org_header.push_back(org ? std::optional<std::string>(std::string(*org)) : std::nullopt);
      seen->signed_in.push_back(request.extensions().get<wq8_auth::AuthContext>() != nullptr);
      co_return net::Response::text(200, "page");
    };
    const remembered::SignIn sign_in{config, state};
    main = net::wrap_all({remembered::check(store, sign_in), remembered::record(store)}, page);
    offline = net::wrap_all({remembered::replay(store)}, page);
  }
  ~RememberedLayers() override {
    // Re-asks still under way finish before the client goes.
    EXPECT_TRUE(eventually([&] { return store->asking_count() == 0; }));
  }

  static net::Request request(std::optional<std::string> credential = MEMBER_TOKEN) {
    net::Request r("GET", "/tessalines/" + std::string(MEMBER_MAC) + "/sessions");
    r.headers().add("accept", "application/json");
    if (credential) r.headers().add("authorization", "Bearer " + *credential);
    return r;
  }
  net::Response through(const net::Handler& handler, net::Request r) { return run(handler(std::move(r))); }
  net::Response page(net::Request r = request()) { return through(main, std::move(r)); }
  std::size_t validations() const { return fake.count(PlatformCall::auth_validate); }
  bool last_reused() {
    std::lock_guard lock(seen->mutex);
    return !seen->reused.empty() && seen->reused.back();
  }
  static PlatformAnswer validated() {
    return PlatformAnswer::json(
        200,
        test_support::platform_bodies::validate(
            ORG, "member", std::string(R"("member_id":")") + MEMBER + R"(","org_slug":"acme","token_type":"session")"));
  }

  ScopedEnv auth_url{"AUTH_VALIDATE_URL", fake.auth_base()};
  ScopedEnv tollen_url{"TOLLEN_VALIDATE_URL", fake.identity_base()};
  ScopedEnv ttl{"WQ8_AUTH_COMPOSE_TTL_SECS", std::nullopt};
  ScopedEnv resource{"WQ8_AUTH_RESOURCE", std::nullopt};
  ScopedEnv hmac{"AUTH_VALIDATE_HMAC_SECRET", std::nullopt};
  std::shared_ptr<auth::AuthConfig> config;
  std::shared_ptr<wq8_auth::AuthState> state;
  std::shared_ptr<Remembered> store;
  std::shared_ptr<PageSaw> seen = std::make_shared<PageSaw>();
  std::vector<std::string> refused;
  net::Handler main;
  net::Handler offline;
};

TEST_F(RememberedLayers, AnswersAreReusedAndAskedAgainOnceFromThirtySeconds) {
  EXPECT_EQ(page().status(), 200);
  EXPECT_EQ(validations(), 1u);
  EXPECT_FALSE(last_reused());
  EXPECT_TRUE(store->holds(MEMBER_TOKEN));

  // 29 seconds: from memory, no re-ask; the request's x-org-id is removed.
  clock->advance(seconds(29));
  auto chosen = request();
  chosen.headers().add("x-org-id", ORG);
  EXPECT_EQ(page(std::move(chosen)).status(), 200);
  EXPECT_TRUE(last_reused());
  EXPECT_EQ(seen->org_header.back(), std::nullopt);
  EXPECT_EQ(validations(), 1u);
  EXPECT_EQ(store->asking_count(), 0u);

  // 30 seconds: from memory, and exactly one re-ask, held open on the fake.
  auto gate = fake.hold();
  fake.push(PlatformCall::auth_validate, PlatformAnswer::held(gate, validated()));
  clock->advance(seconds(1));
  EXPECT_EQ(page().status(), 200);
  EXPECT_TRUE(last_reused());
  ASSERT_TRUE(eventually([&] { return fake.in_flight() == 1; }));
  EXPECT_EQ(store->asking_count(), 1u);
  // 31 seconds: from memory; the running re-ask stands for this one too.
  clock->advance(seconds(1));
  EXPECT_EQ(page().status(), 200);
  EXPECT_TRUE(last_reused());
  EXPECT_EQ(validations(), 2u);
  gate->release();
  ASSERT_TRUE(eventually([&] { return store->asking_count() == 0; }));
  // The re-ask confirmed the sign-in at 31 seconds: fresh again.
  ASSERT_TRUE(store->reused(MEMBER_TOKEN).has_value());
  EXPECT_EQ(store->reused(MEMBER_TOKEN)->confirmed, clock->now());

  // 121 seconds after that confirmation: through the sign-in layer.
  clock->advance(seconds(121));
  EXPECT_EQ(page().status(), 200);
  EXPECT_FALSE(last_reused());
  EXPECT_EQ(validations(), 3u);
}

TEST_F(RememberedLayers, AskMorvaneUsesOnlyAnAnswerYoungerThanThirtySeconds) {
  page();
  clock->advance(seconds(20));
  auto young = request();
  young.extensions().insert(remembered::AskMorvane{});
  page(std::move(young));
  EXPECT_TRUE(last_reused());
  clock->advance(seconds(25));
  auto reach = request();
  reach.extensions().insert(remembered::AskMorvane{});
  page(std::move(reach));
  EXPECT_FALSE(last_reused());
  EXPECT_EQ(validations(), 2u);
  EXPECT_EQ(store->asking_count(), 0u);
}

TEST_F(RememberedLayers, ARequestWithoutACredentialMeetsTheSignInLayerAndIsNotKept) {
  EXPECT_EQ(page(request(std::nullopt)).status(), 401);
  EXPECT_EQ(validations(), 0u);
  EXPECT_EQ(seen->reused.size(), 0u);
  // A refused credential is not kept either.
  fake.push(PlatformCall::auth_validate, PlatformAnswer::json(401, R"({"error":"UNAUTHORIZED"})"));
  EXPECT_EQ(page().status(), 401);
  EXPECT_FALSE(store->holds(MEMBER_TOKEN));
}

TEST_F(RememberedLayers, WhatTheReaskLearns) {
  struct Case {
    std::string name;
    PlatformAnswer answer;
    bool forgotten;      // both copies gone and the hook called
    bool reuse_dropped;  // only the reuse entry gone
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"confirmed", validated(), false, false, {}},
      {"refused",
       PlatformAnswer::json(401, R"({"error":"UNAUTHORIZED","message":"expired"})"),
       true,
       true,
       {"info Morvane refused the reused sign-in when asked beside the page; it is forgotten at once (TSN-463)"}},
      {"refused with a code",
       PlatformAnswer::json(401, R"({"error":"SESSION_REVOKED","code":"session_revoked","message":"signed out"})"),
       true,
       true,
       {"info Morvane refused the reused sign-in when asked beside the page; it is forgotten at once (TSN-463)"}},
      {"forbidden",
       PlatformAnswer::json(403, R"({"error":"FORBIDDEN","message":"not a member any more"})"),
       true,
       true,
       {"info Morvane refused the reused sign-in when asked beside the page; it is forgotten at once (TSN-463)"}},
      // The platform's validation is saturated: the sign-in layer answers 503.
      {"platform unavailable",
       PlatformAnswer::json(503,
                            R"({"error":"SERVICE_UNAVAILABLE","message":"RESOLUTION_VALIDATION_BUSY: try later"})"),
       false,
       true,
       {"info Morvane gave no clear answer about the reused sign-in; the next page asks it itself (TSN-463) "
        "status=503"}},
      // A platform outage is no refusal: the sign-in is kept.
      {"platform failing",
       PlatformAnswer::json(503, "Service Unavailable"),
       false,
       true,
       {"info Morvane gave no clear answer about the reused sign-in; the next page asks it itself (TSN-463) "
        "status=503"}},
      {"platform error",
       PlatformAnswer::json(500, R"({"error":"INTERNAL","message":"db down"})"),
       false,
       true,
       {"info Morvane gave no clear answer about the reused sign-in; the next page asks it itself (TSN-463) "
        "status=503"}},
      // The platform's own redirect is never followed: the sign-in layer
      // cannot tell, which is no refusal.
      {"platform redirect",
       PlatformAnswer::redirect(302, "/auth/login"),
       false,
       true,
       {"info Morvane gave no clear answer about the reused sign-in; the next page asks it itself (TSN-463) "
        "status=500"}},
      // The platform breaks the connection off: the sign-in layer answers 500.
      {"no clear answer",
       PlatformAnswer::broken(200, "{}", 0),
       false,
       true,
       {"info Morvane gave no clear answer about the reused sign-in; the next page asks it itself (TSN-463) "
        "status=500"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store->forget(MEMBER_TOKEN);
    refused.clear();
    page();
    ASSERT_TRUE(store->holds(MEMBER_TOKEN));
    fake.push(PlatformCall::auth_validate, c.answer);
    clock->advance(seconds(30));
    test_support::LogCapture log;
    page();
    EXPECT_TRUE(last_reused());
    ASSERT_TRUE(eventually([&] { return store->asking_count() == 0; }));
    EXPECT_EQ(log.lines_of("tessaline_web::remembered"), c.lines);
    EXPECT_EQ(store->holds(MEMBER_TOKEN), !c.forgotten);
    EXPECT_EQ(store->reused(MEMBER_TOKEN).has_value(), !c.reuse_dropped);
    std::lock_guard lock(seen->mutex);
    EXPECT_EQ(refused, c.forgotten ? std::vector<std::string>{MEMBER_TOKEN} : std::vector<std::string>{});
  }
}

// Through the real sign-in layer: a platform that fails, however it says
// so (a server error, a gateway's, its busy answer, its rate limit, for the
// identity service's credentials the platform context's limit too), leaves
// the person remembered, again and again; only its refusal forgets them.
TEST_F(RememberedLayers, AnOutageOfAnyKindKeepsThePersonAndOnlyARefusalForgets) {
  const std::string tollen = "tln_sess_QmFzZTY0U2Vzc2lvblRva2Vu";
  const auto identity = [] {
    return PlatformAnswer::json(
        200,
        test_support::platform_bodies::validate(
            ORG, "member", std::string(R"("member_id":")") + MEMBER + R"(","token_type":"session","org_slug":"acme")"));
  };
  const auto context = [] {
    return PlatformAnswer::json(
        200,
        test_support::platform_bodies::context(
            ORG, std::string(R"("member_id":")") + MEMBER + R"(","role":"member","permissions":["org.view"])"));
  };
  struct Step {
    std::string name;
    std::string credential;
    // The answers the sign-in layer meets when the page asks it, then
    // when the re-ask does.
    std::vector<std::pair<PlatformCall, PlatformAnswer>> first;
    std::vector<std::pair<PlatformCall, PlatformAnswer>> reask;
    bool forgotten;
  };
  const std::vector<Step> steps = {
      {"auth 500", MEMBER_TOKEN, {}, {{PlatformCall::auth_validate, PlatformAnswer::json(500, "{}")}}, false},
      {"auth 502", MEMBER_TOKEN, {}, {{PlatformCall::auth_validate, PlatformAnswer::json(502, "Bad Gateway")}}, false},
      {"auth 503", MEMBER_TOKEN, {}, {{PlatformCall::auth_validate, PlatformAnswer::json(503, "")}}, false},
      {"auth 429", MEMBER_TOKEN, {}, {{PlatformCall::auth_validate, PlatformAnswer::json(429, "{}")}}, false},
      {"context 429",
       tollen,
       {{PlatformCall::identity_validate, identity()}, {PlatformCall::platform_context, context()}},
       {{PlatformCall::identity_validate, identity()},
        {PlatformCall::platform_context, PlatformAnswer::json(429, "{}")}},
       false},
      {"auth 401",
       MEMBER_TOKEN,
       {},
       {{PlatformCall::auth_validate, PlatformAnswer::json(401, R"({"error":"UNAUTHORIZED"})")}},
       true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    refused.clear();
    // The page confirms the sign-in (the model confirms the member's own
    // credential when nothing is scripted) ...
    for (const auto& [call, answer] : step.first) fake.push(call, answer);
    EXPECT_EQ(page(request(step.credential)).status(), 200);
    ASSERT_TRUE(store->holds(step.credential));
    // ... and the page 30 seconds later re-asks beside itself.
    for (const auto& [call, answer] : step.reask) fake.push(call, answer);
    clock->advance(seconds(30));
    test_support::LogCapture log;
    EXPECT_EQ(page(request(step.credential)).status(), 200);
    ASSERT_TRUE(eventually([&] { return store->asking_count() == 0; }));
    EXPECT_FALSE(store->reused(step.credential).has_value());
    EXPECT_EQ(store->holds(step.credential), !step.forgotten);
    std::lock_guard lock(seen->mutex);
    EXPECT_EQ(refused, step.forgotten ? std::vector<std::string>{step.credential} : std::vector<std::string>{});
    const auto lines = log.lines_of("tessaline_web::remembered");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(step.forgotten ? "info Morvane refused" : "info Morvane gave no clear answer"))
        << lines[0];
  }
}

// A forget that comes while the platform's answer is under way (the call
// held open on the fake) beats it: the page is answered, nothing is kept.
TEST_F(RememberedLayers, AForgetBeatsAnAnswerAlreadyUnderWay) {
  auto gate = fake.hold();
  fake.push(PlatformCall::auth_validate, PlatformAnswer::held(gate, validated()));
  auto pending = start(main(request()));
  ASSERT_TRUE(eventually([&] { return fake.in_flight() == 1; }));
  store->forget(MEMBER_TOKEN);
  test_support::LogCapture log;
  gate->release();
  EXPECT_EQ(pending.get().status(), 200);
  EXPECT_FALSE(store->holds(MEMBER_TOKEN));
  EXPECT_FALSE(store->reused(MEMBER_TOKEN).has_value());
  EXPECT_EQ(log.lines_of("tessaline_web::remembered"),
            (std::vector<std::string>{"info a sign-in answer from before a refusal was not kept (TSN-463)"}));

  // The same for a re-ask beside the page: a sign-out while it runs wins.
  page();
  clock->advance(seconds(30));
  auto held = fake.hold();
  fake.push(PlatformCall::auth_validate, PlatformAnswer::held(held, validated()));
  page();
  ASSERT_TRUE(eventually([&] { return fake.in_flight() == 1; }));
  store->forget(MEMBER_TOKEN);
  held->release();
  ASSERT_TRUE(eventually([&] { return store->asking_count() == 0; }));
  EXPECT_FALSE(store->holds(MEMBER_TOKEN));
  EXPECT_FALSE(store->reused(MEMBER_TOKEN).has_value());
}

TEST_F(RememberedLayers, ReplayServesTheOfflineCopyForTenMinutes) {
  auto replayed = [&] { return through(offline, request()); };
  net::Response none = replayed();
  EXPECT_EQ(none.status(), 503);
  EXPECT_EQ(none.headers().get("cache-control"), "no-store");
  page();
  EXPECT_EQ(replayed().status(), 200);
  {
    std::lock_guard lock(seen->mutex);
    EXPECT_TRUE(seen->offline.back());
    EXPECT_TRUE(seen->signed_in.back());
  }
  clock->advance(seconds(599));
  EXPECT_EQ(replayed().status(), 200);
  clock->advance(seconds(1));
  EXPECT_EQ(replayed().status(), 503);
  page();
  store->forget(MEMBER_TOKEN);
  EXPECT_EQ(replayed().status(), 503);
  EXPECT_EQ(validations(), 2u);
}

TEST(ReaskOutcome, TheSignInLayersKindThenStatusAndACountingLocation) {
  using remembered::ReaskOutcome;
  struct Case {
    unsigned status;
    std::optional<std::string> location;
    ReaskOutcome outcome;
    // The sign-in layer's refusal record, when it refused.
    std::optional<std::string> refusal = std::nullopt;
  };
  const std::vector<Case> cases = {
      {204, std::nullopt, ReaskOutcome::accepted},
      {200, std::nullopt, ReaskOutcome::accepted},
      {299, std::nullopt, ReaskOutcome::accepted},
      {200, "/auth/login?next=%2F", ReaskOutcome::refused},
      {303, "/auth/login?next=%2Ftessalines%2F", ReaskOutcome::refused},
      {303, "https://acme.example/auth/agreement", ReaskOutcome::refused},
      {303, "/tessalines/", ReaskOutcome::unclear},
      {302, std::nullopt, ReaskOutcome::unclear},
      {400, std::nullopt, ReaskOutcome::refused},
      {401, std::nullopt, ReaskOutcome::refused},
      {403, std::nullopt, ReaskOutcome::refused},
      {429, std::nullopt, ReaskOutcome::refused},
      {499, "/elsewhere", ReaskOutcome::refused},
      {101, std::nullopt, ReaskOutcome::unclear},
      {500, std::nullopt, ReaskOutcome::unclear},
      {503, "/tessalines/", ReaskOutcome::unclear},
      // A location with a byte outside tab and visible ASCII does not count.
      {200, "/auth/\x80login", ReaskOutcome::accepted},
      {303, "/auth/login\x7f", ReaskOutcome::unclear},
      {303, "/auth/\tlogin", ReaskOutcome::refused},
      // The sign-in layer's kind decides over its status: the platform
      // unavailable is never a refusal, a refusal always is.
      {429, std::nullopt, ReaskOutcome::unclear, "SIGN_IN_UNAVAILABLE"},
      {401, std::nullopt, ReaskOutcome::unclear, "SIGN_IN_UNAVAILABLE"},
      {503, std::nullopt, ReaskOutcome::unclear, "SIGN_IN_UNAVAILABLE"},
      {401, std::nullopt, ReaskOutcome::refused, "SESSION_ENDED"},
      {403, std::nullopt, ReaskOutcome::refused, "NOT_A_MEMBER"},
      {503, std::nullopt, ReaskOutcome::refused, "SIGN_IN_REFUSED"},
  };
  for (const Case& c : cases) {
    net::Response answer(static_cast<std::uint16_t>(c.status));
    if (c.location) answer.headers().set("location", *c.location);
    if (c.refusal) answer = morvane_app_kit::request_id::attach(std::move(answer), {*c.refusal, "refused", {}});
    EXPECT_EQ(remembered::reask_outcome(answer), c.outcome) << c.status << " " << c.location.value_or("-");
  }
}

// A sign-in layer of the test's own inside the nested router, so that the
// re-ask meets the answers the platform's layer gives a page: a redirect
// to the sign-in pages is a refusal whatever its status.
TEST_F(RememberedLayers, ARedirectToTheSignInPagesIsARefusal) {
  struct Case {
    std::string name;
    std::uint16_t status;
    std::string location;
    bool forgotten;
    bool reuse_dropped;
  };
  const std::vector<Case> cases = {
      {"to sign in", 303, "/auth/login?next=%2Ftessalines%2F", true, true},
      {"to the agreement", 302, "/auth/agreement?next=%2F", true, true},
      {"elsewhere", 303, "/tessalines/", false, true},
      {"not a counting location", 200, "/auth/\xc3\xa9", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store->forget(MEMBER_TOKEN);
    refused.clear();
    page();
    ASSERT_TRUE(store->holds(MEMBER_TOKEN));
    const net::Layer answers = [c](net::Request, net::Next) -> asio::awaitable<net::Response> {
      net::Response answer(c.status);
      answer.headers().set("location", c.location);
      co_return answer;
    };
    remembered::ask_beside_through(
        executor(), store, remembered::reask_router(store, answers), request(), MEMBER_TOKEN);
    ASSERT_TRUE(eventually([&] { return store->asking_count() == 0; }));
    EXPECT_EQ(store->holds(MEMBER_TOKEN), !c.forgotten);
    EXPECT_EQ(store->reused(MEMBER_TOKEN).has_value(), !c.reuse_dropped);
    std::lock_guard lock(seen->mutex);
    EXPECT_EQ(refused, c.forgotten ? std::vector<std::string>{MEMBER_TOKEN} : std::vector<std::string>{});
  }
}

// What reaches the nested router: a GET of the page's address with its
// headers, asking for JSON; its fallback answers 204 behind `record`.
TEST_F(RememberedLayers, TheNestedRouterSeesACopyOfThePageRequest) {
  // What the layer inside the nested router found.
  struct Copy {
    std::string method;
    std::string target;
    std::optional<std::string> accept;
    std::optional<std::string> org;
    std::optional<std::string> authorization;
    bool since = false;
  };
  auto copy = std::make_shared<std::optional<Copy>>();
  const net::Layer look = [copy](net::Request r, net::Next next) -> asio::awaitable<net::Response> {
    auto text = [&](std::string_view name) -> std::optional<std::string> {
      auto value = r.header(name);
      return value ? std::optional<std::string>(std::string(*value)) : std::nullopt;
    };
    *copy = Copy{std::string(r.method_name()),
                 std::string(r.target()),
                 text("accept"),
                 text("x-org-id"),
                 text("authorization"),
                 r.extensions().get<remembered::Since>() != nullptr};
    co_return co_await next(std::move(r));
  };
  page();
  auto posted = request();
  posted.set_method("POST");
  posted.headers().set("accept", "text/html");
  posted.headers().add("x-org-id", ORG);
  test_support::LogCapture log;
  remembered::ask_beside_through(executor(), store, remembered::reask_router(store, look), posted, MEMBER_TOKEN);
  ASSERT_TRUE(eventually([&] { return store->asking_count() == 0; }));
  ASSERT_TRUE(copy->has_value());
  EXPECT_EQ((*copy)->method, "GET");
  EXPECT_EQ((*copy)->target, "/tessalines/" + std::string(MEMBER_MAC) + "/sessions");
  EXPECT_EQ((*copy)->accept, "application/json");
  EXPECT_EQ((*copy)->org, ORG);
  EXPECT_EQ((*copy)->authorization, "Bearer " + std::string(MEMBER_TOKEN));
  EXPECT_TRUE((*copy)->since);
  // No sign-in came of it (the layer let the request through unchecked),
  // and the fallback's 204 is no refusal: nothing logged, nothing dropped.
  EXPECT_TRUE(log.lines_of("tessaline_web::remembered").empty());
  EXPECT_TRUE(store->reused(MEMBER_TOKEN).has_value());
}

// A sign-in layer that does not answer holds its credential in the re-ask
// list for 60 seconds at most: then the next page asks the platform itself
// and a new re-ask may start.
TEST_F(RememberedLayers, AHungReaskLetsItsCredentialGoAfterItsLimit) {
  const auto hang_until = clock->now() + std::chrono::hours(1);
  const net::Layer hangs = [clock = clock, hang_until](net::Request, net::Next) -> asio::awaitable<net::Response> {
    co_await clock->sleep_until(hang_until);
    co_return net::Response(503);
  };
  page();
  test_support::LogCapture log;
  const auto limit_at = clock->now() + remembered::REASK_LIMIT;
  remembered::ask_beside_through(executor(), store, remembered::reask_router(store, hangs), request(), MEMBER_TOKEN);
  EXPECT_EQ(store->asking_count(), 1u);
  ASSERT_TRUE(clock->wait_for_sleeper_at(limit_at));
  // A second page within the limit starts nothing.
  remembered::ask_beside_through(executor(), store, remembered::reask_router(store, hangs), request(), MEMBER_TOKEN);
  EXPECT_EQ(store->asking_count(), 1u);
  clock->advance(remembered::REASK_LIMIT);
  ASSERT_TRUE(eventually([&] { return store->asking_count() == 0; }));
  EXPECT_EQ(log.lines_of("tessaline_web::remembered"),
            (std::vector<std::string>{"info Morvane did not answer about the reused sign-in in time; the next page "
                                      "asks it itself (TSN-463) limit_s=60"}));
  EXPECT_FALSE(store->reused(MEMBER_TOKEN).has_value());
  EXPECT_TRUE(store->holds(MEMBER_TOKEN));
  // The hung layer answers at last: its late answer is still acted on.
  ASSERT_TRUE(clock->wait_for_sleeper_at(hang_until));
  clock->advance(std::chrono::hours(1));
  ASSERT_TRUE(eventually([&] { return log.lines_of("tessaline_web::remembered").size() == 2; }));
}

}  // namespace
