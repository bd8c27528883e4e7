// Reading the credential, the addressed host, the organisation choice and the
// service addresses from a request's headers and the environment.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.hpp"
#include "wq8_auth/base_domain.hpp"
#include "wq8_auth/credentials.hpp"
#include "wq8_auth/headers.hpp"

namespace {

using namespace wq8_auth;
using support::ScopedEnv;

using support::ORG;

// The value of a reader that must not fail.
template <class T>
T ok(const std::expected<T, AuthError>& got) {
  // The conditional keeps error() from being called on a result that holds a value, since the
  // message operand is written with both outcomes in mind.
  EXPECT_TRUE(got.has_value()) << (got ? std::string() : got.error().to_string());
  // After a failure the test goes on with a default value instead of dereferencing an error, so T
  // has to be default-constructible.
  return got ? *got : T{};
}

TEST(HeaderList, NamesIgnoreCaseAndKeepEveryValueInOrder) {
  HeaderList h{{"X-Org-Id", "a"}, {"host", "h"}, {"x-org-id", "b"}};
  // Three differently written names mean one header. Its values stay separate and in order of
  // arrival, which the checks for repeated headers depend on.
  EXPECT_EQ(h.values("x-ORG-id"), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(h.first("X-ORG-ID"), "a");
  EXPECT_FALSE(h.first("cookie"));
  // Tab and the range from space to '~' (0x7e) count as visible. DEL (0x7f) and every byte of a
  // multi-byte character do not.
  EXPECT_TRUE(is_visible_ascii("a\tb ~"));
  EXPECT_FALSE(is_visible_ascii("a\x7f"));
  EXPECT_FALSE(is_visible_ascii("caf\xc3\xa9"));
}

TEST(ExtractToken, FirstUsableHeaderWinsInTheOrderOfPreference) {
  struct Case {
    HeaderList headers;
    std::optional<std::string> token;
  };
  // An empty token and no token are different results here. "Bearer " is matched exactly, with its
  // case and one space, and the rest is taken untrimmed: "Bearer  abc" gives " abc", "Bearer "
  // gives "", and "Bearer" without the space gives none. An authorization value of another scheme
  // passes the search on to x-api-key.
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      // The session token wins even when empty.
      {{{"x-session-token", ""}, {"authorization", "Bearer abc"}}, ""},
      {{{"x-session-token", "s1"}, {"x-api-key", "k1"}}, "s1"},
      // A session token that is not visible ASCII passes to the next header.
      {{{"x-session-token", "\x80"}, {"authorization", "Bearer abc"}}, "abc"},
      {{{"authorization", "bearer abc"}}, std::nullopt},
      {{{"authorization", "Bearer  abc"}}, " abc"},
      {{{"authorization", "Bearer "}}, ""},
      {{{"authorization", "Bearer"}}, std::nullopt},
      {{{"authorization", "Bearer abc "}}, "abc "},
      {{{"authorization", "Basic dXNlcg=="}, {"x-api-key", "k1"}}, "k1"},
      {{{"authorization", ""}, {"x-api-key", ""}}, ""},
      // An API key that is not visible ASCII ends the search.
      {{{"x-api-key", "k\x01"}}, std::nullopt},
      {{{"authorization", "Bearer \xff"}, {"x-api-key", "k\x01"}}, std::nullopt},
      // Only the first value of a header counts.
      {{{"authorization", "Basic x"}, {"authorization", "Bearer second"}}, std::nullopt},
      {{{"x-session-token", "\t"}}, "\t"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(extract_token(cases[i].headers), cases[i].token) << "case " << i;
  }
}

TEST(ForwardedHost, FirstUsablePieceOfTheHostHeaders) {
  struct Case {
    HeaderList headers;
    std::optional<std::string> host;
  };
  // Only the piece before the first comma is considered. In " , b.example.com" that piece is empty
  // after trimming, so the search moves to the next header and not to the second piece. Port and
  // capitals are kept, unlike in the organisation slug.
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{{"host", "127.0.0.1:4411"}}, "127.0.0.1:4411"},
      {{{"x-original-host", "a.example.com, b.example.com"}, {"host", "h"}}, "a.example.com"},
      {{{"x-original-host", " , b.example.com"}, {"x-forwarded-host", "f.example.com"}}, "f.example.com"},
      {{{"x-original-host", "\xc3\xa9"}, {"x-forwarded-host", "\x01"}, {"host", " Mixed.Case:80 "}}, "Mixed.Case:80"},
      {{{"x-forwarded-host", ""}, {"host", ""}}, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(forwarded_host(cases[i].headers), cases[i].host) << "case " << i;
  }
}

TEST(ExtractOrgOverride, ReadsEveryUuidFormAndRefusesOtherText) {
  const std::string expected = ORG;
  // Surrounding blanks, capitals without hyphens, braces and the urn prefix all have to give the
  // same UUID, whose text form is lower case with hyphens.
  for (std::string value : {std::string(" ") + ORG + "\t",
                            std::string("6F1C2A3B4D5E4F608A7B9C0D1E2F3A4B"),
                            std::string("{") + ORG + "}",
                            std::string("urn:uuid:") + ORG}) {
    auto got = extract_org_override(HeaderList{{"x-org-id", value}});
    // The result has two layers: the outer one says whether reading failed, the inner one whether
    // an override was given. Both are checked before the double dereference below.
    ASSERT_TRUE(got.has_value()) << value;
    ASSERT_TRUE(got->has_value()) << value;
    EXPECT_EQ(text::uuid_text(**got), expected);
  }
  // No header, or a value that is not visible ASCII: no override and no error.
  EXPECT_EQ(ok(extract_org_override(HeaderList{})), std::optional<Uuid>{});
  EXPECT_EQ(ok(extract_org_override(HeaderList{{"x-org-id", "acme\x80"}})), std::optional<Uuid>{});

  // The last three are one digit short, have an underscore where a hyphen belongs, and end in a
  // character that is no hex digit. An empty header is an error here, whereas
  // session_organization_selector takes it as no choice.
  for (std::string value : {"acme",
                            "",
                            "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4",
                            "6f1c2a3b_4d5e-4f60-8a7b-9c0d1e2f3a4b",
                            "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4g"}) {
    auto got = extract_org_override(HeaderList{{"x-org-id", value}});
    ASSERT_FALSE(got.has_value()) << value;
    EXPECT_EQ(got.error().kind(), AuthError::Kind::unauthorized);
    EXPECT_TRUE(got.error().message().starts_with("invalid X-Org-Id header: ")) << got.error().message();
    // The message has to be longer than its prefix, so that it carries a reason as well.
    EXPECT_GT(got.error().message().size(), std::string("invalid X-Org-Id header: ").size());
  }
}

TEST(ExtractOrgOverride, FaultTextDoesNotRepeatTheValue) {
  const std::string value = "tln_sess_0123456789abcdef0123456789ab";
  auto got = extract_org_override(HeaderList{{"x-org-id", value}});
  ASSERT_FALSE(got.has_value());
  // Searches for a run from the middle of the value, so a message that quotes only a part holding
  // that run is caught too.
  EXPECT_EQ(got.error().to_string().find("0123456789abcdef"), std::string::npos) << got.error().to_string();
}

TEST(SessionOrganizationSelector, OnlySessionsSelectAndRepeatsAreRefused) {
  const std::string session = "tln_sess_abc";
  // The prefix that makes a session includes the closing underscore: "tln_abc" and "tln_sess" both
  // leave the header unread, and the result is an empty choice without an error.
  EXPECT_EQ(ok(session_organization_selector(HeaderList{{"x-org-id", "acme"}}, "tln_abc")),
            std::optional<std::string>{});
  EXPECT_EQ(ok(session_organization_selector(HeaderList{{"x-org-id", "acme"}}, "tln_sess")),
            std::optional<std::string>{});
  EXPECT_EQ(ok(session_organization_selector(HeaderList{}, session)), std::optional<std::string>{});
  EXPECT_EQ(ok(session_organization_selector(HeaderList{{"x-org-id", ""}}, session)), std::optional<std::string>{});
  // The selector is handed on with its spaces, untrimmed and not parsed as a UUID.
  EXPECT_EQ(ok(session_organization_selector(HeaderList{{"x-org-id", " acme "}}, session)),
            std::optional<std::string>(" acme "));

  // Two headers are refused even though their values agree. A value that is not visible ASCII is
  // refused too, while extract_org_override passes over such a value without an error.
  for (const HeaderList& h :
       {HeaderList{{"x-org-id", "acme"}, {"X-Org-Id", "acme"}}, HeaderList{{"x-org-id", "acme\x01"}}}) {
    auto got = session_organization_selector(h, session);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().to_string(),
              "forbidden: cross-org override requires platform staff or proven target-org membership");
    EXPECT_EQ(got.error().code(), "FORBIDDEN");
  }
}

TEST(ServiceAddresses, AuthUrlTakesTheFirstSetVariableAsItStands) {
  {
    // Each block sets all three variables, so the surrounding environment cannot decide the
    // result, and its ScopedEnv objects end with the block, before the next one begins.
    ScopedEnv a("AUTH_VALIDATE_URL", std::nullopt), b("AUTH_INTERNAL_URL", std::nullopt), c("AUTH_URL", std::nullopt);
    EXPECT_EQ(auth_url(), "http://localhost:3800");
  }
  {
    // An empty variable counts as unset: the next one decides.
    ScopedEnv a("AUTH_VALIDATE_URL", ""), b("AUTH_INTERNAL_URL", "http://internal"), c("AUTH_URL", "http://url");
    EXPECT_EQ(auth_url(), "http://internal");
  }
  {
    ScopedEnv a("AUTH_VALIDATE_URL", ""), b("AUTH_INTERNAL_URL", ""), c("AUTH_URL", std::nullopt);
    EXPECT_EQ(auth_url(), "http://localhost:3800");
  }
  {
    ScopedEnv a("AUTH_VALIDATE_URL", std::nullopt), b("AUTH_INTERNAL_URL", " http://internal/ "),
        c("AUTH_URL", "http://url");
    // The blanks and the trailing slash are returned unchanged, in contrast to
    // tollen_validate_url.
    EXPECT_EQ(auth_url(), " http://internal/ ");
  }
  {
    // A value that is not UTF-8 counts as unset.
    ScopedEnv a("AUTH_VALIDATE_URL", "http://\xff"), b("AUTH_INTERNAL_URL", std::nullopt), c("AUTH_URL", "http://url");
    EXPECT_EQ(auth_url(), "http://url");
  }
}

TEST(ServiceAddresses, TollenValidateUrlIsTheTrimmedBaseAndThePath) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> url;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"///", std::nullopt},
      {" \t ", std::nullopt},
      {"  https://tollen.example.com///  ", "https://tollen.example.com/v1/auth/validate"},
      {"\xc2\xa0https://t.example.com/base/\xe3\x80\x80", "https://t.example.com/base/v1/auth/validate"},
      {"https://t.example.com/ /", "https://t.example.com/ /v1/auth/validate"},
  };
  for (const Case& c : cases) {
    // Lives for one turn of the loop, so each case sees only its own value.
    ScopedEnv env("TOLLEN_VALIDATE_URL", c.value);
    EXPECT_EQ(tollen_validate_url(), c.url) << c.value.value_or("(unset)");
  }
  EXPECT_EQ(default_key_type(), "standard");
}

TEST(BaseDomain, ResolvesTrimmedLowerCaseDomainOrTheDefault) {
  using base_domain::resolve_base_domain;
  // White space is trimmed, leading dots are dropped and the letters are lowered.
  EXPECT_EQ(resolve_base_domain(" ..Example.COM ", "dflt.test"), "example.com");
  EXPECT_EQ(resolve_base_domain(".", "dflt.test"), "dflt.test");
  // " . . " trims to ". .", losing the first dot leaves " .", and trimming gives ".". Dots are not
  // dropped a second time, so the result is not empty and the default is not used.
  EXPECT_EQ(resolve_base_domain(" . . ", "dflt.test"), ".");
  EXPECT_EQ(resolve_base_domain("", "dflt.test"), "dflt.test");
  // The default is returned as given, without lowering its letters.
  EXPECT_EQ(resolve_base_domain(std::nullopt, "Dflt.Test"), "Dflt.Test");
  EXPECT_EQ(base_domain::platform_host_suffix(), "." + base_domain::platform_base_domain());
}

}  // namespace
