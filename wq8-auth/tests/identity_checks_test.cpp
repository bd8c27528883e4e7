// The identity checks on the platform-context answer, each driven end to end
// by the fake platform's inconsistent answer; the binding read from scopes;
// delegated tokens and delegated-execution credentials.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform_fixture.hpp"
#include "wq8_auth/check.hpp"
#include "wq8_auth/delegated_execution.hpp"
#include "wq8_auth/identity_checks.hpp"
#include "wq8_auth/text.hpp"

namespace {

using namespace fixture;
using namespace wq8_auth;

// These helpers return the scope with its JSON quotes, so that several can be joined with commas
// inside a JSON list.
std::string ws_scope(const char* id) { return std::string("\"workspace:") + id + "\""; }
std::string project_scope(const char* id) { return std::string("\"project:") + id + "\""; }
std::string grant_scope(const char* id) { return std::string("\"grant:") + id + "\""; }

// The echo of a machine credential bound to WS and PROJECT.
std::string echo(std::string_view kind = "\"machine\"", std::string_view role = "\"builder\"", std::string_view ws = WS,
                 std::string_view project = PROJECT, std::string_view grant_member = {}) {
  // The kind and role are raw JSON and bring their own quotes, while the two ids are plain text
  // and are quoted here. An empty kind or role leaves that member out altogether, which is how
  // echo("") builds the answer without a kind. The ids are always written, so the commas after the
  // optional members never dangle. The grant is passed as a complete member.
  std::string out = "\"credential\":{";
  if (!kind.empty()) out += "\"kind\":" + std::string(kind) + ",";
  if (!role.empty()) out += "\"declared_role\":" + std::string(role) + ",";
  out += "\"workspace_id\":\"" + std::string(ws) + "\",\"project_id\":\"" + std::string(project) + "\"";
  if (!grant_member.empty()) out += "," + std::string(grant_member);
  return out + "}";
}

// "read" is an ordinary scope beside the two binding entries; it has to survive when the binding
// is taken out of the list.
std::string bound_scopes() { return "\"read\"," + ws_scope(WS) + "," + project_scope(PROJECT); }
std::string granted_scopes() { return bound_scopes() + "," + grant_scope(GRANT); }

struct Row {
  // Becomes part of the test's name, so it has to be unique and made of letters, digits or
  // underscores.
  const char* name;
  const char* credential;
  std::string identity;  // the identity service's answer
  std::string context;   // the platform context's answer
  const char* refusal;   // a piece of the refusal text
  const char* security;  // a piece of the "SECURITY: " line, or null when the rule logs none
};

std::vector<Row> rows() {
  // Goes into each machine row except the one about another workspace. The top-level workspace
  // then agrees with the credential, and the refusal has to come from the rule that the row is
  // about.
  const std::string top_ws = std::string("\"workspace_id\":\"") + WS + "\"";
  // Each row pairs a usable identity with a context that disagrees with it. In
  // EchoOfAnotherProject, for example, the echo repeats WS but gives OTHER_WS as the project, so
  // the workspace matches and only the project can cause the refusal. In
  // CapabilitiesWithoutTheGrant the identity carries a grant, but the echo does not confirm it. A
  // missing echo and a missing organisation are refused without a security line.
  return {
      {"AnotherOrganisation",
       SESSION,
       person_identity(),
       bodies::context(OTHER_ORG, std::string(R"("member_id":")") + MEMBER + "\""),
       "about a different organisation",
       "platform-context answered about org 11111111-2222-4333-8444-555555555555"},
      {"AnotherMember",
       SESSION,
       person_identity(),
       bodies::context(ORG, std::string(R"("member_id":")") + OTHER_MEMBER + "\""),
       "about a different member than the credential's",
       "platform-context answered about member Some(\"bbbbbbbb-cccc-4ddd-8eee-ffffffffffff\")"},
      {"MemberMissingForAPerson",
       SESSION,
       person_identity(),
       bodies::context(ORG),
       "about a different member",
       "platform-context answered about member None"},
      {"MemberForAMachine",
       MACHINE,
       machine_identity(bound_scopes()),
       bodies::context(ORG, std::string(R"("member_id":")") + MEMBER + "\"," + top_ws + "," + echo()),
       "substituted a member for a machine credential",
       "platform-context answered with member Some("},
      {"AnotherWorkspace",
       MACHINE,
       machine_identity(bound_scopes()),
       bodies::context(ORG, std::string("\"workspace_id\":\"") + OTHER_WS + "\"," + echo()),
       "selected a different workspace",
       "top-level workspace Some(0a0b0c0d-0e0f-4a1b-8c2d-000000000000)"},
      {"EchoMissing",
       MACHINE,
       machine_identity(bound_scopes()),
       bodies::context(ORG, top_ws),
       "did not echo the machine credential binding",
       nullptr},
      {"EchoOfAnotherWorkspace",
       MACHINE,
       machine_identity(bound_scopes()),
       bodies::context(ORG, top_ws + "," + echo("\"machine\"", "\"builder\"", OTHER_WS)),
       "echoed a different machine credential binding",
       "platform-context echoed credential binding workspace="},
      {"EchoOfAnotherProject",
       MACHINE,
       machine_identity(bound_scopes()),
       bodies::context(ORG, top_ws + "," + echo("\"machine\"", "\"builder\"", WS, OTHER_WS)),
       "echoed a different machine credential binding",
       "but wq8-auth sent workspace=Some("},
      {"EchoOfAGrantNeverSent",
       MACHINE,
       machine_identity(bound_scopes()),
       bodies::context(
           ORG,
           top_ws + "," +
               echo("\"machine\"", "\"builder\"", WS, PROJECT, std::string("\"grant_id\":\"") + GRANT + "\"")),
       "echoed a different machine credential binding",
       "grant=None — refusing"},
      {"CapabilitiesWithoutTheGrant",
       MACHINE,
       machine_identity(granted_scopes()),
       bodies::context(ORG, top_ws + ",\"workspace_capabilities\":[\"deploy\"]," + echo()),
       "workspace capabilities without echoing an honoured machine credential grant",
       "without honouring the sent grant Some(feedface-0000-4000-8000-00000000beef)"},
      {"AnotherKind",
       MACHINE,
       machine_identity(bound_scopes()),
       bodies::context(ORG, top_ws + "," + echo("\"session\"")),
       "did not echo the Tollen identity's machine credential class",
       "echoed machine credential kind Some(\"session\") but the Tollen identity token_type is Some(\"machine\")"},
      {"KindMissing",
       MACHINE,
       machine_identity(bound_scopes()),
       bodies::context(ORG, top_ws + "," + echo("")),
       "did not echo the Tollen identity's machine credential class",
       "echoed machine credential kind None"},
      {"AnotherRole",
       MACHINE,
       machine_identity(bound_scopes()),
       bodies::context(ORG, top_ws + "," + echo("\"machine\"", "\"admin\"")),
       "did not echo the Tollen identity's declared role",
       "declared_role Some(\"admin\") but the Tollen identity role is Some(\"builder\")"},
      {"StaffFlagOnAMachine",
       MACHINE,
       machine_identity(bound_scopes()),
       bodies::context(ORG, top_ws + ",\"is_platform_staff\":true," + echo()),
       "marked a machine credential as platform staff",
       "marked a memberless Tollen machine credential as platform staff (kind=Some(\"machine\"))"},
      {"OrganisationMissing",
       SESSION,
       person_identity(),
       std::string(R"({"valid":true,"member_id":")") + MEMBER + "\"}",
       "did not say which organisation",
       nullptr},
  };
}

class IdentityCheck : public PlatformTest, public ::testing::WithParamInterface<Row> {};

TEST_P(IdentityCheck, InconsistentPlatformAnswerIsRefusedNotMerged) {
  const Row& row = GetParam();
  // Both answers are queued before the request runs. The fake platform replies from them when the
  // identity and then the context is asked for.
  fake.push(PlatformCall::identity_validate, PlatformAnswer::json(200, row.identity));
  fake.push(PlatformCall::platform_context, PlatformAnswer::json(200, row.context));
  AuthState state(client());
  // Starts once the state has been built, so the text checked below comes from handling this
  // request.
  support::LogCapture log;
  wq8_auth::HeaderList headers{{"authorization", std::string("Bearer ") + row.credential}};

  auto answer = run(require_auth_detailed(state, headers));

  // Has to be an ASSERT: the lines below read the error, which exists only if the answer was
  // refused.
  ASSERT_FALSE(answer.has_value()) << "merged an inconsistent answer";
  EXPECT_EQ(answer.error().kind(), AuthError::Kind::unauthorized);
  EXPECT_NE(answer.error().message().find(row.refusal), std::string::npos) << answer.error().to_string();
  const std::string lines = log.text();
  if (row.security != nullptr) {
    // Checks the level together with the prefix, so the same text logged at a lower level would
    // not pass.
    EXPECT_NE(lines.find(std::string("warning SECURITY: ")), std::string::npos) << lines;
    EXPECT_NE(lines.find(row.security), std::string::npos) << lines;
  } else {
    // The absence is checked as well, so a rule that starts to log a security line has to be given
    // its text in the row.
    EXPECT_EQ(lines.find("SECURITY: "), std::string::npos) << lines;
  }
  // The log may describe the mismatch, but must not contain the credential that was sent.
  EXPECT_EQ(lines.find(row.credential), std::string::npos);
  // Exactly one call to each service shows that the refusal follows from comparing both answers,
  // and that a mismatch does not lead to another attempt.
  EXPECT_EQ(fake.count(PlatformCall::identity_validate), 1u);
  EXPECT_EQ(fake.count(PlatformCall::platform_context), 1u);
  // A refused answer must leave nothing in the cache, or a later request with the same credential
  // could be served from it.
  EXPECT_EQ(state.cache().size(), 0u);
}

// Registers one test for each row and names it after the row, so a failure shows which rule broke.
INSTANTIATE_TEST_SUITE_P(EveryRule, IdentityCheck, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// The consistent answers pass: a person, and a machine with and without a grant.
TEST_F(PlatformTest, ConsistentAnswersAreMerged) {
  const std::string top_ws = std::string("\"workspace_id\":\"") + WS + "\"";
  fake.push(PlatformCall::identity_validate, PlatformAnswer::json(200, machine_identity(granted_scopes())));
  // Here the echo repeats the grant that the identity's scopes carry. That is what makes the
  // workspace capabilities acceptable; the same capabilities without the echoed grant are refused
  // in the CapabilitiesWithoutTheGrant row.
  fake.push(
      PlatformCall::platform_context,
      PlatformAnswer::json(
          200,
          bodies::context(
              ORG,
              top_ws + R"(,"workspace_capabilities":["deploy"],)" +
                  echo("\"machine\"", "\"builder\"", WS, PROJECT, std::string("\"grant_id\":\"") + GRANT + "\""))));
  AuthState state(client());
  // A machine credential is accepted in the session header too, so the header it arrives in does
  // not decide its class.
  wq8_auth::HeaderList headers{{"x-session-token", MACHINE}};
  auto answer = run(require_auth_detailed(state, headers));
  ASSERT_TRUE(answer.has_value()) << answer.error().to_string();
  EXPECT_EQ(answer->context.role, "builder");
  EXPECT_EQ(answer->context.workspace_capabilities, std::vector<std::string>{"deploy"});
  // The identity had four scopes: read, workspace, project and grant. The three binding entries
  // are taken out, and only the ordinary one reaches the context.
  EXPECT_EQ(answer->context.scopes, std::vector<std::string>{"read"});
  ASSERT_TRUE(answer->context.project_id.has_value());
  EXPECT_EQ(text::uuid_text(*answer->context.project_id), PROJECT);
  EXPECT_EQ(answer->principal_id, "mc-1");
}

// The binding read from scopes.
TEST(CredentialBinding, ReadsCanonicalUuidsAndKeepsTheOtherScopes) {
  const std::string upper = "0A0B0C0D-0E0F-4A1B-8C2D-3E4F5A6B7C8D";
  // The workspace appears twice with the same UUID, which is a harmless duplicate and not a
  // conflict.
  auto parsed = parse_tollen_credential_binding(
      std::vector<std::string>{"read", "workspace:" + upper, std::string("project:") + PROJECT, "workspace:" + upper});
  ASSERT_TRUE(parsed.has_value()) << parsed.error().to_string();
  EXPECT_EQ(parsed->scopes, std::vector<std::string>{"read"});
  // Compares with the lower-case WS, so the capitals of the entry must not survive in the text
  // form.
  EXPECT_EQ(text::uuid_text(*parsed->binding.workspace), WS);
  EXPECT_EQ(text::uuid_text(*parsed->binding.project), PROJECT);
  EXPECT_FALSE(parsed->binding.grant.has_value());
  // Absent scopes are no error, and they stay absent instead of turning into an empty list.
  EXPECT_FALSE(parse_tollen_credential_binding(std::nullopt)->scopes.has_value());
}

TEST(CredentialBinding, RefusesMalformedAmbiguousAndOrphanEntries) {
  struct Case {
    std::vector<std::string> scopes;
    std::string text;
  };
  // A binding needs the hyphenated form: the 32 bare digits are refused here, although the
  // X-Org-Id header takes them. For two different workspaces the message names the later entry. A
  // grant on its own is refused because it has meaning only together with its workspace.
  const std::vector<Case> cases = {
      {{"workspace:0a0b0c0d0e0f4a1b8c2d3e4f5a6b7c8d"},
       "machine credential binding entry \"workspace:0a0b0c0d0e0f4a1b8c2d3e4f5a6b7c8d\" is malformed; expected "
       "workspace:<uuid>; fix the bridge resource action to contain a valid UUID"},
      {{std::string("workspace:") + WS, std::string("workspace:") + OTHER_WS},
       std::string("ambiguous binding: machine credential entry \"workspace:") + OTHER_WS +
           "\" conflicts with the other workspace:<uuid> entry; keep one workspace UUID (identical duplicates are "
           "allowed)"},
      {{std::string("grant:") + GRANT},
       "a grant:<uuid> binding requires the workspace:<uuid> it was minted for; declare both under the bridge "
       "resource"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_tollen_credential_binding(c.scopes);
    ASSERT_FALSE(parsed.has_value());
    // Compares the whole error, kind and full text, so a change of wording shows up here.
    EXPECT_EQ(parsed.error(), AuthError::unauthorized(c.text));
  }
}

TEST(AdmitDelegated, OnlyTheConfiguredResourceAdmitsAndTheAnswerBecomesAService) {
  support::ScopedEnv resource("WQ8_AUTH_RESOURCE", std::string("https://tessaline.example/api"));
  // Filled with a person's details on purpose (permissions, email, staff flag), so that the checks
  // after admission can see them cleared.
  ValidateResponse r;
  r.org_id = ORG;
  r.role = "member";
  r.token_type = "delegated_token";
  r.permissions = std::vector<std::string>{"org.view"};
  r.email = "a@b.c";
  r.is_platform_staff = true;
  // Differs from the configured resource only by the final slash. Resources are compared exactly,
  // so this is a mismatch.
  r.resources = std::vector<std::string>{"https://tessaline.example/api/"};
  auto refused = admit_delegated(r);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->code(), "DELEGATED_RESOURCE_MISMATCH");

  // The entry that does not match stays in the list; one exact match among several is enough.
  r.resources->push_back("https://tessaline.example/api");
  // An empty result means admitted. The call also rewrites r in place: the role "member" becomes
  // "service", and the permissions, email and staff flag are removed.
  EXPECT_FALSE(admit_delegated(r).has_value());
  EXPECT_EQ(r.role, "service");
  EXPECT_FALSE(r.permissions || r.email || r.is_platform_staff);

  // The resource still matches from the step before, so the refusal can come only from the member
  // id.
  r.member_id = MEMBER;
  EXPECT_EQ(admit_delegated(r),
            AuthError::forbidden(ForbiddenRefusal::from("delegated credentials cannot identify a member")));
}

TEST(DelegatedExecution, FoundInAnyHeaderRepetitionAndAnyCase) {
  using wq8_auth::HeaderList;
  // The scheme is compared without regard to case and counts even with nothing after it. A dpop
  // header is enough beside an ordinary bearer key. The second x-api-key value is examined too,
  // although extract_token looks only at the first, so a delegated credential cannot hide behind
  // another value. Blanks around the token do not matter.
  const std::vector<HeaderList> refused = {
      HeaderList{{"authorization", "DPoP proof"}},
      HeaderList{{"authorization", "dpop"}, {"authorization", "dPoP x"}},
      HeaderList{{"authorization", "Bearer ak_live_1"}, {"dpop", "x"}},
      HeaderList{{"x-api-key", "ak_live_1"}, {"x-api-key", "tln_dx_agent"}},
      HeaderList{{"authorization", "BEARER   tln_dx_agent  "}},
      HeaderList{{"x-session-token", " tln_dx_agent"}},
  };
  for (const auto& h : refused) {
    auto r = delegated_execution::refuse_ordinary_headers(h);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->code(), "delegated_action_required");
  }
  EXPECT_FALSE(delegated_execution::refuse_ordinary_headers(HeaderList{{"authorization", "Bearer tln_sess_x"}}));
  // The prefix includes the closing underscore, so "tln_dx" alone is ordinary, while "tln_dx_1" is
  // refused even after leading spaces.
  EXPECT_FALSE(delegated_execution::refuse_ordinary_credential("tln_dx"));
  EXPECT_TRUE(delegated_execution::refuse_ordinary_credential("  tln_dx_1"));
}

}  // namespace
