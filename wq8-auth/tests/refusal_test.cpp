// Classifying the services' refusals: one case per status and body shape,
// redirects, app sessions, and the rules behind them.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.hpp"
#include "json/json.hpp"
#include "wq8_auth/error.hpp"
#include "wq8_auth/headers.hpp"
#include "wq8_auth/refusal.hpp"
#include "wq8_auth/settings.hpp"

namespace {

using namespace wq8_auth;
namespace tjson = ::json;
using Kind = AuthError::Kind;

// The default text for refusals that can't be classified more closely. It is a function because
// the docs address comes from settings when called, and the tests should follow that value rather
// than repeat it.
std::string invalid_token() {
  return "invalid or expired token — re-authenticate for a fresh session token, or mint a new org API key in "
         "Console → API keys; docs: " +
         std::string(settings::docs_url());
}

// Replaces the bare marker host_aud_unbound with advice the user can act on. The marker stays at
// the front of the text, so it can still be searched for.
constexpr const char* UNBOUND =
    "host_aud_unbound — this credential is not bound to a host; sign in again on this host to mint a session "
    "bound to it";
constexpr const char* MISMATCH =
    "host_aud_mismatch — this credential cannot be used on this host; sign in again on this host to mint a "
    "session bound to it";
constexpr const char* WORKSPACE =
    "not an accepted member of the requested workspace — ask a workspace admin for access, or drop the "
    "X-Workspace-Id header";
constexpr const char* CROSS_ORG = "cross-org override requires platform staff or proven target-org membership";
// Used for a 403 whose body gives no message fit to show: empty, HTML, not an object, or a message
// that fails the cleaning rules.
constexpr const char* DENIED = "access denied — ask an owner for access";
constexpr const char* SATURATED = "credential validation is temporarily saturated; retry with bounded backoff";

// Dereferences the parse result at once, so the text must be valid JSON.
tjson::Value value(std::string_view text) { return *tjson::value_of_text(text); }

// One answer from a service and the error it must become. An empty code marks the plain kinds,
// while a forbidden error always has one, "FORBIDDEN" if the body supplies none that is valid.
struct RefusalCase {
  unsigned status;
  std::string body;
  Kind kind;
  std::string code;  // empty for the plain kinds
  std::string message;
  // nullopt means that the error must carry no details, which also covers details that were sent
  // but dropped. Expected text is parsed before comparison, so its spacing doesn't matter.
  std::optional<std::string> details = std::nullopt;  // JSON text
};

TEST(ClassifyValidateRefusal, EveryStatusAndBodyShape) {
  // The two sides of the message limit: 400 characters are kept, 401 make the message unclean. On
  // a 401 status that also discards the valid code "ab", because code and message are accepted
  // only together.
  const std::string m400(400, 'm');
  const std::string m401(401, 'm');
  // The wrapping takes 8 bytes, six before the x's and two after, so 4096 - 8 of them reach the
  // limit exactly.
  const std::string details4096 = [] {
    // {"k":"xxx…"} of exactly 4096 bytes compact.
    return R"({"k":")" + std::string(4096 - 8, 'x') + R"("})";
  }();
  // One byte past the limit. Oversized details are dropped whole, never cut, and the rest of the
  // refusal stands.
  const std::string details4097 = R"({"k":")" + std::string(4097 - 8, 'x') + R"("})";
  // Guards the arithmetic above; if the wrapping changed, the boundary cases would quietly test
  // some other size.
  ASSERT_EQ(details4096.size(), 4096u);

  // Status is judged first: host_aud_mismatch is forbidden on 401 and 403 but falls to the default
  // on 500. On 401 a valid code with a clean message wins, then the host markers, then the
  // default. On 403 a valid code wins over the fixed messages; otherwise code and message are
  // judged separately, so "PlanLimit" becomes FORBIDDEN while "Upgrade" stays. The error text
  // serves as the code only if there is no code member: org_suspended is used alone, but not
  // beside the invalid "Billing".
  const std::vector<RefusalCase> cases = {
      // 401 with a code and a clean message.
      {401,
       R"({"error":"UNAUTHORIZED","message":"  Session revoked  ","code":"session_revoked"})",
       Kind::unauthorized_code,
       "session_revoked",
       "Session revoked"},
      {401,
       R"({"error":"UNAUTHORIZED","message":"Gone","code":"session_revoked","details":{"a":1}})",
       Kind::unauthorized_code,
       "session_revoked",
       "Gone",
       R"({"a":1})"},
      {401,
       R"({"error":"UNAUTHORIZED","message":"Gone","code":"session_revoked","details":[1]})",
       Kind::unauthorized_code,
       "session_revoked",
       "Gone"},
      {401, R"({"error":"UNAUTHORIZED","message":")" + m400 + R"(","code":"ab"})", Kind::unauthorized_code, "ab", m400},
      // Codes that are not refusal codes, and unclean messages, fall to the default.
      {401,
       R"({"error":"UNAUTHORIZED","message":"Session revoked","code":"SessionRevoked"})",
       Kind::unauthorized,
       "",
       invalid_token()},
      {401,
       R"({"error":"UNAUTHORIZED","message":")" + m401 + R"(","code":"ab"})",
       Kind::unauthorized,
       "",
       invalid_token()},
      {401, R"({"error":"UNAUTHORIZED","message":"a <b> c","code":"ab"})", Kind::unauthorized, "", invalid_token()},
      {401, R"({"error":"UNAUTHORIZED","message":"{json}","code":"ab"})", Kind::unauthorized, "", invalid_token()},
      {401, R"({"error":"UNAUTHORIZED","message":"[x]","code":"ab"})", Kind::unauthorized, "", invalid_token()},
      {401, R"({"error":"UNAUTHORIZED","message":"a\u0085b","code":"ab"})", Kind::unauthorized, "", invalid_token()},
      {401, R"({"error":"UNAUTHORIZED","message":"   ","code":"ab"})", Kind::unauthorized, "", invalid_token()},
      {401, R"({"error":"Unauthorized","message":"Gone","code":"ab"})", Kind::unauthorized, "", invalid_token()},
      {401, R"({"error":"UNAUTHORIZED","message":"Gone","code":"a"})", Kind::unauthorized, "", invalid_token()},
      // Host binding on a 401: forbidden, unless a valid code makes it coded.
      {401, R"({"error":"UNAUTHORIZED","message":"host_aud_unbound"})", Kind::forbidden, "FORBIDDEN", UNBOUND},
      {401, R"({"error":"UNAUTHORIZED","message":"host_aud_mismatch"})", Kind::forbidden, "FORBIDDEN", MISMATCH},
      {401,
       R"({"error":"UNAUTHORIZED","message":"host_aud_mismatch","code":"NotACode"})",
       Kind::forbidden,
       "FORBIDDEN",
       MISMATCH},
      {401,
       R"({"error":"UNAUTHORIZED","message":"host_aud_mismatch","code":"aud"})",
       Kind::unauthorized_code,
       "aud",
       "host_aud_mismatch"},
      {401, R"({"error":"UNAUTHORIZED","message":" host_aud_mismatch"})", Kind::unauthorized, "", invalid_token()},
      {401, "", Kind::unauthorized, "", invalid_token()},
      {401, "not json", Kind::unauthorized, "", invalid_token()},
      {401, R"(["UNAUTHORIZED"])", Kind::unauthorized, "", invalid_token()},
      // 403 with the fixed messages.
      {403, R"({"error":"FORBIDDEN","message":"host_aud_unbound"})", Kind::forbidden, "FORBIDDEN", UNBOUND},
      {403, R"({"error":"FORBIDDEN","message":"host_aud_mismatch"})", Kind::forbidden, "FORBIDDEN", MISMATCH},
      {403, R"({"error":"FORBIDDEN","message":"workspace_forbidden: ws 12"})", Kind::forbidden, "FORBIDDEN", WORKSPACE},
      {403, R"({"error":"FORBIDDEN","message":"SESSION_NOT_A_MEMBER:"})", Kind::forbidden, "FORBIDDEN", CROSS_ORG},
      {403,
       R"({"error":"FORBIDDEN","message":"SESSION_NOT_A_MEMBER: org 4"})",
       Kind::forbidden,
       "FORBIDDEN",
       CROSS_ORG},
      // Without the colon it is an ordinary 403: the message is clean, so kept.
      {403,
       R"({"error":"FORBIDDEN","message":"SESSION_NOT_A_MEMBER"})",
       Kind::forbidden,
       "FORBIDDEN",
       "SESSION_NOT_A_MEMBER"},
      // A valid code skips the fixed messages.
      {403,
       R"({"error":"FORBIDDEN","message":"workspace_forbidden: x","code":"ws_denied"})",
       Kind::forbidden,
       "ws_denied",
       "workspace_forbidden: x"},
      // 403 with an error object.
      {403,
       R"({"error":{"code":"plan_limit","message":"Upgrade to add seats","details":{"seats":5}}})",
       Kind::forbidden,
       "plan_limit",
       "Upgrade to add seats",
       R"({"seats":5})"},
      {403, R"({"error":{"code":"PlanLimit","message":"Upgrade"}})", Kind::forbidden, "FORBIDDEN", "Upgrade"},
      {403, R"({"error":{"message":"Upgrade"},"code":"top_code"})", Kind::forbidden, "FORBIDDEN", "Upgrade"},
      {403, R"({"error":{"code":7,"message":"<b>"}})", Kind::forbidden, "FORBIDDEN", DENIED},
      // 403 with plain members.
      {403, R"({"error":"FORBIDDEN","message":"FORBIDDEN"})", Kind::forbidden, "FORBIDDEN", DENIED},
      {403,
       R"({"error":"org_suspended","message":"The organisation is suspended."})",
       Kind::forbidden,
       "org_suspended",
       "The organisation is suspended."},
      {403,
       R"({"error":"org_suspended","code":"billing_hold","message":"Pay"})",
       Kind::forbidden,
       "billing_hold",
       "Pay"},
      {403, R"({"error":"org_suspended","code":"Billing","message":"Pay"})", Kind::forbidden, "FORBIDDEN", "Pay"},
      {403, R"({"message":"\tDenied here.\n"})", Kind::forbidden, "FORBIDDEN", "Denied here."},
      {403, R"({"message":"x","details":)" + details4096 + "}", Kind::forbidden, "FORBIDDEN", "x", details4096},
      {403, R"({"message":"x","details":)" + details4097 + "}", Kind::forbidden, "FORBIDDEN", "x"},
      {403, R"({"message":"x","details":"text"})", Kind::forbidden, "FORBIDDEN", "x"},
      {403, "", Kind::forbidden, "FORBIDDEN", DENIED},
      {403, "<html>Forbidden</html>", Kind::forbidden, "FORBIDDEN", DENIED},
      {403, R"(["FORBIDDEN","x"])", Kind::forbidden, "FORBIDDEN", DENIED},
      {403, R"({"error":"FORBIDDEN","message":"a"} trailing)", Kind::forbidden, "FORBIDDEN", DENIED},
      // 503: only the saturated answer may be tried again.
      {503,
       R"({"error":"SERVICE_UNAVAILABLE","message":"RESOLUTION_VALIDATION_BUSY: 12 in flight"})",
       Kind::service_unavailable,
       "",
       SATURATED},
      {503, R"({"error":"SERVICE_UNAVAILABLE","message":"down"})", Kind::unauthorized, "", invalid_token()},
      {503, "", Kind::unauthorized, "", invalid_token()},
      {429,
       R"({"error":"SERVICE_UNAVAILABLE","message":"RESOLUTION_VALIDATION_BUSY:"})",
       Kind::unauthorized,
       "",
       invalid_token()},
      {500, R"({"error":"FORBIDDEN","message":"host_aud_mismatch"})", Kind::unauthorized, "", invalid_token()},
      {400, R"({"error":"UNAUTHORIZED","message":"Gone","code":"gone"})", Kind::unauthorized, "", invalid_token()},
      {404, "", Kind::unauthorized, "", invalid_token()},
  };
  for (const RefusalCase& c : cases) {
    // Cuts the body to 120 characters, since some cases carry details of about 4 KB that would
    // bury the failure message.
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 120));
    AuthError e = classify_validate_refusal(c.status, c.body);
    // Kind, code and message are checked separately, because many cases differ in only one of
    // them.
    EXPECT_EQ(e.kind(), c.kind);
    EXPECT_EQ(e.code(), c.code);
    EXPECT_EQ(e.message(), c.message);
    // Holds for every row whatever the service sent: the user is never shown a blank reason.
    EXPECT_FALSE(e.message().empty());
    if (c.details) {
      // Fatal, because the next line dereferences the details.
      ASSERT_TRUE(e.details().has_value());
      EXPECT_EQ(*e.details(), value(*c.details));
    } else {
      EXPECT_FALSE(e.details().has_value());
    }
    // Only the saturated 503 invites a retry. An ordinary 503 or a 429 is classed as unauthorized
    // here, so callers that retry on this flag stop at once.
    EXPECT_EQ(e.may_succeed_later(), c.kind == Kind::service_unavailable);
  }
}

TEST(ClassifyValidateRefusal, DisplayTexts) {
  // The code appears in brackets only for a coded 401. The message is the trimmed one, without the
  // spaces around it in the body.
  EXPECT_EQ(classify_validate_refusal(401,
                                      R"({"error":"UNAUTHORIZED","message":" Session revoked ",)"
                                      R"("code":"session_revoked"})")
                .to_string(),
            "unauthorized (session_revoked): Session revoked");
  // The forbidden code is left out of the display text, so callers that need it must read it from
  // the error.
  EXPECT_EQ(classify_validate_refusal(403, "").to_string(), std::string("forbidden: ") + DENIED);
  EXPECT_EQ(classify_validate_refusal(401, "").to_string(), "unauthorized: " + invalid_token());
  EXPECT_EQ(classify_validate_refusal(503,
                                      R"({"error":"SERVICE_UNAVAILABLE",)"
                                      R"("message":"RESOLUTION_VALIDATION_BUSY:"})")
                .to_string(),
            std::string("service unavailable: ") + SATURATED);
  EXPECT_EQ(AuthError::internal("x").to_string(), "internal: x");
  // The short form fills in the code FORBIDDEN and no details, the same values that an uncoded 403
  // gets.
  EXPECT_EQ(ForbiddenRefusal::from("m"), (ForbiddenRefusal{"FORBIDDEN", "m", std::nullopt}));
  EXPECT_EQ(AuthError::forbidden(ForbiddenRefusal::from("m")).forbidden_refusal(), ForbiddenRefusal::from("m"));
}

TEST(ClassifyValidateRefusal, HugeAndDeepBodiesFallToTheDefault) {
  // Two hundred thousand open brackets would exhaust the stack of a parser that recursed without a
  // limit. Getting the default message back shows that the body was given up on and the process
  // survived.
  std::string deep(200000, '[');
  EXPECT_EQ(classify_validate_refusal(403, deep).message(), DENIED);
  // This body is well-formed JSON with a known error name, yet its message of five million
  // characters must not reach the user.
  std::string huge = R"({"error":"FORBIDDEN","message":")" + std::string(5'000'000, 'a') + R"("})";
  EXPECT_EQ(classify_validate_refusal(403, huge).message(), DENIED);
  // The single byte 0xff is not valid UTF-8, so nothing of this message may be passed on.
  EXPECT_EQ(classify_validate_refusal(401, std::string("{\"error\":\"UNAUTHORIZED\",\"message\":\"\xff\"}")).message(),
            invalid_token());
}

TEST(RefusalRules, CodesMessagesDetailsAndExcerpts) {
  // A code is 2 to 64 characters: a lowercase letter, then lowercase letters, digits or
  // underscores. The last good one is "a" plus 63, exactly 64.
  for (const std::string& good :
       std::vector<std::string>{"ab", "a1", "a_b", "plan_limit", "a" + std::string(63, 'b')}) {
    EXPECT_TRUE(is_refusal_code(good)) << good;
  }
  // Uppercase is refused throughout, which keeps names such as UNAUTHORIZED in the error member
  // from being taken for a code.
  for (const std::string bad : {"", "a", "1a", "_a", "Ab", "aB", "a-b", "a b", "UNAUTHORIZED"}) {
    EXPECT_FALSE(is_refusal_code(bad)) << bad;
  }
  // One letter more than the longest good code, 65 in all.
  EXPECT_FALSE(is_refusal_code("a" + std::string(64, 'b')));

  // Trims the ends and keeps the inside. Letters outside ASCII pass, but a control character such
  // as 0x7f rejects the whole message instead of being removed.
  EXPECT_EQ(clean_message(" ok "), "ok");
  EXPECT_EQ(clean_message("caf\xc3\xa9"), "caf\xc3\xa9");
  EXPECT_EQ(clean_message("a\x7f"), std::nullopt);
  // Square brackets are refused only at the start, where the text looks like JSON: "[x]" fails in
  // the table above, "x [y]" passes.
  EXPECT_EQ(clean_message("x [y]"), "x [y]");

  const tjson::Value object = value(R"({"a":[1,2]})");
  const tjson::Value array = value("[1]");
  // Takes a pointer so that a member missing from the body can be passed as null. An array is
  // valid JSON but is not accepted as details.
  EXPECT_EQ(bounded_details(&object), object);
  EXPECT_EQ(bounded_details(&array), std::nullopt);
  EXPECT_EQ(bounded_details(nullptr), std::nullopt);

  // Exactly 200 bytes is still shown whole; the marker appears only beyond that and gives the size
  // of the original, not of the excerpt.
  EXPECT_EQ(log_excerpt(std::string(200, 'a')), std::string(200, 'a'));
  EXPECT_EQ(log_excerpt(std::string(300, 'a')), std::string(200, 'a') + "… (300 bytes total)");
  // A cut inside a character steps back to its start.
  std::string accents = std::string(199, 'a') + "\xc3\xa9" + std::string(10, 'b');
  // The accent takes bytes 200 and 201, so a cut at 200 would leave half a character. The excerpt
  // ends at 199 instead, and the total is 199 + 2 + 10 = 211.
  EXPECT_EQ(log_excerpt(accents), std::string(199, 'a') + "… (211 bytes total)");
}

TEST(RedirectRefusal, NamesTheLocationAndIsNeverFollowed) {
  support::LogCapture log;
  const std::string location = "https://auth.example.com/" + std::string(275, 'p');
  // The address before the p's is 25 characters, and 275 more make 300. The expected "300 bytes
  // total" below rests on this.
  ASSERT_EQ(location.size(), 300u);
  AuthError e = redirect_refusal(302, HeaderList{{"Location", location}}, AUTH_VALIDATE_SERVICE, auth_service_fix());
  // Both the error and the log line use this shortened form, so a long redirect target is written
  // in full in neither.
  const std::string shown = location.substr(0, 200) + "… (300 bytes total)";
  // Internal rather than unauthorized: the fix is a changed address in the service's settings, and
  // signing in again would not help.
  EXPECT_EQ(e.kind(), Kind::internal);
  EXPECT_EQ(e.message(),
            "morvane-auth's validate address (AUTH_VALIDATE_URL) answered HTTP 302 with a redirect to " + shown +
                ". wq8-auth never follows a redirect on a call that carries a credential, so this "
                "sign-in is refused. Fix: " +
                auth_service_fix());
  // One line at error level, where dropped scopes and refused app sessions log warnings. The count
  // is fatal because the next check indexes the entry.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0],
            "error morvane-auth's validate address (AUTH_VALIDATE_URL) answered HTTP 302 "
            "redirecting to " +
                shown + "; refused without following it");

  // A redirect without the header is still refused; the text just says that there is no target to
  // show.
  AuthError none = redirect_refusal(307, HeaderList{}, TOLLEN_VALIDATE_SERVICE, tollen_fix());
  EXPECT_TRUE(none.message().starts_with(
      "Tollen's validate address (TOLLEN_VALIDATE_URL) answered HTTP 307 with a redirect to no Location header. "))
      << none.message();
  AuthError binary = redirect_refusal(301, HeaderList{{"location", "/x\x01"}}, PLATFORM_CONTEXT_SERVICE, "f");
  // A Location holding a control byte is reported as if it were missing, so the raw byte never
  // gets into the message.
  EXPECT_NE(binary.message().find("redirect to no Location header."), std::string::npos);

  // Only the start and end of the advice are pinned, which leaves the example address in the
  // middle free to change.
  EXPECT_TRUE(
      auth_service_fix().starts_with("set AUTH_VALIDATE_URL to the BASE url of morvane-auth that answers "
                                     "directly (for example "));
  EXPECT_TRUE(tollen_fix().ends_with("use the scheme and host Tollen actually serves on. Then restart the service."));
}

TEST(RefuseAppSession, RefusesByTokenTypeOrRole) {
  // nullopt means that the sign-in is not refused. The comparison is exact, so "App_Session" does
  // not match, and an absent token type is no ground for refusal by itself.
  EXPECT_EQ(refuse_app_session("session", "admin"), std::nullopt);
  EXPECT_EQ(refuse_app_session(std::nullopt, "member"), std::nullopt);
  EXPECT_EQ(refuse_app_session("App_Session", "member"), std::nullopt);

  // Created after the accepted cases, so the count of two below belongs to the refusals alone.
  support::LogCapture log;
  auto by_type = refuse_app_session("app_session", "member");
  // Either sign is enough: here the token type is absent and the role alone causes the refusal.
  auto by_role = refuse_app_session(std::nullopt, "app_session");
  // Both optionals must hold a value before the lines below dereference them.
  ASSERT_TRUE(by_type && by_role);
  // The caller gets the same error whichever sign matched; only the log tells the two apart.
  EXPECT_EQ(*by_type, *by_role);
  EXPECT_EQ(by_type->to_string(),
            "unauthorized (app_session_not_valid_here): This sign-in belongs to an app and can't be used on the "
            "Morvane platform — sign in to Morvane directly.");
  // The public message stays short, and the longer explanation travels in the details under
  // "agent". The lookup returns a null pointer if the key is missing, hence the fatal check after
  // it.
  const tjson::Value* agent = by_type->details()->find("agent");
  ASSERT_NE(agent, nullptr);
  EXPECT_TRUE(agent->as_string()->starts_with(
      "app_session_not_valid_here: morvane-auth validated this credential as an app session (token_type "
      "\"app_session\", minted by POST /sso/exchange"));
  // {org} is literal text in the explanation, not a placeholder that should have been filled in.
  EXPECT_NE(agent->as_string()->find("(the {org} host session, a device-code session)"), std::string::npos);
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[0],
            "warning R617: refused an app session presented to a platform service "
            "token_type=app_session");
  // The line reports the token type even when the role was the cause, so an absent type is written
  // as none.
  EXPECT_EQ(log.lines()[1], "warning R617: refused an app session presented to a platform service token_type=none");
}

}  // namespace
