// The validate answer record and the validated sign-in built from it.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.hpp"
#include "json/json.hpp"
#include "wq8_auth/auth_context.hpp"
#include "wq8_auth/validate_response.hpp"

namespace {

using namespace wq8_auth;
namespace tjson = ::json;
using ReadKind = tjson::ErrorKind;

using support::MEMBER;
using support::ORG;
using support::OTHER_ORG;
using support::WS;

// Carries just the three required keys: valid, org_id and role. Tests use it as the baseline of
// what an answer looks like when everything else is left out.
std::string minimal() { return std::string(R"({"valid":true,"org_id":")") + ORG + R"(","role":"member"})"; }

TEST(ValidateResponse, MinimalObjectTakesTheDefaults) {
  auto r = tjson::from_text<ValidateResponse>(minimal());
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_TRUE(r->valid);
  EXPECT_EQ(r->org_id, ORG);
  EXPECT_EQ(r->role, "member");
  EXPECT_FALSE(r->is_platform_staff);
  // The one text field with a default of its own; the optional fields read as nullopt instead.
  EXPECT_EQ(r->key_type, "standard");
  EXPECT_EQ(r->member_id, std::nullopt);
  EXPECT_EQ(r->scopes, std::nullopt);
  EXPECT_EQ(r->credential_id, std::nullopt);
}

TEST(ValidateResponse, EveryFieldInObjectAndArrayForm) {
  // The keys are deliberately out of record order, since the object form goes by name.
  // declared_role and credential are not part of the record and must be skipped without an error;
  // the array form has no place for them.
  const std::string object = std::string(R"({"credential_id":"c1","audiences":["aud"],"resources":["res"],)") +
                             R"("source_token_id":"st","principal_id":"p","key_type":"restricted",)" +
                             R"("environment":"prod","workspace_capabilities":["cap"],"project_id":")" + WS +
                             R"(","workspace_id":")" + WS + R"(","is_platform_staff":true,"name":"Ada",)" +
                             R"("email":"ada@example.com","token_type":"session","permissions":["org.view"],)" +
                             R"("scopes":["read"],"role":"admin","member_id":")" + MEMBER +
                             R"(","org_slug":"acme","org_id":")" + ORG + R"(","valid":true,"declared_role":"x",)" +
                             R"("credential":{"kind":"k"}})";
  // Here position alone decides the meaning: valid, org_id, org_slug, member_id, role and so on,
  // up to credential_id as value 21. Moving a field in the record changes this form even though
  // the object form keeps working.
  const std::string array = std::string(R"([true,")") + ORG + R"(","acme",")" + MEMBER +
                            R"(","admin",["read"],["org.view"],"session","ada@example.com","Ada",true,")" + WS +
                            R"(",")" + WS + R"(",["cap"],"prod","restricted","p","st",["res"],["aud"],"c1"])";
  auto from_object = tjson::from_text<ValidateResponse>(object);
  auto from_array = tjson::from_text<ValidateResponse>(array);
  ASSERT_TRUE(from_object.has_value()) << from_object.error().to_string();
  ASSERT_TRUE(from_array.has_value()) << from_array.error().to_string();
  // Equality of the whole record covers each field at once. The checks after it pin actual values,
  // because two forms that lost the same field would still be equal.
  EXPECT_EQ(*from_object, *from_array);
  EXPECT_EQ(from_object->member_id, MEMBER);
  EXPECT_EQ(from_object->key_type, "restricted");
  EXPECT_TRUE(from_object->is_platform_staff);
  // The workspace is held as a parsed UUID and has to be turned back into text, whereas member_id
  // is kept as the text received.
  EXPECT_EQ(tjson::uuid_text(*from_object->workspace_id), WS);
  EXPECT_EQ(from_object->audiences, (std::vector<std::string>{"aud"}));

  // Nulls stand for absent optional keys.
  const std::string nulls = std::string(R"([true,")") + ORG +
                            R"(",null,null,"member",null,null,null,null,null,false,null,null,null,null,"standard",)"
                            R"(null,null,null,null,null])";
  auto with_nulls = tjson::from_text<ValidateResponse>(nulls);
  ASSERT_TRUE(with_nulls.has_value()) << with_nulls.error().to_string();
  // is_platform_staff and key_type are written out as false and "standard" in the array, because
  // null is refused for those two defaulted fields. With the other optionals null, the result must
  // equal the minimal object.
  EXPECT_EQ(*with_nulls, *tjson::from_text<ValidateResponse>(minimal()));
}

TEST(ValidateResponse, RefusalsNameTheField) {
  const std::string org = ORG;
  struct Case {
    std::string text;
    ReadKind kind;
    std::string message;  // exact, without position
  };
  // A repeated key is refused by its presence, not its value: the first email is null, yet the
  // second still counts as a duplicate. Both missing-field cases leave out one required key while
  // the rest of the body is valid, so the message can only name that key.
  const std::vector<Case> cases = {
      {R"({"valid":true,"org_id":")" + org + R"("})", ReadKind::missing_field, "missing field `role`"},
      {R"({"org_id":")" + org + R"(","role":"r"})", ReadKind::missing_field, "missing field `valid`"},
      {R"({"valid":true,"org_id":")" + org + R"(","role":"r","role":"r"})",
       ReadKind::duplicate_field,
       "duplicate field `role`"},
      {R"({"valid":true,"org_id":")" + org + R"(","role":"r","email":null,"email":"e"})",
       ReadKind::duplicate_field,
       "duplicate field `email`"},
  };
  for (const Case& c : cases) {
    auto r = tjson::from_text<ValidateResponse>(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().kind, c.kind) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }

  // Appends one member to a body that is already complete, so a failure can come only from that
  // member. Don't pass valid, org_id or role, which would fail as duplicates instead.
  auto extra = [&](const std::string& member) {
    return tjson::from_text<ValidateResponse>(R"({"valid":true,"org_id":")" + org + R"(","role":"r",)" + member + "}");
  };
  // Wrong types, null on the defaulted keys, and a workspace that is no UUID fail.
  for (const std::string member : {R"("is_platform_staff":null)",
                                   R"("key_type":null)",
                                   R"("workspace_id":"not-a-uuid")",
                                   R"("project_id":"")",
                                   R"("scopes":"read")",
                                   R"("email":5)",
                                   R"("is_platform_staff":"true")"}) {
    // Checks only that reading fails, not the kind or message. An empty project_id is refused like
    // any other text that is no UUID; it does not count as absent.
    EXPECT_FALSE(extra(member).has_value()) << member;
  }
  // A member that is no UUID reads; unknown keys are skipped, even repeated.
  auto member = extra(R"("member_id":"m-1","x":1,"x":2)");
  // Duplicate detection covers known keys only, which is why the repeated x passes here while a
  // repeated role fails above.
  ASSERT_TRUE(member.has_value()) << member.error().to_string();
  EXPECT_EQ(member->member_id, "m-1");

  // The array form needs all 21 values, and no more.
  const std::string twenty = std::string(R"([true,")") + ORG +
                             R"(",null,null,"member",null,null,null,null,null,false,null,null,null,null,"standard",)"
                             R"(null,null,null,null])";
  auto short_array = tjson::from_text<ValidateResponse>(twenty);
  ASSERT_FALSE(short_array.has_value());
  // Twenty values leave out only the last, credential_id. Although it is optional, the array form
  // does not fill it in: an absent value has to be written as null.
  EXPECT_EQ(short_array.error().kind, ReadKind::invalid_length);
  std::string long_array = twenty;
  // Inserts just before the closing bracket. The null becomes value 21 and completes the record,
  // so the 1 is value 22 and the only reason for the refusal.
  long_array.insert(long_array.size() - 1, ",null,1");
  auto too_long = tjson::from_text<ValidateResponse>(long_array);
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().kind, ReadKind::invalid_length);
}

// Builds a record from the minimal body plus extra members, which must parse because the result is
// dereferenced. The check is an EXPECT since gtest's fatal assertions need a function returning
// void. valid, org_id and role are already in the text, so tests that need other values assign
// them on the returned record.
ValidateResponse answer(std::string_view extra_members = "") {
  std::string text = std::string(R"({"valid":true,"org_id":")") + ORG + R"(","role":"member")";
  if (!extra_members.empty()) text += std::string(",") + std::string(extra_members);
  text += "}";
  auto r = tjson::from_text<ValidateResponse>(text);
  EXPECT_TRUE(r.has_value()) << text << ": " << r.error().to_string();
  return *r;
}

TEST(ValidatedSignIn, PersonSignIn) {
  // Gives the answer both a member_id and a principal_id, and an empty key_type, so that the
  // choice between them and the replacement of the empty text both show in one sign-in.
  auto v = validated_sign_in(answer(std::string(R"("member_id":")") + MEMBER +
                                    R"(","principal_id":"p","org_slug":"acme","permissions":["org.view"],)"
                                    R"("scopes":["read"],"email":"e@x","token_type":"session","key_type":"")"));
  ASSERT_TRUE(v.has_value());
  const AuthDetail& d = v->detail;
  // With no override the native organisation and the one in the context are the same; the override
  // test below is where they part.
  EXPECT_EQ(tjson::uuid_text(v->native_org_id), ORG);
  EXPECT_EQ(tjson::uuid_text(d.context.org_id), ORG);
  ASSERT_TRUE(d.context.member_id.has_value());
  EXPECT_EQ(tjson::uuid_text(*d.context.member_id), MEMBER);
  EXPECT_EQ(d.context.permissions, (std::vector<std::string>{"org.view"}));  // stated permissions stand
  EXPECT_FALSE(d.context.is_api_key);
  EXPECT_EQ(d.principal_id, std::nullopt);  // a person keeps no principal
  EXPECT_EQ(d.key_type, "standard");        // empty becomes standard
  EXPECT_EQ(d.org_slug, "acme");
  EXPECT_FALSE(d.org_overridden);
  EXPECT_FALSE(d.from_cache);
}

TEST(ValidatedSignIn, ApiKeyAndServicePermissionsAreDerived) {
  support::LogCapture log;
  auto api_key =
      validated_sign_in(answer(R"("token_type":"api_key","scopes":["keys.manage"],"permissions":["platform.admin"])"));
  ASSERT_TRUE(api_key.has_value());
  EXPECT_TRUE(api_key->detail.context.is_api_key);
  EXPECT_EQ(api_key->detail.context.permissions, (std::vector<std::string>{"keys.manage"}));
  auto empty_key = validated_sign_in(answer(R"("token_type":"api_key","permissions":["org.view"])"));
  // No scopes means no permissions: the stated org.view is not used as a fallback for a key.
  EXPECT_EQ(empty_key->detail.context.permissions, std::vector<std::string>{});

  ValidateResponse service = answer(R"("token_type":"delegated_token","source_token_id":"src",)"
                                    R"("scopes":["secrets:read","platform.admin"],"permissions":["org.manage"],)"
                                    R"("principal_id":"svc-1")");
  // Set on the record because a second role in the JSON text would be refused as a duplicate. This
  // role sends the scopes through the service derivation, where the alias secrets:read becomes
  // secrets.read and the stated org.manage is ignored.
  service.role = "service";
  auto s = validated_sign_in(service);
  ASSERT_TRUE(s.has_value());
  EXPECT_FALSE(s->detail.context.is_api_key);
  EXPECT_EQ(s->detail.context.permissions, (std::vector<std::string>{"secrets.read"}));
  EXPECT_EQ(s->detail.context.member_id, std::nullopt);
  EXPECT_EQ(s->detail.principal_id, "svc-1");
  EXPECT_EQ(s->detail.source_token_id, "src");
  // The capture spans the whole test, so this also shows that neither API key sign-in above logged
  // anything.
  EXPECT_EQ(log.lines().size(), 1u);  // the dropped platform.admin

  auto not_delegated = validated_sign_in(answer(R"("token_type":"session","source_token_id":"src")"));
  // source_token_id is kept for the delegated token above but dropped for a session, even though
  // the answer carries it.
  EXPECT_EQ(not_delegated->detail.source_token_id, std::nullopt);
}

TEST(ValidatedSignIn, MemberThatIsNoUuidAndBadOrg) {
  auto v = validated_sign_in(answer(R"("member_id":"m-1","principal_id":"p")"));
  ASSERT_TRUE(v.has_value());
  // A malformed member does not refuse the sign-in; it only leaves the context without a member.
  EXPECT_EQ(v->detail.context.member_id, std::nullopt);
  EXPECT_EQ(v->detail.principal_id, std::nullopt);  // the answer did carry a member_id

  ValidateResponse bad = answer();
  // The record keeps org_id as text, so a bad value is found only when the sign-in is built.
  // Unlike a bad member, it refuses the whole sign-in, as an internal error.
  bad.org_id = "acme";
  auto refused = validated_sign_in(bad);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "internal: invalid org_id from auth");
}

TEST(ValidatedSignIn, AppliedOverrideMovesTheOrganisation) {
  const Uuid other = *text::parse_uuid(OTHER_ORG);
  // The second argument is an override that has already been approved; nothing in this call proves
  // membership of the target.
  auto v = validated_sign_in(answer(R"("org_slug":"acme")"), other);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->detail.context.org_id, other);
  EXPECT_EQ(tjson::uuid_text(v->native_org_id), ORG);
  // The slug "acme" names the credential's own organisation. Keeping it beside the new org_id
  // would label one organisation with another's name, so it is cleared, while native_org_id still
  // records where the credential came from.
  EXPECT_EQ(v->detail.org_slug, std::nullopt);
  EXPECT_TRUE(v->detail.org_overridden);

  // An override naming the credential's own organisation changes nothing.
  auto same = validated_sign_in(answer(R"("org_slug":"acme")"), *text::parse_uuid(ORG));
  // The flag compares organisations rather than noting that an argument was passed, so an override
  // to the same one keeps the slug as well.
  EXPECT_FALSE(same->detail.org_overridden);
  EXPECT_EQ(same->detail.org_slug, "acme");

  // Copies are deep and equal; a cached copy differs only in from_cache.
  AuthDetail cached = v->detail;
  cached.from_cache = true;
  AuthDetail back = cached;
  back.from_cache = false;
  EXPECT_EQ(back, v->detail);
}

}  // namespace
