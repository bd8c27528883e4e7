// The machine directory against the fake registry: what a viewer may see,
// the organisation checks, silence, the steady order; grants, members and
// the sharing writes under the platform's visibility rule.

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "registry_fixture.hpp"
#include "tessaline_web/clients/directory.hpp"

namespace {

using namespace fixture;
using clients::Grant;
using clients::Machine;
using clients::Silence;
using clients::WriteRefused;

// Nameless machines show up as "(none)", so a compared list keeps one entry for each machine.
std::vector<std::string> names(const std::vector<Machine>& machines) {
  std::vector<std::string> out;
  for (const Machine& m : machines) out.push_back(m.name.value_or("(none)"));
  return out;
}

// Builds the smallest record these tests use, an id and an org_id. The extra text is pasted in as
// raw JSON after a comma, so it must be complete members without a leading comma; nothing is
// escaped.
std::string machine_json(std::string_view id, std::string_view org, std::string_view extra = {}) {
  std::string out = std::string(R"({"id":")") + std::string(id) + R"(","org_id":")" + std::string(org) + "\"";
  if (!extra.empty()) out += "," + std::string(extra);
  return out + "}";
}

// A 204 carries no content, so the content type is emptied as well.
PlatformAnswer no_content() {
  PlatformAnswer a;
  a.status = 204;
  a.content_type.clear();
  return a;
}

using DirectoryTest = RegistryTest;

TEST_F(DirectoryTest, AMemberGetsTheirOwnAndTheOrganisationsMachines) {
  auto mine = run(directory().get(uuid(MEMBER_MAC), member()));
  ASSERT_TRUE(mine.has_value());
  EXPECT_EQ(mine->name, "Mia's Mac");
  EXPECT_EQ(mine->owner_member_id, uuid(MEMBER));
  EXPECT_EQ(mine->owner_name, "Mia Member");
  // Compared with true rather than tested for truth: if the field is an optional, a present false
  // would also pass a plain truth test.
  EXPECT_EQ(mine->viewer_can_open, true);
  EXPECT_TRUE(run(directory().get(uuid(SHARED_MAC), member())).has_value());
  // Another member's private machine, and a machine of another organisation.
  EXPECT_EQ(run(directory().get(uuid(COLLEAGUE_MAC), member())), std::unexpected(Failure(Failure::Private)));
  // A machine of another organisation gets the same answer as one that does not exist, while a
  // colleague's machine is told apart as Private. Mixing the two up would tell outsiders which ids
  // are in use.
  EXPECT_EQ(run(directory().get(uuid(OUTSIDE_MAC), member())), std::unexpected(Failure(Failure::NotFound)));
  // A grant opens it.
  fake.add_grant(COLLEAGUE_MAC, std::string("member:") + MEMBER, "view");
  // The same id was refused as Private just above, so the earlier refusal must not be remembered.
  EXPECT_TRUE(run(directory().get(uuid(COLLEAGUE_MAC), member())).has_value());
  // An unknown credential.
  EXPECT_EQ(run(directory().get(uuid(MEMBER_MAC), viewer_of("tok-unknown", MEMBER, ORG))),
            std::unexpected(Failure(Failure::NotFound)));
}

TEST_F(DirectoryTest, ARecordOfAnotherIdOrOrganisationIsNotFound) {
  // The registry answers a record of the same organisation under another id.
  fake.push(PlatformCall::machine_get, PlatformAnswer::json(200, machine_json(SHARED_MAC, ORG)));
  // The organisation matches here, so only the comparison of the returned id with the requested
  // one can reject the record.
  EXPECT_EQ(run(directory().get(uuid(MEMBER_MAC), member())), std::unexpected(Failure(Failure::NotFound)));
  fake.push(PlatformCall::machine_get, PlatformAnswer::json(200, machine_json(MEMBER_MAC, OTHER_ORG)));
  // Now the id matches and the organisation is the only difference, which tests the second check
  // by itself.
  EXPECT_EQ(run(directory().get(uuid(MEMBER_MAC), member())), std::unexpected(Failure(Failure::NotFound)));
  // A viewer without an organisation never accepts a record.
  fake.push(PlatformCall::machine_get, PlatformAnswer::json(200, machine_json(MEMBER_MAC, ORG)));
  // A missing organisation must not act as a wildcard: the record is refused although its id is
  // the one asked for.
  EXPECT_EQ(run(directory().get(uuid(MEMBER_MAC), viewer_of(MEMBER_TOKEN, MEMBER, std::nullopt))),
            std::unexpected(Failure(Failure::NotFound)));
  // Busy is Unavailable here.
  fake.push(PlatformCall::machine_get, PlatformAnswer::json(429, ""));
  EXPECT_EQ(run(directory().get(uuid(MEMBER_MAC), member())), std::unexpected(Failure(Failure::Unavailable)));
}

TEST_F(DirectoryTest, SilenceIsToldApartOnlyWhenNoStatusCame) {
  // The result has three cases: the machine, a Failure, or Silence. Each call below uses up the
  // one answer pushed before it.
  auto silent_get = [&] { return run(directory().get_or_silent(uuid(MEMBER_MAC), member())); };
  fake.push(PlatformCall::machine_get, PlatformAnswer::json(503, ""));
  // A 503 is still a status, so the registry did speak and this counts as a Failure.
  EXPECT_EQ(silent_get(), (clients::OrSilent<Machine>(Failure(Failure::Unavailable))));
  fake.push(PlatformCall::machine_get, PlatformAnswer::json(403, R"({"error":{"code":"TESSALINE_PRIVATE"}})"));
  // The error code in the 403 body is what the Private result goes with; it must survive the
  // variant form unchanged.
  EXPECT_EQ(silent_get(), (clients::OrSilent<Machine>(Failure(Failure::Private))));
  // A body that is cut off is a failure of the answer, not silence.
  fake.push(PlatformCall::machine_get, PlatformAnswer::broken(200, machine_json(MEMBER_MAC, ORG), 3));
  EXPECT_EQ(silent_get(), (clients::OrSilent<Machine>(Failure(Failure::Unavailable))));
  // No status within the time limit.
  fake.push(PlatformCall::machine_get, PlatformAnswer::no_answer());
  // Nothing ever arrives for this call, so it can end only through its time limit, which is why
  // run_past_limit stands in for run.
  EXPECT_TRUE(std::holds_alternative<Silence>(run_past_limit(directory().get_or_silent(uuid(MEMBER_MAC), member()))));
  fake.push(PlatformCall::machine_list, PlatformAnswer::no_answer());
  EXPECT_TRUE(std::holds_alternative<Silence>(run_past_limit(directory().list_or_silent(member()))));
  // The service down.
  EXPECT_TRUE(std::holds_alternative<Machine>(silent_get()));
  // Stays in force for the rest of the test, so every case that needs an answer has to come before
  // it.
  fake.shut();
  EXPECT_TRUE(std::holds_alternative<Silence>(silent_get()));
  EXPECT_TRUE(std::holds_alternative<Silence>(run(directory().list_or_silent(member()))));
  // The plain list folds silence into Unavailable; a caller that must know the difference has to
  // use the or_silent form.
  EXPECT_EQ(run(directory().list(member())), std::unexpected(Failure(Failure::Unavailable)));
}

TEST_F(DirectoryTest, TheListIsTheOrganisationsMachinesInSteadyOrder) {
  // Mia's Mac was heard 100 s ago, Cal's 121 s ago, the build box never.
  const auto now = clock->wall_now();
  // The two ages lie on either side of the 120 s limit for freshness: 100 s is fresh, 121 s is
  // stale. A machine that was never heard counts as stale too.
  fake.registry([&](test_support::RegistryModel& m) {
    m.machines[0].last_heartbeat = clients::UtcTime::of(now - std::chrono::seconds(100)).text();
    m.machines[1].last_heartbeat = clients::UtcTime::of(now - std::chrono::seconds(121)).text();
  });
  auto listed = run(directory().list(member()));
  ASSERT_TRUE(listed.has_value());
  // Mia's Mac leads as the only fresh one. The other two are both stale, so their names decide,
  // and "build box" comes before "Cal's Mac".
  EXPECT_EQ(names(*listed), (std::vector<std::string>{"Mia's Mac", "build box", "Cal's Mac"}));
  // The colleague's private machine is listed, but not openable.
  EXPECT_EQ(listed->back().viewer_can_open, false);
  // The registry's own order without the steady order.
  auto raw = run(directory().list_or_silent(member()));
  // The check must stop the test, because std::get throws when the variant holds another case.
  ASSERT_TRUE(std::holds_alternative<std::vector<Machine>>(raw));
  // Only list sorts. Whoever uses list_or_silent and shows the result has to put it in steady
  // order separately.
  EXPECT_EQ(names(std::get<std::vector<Machine>>(raw)),
            (std::vector<std::string>{"Mia's Mac", "Cal's Mac", "build box"}));
}

TEST_F(DirectoryTest, OneRecordOfAnotherOrganisationDropsTheWholeList) {
  // Two good records come first and the foreign one last, so the check has to reach the end of the
  // list, and the good ones are not handed out alone.
  fake.push(
      PlatformCall::machine_list,
      PlatformAnswer::json(200,
                           R"({"instances":[)" + machine_json(MEMBER_MAC, ORG) + "," + machine_json(SHARED_MAC, ORG) +
                               "," + machine_json(OUTSIDE_MAC, OTHER_ORG) + "]}"));
  EXPECT_EQ(run(directory().list(member())), std::unexpected(Failure(Failure::Unavailable)));
  // Any record at all for a viewer without an organisation; an empty list is fine.
  fake.push(PlatformCall::machine_list,
            PlatformAnswer::json(200, R"({"instances":[)" + machine_json(MEMBER_MAC, ORG) + "]}"));
  // The same mismatch is NotFound from get but Unavailable from list, since here the answer as a
  // whole cannot be used.
  EXPECT_EQ(run(directory().list(viewer_of(MEMBER_TOKEN, MEMBER, std::nullopt))),
            std::unexpected(Failure(Failure::Unavailable)));
  fake.push(PlatformCall::machine_list, PlatformAnswer::json(200, R"({"instances":[],"next":null})"));
  // With no records there is nothing to mismatch, so the viewer without an organisation gets an
  // empty list. The additional "next" key does no harm.
  EXPECT_EQ(run(directory().list(viewer_of(MEMBER_TOKEN, MEMBER, std::nullopt))), std::vector<Machine>{});
  fake.push(PlatformCall::machine_list, PlatformAnswer::json(200, R"({"instances":null})"));
  // A null where the array belongs is a bad answer and must not pass as "no machines".
  EXPECT_EQ(run(directory().list(member())), std::unexpected(Failure(Failure::Unavailable)));
  fake.push(PlatformCall::machine_list, PlatformAnswer::json(200, R"({"machines":[]})"));
  // The same holds when the key is absent altogether: an empty array is the one way to say that
  // there are none.
  EXPECT_EQ(run(directory().list(member())), std::unexpected(Failure(Failure::Unavailable)));
}

TEST(SteadyOrderTest, FreshBeforeStaleThenNamesWithoutCaseThenIds) {
  using namespace std::chrono;
  // A fixed time is passed to the sort, so the ages at the 120 s edge are exact and do not depend
  // on when the test runs.
  const auto noon = sys_days(year(2026) / 3 / 1) + hours(12);
  // An absent age leaves last_heartbeat unset, and a negative one puts the heartbeat after noon,
  // as from a machine whose clock runs ahead.
  auto machine = [&](std::string_view id, std::optional<std::string> name, std::optional<seconds> heard_ago) {
    Machine m;
    m.id = uuid(id);
    m.name = std::move(name);
    if (heard_ago) m.last_heartbeat = clients::UtcTime::of(noon - *heard_ago);
    return m;
  };
  std::vector<Machine> machines = {
      machine("00000000-0000-4000-8000-000000000009", "zeta", seconds(121)),  // stale by one second
      machine("00000000-0000-4000-8000-000000000008", "gamma", seconds(5)),
      machine("00000000-0000-4000-8000-000000000007", "Beta", seconds(120)),  // exactly 120: fresh
      machine("00000000-0000-4000-8000-000000000006", "alpha", seconds(0)),
      machine("00000000-0000-4000-8000-000000000005", std::nullopt, seconds(1)),
      machine("00000000-0000-4000-8000-000000000004", "Mac", seconds(3)),
      machine("00000000-0000-4000-8000-000000000003", "Mac", seconds(3)),
      machine("00000000-0000-4000-8000-000000000002", "aardvark", std::nullopt),  // never heard: stale
      machine("00000000-0000-4000-8000-000000000001", "future", -seconds(600)),   // ahead of us: fresh
      machine("00000000-0000-4000-8000-00000000000a", "ÉCLAIR", seconds(2)),      // full lower-casing
  };
  // Three keys apply in turn: fresh before stale, then the name without regard to case, then the
  // id. The input is shuffled against all three, so leaving one out changes the result.
  clients::in_steady_order(machines, noon);
  std::vector<std::string> order;
  // An id's text is 36 characters long, so cutting at 34 leaves the last two digits, enough to
  // tell the two machines called "Mac" apart.
  for (const Machine& m : machines)
    order.push_back(m.name.value_or("(none)") + "/" + clients::id_text(m.id).substr(34));
  // "aardvark" would be first by name but was never heard, so it falls behind ÉCLAIR. The nameless
  // machine sorts ahead of every named fresh one, "Beta" sits between "alpha" and "future" despite
  // its capital, and the equal "Mac" names fall back to 03 before 04.
  EXPECT_EQ(order,
            (std::vector<std::string>{"(none)/05",
                                      "alpha/06",
                                      "Beta/07",
                                      "future/01",
                                      "gamma/08",
                                      "Mac/03",
                                      "Mac/04",
                                      "ÉCLAIR/0a",
                                      "aardvark/02",
                                      "zeta/09"}));
}

using GrantsTest = RegistryTest;

TEST_F(GrantsTest, OnlyTheOwnerOrAnOrganisationOwnerSeesTheGrants) {
  fake.add_grant(MEMBER_MAC, std::string("member:") + COLLEAGUE, "view");
  fake.add_grant(MEMBER_MAC, std::string("member:") + COLLEAGUE, "prompt");
  fake.add_grant(SHARED_MAC, std::string("member:") + MEMBER, "view");
  // The second argument narrows the answer to one member; nullopt asks for the grants of
  // everybody.
  auto mine = run(directory().grants_where(uuid(MEMBER_MAC), std::nullopt, member()));
  ASSERT_TRUE(mine.has_value());
  // Has to stop the test on failure, because the next lines index both entries.
  ASSERT_EQ(mine->size(), 2u);
  EXPECT_EQ((*mine)[0].capability, "view");
  EXPECT_EQ((*mine)[1].principal_ref, std::string("member:") + COLLEAGUE);
  EXPECT_TRUE(run(directory().grants_where(uuid(MEMBER_MAC), std::nullopt, owner())).has_value());
  // The grantee does not see the machine's grants; the member does not see
  // the shared machine's grants, though they hold one there.
  EXPECT_EQ(run(directory().grants_where(uuid(MEMBER_MAC), std::nullopt, colleague())),
            std::unexpected(Failure(Failure::NotFound)));
  EXPECT_EQ(run(directory().grants_where(uuid(SHARED_MAC), std::nullopt, member())),
            std::unexpected(Failure(Failure::NotFound)));
  // Of one member.
  auto of_member = run(directory().grants_where(uuid(MEMBER_MAC), uuid(COLLEAGUE), owner()));
  ASSERT_TRUE(of_member.has_value());
  EXPECT_EQ(of_member->size(), 2u);
  const auto seen = fake.requests(PlatformCall::grants_list);
  // The registry is asked for live grants only, at most 100 of them. seen[0] is the first call
  // above, made without a member.
  EXPECT_EQ(seen[0].target, std::string("/v1/tessaline-instances/") + MEMBER_MAC + "/grants?state=live&limit=100");
  // The last call was the one for a single member, and the narrowing travels to the registry as
  // principal_ref, with the colon left unescaped.
  EXPECT_EQ(seen.back().target,
            std::string("/v1/tessaline-instances/") + MEMBER_MAC +
                "/grants?state=live&limit=100&principal_ref=member:" + COLLEAGUE);
}

TEST_F(GrantsTest, OnlyLiveGrantsAreKeptInTheRegistrysOrder) {
  // Opens a record and stops one digit short of a full id; each use below adds that digit and the
  // closing quote, so 1 to 5 give five different ids.
  const std::string g = R"({"id":"20000000-0000-4000-8000-00000000000)";
  fake.push(PlatformCall::grants_list,
            PlatformAnswer::json(200,
                                 R"({"grants":[)" + g +
                                     R"(1","principal_ref":"member:a","capability":"view","state":"live"},)" + g +
                                     R"(2","principal_ref":"member:b","capability":"view","state":""},)" + g +
                                     R"(3","principal_ref":"member:c","capability":"view"},)" + g +
                                     R"(4","principal_ref":"member:d","capability":"view","state":"revoked"},)" + g +
                                     R"(5","principal_ref":"member:e","capability":"view","state":"Live"}]})"));
  auto grants = run(directory().grants_where(uuid(MEMBER_MAC), std::nullopt, member()));
  ASSERT_TRUE(grants.has_value());
  std::vector<std::string> refs;
  for (const Grant& grant : *grants) refs.push_back(grant.principal_ref);
  // A state that is empty or missing counts as live. "revoked" is dropped, and so is "Live",
  // because the comparison heeds case. The client filters by itself even though its request
  // already asks for live grants.
  EXPECT_EQ(refs, (std::vector<std::string>{"member:a", "member:b", "member:c"}));

  fake.push(PlatformCall::grants_list, PlatformAnswer::json(200, R"({"items":[]})"));
  // Without a "grants" key the answer is refused; reading it as an empty list would show a shared
  // machine as unshared.
  EXPECT_EQ(run(directory().grants_where(uuid(MEMBER_MAC), std::nullopt, member())),
            std::unexpected(Failure(Failure::Unavailable)));
  // A missing capability, unlike a missing state, has no default, and one such record fails the
  // whole answer.
  fake.push(PlatformCall::grants_list,
            PlatformAnswer::json(200, R"({"grants":[)" + g + R"(1","principal_ref":"member:a"}]})"));
  EXPECT_EQ(run(directory().grants_where(uuid(MEMBER_MAC), std::nullopt, member())),
            std::unexpected(Failure(Failure::Unavailable)));
  fake.push(PlatformCall::grants_list, PlatformAnswer::json(429, ""));
  EXPECT_EQ(run(directory().grants_where(uuid(MEMBER_MAC), std::nullopt, member())),
            std::unexpected(Failure(Failure::Unavailable)));
}

TEST_F(GrantsTest, MembersReadWithDefaultsAndInactiveOnesIncluded) {
  // The inactive member must still be returned, marked by is_active, so a caller that wants only
  // active people has to filter.
  fake.registry([](test_support::RegistryModel& m) { m.members[2].active = false; });
  auto members = run(directory().members(uuid(ORG), member()));
  ASSERT_TRUE(members.has_value());
  ASSERT_EQ(members->size(), 3u);
  EXPECT_EQ((*members)[2].name, "Cal Colleague");
  EXPECT_FALSE((*members)[2].is_active);
  EXPECT_EQ(fake.requests(PlatformCall::org_members)[0].target, std::string("/v1/orgs/") + ORG + "/members");
  // Members are readable only for the viewer's own organisation; another one looks as if it did
  // not exist.
  EXPECT_EQ(run(directory().members(uuid(OTHER_ORG), member())), std::unexpected(Failure(Failure::NotFound)));

  fake.push(PlatformCall::org_members,
            PlatformAnswer::json(200, std::string(R"({"members":[{"id":")") + MEMBER + R"("}]})"));
  auto bare = run(directory().members(uuid(ORG), member()));
  ASSERT_TRUE(bare.has_value());
  // Just the id is required. Absent texts become empty, and an absent activity flag reads as
  // inactive, so a sparse record never makes somebody look active.
  EXPECT_EQ(bare->at(0), (clients::OrgMember{uuid(MEMBER), "", "", false}));
  // Defaults are for absent keys only: a name that is present but null makes the answer unusable.
  fake.push(PlatformCall::org_members,
            PlatformAnswer::json(200, std::string(R"({"members":[{"id":")") + MEMBER + R"(","name":null}]})"));
  EXPECT_EQ(run(directory().members(uuid(ORG), member())), std::unexpected(Failure(Failure::Unavailable)));
}

TEST_F(GrantsTest, SharingWritesGrantAndRevokeOnTheRegistry) {
  // Sharing takes two steps: grant_request builds the request, and change takes it over by move
  // and sends it. Each attempt therefore needs a request of its own.
  auto grant = directory().grant_request(uuid(MEMBER_MAC), uuid(COLLEAGUE), "view", clients::SHARE_NOTE, member());
  // A default WriteOutcome means success; refusals come back as an unexpected WriteRefused with
  // message and status.
  EXPECT_EQ(run(directory().change(std::move(grant))), clients::WriteOutcome{});
  const auto posted = fake.requests(PlatformCall::grant_create);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].target, std::string("/v1/tessaline-instances/") + MEMBER_MAC + "/grants");
  EXPECT_EQ(posted[0].header("content-type"), "application/json");
  // Compared as text, so the order of the keys and the lack of spaces count too. The write names
  // the member by separate kind and id, whereas listed grants join them as "member:" and the id.
  EXPECT_EQ(posted[0].body,
            std::string(R"({"capability":"view","note":"Shared on the Machines page","principal_id":")") + COLLEAGUE +
                R"(","principal_kind":"member"})");
  // The colleague may open it now; granting again is refused with the
  // registry's message.
  EXPECT_TRUE(run(directory().get(uuid(MEMBER_MAC), colleague())).has_value());
  auto again = directory().grant_request(uuid(MEMBER_MAC), uuid(COLLEAGUE), "view", clients::SHARE_NOTE, member());
  // The 409 and its text reach the caller unchanged, so a page can show the registry's own words.
  EXPECT_EQ(run(directory().change(std::move(again))), std::unexpected(WriteRefused{"already granted", 409}));
  // A member who does not manage the machine.
  auto intruder =
      directory().grant_request(uuid(MEMBER_MAC), uuid(COLLEAGUE), "prompt", clients::SHARE_NOTE, colleague());
  EXPECT_EQ(run(directory().change(std::move(intruder))),
            std::unexpected(WriteRefused{"only the machine's owner or an organisation owner manages its grants", 403}));

  // Taking the grants back.
  auto grants = run(directory().grants_where(uuid(MEMBER_MAC), uuid(COLLEAGUE), member()));
  ASSERT_TRUE(grants.has_value());
  EXPECT_EQ(run(directory().unshare(uuid(MEMBER_MAC), uuid(COLLEAGUE), *grants, member())), clients::WriteOutcome{});
  // Back to Private, the answer a colleague gets without a grant, so the removal took effect on
  // the registry.
  EXPECT_EQ(run(directory().get(uuid(MEMBER_MAC), colleague())), std::unexpected(Failure(Failure::Private)));
  const auto deleted = fake.requests(PlatformCall::grant_delete);
  // One DELETE suffices: of the grant attempts above only the first succeeded.
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].target,
            std::string("/v1/tessaline-instances/") + MEMBER_MAC + "/grants/" + clients::id_text(grants->at(0).id));
  EXPECT_EQ(deleted[0].body, "");
}

TEST_F(GrantsTest, WriteRefusalsCarryTheStatusAndTheRegistrysMessage) {
  // Makes a fresh request on every call, because change consumes the one it is given.
  auto write = [&] {
    auto request = directory().grant_request(uuid(MEMBER_MAC), uuid(COLLEAGUE), "view", clients::SHARE_NOTE, member());
    return run(directory().change(std::move(request)));
  };
  fake.push(PlatformCall::grant_create, PlatformAnswer::json(201, "not even json"));
  // The 201 alone decides success; the body of an accepted write does not have to be readable.
  EXPECT_EQ(write(), clients::WriteOutcome{});
  fake.push(PlatformCall::grant_create, PlatformAnswer::json(409, R"({"error":{"message":"already granted"}})"));
  EXPECT_EQ(write(), std::unexpected(WriteRefused{"already granted", 409}));
  fake.push(PlatformCall::grant_create, PlatformAnswer::text(500, "<html>oops</html>"));
  // When no message can be read from the body the text stays empty, but the status is kept, and
  // the HTML is not passed on.
  EXPECT_EQ(write(), std::unexpected(WriteRefused{"", 500}));
  fake.push(PlatformCall::grant_create, PlatformAnswer::json(429, R"({"error":{"message":null}})"));
  EXPECT_EQ(write(), std::unexpected(WriteRefused{"", 429}));
  // One byte past the limit for answers. The body is of no use then, yet the 400 had already come
  // and must still be reported.
  fake.push(PlatformCall::grant_create, PlatformAnswer::oversized(400, clients::ANSWER_LIMIT + 1, false));
  EXPECT_EQ(write(), std::unexpected(WriteRefused{"", 400}));
  fake.push(PlatformCall::grant_create, PlatformAnswer::no_answer());
  // Built here instead of through write(), since that helper uses run and this call has to go past
  // its time limit.
  auto request = directory().grant_request(uuid(MEMBER_MAC), uuid(COLLEAGUE), "view", clients::SHARE_NOTE, member());
  // Status 0 marks a write that got no HTTP status at all, and the message is then the client's
  // own text.
  EXPECT_EQ(run_past_limit(directory().change(std::move(request))),
            std::unexpected(WriteRefused{"morvane-auth took too long to answer", 0}));
  fake.shut();
  // Also status 0, so only the message tells an unreachable registry from a slow one.
  EXPECT_EQ(write(), std::unexpected(WriteRefused{"morvane-auth could not be reached", 0}));
}

TEST_F(GrantsTest, UnshareTakesBackOnlyTheMembersGrantsAndStopsAtTheFirstRefusal) {
  // Capability and state are the same for all, so the principal reference alone decides which
  // grants are taken back.
  auto grant = [](std::string_view id, std::string ref) { return Grant{uuid(id), std::move(ref), "view", "live"}; };
  // The colleague's id with one digit missing: not a UUID, so not theirs.
  const std::string short_id = "ccccccccdddd4eee8fff00000000000";
  // Only the first entry matches. The third carries the colleague's id under "team:", so the kind
  // must be compared as well as the id, and the last two must be skipped without failing the call.
  const std::vector<Grant> mixed = {
      grant("20000000-0000-4000-8000-000000000001", std::string("member:") + COLLEAGUE),
      grant("20000000-0000-4000-8000-000000000002", std::string("member:") + MEMBER),
      grant("20000000-0000-4000-8000-000000000003", std::string("team:") + COLLEAGUE),
      grant("20000000-0000-4000-8000-000000000004", "member:not-a-uuid"),
      grant("20000000-0000-4000-8000-000000000005", "member:"),
  };
  // A standing answer for every DELETE; answers pushed later are used ahead of it, as the 403 at
  // the end shows.
  fake.always(PlatformCall::grant_delete, no_content());
  EXPECT_EQ(run(directory().unshare(uuid(MEMBER_MAC), uuid(COLLEAGUE), mixed, member())), clients::WriteOutcome{});
  EXPECT_EQ(fake.count(PlatformCall::grant_delete), 1u);

  // Every spelling of the id counts.
  const std::vector<Grant> spellings = {
      grant("20000000-0000-4000-8000-000000000011", "member:CCCCCCCC-DDDD-4EEE-8FFF-000000000000"),
      grant("20000000-0000-4000-8000-000000000012", "member:ccccccccdddd4eee8fff000000000000"),
      grant("20000000-0000-4000-8000-000000000013", "member:{cccccccc-dddd-4eee-8fff-000000000000}"),
      grant("20000000-0000-4000-8000-000000000014", "member:urn:uuid:cccccccc-dddd-4eee-8fff-000000000000"),
      grant("20000000-0000-4000-8000-000000000015", "member:" + short_id),
  };
  EXPECT_EQ(run(directory().unshare(uuid(MEMBER_MAC), uuid(COLLEAGUE), spellings, member())), clients::WriteOutcome{});
  // The count runs on through the test: one DELETE from the first list plus four spellings here
  // make 5, and the short id adds none.
  EXPECT_EQ(fake.count(PlatformCall::grant_delete), 5u);

  // The second of three is refused: two DELETEs, that refusal.
  const std::vector<Grant> three = {
      grant("20000000-0000-4000-8000-000000000021", std::string("member:") + COLLEAGUE),
      grant("20000000-0000-4000-8000-000000000022", std::string("member:") + COLLEAGUE),
      grant("20000000-0000-4000-8000-000000000023", std::string("member:") + COLLEAGUE),
  };
  // Pushed answers are used in order, so the first DELETE succeeds and the second is refused.
  fake.push(PlatformCall::grant_delete, no_content());
  fake.push(PlatformCall::grant_delete, PlatformAnswer::json(403, R"({"error":{"message":"not yours"}})"));
  // By then the first grant's DELETE has been accepted, so a refusal can leave the sharing partly
  // taken back; the caller should read the grants again before showing them.
  EXPECT_EQ(run(directory().unshare(uuid(MEMBER_MAC), uuid(COLLEAGUE), three, member())),
            std::unexpected(WriteRefused{"not yours", 403}));
  const auto deleted = fake.requests(PlatformCall::grant_delete);
  // Five from before plus two now. An eighth would mean that the third grant was tried after the
  // refusal.
  ASSERT_EQ(deleted.size(), 7u);
  // Index 6 is the last request sent, and it names the refused second grant, not the third.
  EXPECT_TRUE(deleted[6].target.ends_with("/grants/20000000-0000-4000-8000-000000000022"));
}

}  // namespace
