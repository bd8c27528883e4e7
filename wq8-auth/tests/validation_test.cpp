// Validation against the fake platform over loopback: what each call sends,
// how each answer is read, the time limit, broken and refused connections,
// addresses that may not carry secrets, the composition of the identity
// service's answer with the platform context, and organisation switches.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform_fixture.hpp"
#include "wq8_auth/check.hpp"
#include "wq8_auth/settings.hpp"
#include "wq8_auth/text.hpp"
#include "wq8_auth/validation.hpp"

namespace {

using namespace fixture;
using namespace wq8_auth;
using Kind = AuthError::Kind;

// Base of the tests below. They queue answers on the fake first, then validate, then inspect the
// result together with the requests that the fake recorded.
class Validation : public PlatformTest {
 protected:
  // Runs one validation to its end and returns the result. Tests that must move the clock while a
  // call is waiting use start and take instead, because this helper does not return before the
  // answer is in.
  std::expected<ValidatedSignIn, AuthError> validate(const HeaderView& headers, std::string_view credential) {
    return run(validate_token_detailed_uncached(client(), headers, credential));
  }
};

// --- What is sent ----------------------------------------------------------

TEST_F(Validation, PersonSendsTokenHostsAndAnAlphabeticalContextBodyWithNulls) {
  // A session takes two calls: the identity service first, then the platform context. Each kind of
  // call has its own queue of answers, so both are filled before validating.
  fake.push(PlatformCall::identity_validate, PlatformAnswer::json(200, person_identity()));
  fake.push(PlatformCall::platform_context, PlatformAnswer::json(200, person_context()));
  // Both headers are awkward on purpose. The forwarded host is a list, of which the first entry is
  // passed on, and the workspace value ends in a control character, so it must not be sent.
  HeaderList headers{{"x-forwarded-host", "acme.morvane.com, proxy"}, {"x-workspace-id", "ws\x01"}};
  auto r = validate(headers, SESSION);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();

  auto identity = fake.requests(PlatformCall::identity_validate);
  ASSERT_EQ(identity.size(), 1u);
  EXPECT_EQ(identity[0].target, "/tollen/v1/auth/validate");
  EXPECT_EQ(identity[0].body, std::string(R"({"token":")") + SESSION + "\"}");
  EXPECT_EQ(identity[0].header("x-original-host"), "acme.morvane.com");
  // The identity call carries neither the unusable workspace nor an organisation nobody asked for.
  // The callback token is absent too, as it belongs to the context call.
  EXPECT_EQ(identity[0].header_count("x-workspace-id"), 0u);
  EXPECT_EQ(identity[0].header_count("x-organization-id"), 0u);
  EXPECT_EQ(identity[0].header_count("x-callback-token"), 0u);

  auto context = fake.requests(PlatformCall::platform_context);
  ASSERT_EQ(context.size(), 1u);
  // The body is compared as exact text, so key order counts, and a missing workspace is written as
  // null instead of being left out.
  EXPECT_EQ(context[0].body,
            std::string(R"({"member_id":")") + MEMBER + R"(","org_id":")" + ORG + R"(","workspace_id":null})");
  // The context call is authenticated by the internal token in its own header. The person's
  // credential is not forwarded as an authorization header.
  EXPECT_EQ(context[0].header("x-callback-token"), "callback-secret-7f3a");
  EXPECT_EQ(context[0].header("content-type"), "application/json");
  EXPECT_EQ(context[0].header_count("authorization"), 0u);
}

TEST_F(Validation, MachineBoundToAWorkspaceSendsItsCredentialObject) {
  // The workspace appears twice in the context answer: at the top level and inside the credential
  // object. This piece is the top-level one.
  const std::string top_ws = std::string("\"workspace_id\":\"") + WS + "\"";
  // The scope "workspace:" followed by the UUID is what binds the machine to its workspace. The
  // request header below names the same one, so the two agree.
  fake.push(PlatformCall::identity_validate,
            PlatformAnswer::json(200, machine_identity(std::string("\"workspace:") + WS + "\"")));
  fake.push(
      PlatformCall::platform_context,
      PlatformAnswer::json(
          200,
          bodies::context(
              ORG,
              top_ws + R"(,"credential":{"kind":"machine","declared_role":"builder","workspace_id":")" + WS + "\"}")));
  HeaderList headers{{"x-workspace-id", WS}};
  auto r = validate(headers, MACHINE);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  auto context = fake.requests(PlatformCall::platform_context);
  ASSERT_EQ(context.size(), 1u);
  // Keys are alphabetical inside the nested credential as well. The parts that do not apply here,
  // project_id and member_id, are sent as explicit nulls.
  EXPECT_EQ(
      context[0].body,
      std::string(R"({"credential":{"declared_role":"builder","kind":"machine","project_id":null,"workspace_id":")") +
          WS + R"("},"member_id":null,"org_id":")" + ORG + R"(","workspace_id":")" + WS + "\"}");
  // A machine has no member, and the context answer lists no permissions. Both stay absent in the
  // result; an empty permission list would be a different statement.
  EXPECT_FALSE(r->detail.context.member_id.has_value());
  EXPECT_FALSE(r->detail.context.permissions.has_value());
}

TEST_F(Validation, AnEmptyInternalTokenSendsNoCallbackHeader) {
  // The variable is set but empty, which is not the same as unset for the environment. It must be
  // treated as not set, so no header with an empty value goes out.
  support::ScopedEnv empty("WQ8_AUTH_INTERNAL_TOKEN", std::string());
  fake.push(PlatformCall::identity_validate, PlatformAnswer::json(200, person_identity()));
  fake.push(PlatformCall::platform_context, PlatformAnswer::json(200, person_context()));
  support::LogCapture log;
  ASSERT_TRUE(validate(HeaderList{}, SESSION).has_value());
  EXPECT_EQ(fake.requests(PlatformCall::platform_context).at(0).header_count("x-callback-token"), 0u);
  // Validation still succeeds without the token. This debug line is the trace that tells an
  // operator why the header is absent.
  EXPECT_NE(log.text().find("debug WQ8_AUTH_INTERNAL_TOKEN not set"), std::string::npos);
}

TEST_F(Validation, AuthServiceGetsTheTokenTheHostAndAUsableWorkspace) {
  // An API key is checked by the auth service alone, so one answer is enough: no identity call and
  // no context call are prepared.
  fake.push(PlatformCall::auth_validate, PlatformAnswer::json(200, bodies::validate(ORG, "member")));
  HeaderList headers{{"host", "acme.morvane.com"}, {"x-workspace-id", WS}};
  ASSERT_TRUE(validate(headers, API_KEY).has_value());
  auto sent = fake.requests(PlatformCall::auth_validate).at(0);
  EXPECT_EQ(sent.body, std::string(R"({"token":")") + API_KEY + "\"}");
  EXPECT_EQ(sent.header("x-original-host"), "acme.morvane.com");
  // Unlike the value with a control character in the first test, this workspace is a well-formed
  // UUID and is passed on.
  EXPECT_EQ(sent.header("x-workspace-id"), WS);
  EXPECT_EQ(fake.count(PlatformCall::identity_validate), 0u);
}

TEST_F(Validation, SessionSelectorTravelsAsOrganizationHeaderAndMustNameItsOwnOrganisation) {
  // Standing answers are used because several validations follow, and the number of calls that
  // each refused one makes is not the point here.
  fake.always(PlatformCall::identity_validate, PlatformAnswer::json(200, person_identity()));
  fake.always(PlatformCall::platform_context, PlatformAnswer::json(200, person_context()));
  EXPECT_TRUE(validate(HeaderList{{"x-org-id", "acme"}}, SESSION).has_value());
  // The selector is forwarded as the caller wrote it, under another header name: x-org-id comes in
  // and x-organization-id goes out.
  EXPECT_EQ(fake.requests(PlatformCall::identity_validate).at(0).header("x-organization-id"), "acme");
  EXPECT_TRUE(validate(HeaderList{{"x-org-id", ORG}}, SESSION).has_value());

  // The whole error is compared, not just its kind, so each refusal below must carry exactly this
  // text.
  const auto cross = AuthError::forbidden(
      ForbiddenRefusal::from("cross-org override requires platform staff or proven target-org membership"));
  // The organisation's slug is "acme", so "ACME" does not name it: the comparison respects case. A
  // UUID must likewise be that of the session's own organisation.
  EXPECT_EQ(validate(HeaderList{{"x-org-id", "ACME"}}, SESSION).error(), cross);
  EXPECT_EQ(validate(HeaderList{{"x-org-id", OTHER_ORG}}, SESSION).error(), cross);
  const std::size_t before = fake.requests().size();
  // Two selector headers are refused even though their values are equal. The request count from
  // before stays unchanged, so the refusal happens ahead of any call.
  EXPECT_EQ(validate(HeaderList{{"x-org-id", "acme"}, {"x-org-id", "acme"}}, SESSION).error(), cross);
  EXPECT_EQ(fake.requests().size(), before) << "a refused selector is sent nowhere";
}

// --- How answers are read ---------------------------------------------------

struct StatusRow {
  // Becomes the last part of the test's name, so GoogleTest needs it to be unique and made of
  // letters, digits and underscores.
  const char* name;
  PlatformCall call;  // the call that answers with `answer`
  unsigned status;
  // For a status from 300 to 399 this is the redirect target, not a body. An empty string then
  // stands for an answer without a Location header.
  std::string body;
  Kind kind;
  std::string message;  // a piece of the refusal's message
};

// Joins the validation helper with a table row, so each row runs as a test of its own and a
// failure names the row.
class AnswerStatus : public Validation, public ::testing::WithParamInterface<StatusRow> {};

TEST_P(AnswerStatus, EachAnswerBecomesItsRefusal) {
  const StatusRow& row = GetParam();
  // The credential decides which service is asked: an API key goes to the auth service, a session
  // to the identity service and then the platform context.
  const bool identity = row.call != PlatformCall::auth_validate;
  // The context call happens only after a good identity answer, so these rows need one queued
  // ahead of the answer under test.
  if (row.call == PlatformCall::platform_context) {
    fake.push(PlatformCall::identity_validate, PlatformAnswer::json(200, person_identity()));
  }
  fake.push(row.call,
            row.status >= 300 && row.status < 400 ? PlatformAnswer::redirect(row.status, row.body)
                                                  : PlatformAnswer::json(row.status, row.body));
  auto r = validate(HeaderList{}, identity ? SESSION : API_KEY);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), row.kind) << r.error().to_string();
  // A substring is enough for the row, since some messages go on with the parser's own wording or
  // with advice on what to do.
  EXPECT_NE(r.error().message().find(row.message), std::string::npos) << r.error().to_string();
  EXPECT_EQ(fake.requests(row.call).size(), 1u) << "a redirect is never followed, nothing is retried";
}

// One row for each way an answer can go wrong. A new row needs the call, the status and body, and
// the kind and piece of text that the caller should see.
std::vector<StatusRow> status_rows() {
  // The marker inside the message is what sets saturation apart from a plain 503. The same body is
  // used for all three calls, which must each report "saturated".
  const std::string saturated = R"({"error":"SERVICE_UNAVAILABLE","message":"RESOLUTION_VALIDATION_BUSY: later"})";
  const std::string coded = R"({"error":"UNAUTHORIZED","message":" Session revoked ","code":"session_revoked"})";
  // The status is weighed before the body: a 503 whose body says UNAUTHORIZED is still an outage,
  // while a 404 or 418 is a refusal. With 200 the body decides: unreadable text or a missing role
  // is an internal fault, and "valid":false is unauthorized. Redirects are internal faults that
  // name the setting to look at, because they point to a wrong address and say nothing about the
  // credential.
  return {
      {"AuthRedirect",
       PlatformCall::auth_validate,
       302,
       "/v1/auth/validate/",
       Kind::internal,
       "morvane-auth's validate address (AUTH_VALIDATE_URL) answered HTTP 302 with a redirect to /v1/auth/validate/"},
      {"AuthCoded401", PlatformCall::auth_validate, 401, coded, Kind::unauthorized_code, "Session revoked"},
      {"AuthSaturated503", PlatformCall::auth_validate, 503, saturated, Kind::service_unavailable, "saturated"},
      // The service failing, or limiting its rate, is an outage, never a
      // refusal: the credential was not checked.
      {"AuthPlain503",
       PlatformCall::auth_validate,
       503,
       "busy",
       Kind::service_unavailable,
       "morvane-auth answered HTTP 503; the credential was not checked"},
      {"AuthPlain500",
       PlatformCall::auth_validate,
       500,
       R"({"error":"INTERNAL","message":"db down"})",
       Kind::service_unavailable,
       "morvane-auth answered HTTP 500; the credential was not checked"},
      {"AuthRateLimited429",
       PlatformCall::auth_validate,
       429,
       "{}",
       Kind::service_unavailable,
       "morvane-auth answered HTTP 429; the credential was not checked"},
      {"AuthUnauthorized503Body",
       PlatformCall::auth_validate,
       503,
       R"({"error":"UNAUTHORIZED","message":"expired","code":"session_expired"})",
       Kind::service_unavailable,
       "morvane-auth answered HTTP 503"},
      {"Auth404IsStillARefusal",
       PlatformCall::auth_validate,
       404,
       "{}",
       Kind::unauthorized,
       "invalid or expired token"},
      {"Auth418IsStillARefusal", PlatformCall::auth_validate, 418, "", Kind::unauthorized, "invalid or expired token"},
      {"IdentityPlain502",
       PlatformCall::identity_validate,
       502,
       "<html>bad gateway</html>",
       Kind::service_unavailable,
       "Tollen answered HTTP 502; the credential was not checked"},
      {"IdentitySaturated503", PlatformCall::identity_validate, 503, saturated, Kind::service_unavailable, "saturated"},
      {"AuthNotJson200", PlatformCall::auth_validate, 200, "<html>", Kind::internal, "auth response parse error: "},
      {"AuthWithoutRole",
       PlatformCall::auth_validate,
       200,
       std::string(R"({"valid":true,"org_id":")") + ORG + "\"}",
       Kind::internal,
       "missing field `role`"},
      {"AuthNotValid",
       PlatformCall::auth_validate,
       200,
       std::string(R"({"valid":false,"org_id":")") + ORG + R"(","role":"m"})",
       Kind::unauthorized,
       "token not valid"},
      {"AuthBadOrg",
       PlatformCall::auth_validate,
       200,
       bodies::validate("acme", "member"),
       Kind::internal,
       "invalid org_id from auth"},
      {"AuthAppSession",
       PlatformCall::auth_validate,
       200,
       bodies::validate(ORG, "app_session"),
       Kind::unauthorized_code,
       "belongs to an app"},
      {"IdentityRedirect",
       PlatformCall::identity_validate,
       307,
       "",
       Kind::internal,
       "Tollen's validate address (TOLLEN_VALIDATE_URL) answered HTTP 307 with a redirect to no Location header"},
      {"IdentityForbidden",
       PlatformCall::identity_validate,
       403,
       R"({"error":{"code":"plan_limit","message":"Upgrade to add seats"}})",
       Kind::forbidden,
       "Upgrade to add seats"},
      {"IdentityBadAnswer",
       PlatformCall::identity_validate,
       200,
       R"({"valid":true})",
       Kind::internal,
       "tollen validate parse error: "},
      {"ContextRedirect",
       PlatformCall::platform_context,
       302,
       "https://elsewhere.example/",
       Kind::internal,
       "morvane-auth's platform-context address (AUTH_VALIDATE_URL) answered HTTP 302"},
      {"ContextPlain503",
       PlatformCall::platform_context,
       503,
       "{}",
       Kind::service_unavailable,
       "the platform could not be reached; retry the request"},
      {"ContextSaturated503", PlatformCall::platform_context, 503, saturated, Kind::service_unavailable, "saturated"},
      {"ContextRateLimited429",
       PlatformCall::platform_context,
       429,
       "{}",
       Kind::service_unavailable,
       "the platform could not be reached; retry the request"},
      {"Context404", PlatformCall::platform_context, 404, "{}", Kind::unauthorized, "invalid or expired token"},
      {"ContextWithoutValid",
       PlatformCall::platform_context,
       200,
       std::string(R"({"org_id":")") + ORG + "\"}",
       Kind::internal,
       "platform-context parse error: "},
      {"ContextNotValid",
       PlatformCall::platform_context,
       200,
       std::string(R"({"valid":false,"org_id":")") + ORG + "\"}",
       Kind::unauthorized,
       "has no Morvane platform context"},
      {"ContextTrailingText",
       PlatformCall::platform_context,
       200,
       person_context() + " x",
       Kind::internal,
       "platform-context parse error: "},
  };
}

// Uses the row's name in place of GoogleTest's running number, so a failing test can be found in
// the table directly.
INSTANTIATE_TEST_SUITE_P(Table, AnswerStatus, ::testing::ValuesIn(status_rows()),
                         [](const ::testing::TestParamInfo<StatusRow>& info) { return std::string(info.param.name); });

TEST_F(Validation, RefusedBodyIsLoggedAsAnEscapedMaskedExcerpt) {
  // The line break tries to start a second, forged log entry, the key tests masking, and the 900
  // filler characters force the excerpt to be cut.
  std::string body = std::string("line one\nwarning forged line ") + API_KEY + " ";
  body.append(900, 'x');
  fake.push(PlatformCall::auth_validate, PlatformAnswer::text(401, body));
  support::LogCapture log;
  auto r = validate(HeaderList{}, API_KEY);
  ASSERT_FALSE(r.has_value());
  const auto lines = log.lines();
  // One entry must come out. Had the line break been written raw, the rest of the body would read
  // as a warning of its own.
  ASSERT_EQ(lines.size(), 1u) << log.text();
  EXPECT_TRUE(lines[0].starts_with(
      "warning morvane-auth rejected token (HTTP 401) body=\"line one\\nwarning forged line [redacted] xxx"))
      << lines[0];
  // The total is counted after masking and before escaping. Here the text is 29 bytes, then the
  // key, a space and 900 fillers; with the key replaced by the 10 characters of "[redacted]" that
  // gives 940 bytes.
  EXPECT_NE(lines[0].find("… (" + std::to_string(body.size() - std::string(API_KEY).size() + 10) + " bytes total)"),
            std::string::npos)
      << lines[0];
  // The line stays short although the body is over 900 bytes, so a service cannot flood the log
  // through its answers.
  EXPECT_LT(lines[0].size(), 320u);
}

TEST_F(Validation, FallThroughIsLoggedAtDebug) {
  // A 401 for an unrecognized format is logged as a fall-through at debug level, where the auth
  // service's rejection in the test above is a warning. The validation still ends in a refusal.
  fake.push(PlatformCall::identity_validate, PlatformAnswer::json(401, R"({"error":"unrecognized token format"})"));
  support::LogCapture log;
  ASSERT_FALSE(validate(HeaderList{}, SESSION).has_value());
  EXPECT_TRUE(log.text().starts_with("debug tollen fall-through (HTTP 401) body=")) << log.text();
}

// A service that echoes what it was sent into a field the reader cannot take
// (a UUID field) would put the secret into the reader's fault; the refusal
// text and the log lines carry it masked.
TEST_F(Validation, AnUnreadableAnswerThatEchoesTheSecretDoesNotCarryIt) {
  const std::string callback = "callback-secret-7f3a";  // the fixture's internal token
  // The session token sits in a field that must be a UUID, so the parser's complaint would quote
  // it. The auth answer below does the same with the API key.
  fake.push(PlatformCall::identity_validate,
            PlatformAnswer::json(200, person_identity(std::string(R"("workspace_id":")") + SESSION + "\"")));
  fake.push(
      PlatformCall::auth_validate,
      PlatformAnswer::json(200, bodies::validate(ORG, "member", std::string(R"("project_id":")") + API_KEY + "\"")));
  support::LogCapture log;
  // Elements of a braced list are evaluated from left to right. The session run therefore takes
  // the bad identity answer first, and the key run then takes the bad auth answer.
  const std::vector<std::pair<std::string, std::expected<ValidatedSignIn, AuthError>>> answers = {
      {SESSION, validate(HeaderList{}, SESSION)},
      {API_KEY, validate(HeaderList{}, API_KEY)},
  };
  // Queued only now, after the two runs above have used up their answers. This time the identity
  // answer is good and the context answer echoes the internal token.
  fake.push(PlatformCall::identity_validate, PlatformAnswer::json(200, person_identity()));
  fake.push(PlatformCall::platform_context,
            PlatformAnswer::json(200, person_context(std::string(R"("workspace_id":")") + callback + "\"")));
  auto context = validate(HeaderList{}, SESSION);
  for (const auto& [secret, answer] : answers) {
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind(), Kind::internal);
    // The parser's explanation survives with just the quoted value masked, so the message still
    // tells a maintainer which type was expected.
    EXPECT_NE(answer.error().message().find("parse error: invalid value: string \"[redacted]\", expected a UUID"),
              std::string::npos)
        << answer.error().to_string();
    EXPECT_EQ(answer.error().to_string().find(secret), std::string::npos) << answer.error().to_string();
  }
  // Checked apart from the loop, because the secret here is the internal token, which the caller
  // never supplied, and the message has another prefix.
  ASSERT_FALSE(context.has_value());
  EXPECT_TRUE(context.error().message().starts_with("platform-context parse error: ")) << context.error().to_string();
  EXPECT_EQ(context.error().to_string().find(callback), std::string::npos) << context.error().to_string();
  // The capture covers all three runs, so each secret is looked for in the whole log and not just
  // in that of its own run.
  for (const std::string& secret : {std::string(SESSION), std::string(API_KEY), callback}) {
    EXPECT_EQ(log.text().find(secret), std::string::npos) << log.text();
  }
}

// --- Time limit, broken and refused connections ---------------------------

class Silent : public Validation, public ::testing::WithParamInterface<PlatformCall> {};

// Time is moved by hand, so the limit is tested without waiting for it. The order matters: start
// the call, see it asleep on the clock, then advance.
TEST_P(Silent, APlatformThatNeverAnswersIsUnavailableAfterTheCallLimit) {
  const PlatformCall call = GetParam();
  if (call == PlatformCall::platform_context) {
    // The context call can only fall silent once it is made, so the identity call ahead of it gets
    // a normal answer.
    fake.push(PlatformCall::identity_validate, PlatformAnswer::json(200, person_identity()));
  }
  fake.push(call, PlatformAnswer::no_answer());
  HeaderList headers;
  // Taken before the call starts. The clock stands still until it is advanced, so an identity call
  // made first does not shift the deadline of the context call.
  const auto deadline = clock->now() + PLATFORM_CALL_LIMIT;
  auto pending = start(
      validate_token_detailed_uncached(client(), headers, call == PlatformCall::auth_validate ? API_KEY : SESSION));
  // The silent call itself has reached the fake (an identity call before it
  // is answered at once) and waits for its limit on the clock.
  ASSERT_TRUE(eventually([&] { return fake.count(call) == 1 && fake.in_flight() == 1; }));
  // The call must be asleep on this deadline before time moves. If the clock advanced earlier, the
  // call could count its limit from the later time and the last step would not wake it.
  ASSERT_TRUE(clock->wait_for_sleeper_at(deadline));
  clock->advance(PLATFORM_CALL_LIMIT - std::chrono::seconds(1));
  // A second short of its limit the call still waits for it.
  EXPECT_TRUE(clock->wait_for_sleeper_at(deadline));
  // A wait of zero only asks whether the result is there yet, and does not hold up the test.
  EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // This last second brings the clock to exactly the deadline, so reaching the limit is enough; it
  // need not be exceeded.
  clock->advance(std::chrono::seconds(1));
  auto r = take(pending);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), Kind::service_unavailable) << r.error().to_string();
  // Silence says nothing about the credential, so the error must be marked as one worth trying
  // again.
  EXPECT_TRUE(r.error().may_succeed_later());
}

// The three calls share one limit and one outcome, so the same test runs for each of them.
INSTANTIATE_TEST_SUITE_P(EveryCall, Silent,
                         ::testing::Values(PlatformCall::auth_validate, PlatformCall::platform_context,
                                           PlatformCall::identity_validate));

TEST_F(Validation, ASlowAnswerWithinTheLimitIsTaken) {
  // The fake holds back a good answer for ten seconds on the test clock, which is less than the
  // call limit.
  fake.push(PlatformCall::auth_validate,
            PlatformAnswer::slow(std::chrono::seconds(10), PlatformAnswer::json(200, bodies::validate(ORG, "member"))));
  // A named list lives until the result is taken. A temporary would be gone at the end of the
  // statement that starts the call, while the call is still pending.
  HeaderList headers;
  auto pending = start(validate_token_detailed_uncached(client(), headers, API_KEY));
  // The request has to be in the fake's hands before time moves, so that its delay is already
  // running when the ten seconds pass.
  ASSERT_TRUE(eventually([&] { return fake.in_flight() == 1; }));
  clock->advance(std::chrono::seconds(10));
  auto r = take(pending);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
}

TEST_F(Validation, ABodyBrokenOffIsUnreadableAndAClosedPortIsUnavailable) {
  // The status is 200 and the body would be a valid sign-in if it were complete, so success must
  // not be concluded from the status alone.
  fake.push(PlatformCall::auth_validate, PlatformAnswer::broken(200, bodies::validate(ORG, "member"), 10));
  HeaderList none;
  auto pending = start(validate_token_detailed_uncached(client(), none, API_KEY));
  // One request counted and none in flight means the fake has received the call and is done with
  // it, so what remains is up to the client.
  ASSERT_TRUE(eventually([&] { return fake.count(PlatformCall::auth_validate) == 1 && fake.in_flight() == 0; }));
  // The fake closes the connection where the body breaks off: the call ends
  // without the clock moving, as a refusal, never a sign-in.
  auto broken = take(pending);
  ASSERT_FALSE(broken.has_value());
  // Either kind is accepted: the break may be seen as an unreadable answer or as a failed
  // connection. What matters is that it is no success and no verdict on the credential.
  EXPECT_TRUE(broken.error().kind() == Kind::internal || broken.error().kind() == Kind::service_unavailable)
      << broken.error().to_string();

  // From here on nothing listens on the port, so the next call fails while connecting, before any
  // answer exists.
  fake.shut();
  auto closed = validate(HeaderList{}, API_KEY);
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().kind(), Kind::service_unavailable);
  EXPECT_TRUE(closed.error().message().starts_with("auth validate call failed: ")) << closed.error().to_string();
  // The message may say that the call failed, but not at which address, since callers can see this
  // text.
  EXPECT_EQ(closed.error().message().find("127.0.0.1"), std::string::npos);
}

// --- Addresses --------------------------------------------------------------

TEST_F(Validation, SecretsTravelOnlyOverHttpsOrLoopback) {
  {
    // Each block overrides one setting and restores it when it ends, so the cases do not affect
    // one another.
    support::ScopedEnv plain("AUTH_VALIDATE_URL", std::string("http://auth.morvane.internal:3800"));
    auto r = validate(HeaderList{}, API_KEY);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), Kind::internal);
    EXPECT_NE(r.error().message().find("plain http:// address on another computer"), std::string::npos);
  }
  {
    // An address in a private network is still another computer, so plain http is refused there
    // too, and the message names the setting at fault.
    support::ScopedEnv plain("TOLLEN_VALIDATE_URL", std::string("http://10.0.0.7/"));
    auto r = validate(HeaderList{}, SESSION);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message().find("TOLLEN_VALIDATE_URL names a plain http://"), std::string::npos);
  }
  {
    // A value of blanks counts as not set and gets that message, not a complaint about a malformed
    // address.
    support::ScopedEnv unset("TOLLEN_VALIDATE_URL", std::string("  "));
    auto r = validate(HeaderList{}, SESSION);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().starts_with("TOLLEN_VALIDATE_URL is not set")) << r.error().to_string();
  }
  // The refusals above come before any request, so the fake must have seen none.
  EXPECT_TRUE(fake.requests().empty());
  // The function yields a refusal or nothing, so false means the address is accepted. Plain http
  // passes for a loopback name or address, https passes for any host here, and another scheme such
  // as ftp is refused.
  EXPECT_FALSE(refuse_insecure_address("http://localhost:3800", "X"));
  EXPECT_FALSE(refuse_insecure_address("http://[::1]:9", "X"));
  EXPECT_FALSE(refuse_insecure_address("https://auth.morvane.com", "X"));
  EXPECT_TRUE(refuse_insecure_address("ftp://auth.morvane.com", "X"));
}

// --- Composition --------------------------------------------------------------

TEST_F(Validation, PersonTakesThePlatformsRolePermissionsAndWorkspace) {
  // The identity answer claims a permission, the staff flag and a credential id. None of the three
  // may reach the result, because the platform context has the last word for a person.
  fake.push(
      PlatformCall::identity_validate,
      PlatformAnswer::json(
          200, person_identity(R"("permissions":["billing.manage"],"is_platform_staff":true,"credential_id":"c1")")));
  fake.push(PlatformCall::platform_context,
            PlatformAnswer::json(200,
                                 person_context(std::string(R"("workspace_id":")") + WS +
                                                R"(","workspace_capabilities":["run"],"environment":"prod")")));
  auto r = validate(HeaderList{}, SESSION);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  const AuthDetail& d = r->detail;
  EXPECT_EQ(d.context.role, "admin");
  // The list comes from the context answer alone. "billing.manage" from the identity answer is
  // replaced, not merged in.
  EXPECT_EQ(d.context.permissions, std::vector<std::string>{"org.view"});
  // The identity service said true, but the context answer does not confirm it, so the person is
  // not treated as staff.
  EXPECT_FALSE(d.context.is_platform_staff);
  EXPECT_EQ(text::uuid_text(*d.context.workspace_id), WS);
  EXPECT_EQ(d.context.workspace_capabilities, std::vector<std::string>{"run"});
  EXPECT_EQ(d.environment, "prod");
  EXPECT_EQ(d.org_slug, "acme");
  EXPECT_FALSE(d.credential_id.has_value());
  // The native organisation is reported beside the detail. With no switch asked for, it is the
  // organisation the person belongs to.
  EXPECT_EQ(text::uuid_text(r->native_org_id), ORG);
  EXPECT_FALSE(d.from_cache);
}

TEST_F(Validation, NotValidIdentityIsRefusedWithoutAContextCall) {
  fake.push(PlatformCall::identity_validate,
            PlatformAnswer::json(200, std::string(R"({"valid":false,"org_id":")") + ORG + R"(","role":"member"})"));
  auto r = validate(HeaderList{}, SESSION);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("token not valid")) << r.error().to_string();
  // An invalid credential ends the work at the first call, so the platform is not asked about
  // somebody who is not signed in.
  EXPECT_EQ(fake.count(PlatformCall::platform_context), 0u);
}

// --- Organisation switches ------------------------------------------------------

TEST_F(Validation, StaffSwitchesNonStaffAdminIsRefusedOthersStayHome) {
  // Four API keys ask in turn, each with one queued answer: staff may switch, an admin without the
  // staff flag is refused, a plain member stays home, and a malformed target is an error.
  fake.push(
      PlatformCall::auth_validate,
      PlatformAnswer::json(200, bodies::validate(ORG, "member", R"("is_platform_staff":true,"org_slug":"acme")")));
  auto staff = validate(HeaderList{{"x-org-id", OTHER_ORG}}, API_KEY);
  ASSERT_TRUE(staff.has_value()) << staff.error().to_string();
  EXPECT_EQ(text::uuid_text(staff->detail.context.org_id), OTHER_ORG);
  EXPECT_TRUE(staff->detail.org_overridden);
  // The slug "acme" belongs to the native organisation. Keeping it beside the new organisation id
  // would pair two different organisations, so it is cleared.
  EXPECT_FALSE(staff->detail.org_slug.has_value());
  // The native organisation survives the switch, so it remains visible where the staff member came
  // from.
  EXPECT_EQ(text::uuid_text(staff->native_org_id), ORG);

  fake.push(PlatformCall::auth_validate,
            PlatformAnswer::json(200, bodies::validate(ORG, "admin", std::string(R"("member_id":")") + MEMBER + "\"")));
  support::LogCapture log;
  auto admin = validate(HeaderList{{"x-org-id", OTHER_ORG}}, API_KEY);
  ASSERT_FALSE(admin.has_value());
  EXPECT_EQ(admin.error().kind(), Kind::forbidden);
  // The refused attempt also leaves a warning that names the member, the home organisation and the
  // target. The text is matched in full, so a change of wording has to be made here too.
  EXPECT_NE(log.text().find(std::string("warning SECURITY: refused X-Org-Id cross-org override — non-staff org-admin "
                                        "(member_id=Some(") +
                            MEMBER + "), native_org=" + ORG + ") may not assume org " + OTHER_ORG),
            std::string::npos)
      << log.text();

  // For an ordinary member the header has no effect: the sign-in succeeds in the home
  // organisation, without an error and without the overridden mark.
  fake.push(PlatformCall::auth_validate, PlatformAnswer::json(200, bodies::validate(ORG, "member")));
  auto member = validate(HeaderList{{"x-org-id", OTHER_ORG}}, API_KEY);
  ASSERT_TRUE(member.has_value());
  EXPECT_EQ(text::uuid_text(member->detail.context.org_id), ORG);
  EXPECT_FALSE(member->detail.org_overridden);

  fake.push(PlatformCall::auth_validate, PlatformAnswer::json(200, bodies::validate(ORG, "member")));
  // With an API key the header must hold a UUID, so a slug is malformed here, although a session
  // may use "acme" as its selector.
  auto bad = validate(HeaderList{{"x-org-id", "acme"}}, API_KEY);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().message().starts_with("invalid X-Org-Id header: "));
}

TEST_F(Validation, IdentityStaffSwitchAsksTheTargetOrganisationsContext) {
  const std::string staff_identity = person_identity(R"("is_platform_staff":true)");
  // The identity answer stands for repeated calls, while the context answers are queued one by
  // one, because their order carries the test.
  fake.always(PlatformCall::identity_validate, PlatformAnswer::json(200, staff_identity));
  // Native organisation, then the target organisation.
  fake.push(PlatformCall::platform_context, PlatformAnswer::json(200, person_context(R"("is_platform_staff":true)")));
  fake.push(PlatformCall::platform_context,
            PlatformAnswer::json(200,
                                 bodies::context(OTHER_ORG,
                                                 std::string(R"("member_id":")") + MEMBER +
                                                     R"(","is_platform_staff":true,"role":"owner")")));
  HeaderList headers{{"x-org-id", OTHER_ORG}};
  // This is not the session token on purpose. For a session the same header is a selector that
  // must name its own organisation, whereas for this token it asks for a switch.
  auto r = validate(headers, "tln_pat_staffmember");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->detail.context.role, "owner");
  // The target's answer lists no permissions, so none are reported. Those of the native
  // organisation must not be carried across.
  EXPECT_FALSE(r->detail.context.permissions.has_value());
  EXPECT_EQ(text::uuid_text(r->detail.context.org_id), OTHER_ORG);
  auto asked = fake.requests(PlatformCall::platform_context);
  // Two context calls are made, the first for the home organisation and the second for the target,
  // whose id must appear in the second body.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_NE(asked[1].body.find(std::string("\"org_id\":\"") + OTHER_ORG + "\""), std::string::npos);

  // The target no longer confirms staff.
  fake.push(PlatformCall::platform_context, PlatformAnswer::json(200, person_context(R"("is_platform_staff":true)")));
  // The home organisation still says staff, but the target's answer leaves the flag out. A missing
  // flag counts as not confirmed, and the switch is refused instead of falling back to the home
  // organisation.
  fake.push(PlatformCall::platform_context,
            PlatformAnswer::json(200, bodies::context(OTHER_ORG, std::string(R"("member_id":")") + MEMBER + "\"")));
  auto stopped = validate(headers, "tln_pat_staffmember");
  ASSERT_FALSE(stopped.has_value());
  EXPECT_TRUE(stopped.error().message().starts_with("platform-staff member has no confirmed staff context"));

  // A machine credential never switches, staff or not.
  auto machine = std::string(R"("token_type":"machine","is_platform_staff":true,"scopes":["workspace:)") + WS + "\"]";
  // A queued answer is used ahead of the standing one set at the top of the test, so this call
  // sees the machine identity.
  fake.push(PlatformCall::identity_validate, PlatformAnswer::json(200, bodies::validate(ORG, "builder", machine)));
  fake.push(PlatformCall::platform_context,
            PlatformAnswer::json(
                200,
                bodies::context(ORG,
                                std::string("\"workspace_id\":\"") + WS +
                                    R"(","credential":{"kind":"machine","declared_role":"builder","workspace_id":")" +
                                    WS + "\"}")));
  // The headers still name the other organisation. A machine is refused outright with forbidden,
  // where an ordinary member's API key would quietly stay home.
  auto refused = validate(headers, MACHINE);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), Kind::forbidden);
  EXPECT_TRUE(refused.error().message().starts_with("Tollen machine credentials cannot assume another organisation"));
}

}  // namespace
