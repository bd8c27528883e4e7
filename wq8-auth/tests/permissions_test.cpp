// The permission names and the two derivations from declared scopes.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.hpp"
#include "wq8_auth/permissions.hpp"

namespace {

using namespace wq8_auth::permissions;
using Scopes = std::optional<std::vector<std::string>>;
using Texts = std::vector<std::string>;

// The checks compare whole vectors, so the order here is part of what is tested, not only the set
// of names. A derivation that returned the same eleven names sorted another way would fail.
const Texts READ = {"apps.view",
                    "knowledge.view",
                    "knowledge.manage",
                    "store.read",
                    "memory.view",
                    "memory.manage",
                    "orvel.announce",
                    "workspace.view",
                    "workspace.manage",
                    "workspace.invite",
                    "sandbox.exec"};
// Holds every name of READ plus apps.manage, store.write and harbor.publish, but interleaved:
// store.write comes before memory.manage. It can't be written as READ with a tail, and the "read"
// plus "write" case below depends on that difference.
const Texts WRITE = {"apps.view",
                     "apps.manage",
                     "knowledge.view",
                     "knowledge.manage",
                     "store.read",
                     "memory.view",
                     "store.write",
                     "harbor.publish",
                     "memory.manage",
                     "orvel.announce",
                     "workspace.view",
                     "workspace.manage",
                     "workspace.invite",
                     "sandbox.exec"};

// Takes the first list by value, so READ and WRITE stay unchanged for later cases. Nothing is
// deduplicated; the caller passes only the names it expects to be added.
Texts concat(Texts a, const Texts& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Ties three things together: the spelling of a name, its numeric enum value and the total count.
// A permission inserted in the middle shifts each later value, so this list has to change in the
// same place.
TEST(Permission, TheThirtyTwoNamesReadExactly) {
  const Texts names = {"apps.view",        "apps.manage",    "apps.deploy",        "knowledge.view",
                       "knowledge.manage", "billing.view",   "billing.manage",     "org.view",
                       "org.manage",       "workspace.view", "workspace.manage",   "workspace.invite",
                       "store.read",       "store.write",    "secrets.read",       "secrets.write",
                       "harbor.publish",   "tessaline",      "tessaline.register", "tessaline.mint",
                       "tessaline.route",  "dispatch.mint",  "tessalines.manage",  "memory.view",
                       "memory.manage",    "orvel.announce", "orvel.manage",       "orvel.library",
                       "audit.view",       "keys.manage",    "sandbox.exec",       "platform.admin"};
  // Stops here on a wrong count, because the loop walks this list and would not notice an
  // enumerator that the list lacks.
  ASSERT_EQ(names.size(), PERMISSION_COUNT);
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto p = from_text(names[i]);
    ASSERT_TRUE(p.has_value()) << names[i];
    // The position is the enum value: "apps.deploy" is third in the list, so it must cast to 2.
    EXPECT_EQ(static_cast<std::size_t>(*p), i) << names[i];
    EXPECT_EQ(to_text(*p), names[i]);
  }
  // Lookup neither folds case, trims spaces nor accepts a prefix. The colon form "secrets:read"
  // fails here too; it is an alias that only the service derivation below understands.
  for (const char* other : {"Apps.view", " apps.view", "apps.view ", "apps", "secrets:read", ""}) {
    EXPECT_EQ(from_text(other), std::nullopt) << other;
  }
}

struct Case {
  Scopes scopes;
  Texts permissions;
  std::vector<std::string> warnings;  // logged lines, in order
};

// Takes the derivation as a function pointer, so both tables run through the same comparison. The
// log capture is built inside the loop, which gives each case its own lines; one shared capture
// would carry warnings over into the next case.
void check(std::vector<Permission> (*derive)(const Scopes&), const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    support::LogCapture log;
    EXPECT_EQ(to_texts(derive(c.scopes)), c.permissions);
    EXPECT_EQ(log.lines(), c.warnings);
  }
}

// Puts the scope in bare, so it fits only scopes that the logger writes without quotes.
std::string d379(const std::string& scope) {
  return "warning D379: dropped declared API-key scope scope=" + scope +
         " reason=\"unknown legacy scope; platform.admin cannot be delegated to an API key\"";
}

TEST(ApiKeyPermissions, LegacyScopeTable) {
  // Scopes expand in declared order and a permission already granted is skipped: "read" then
  // "write" gives the 11 of READ, then only the 3 that are new. Warnings are deduplicated as well,
  // so platform.admin declared twice logs one line.
  check(&api_key_permissions,
        {
            {std::nullopt, {}, {}},
            {Texts{}, {}, {}},
            // "read" grants management of knowledge, memory and workspaces too.
            {Texts{"read"}, READ, {}},
            {Texts{"write"}, WRITE, {}},
            {Texts{"admin"}, WRITE, {}},
            {Texts{"deploy"}, concat(WRITE, {"apps.deploy"}), {}},
            {Texts{"deploy", "deploy"}, concat(WRITE, {"apps.deploy"}), {}},
            {Texts{"keys.manage"}, {"keys.manage"}, {}},
            {Texts{"artifacts:write"}, {"harbor.publish"}, {}},
            {Texts{"read", "write"}, concat(READ, {"apps.manage", "store.write", "harbor.publish"}), {}},
            {Texts{"artifacts:write", "keys.manage", "read"}, concat({"harbor.publish", "keys.manage"}, READ), {}},
            {Texts{"apps.view"}, {}, {d379("apps.view")}},
            {Texts{"Read"}, {}, {d379("Read")}},
            {Texts{"platform.admin", "platform.admin", "keys.manage"}, {"keys.manage"}, {d379("platform.admin")}},
        });
  // Pins the sizes, so that an edit to both a list and the derivation still has to be made
  // knowingly here.
  EXPECT_EQ(READ.size(), 11u);
  EXPECT_EQ(WRITE.size(), 14u);
}

// The scope is inserted as given. A case whose scope is logged in quotes, such as the one with a
// leading space, passes the quotes itself.
std::string r374(const std::string& scope, const std::string& reason) {
  return "warning R374: dropped declared service scope scope=" + scope + " reason=\"" + reason + "\"";
}

TEST(ServicePermissions, NamesAliasesAndExclusions) {
  const std::string unknown = "scope does not exactly match a known permission";
  // Unlike API keys, repeats survive: store.read twice yields two entries, and the alias beside
  // its dotted name yields secrets.read twice. "read" is no bundle here and is dropped with a
  // warning. "tessaline:ns:team-a" gives neither permission nor warning, while "tessaline:ns" with
  // nothing after it is reported as unknown.
  check(&service_permissions,
        {
            {std::nullopt, {}, {}},
            {Texts{"tessaline.register", "store.read", "store.read"},
             {"tessaline.register", "store.read", "store.read"},
             {}},
            {Texts{"secrets:read", "secrets.read", "tessaline:ns:team-a"}, {"secrets.read", "secrets.read"}, {}},
            {Texts{"secrets:write"}, {"secrets.write"}, {}},
            {Texts{"platform.admin", "tessalines.manage"},
             {},
             {r374("platform.admin",
                   "platform.admin requires is_platform_staff and cannot be delegated by an org administrator"),
              "warning TSN-105: dropped declared service scope scope=tessalines.manage reason=\"tessalines.manage is "
              "a person's permission; a machine credential declares tessaline.register or tessaline.mint instead\""}},
            {Texts{" apps.view"}, {}, {r374("\" apps.view\"", unknown)}},
            {Texts{"read"}, {}, {r374("read", unknown)}},
            {Texts{"tessaline:ns"}, {}, {r374("tessaline:ns", unknown)}},
        });
}

TEST(ServicePermissions, ScopeTextCannotForgeALogLine) {
  struct Case {
    std::string scope, written;
  };
  // A hex escape in a C++ literal swallows every hex digit that follows. These work because "w" is
  // not one; a word starting with a to f would need a split literal.
  for (const Case& c : std::vector<Case>{{"x\nwarning forged line", "scope=\"x\\nwarning forged line\""},
                                         // Line breaks outside ASCII and bytes that are not UTF-8 are
                                         // escaped too, and such a value is always between quotes.
                                         {"x\xC2\x85warning", "scope=\"x\\u{85}warning\""},
                                         {"x\xE2\x80\xA8warning", "scope=\"x\\u{2028}warning\""},
                                         {"x\xFFwarning", "scope=\"x\\xffwarning\""},
                                         {"caf\xC3\xA9", "scope=\"caf\xC3\xA9\""}}) {
    support::LogCapture log;
    EXPECT_TRUE(service_permissions(Texts{c.scope}).empty()) << c.written;
    // Must be fatal, since the next line indexes the first entry. Exactly one line also shows that
    // the embedded line break did not start a second.
    ASSERT_EQ(log.lines().size(), 1u) << c.written;
    EXPECT_NE(log.lines()[0].find(c.written), std::string::npos) << log.lines()[0];
  }
}

}  // namespace
