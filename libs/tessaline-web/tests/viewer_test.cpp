// Who is asking: the viewer built from a request's sign-in, its key's
// scopes, the keys derived from it, and credential fingerprints.

#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "net/request.hpp"
#include "net/response.hpp"
#include "registry_fixture.hpp"
#include "tessaline_web/cache/viewer_key.hpp"
#include "tessaline_web/cache/secret.hpp"
#include "tessaline_web/clients/viewer.hpp"
#include "tessaline_web/remembered/offline.hpp"
#include "tessaline_web/source/source.hpp"
#include "wq8_auth/auth_context.hpp"

namespace {

using namespace fixture;
using tessaline_web::cache::IpAddress;
using tessaline_web::cache::ViewerKey;
using tessaline_web::cache::Who;

// Leaves permissions and scopes unset, so a key made from it has no scope list; the tests copy it
// and change just the fields they are about.
wq8_auth::AuthContext sign_in() {
  wq8_auth::AuthContext c;
  c.role = "member";
  c.org_id = uuid(ORG);
  c.member_id = uuid(MEMBER);
  return c;
}

// An empty credential adds no authorization header at all, and a missing context leaves the
// request without the sign-in extension, so a test can take away either part alone.
net::Request request_with(std::optional<wq8_auth::AuthContext> context, std::string credential = MEMBER_TOKEN) {
  net::Request r(net::Method::get, "/tessalines/");
  if (!credential.empty()) r.headers().add("authorization", "Bearer " + credential);
  if (context) r.extensions().insert(std::move(*context));
  return r;
}

TEST(ViewerTest, AMemberSignInGivesTheViewerAndItsMarks) {
  net::Request r = request_with(sign_in());
  r.headers().add("x-org-id", "acme");
  r.extensions().insert(tessaline_web::source::DoorOrg{"acme"});
  r.extensions().insert(tessaline_web::remembered::Offline{});
  auto v = tessaline_web::clients::viewer(r);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->credential, MEMBER_TOKEN);
  // The scope list is nullopt here, not empty, because the sign-in carries no permission list; the
  // member, not an address, says who is asking.
  EXPECT_EQ(v->key, (ViewerKey{std::nullopt, uuid(ORG), std::nullopt, Who::member(uuid(MEMBER))}));
  EXPECT_EQ(v->chosen_org, "acme");
  EXPECT_EQ(v->door_org, "acme");
  EXPECT_TRUE(v->offline);

  // Same member, but another credential and none of the header, door or offline marks. The marks
  // must come back unset, and the key must still match the first one, so neither the credential
  // nor the marks take part in it.
  auto plain = tessaline_web::clients::viewer(request_with(sign_in(), "x-other-credential"));
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->chosen_org);
  EXPECT_FALSE(plain->door_org);
  EXPECT_FALSE(plain->offline);
  // Two sign-ins of the same member without permission lists share a key.
  EXPECT_EQ(plain->key, v->key);
}

TEST(ViewerTest, NoSignInNoMemberOrNoCredentialIsRefused) {
  // An organisation sign-in with a role but no member id; it is refused although its credential is
  // present.
  wq8_auth::AuthContext machine = sign_in();
  machine.member_id.reset();
  std::vector<net::Request> requests;
  requests.push_back(request_with(std::nullopt));
  requests.push_back(request_with(machine));
  requests.push_back(request_with(sign_in(), ""));
  // Each request lacks exactly one part: the sign-in, the member, or the credential. All three
  // must end in the same failure, status and text, so the answer doesn't tell which part was
  // missing.
  for (const net::Request& r : requests) {
    auto v = tessaline_web::clients::viewer(r);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error(), Failure(Failure::Refused));
    EXPECT_EQ(v.error().response().status(), 403);
    EXPECT_EQ(v.error().response().body(),
              "Refused: this machine did not accept your access. Check your access and try again.\n");
  }
}

TEST(ViewerTest, OnlyTabAndVisibleAsciiOrganisationChoicesAreKept) {
  struct Case {
    std::string value;
    bool kept;
  };
  // The refused values sit at the edges of the rule: 0x7f is the first byte past visible ASCII,
  // the two bytes of the accented letter are both above it, and 0x01 and carriage return are
  // control characters. Tab is the one control character kept. An empty value is kept as an empty
  // string, which differs from no choice.
  const std::vector<Case> cases = {
      {"acme", true},
      {"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b", true},
      {"a\tb", true},
      {"", true},
      {"a\x7f", false},
      {"\xc3\xa9", false},
      {"a\x01", false},
      {"a\rb", false},
  };
  for (const Case& c : cases) {
    // Names the value in any failure, since all the cases run through the same assertions.
    SCOPED_TRACE(c.value);
    net::Request r = request_with(sign_in());
    r.headers().add("x-org-id", c.value);
    // The first header decides. When its value is unfit the choice is nullopt, not "second", so a
    // bad first value does not fall through to a good later one.
    r.headers().add("x-org-id", "second");
    auto v = tessaline_web::clients::viewer(r);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->chosen_org, c.kept ? std::optional<std::string>(c.value) : std::nullopt);
  }
}

TEST(ViewerTest, ScopesAreThePermissionsAndMadeTextsSortedOnce) {
  // Out of order and with "a" twice, the permissions come back as "a", "b", followed by the texts
  // made from the role and the scope.
  wq8_auth::AuthContext c = sign_in();
  c.role = "admin";
  c.permissions = std::vector<std::string>{"b", "a", "a"};
  c.scopes = std::vector<std::string>{"x"};
  EXPECT_EQ(tessaline_web::clients::scopes_of(c), (std::vector<std::string>{"a", "b", "role:admin", "scope:x"}));

  // The permission "role:admin" equals the text made from the role, yet it must appear once, so
  // duplicates are removed after the made texts join the list.
  c.permissions = std::vector<std::string>{"role:admin", "machines.read"};
  c.scopes = std::vector<std::string>{"y", "x"};
  // Given in upper case, the id must come out in lower case, so one workspace has one text.
  c.workspace_id = uuid("0A0B0C0D-0E0F-4A1B-8C2D-3E4F5A6B7C8D");
  c.project_id = uuid("12345678-90ab-4cde-8f01-234567890abc");
  c.workspace_capabilities = std::vector<std::string>{"edit"};
  // The order is by bytes: "workspace-cap:edit" comes before "workspace:" because '-' is 0x2d and
  // ':' is 0x3a.
  EXPECT_EQ(tessaline_web::clients::scopes_of(c),
            (std::vector<std::string>{"machines.read",
                                      "project:12345678-90ab-4cde-8f01-234567890abc",
                                      "role:admin",
                                      "scope:x",
                                      "scope:y",
                                      "workspace-cap:edit",
                                      "workspace:0a0b0c0d-0e0f-4a1b-8c2d-3e4f5a6b7c8d"}));
  // Without a permission list none of the texts is made.
  c.permissions.reset();
  // The role, scopes, workspace, project and capabilities are all still set at this point, and the
  // result is nullopt all the same.
  EXPECT_EQ(tessaline_web::clients::scopes_of(c), std::nullopt);
  // An empty permission list still gets the role.
  c.permissions = std::vector<std::string>{};
  c.scopes.reset();
  c.workspace_id.reset();
  c.project_id.reset();
  c.workspace_capabilities.reset();
  EXPECT_EQ(tessaline_web::clients::scopes_of(c), (std::vector<std::string>{"role:admin"}));
}

TEST(ViewerKeyTest, EveryFieldTellsKeysApartAndTheHashAgrees) {
  const ViewerKey base{std::nullopt, uuid(ORG), std::nullopt, Who::member(uuid(MEMBER))};
  std::vector<ViewerKey> distinct = {
      base,
      base.for_machine(uuid(MEMBER_MAC)),
      base.for_machine(uuid(SHARED_MAC)),
      ViewerKey{std::vector<std::string>{}, uuid(ORG), std::nullopt, Who::member(uuid(MEMBER))},
      ViewerKey{std::vector<std::string>{"a"}, uuid(ORG), std::nullopt, Who::member(uuid(MEMBER))},
      ViewerKey{std::vector<std::string>{"a", "b"}, uuid(ORG), std::nullopt, Who::member(uuid(MEMBER))},
      ViewerKey{std::vector<std::string>{"ab"}, uuid(ORG), std::nullopt, Who::member(uuid(MEMBER))},
      ViewerKey{std::nullopt, std::nullopt, std::nullopt, Who::member(uuid(MEMBER))},
      ViewerKey{std::nullopt, uuid(OTHER_ORG), std::nullopt, Who::member(uuid(MEMBER))},
      ViewerKey{std::nullopt, uuid(ORG), std::nullopt, Who::member(uuid(COLLEAGUE))},
      ViewerKey{std::nullopt, uuid(ORG), std::nullopt, Who::address(*IpAddress::parse("127.0.0.1"))},
      ViewerKey{std::nullopt, uuid(ORG), std::nullopt, Who::address(*IpAddress::parse("::1"))},
      ViewerKey{std::nullopt, uuid(ORG), std::nullopt, Who::address(*IpAddress::parse("::ffff:127.0.0.1"))},
  };
  std::unordered_set<std::size_t> hashes;
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    // Compares every pair in both orders, so equality must hold on the diagonal and nowhere else.
    for (std::size_t j = 0; j < distinct.size(); ++j) EXPECT_EQ(distinct[i] == distinct[j], i == j) << i << "," << j;
    const ViewerKey copy = distinct[i];
    EXPECT_EQ(tessaline_web::cache::hash_of(copy), tessaline_web::cache::hash_of(distinct[i]));
    hashes.insert(tessaline_web::cache::hash_of(distinct[i]));
  }
  // Hashes may collide in general, but these 13 keys must give 13 values; a field left out of the
  // hash would make two of them fall together.
  EXPECT_EQ(hashes.size(), distinct.size());
  // The bytes the tables file keys by tell the same keys apart and read back.
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    const std::string bytes = tessaline_web::cache::key_bytes(distinct[i]);
    // Reading back must restore the whole key, including the difference between a missing and an
    // empty scope list.
    EXPECT_EQ(tessaline_web::cache::key_from_bytes(bytes), distinct[i]) << i;
    for (std::size_t j = 0; j < distinct.size(); ++j) {
      EXPECT_EQ(bytes == tessaline_web::cache::key_bytes(distinct[j]), i == j) << i << "," << j;
    }
  }
  // Derived keys.
  const ViewerKey scoped{std::vector<std::string>{"a"}, uuid(ORG), std::nullopt, Who::member(uuid(MEMBER))};
  EXPECT_EQ(scoped.without_scopes(), base);
  // Dropping the scopes must leave the chosen machine in place.
  EXPECT_EQ(ViewerKey(scoped).for_machine(uuid(MEMBER_MAC)).without_scopes(), base.for_machine(uuid(MEMBER_MAC)));
  // Made from the credential alone, with no organisation known: the fingerprint in the scope list
  // tells credentials apart, while the loopback address fills the place of a member.
  const ViewerKey remembered = tessaline_web::cache::remembered_sign_in_key(MEMBER_TOKEN);
  EXPECT_EQ(remembered.scopes,
            (std::vector<std::string>{"credential:" + tessaline_web::cache::Secret::fingerprint(MEMBER_TOKEN)}));
  EXPECT_FALSE(remembered.org);
  EXPECT_EQ(remembered.who, Who::address(IpAddress::loopback_v4()));
  EXPECT_EQ(IpAddress::loopback_v4().text(), "127.0.0.1");
  // The shortened IPv4 form and the bracketed IPv6 form are refused; an address must be written in
  // full and bare.
  EXPECT_FALSE(IpAddress::parse("127.1"));
  EXPECT_FALSE(IpAddress::parse("[::1]"));
}

TEST(SecretTest, FingerprintsAreTheSha256InLowerCaseHex) {
  EXPECT_EQ(tessaline_web::cache::Secret::fingerprint(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(tessaline_web::cache::Secret::fingerprint("abc"),
            "ba7636373b41d9e2f21ad155e806639ad2ece9a3b7841b1c721466f4d865d212");
  // The entry is the same fingerprint behind a "credential:" prefix, the form the remembered
  // sign-in key holds as its only scope.
  EXPECT_EQ(tessaline_web::cache::credential_entry("abc"),
            "credential:ba7636373b41d9e2f21ad155e806639ad2ece9a3b7841b1c721466f4d865d212");
}

}  // namespace
