// A machine's sharing part against the fake platform's registry model over
// loopback: who sees it (204 for everyone the registry tells no more, an
// offline sign-in without a registry call, 404 for an id that is no UUID),
// who is listed and offered, masking, and the share and stop flows with
// their outcome texts and statuses.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "net/request.hpp"
#include "net/response.hpp"
#include "registry_fixture.hpp"
#include "tessaline_web/core/hosted_core.hpp"
#include "tessaline_ui/pages/states/kept_panels.hpp"
#include "tessaline_web/pages/pages.hpp"
#include "tessaline_web/sharing/sharing.hpp"

namespace sharing_test {
namespace {

using namespace fixture;
using tessaline_web::core::Config;
using tessaline_web::core::CoreRuntime;
using tessaline_web::core::HostedCore;
namespace sharing = tessaline_web::sharing;
namespace source = tessaline_web::source;

// More people of "acme": one who left, and one whose name carries the
// owner's credential.
constexpr const char* LEFT = "eeeeeeee-ffff-4000-8111-222222222222";
constexpr const char* LEAKY = "ffffffff-0000-4111-8222-333333333333";

// Scripted in place of the registry model's own answer to a deletion, this claims success while
// the grant stays in the model. That is how a stop that did not take effect is staged.
PlatformAnswer no_content() {
  PlatformAnswer a;
  a.status = 204;
  a.content_type.clear();
  return a;
}

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

class SharingTest : public RegistryTest {
 protected:
  // Puts the extra people and the grant into the fake first, then builds a core pointed at it.
  // Each test gets its own fixture object, so grants and call counts start afresh.
  SharingTest() {
    // Olive, an organisation owner, may open Cal's machine.
    fake.add_grant(COLLEAGUE_MAC, std::string("member:") + OWNER, "view");
    // The last field, false, takes this person out of the people to offer. The next member leaves
    // the field out and is offered, so its default counts as active.
    fake.add_member({LEFT, ORG, "Lee Left", "lee@acme.test", false});
    // The credential sits in the name and in the email, so both fields have to be masked on their
    // own before the section is drawn.
    fake.add_member(
        {LEAKY, ORG, std::string("Kim ") + MEMBER_TOKEN, std::string("kim+") + MEMBER_TOKEN + "@acme.test"});
    Config c;
    c.mount = "/tessalines";
    c.auth_base = fake.auth_base();
    c.link_secret = "route-secret";
    c.tunnel_domain = "tunnels.tessaline.invalid";
    CoreRuntime r;
    r.executor = executor();
    r.clock = clock;
    // Answers every variable lookup with nothing, so the surroundings of the test run cannot
    // change how the core is set up.
    r.variable = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    auto made = HostedCore::with_source(
        c, tessaline_web::session_objects::SessionObjects::without_store(clock), source::NotYet{}, std::move(r));
    // A fatal ASSERT_TRUE returns from the function it stands in and therefore cannot be used in a
    // constructor, so this is the non-fatal check.
    EXPECT_TRUE(made.has_value());
    core = *made;
  }

  // Builds the request as the handlers expect to receive it, with the id already taken from the
  // path and the viewer and mount already attached. Routing and sign-in are thus left out, and a
  // test can set any viewer it likes, also one with an id that is no UUID.
  net::Request request(net::Method method, const clients::Viewer& who, std::string_view id, std::string body = {}) {
    net::Request r(method, fmt::format("/tessalines/{}/_sharing", id));
    r.params().push_back({"id", std::string(id), std::string(id)});
    r.extensions().insert(clients::Viewer(who));
    r.extensions().insert(tessaline_web::pages::Mount{"/tessalines", {}, {}});
    r.set_body(net::Body(std::move(body)));
    return r;
  }
  net::Response show(const clients::Viewer& who, std::string_view id = MEMBER_MAC) {
    return run(sharing::show(core, request(net::Method::get, who, id)));
  }
  // Sends the form body as given, without encoding it. A caller has to write it in form encoding
  // itself, as the share test does for blanks.
  net::Response post(const clients::Viewer& who, std::string body, std::string_view id = MEMBER_MAC) {
    return run(sharing::change(core, request(net::Method::post, who, id, std::move(body))));
  }

  // Counts calls in both directions, creating and deleting, so one comparison shows that a request
  // changed nothing. The count grows over the whole test; compare it with an earlier value unless
  // none is expected at all.
  std::size_t writes() const { return fake.count(PlatformCall::grant_create) + fake.count(PlatformCall::grant_delete); }

  // Reads the model itself and not the page, so it shows what the registry really holds after a
  // change. It looks at MEMBER_MAC alone and skips grants whose state is not live.
  std::vector<std::string> live_grants_of(std::string_view member) const {
    std::vector<std::string> caps;
    for (const auto& g : fake.registry_grants()) {
      if (g.machine == MEMBER_MAC && g.principal_ref == std::string("member:") + std::string(member) &&
          g.state == "live") {
        caps.push_back(g.capability);
      }
    }
    // Sorted so that callers can compare with a fixed list, prompt before view, whatever order the
    // grants were made in.
    std::ranges::sort(caps);
    return caps;
  }

  std::shared_ptr<HostedCore> core;
};

// Every row is tried with GET and with POST, and both must give the same status: whoever is not
// shown the part cannot change the sharing by posting to it either.
TEST_F(SharingTest, WhoGetsThePartAndWhoA204) {
  struct Case {
    const char* name;
    clients::Viewer who;
    std::string_view machine;
    bool offline;
    std::uint16_t status;
    // False means that not one call reaches the fake in either request: the offline flag and the
    // malformed id have to be settled before the registry is asked.
    bool registry_asked;
  };
  const std::vector<Case> cases = {
      {"the machine's owner", member(), MEMBER_MAC, false, 200, true},
      {"an organisation owner who opens the machine", owner(), COLLEAGUE_MAC, false, 200, true},
      {"an organisation owner who may not open it", owner(), MEMBER_MAC, false, 204, true},
      {"another member's private machine", colleague(), MEMBER_MAC, false, 204, true},
      {"a machine the viewer opens but does not manage", member(), SHARED_MAC, false, 204, true},
      {"a machine of another organisation", member(), OUTSIDE_MAC, false, 204, true},
      {"a sign-in replayed offline", member(), MEMBER_MAC, true, 204, false},
      {"an id that is no UUID", member(), "not-a-machine", false, 404, false},
  };
  for (const Case& c : cases) {
    // The viewer is copied because the table is const and the offline flag differs by row. The
    // same member gets 200 in the first row and 204 in the offline one.
    clients::Viewer who = c.who;
    who.offline = c.offline;
    // Both counts are taken before the GET and the POST, so the checks after the inner loop cover
    // the two requests together.
    const auto before = fake.requests().size();
    const auto written = writes();
    for (bool posting : {false, true}) {
      const auto answer =
          posting ? post(who, fmt::format("op=share&member={}", COLLEAGUE), c.machine) : show(who, c.machine);
      EXPECT_EQ(answer.status(), c.status) << c.name << (posting ? " POST" : " GET");
      // An empty 204 lets the page leave the part out without an error. It must not be stored,
      // because the same address answers another viewer, or this one later, with a section.
      if (c.status == 204) {
        EXPECT_EQ(answer.body(), "") << c.name;
        EXPECT_EQ(answer.header("cache-control"), "no-store, private") << c.name;
      }
      if (c.status == 404) {
        EXPECT_EQ(answer.body(), "Machine not found. Check the address or choose a machine you can access.\n");
      }
    }
    EXPECT_EQ(fake.requests().size() > before, c.registry_asked) << c.name;
    // In the rows with 200 the POST is a real share and may create grants, so the count is
    // compared for the refused rows alone.
    if (c.status != 200) {
      EXPECT_EQ(writes(), written) << c.name;
    }
  }
}

// Six grants go in and two people come out. The two capabilities of the colleague must fold into
// one entry, and the former member is listed although the registry has no name for that id, so
// that the access can still be stopped.
TEST_F(SharingTest, TheSectionListsAndOffersTheRightPeople) {
  fake.add_grant(MEMBER_MAC, std::string("member:") + COLLEAGUE, "view");
  fake.add_grant(MEMBER_MAC, std::string("member:") + COLLEAGUE, "prompt");
  fake.add_grant(MEMBER_MAC, std::string("member:") + MEMBER, "view");                // the owner: never listed
  fake.add_grant(MEMBER_MAC, "member:99999999-0000-4000-8000-000000000009", "view");  // a former member
  fake.add_grant(MEMBER_MAC, std::string("member:") + LEFT, "admin");                 // another capability: not listed
  fake.add_grant(MEMBER_MAC, "group:everyone", "view");

  const auto answer = show(member());
  ASSERT_EQ(answer.status(), 200);
  EXPECT_EQ(answer.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(answer.header("cache-control"), "no-store, private");
  // The section depends on who is signed in, so a cache has to tell requests apart by both headers
  // that can carry a credential.
  EXPECT_EQ(answer.header("vary"), "Cookie, Authorization");

  // The expected page is drawn by the same UI function from facts written by hand. The test
  // therefore pins which people are listed and offered, their order and their masking, and does
  // not break when the markup changes.
  tessaline_ui::states::sharing::SharingFacts facts;
  facts.action = std::string("/tessalines/") + MEMBER_MAC + "/_sharing";
  facts.shared = {{COLLEAGUE, "Cal Colleague", "cal@acme.test"},
                  {"99999999-0000-4000-8000-000000000009", "A former member", ""}};
  // Active, not the owner (Mia, also the viewer), not already shared with;
  // Lee left; Kim's credential-bearing name and email are masked.
  facts.candidates = {{OWNER, "Olive Owner", "olive@acme.test"}, {LEAKY, "Kim [redacted]", "kim+[redacted]@acme.test"}};
  EXPECT_EQ(answer.body(), tessaline_ui::states::sharing::sharing(facts).str());
  // Looks for the credential in the whole body, not just in the two fields known to carry it.
  EXPECT_FALSE(has(answer.body(), MEMBER_TOKEN));

  // The organisation owner looking at Cal's machine (shared with her, so
  // listed with a Stop form): she is not offered, Cal (its owner) neither.
  const auto as_owner = show(owner(), COLLEAGUE_MAC);
  ASSERT_EQ(as_owner.status(), 200);
  // This is the member field of the Stop form, which shows that she is listed. The next check
  // looks for an option with the same id, which would mean she is offered as well.
  EXPECT_TRUE(has(as_owner.body(), std::string("name=\"member\" value=\"") + OWNER + "\""));
  EXPECT_FALSE(has(as_owner.body(), std::string("<option value=\"") + OWNER + "\""));
  // The bare id is searched for, so the machine's owner may appear neither in the list nor among
  // the options.
  EXPECT_FALSE(has(as_owner.body(), COLLEAGUE));
  EXPECT_TRUE(has(as_owner.body(), std::string("<option value=\"") + MEMBER + "\""));
  EXPECT_TRUE(has(as_owner.body(), "Kim tok-member-52aa"));  // not the owner's credential: shown as it is
}

// Sharing means holding both view and prompt. The number of creations is two less what is already
// held: with view held, one call for prompt; with both held, none, and the answer is still a
// success.
TEST_F(SharingTest, ShareCreatesOnlyTheMissingGrants) {
  struct Case {
    const char* name;
    std::vector<std::string> held;
    // The field as a person might type it, before form encoding. The last row has to end up as the
    // same member id as the others, so blanks are trimmed and letter case is ignored.
    std::string member_field;
    std::size_t created;
  };
  const std::vector<Case> cases = {
      {"nothing held", {}, COLLEAGUE, 2},
      {"view held", {"view"}, COLLEAGUE, 1},
      {"both held", {"view", "prompt"}, COLLEAGUE, 0},
      {"blanks around the id, upper case", {}, std::string(" \t") + "CCCCCCCC-DDDD-4EEE-8FFF-000000000000 ", 2},
  };
  for (const Case& c : cases) {
    // Clears the grants left by the row before, and those of the fixture, so that the held list is
    // all the colleague has.
    fake.registry([](test_support::RegistryModel& model) { model.grants.clear(); });
    for (const auto& cap : c.held) fake.add_grant(MEMBER_MAC, std::string("member:") + COLLEAGUE, cap);
    const auto before = fake.count(PlatformCall::grant_create);
    std::string field = c.member_field;
    // A blank is written as a plus sign in form encoding. The tab is left as it is, so both kinds
    // of white space reach the handler.
    std::ranges::replace(field, ' ', '+');
    // A field the handler does not know must not make the form invalid.
    const auto answer = post(member(), "op=share&member=" + field + "&extra=ignored");
    EXPECT_EQ(answer.status(), 200) << c.name;
    EXPECT_TRUE(has(answer.body(), "Cal Colleague can now open this machine and use its sessions.")) << c.name;
    EXPECT_EQ(fake.count(PlatformCall::grant_create) - before, c.created) << c.name;
    // Whatever was held before, the end state is the same pair, with no second grant for a
    // capability already there.
    EXPECT_EQ(live_grants_of(COLLEAGUE), (std::vector<std::string>{"prompt", "view"})) << c.name;
  }
  // The body of a grant as the registry gets it.
  const auto made = fake.requests(PlatformCall::grant_create).back();
  EXPECT_EQ(
      made.body,
      fmt::format(
          R"({{"capability":"prompt","note":"Shared on the Machines page","principal_id":"{}","principal_kind":"member"}})",
          COLLEAGUE));
}

// The bodies cover an id that is no UUID, a missing member, a missing op, an unknown op, and op or
// member given twice. A repeated field is refused rather than one of its values picked, so an
// ambiguous form cannot change the wrong person.
TEST_F(SharingTest, FormsThatNameNoChangeAnswer400AndChangeNothing) {
  const std::string cal = COLLEAGUE;
  const std::vector<std::string> bodies = {"op=share&member=not-a-uuid",
                                           "op=share",
                                           "member=" + cal,
                                           "op=lend&member=" + cal,
                                           "op=share&op=stop&member=" + cal,
                                           "op=share&member=" + cal + "&member=" + std::string(OWNER)};
  for (const std::string& body : bodies) {
    const auto gets = fake.count(PlatformCall::machine_get);
    const auto answer = post(member(), body);
    EXPECT_EQ(answer.status(), 400) << body;
    EXPECT_TRUE(has(answer.body(), "Choose a person, then try again.")) << body;
    // The expected text holds HTML entities because the details are escaped on their way into the
    // page.
    EXPECT_TRUE(has(answer.body(),
                    "share_form_invalid; cause: the form needs op=share|stop and member=&lt;member id&gt;; fix: "
                    "choose a person from the list"))
        << body;
    // One read of the machine is needed to decide whether the viewer may see the part. The same
    // read serves to draw the section again, as nothing has changed since.
    EXPECT_EQ(fake.count(PlatformCall::machine_get) - gets, 1u) << body;  // not read again
  }
  EXPECT_EQ(writes(), 0u);
}

// There is one deletion for each grant, so the two capabilities take two calls. Both the model and
// the redrawn section must show the result.
TEST_F(SharingTest, StopTakesEveryGrantBack) {
  fake.add_grant(MEMBER_MAC, std::string("member:") + COLLEAGUE, "view");
  fake.add_grant(MEMBER_MAC, std::string("member:") + COLLEAGUE, "prompt");
  const auto answer = post(member(), fmt::format("op=stop&member={}", COLLEAGUE));
  EXPECT_EQ(answer.status(), 200);
  EXPECT_TRUE(has(answer.body(), "Cal Colleague can no longer open this machine."));
  EXPECT_EQ(fake.count(PlatformCall::grant_delete), 2u);
  EXPECT_TRUE(live_grants_of(COLLEAGUE).empty());
  // The section drawn after the change offers Cal again.
  EXPECT_TRUE(has(answer.body(), std::string("<option value=\"") + COLLEAGUE + "\">"));
}

TEST_F(SharingTest, RefusalsAndUnfinishedStopsAre409WithTheirTexts) {
  struct Case {
    const char* name;
    std::string op;
    // The platform call that gets the scripted answers: creating for a share, deleting for a stop.
    test_support::PlatformCall call;
    std::vector<PlatformAnswer> answers;
    std::string human;
    // A piece of the technical details that must occur in the page. Some rows give just the
    // beginning, up to the part that matters for them.
    std::string agent;
  };
  const std::string revoked_but_kept = "";
  // The text for people depends on the refusal, while the details always carry the HTTP status.
  // Statuses 400 and 500 share the general text; 403, 404 and 429 have their own here. An empty
  // answer body reads as "no message".
  const std::vector<Case> cases = {
      {"a login-user machine",
       "share",
       PlatformCall::grant_create,
       {PlatformAnswer::json(403,
                             R"({"error":{"code":"forbidden","message":"login-user machines cannot be shared"}})")},
       "This machine runs as the person signed in on it, so it can't be shared. Connect it again as a service to "
       "share it.",
       "share_failed; cause: morvane-auth answered HTTP 403: login-user machines cannot be shared; fix: read the "
       "cause; retry once it is fixed"},
      {"a refusal without a message",
       "share",
       PlatformCall::grant_create,
       {PlatformAnswer::text(500, "")},
       "That change could not be saved just now. Try again in a moment.",
       "share_failed; cause: morvane-auth answered HTTP 500: no message; fix: read the cause; retry once it is fixed"},
      // The registry's message echoes the viewer's credential: masked in
      // the details.
      {"a refusal quoting the credential",
       "share",
       PlatformCall::grant_create,
       {PlatformAnswer::json(400,
                             std::string(R"({"error":{"code":"bad_request","message":"bearer )") + MEMBER_TOKEN +
                                 R"( is not allowed here"}})")},
       "That change could not be saved just now. Try again in a moment.",
       "share_failed; cause: morvane-auth answered HTTP 400: bearer [redacted] is not allowed here"},
      {"too many changes",
       "share",
       PlatformCall::grant_create,
       {PlatformAnswer::text(429, "")},
       "Too many changes at once. Wait a minute and try again.",
       "share_failed; cause: morvane-auth answered HTTP 429"},
      {"a deletion refused",
       "stop",
       PlatformCall::grant_delete,
       {PlatformAnswer::text(404, "")},
       "Only this machine's owner or an org owner can change who it is shared with.",
       "unshare_failed; cause: morvane-auth answered HTTP 404: no message"},
      // The deletion is answered but the grant stays listed.
      {"a grant still listed",
       "stop",
       PlatformCall::grant_delete,
       {no_content(), no_content()},
       "Some of this person\u2019s access could not be taken back. Try Stop sharing again.",
       fmt::format("unshare_incomplete; cause: morvane-auth still lists a live grant for member:{} on tessaline:{} "
                   "after revoking; fix: press Stop sharing again, then check Tollen",
                   COLLEAGUE,
                   MEMBER_MAC)},
  };
  for (const Case& c : cases) {
    fake.registry([](test_support::RegistryModel& model) { model.grants.clear(); });
    // A stop needs something to take back, so both grants are added. For a share the list stays
    // empty, so that a creation is attempted and meets the scripted refusal.
    if (c.op == "stop") {
      fake.add_grant(MEMBER_MAC, std::string("member:") + COLLEAGUE, "view");
      fake.add_grant(MEMBER_MAC, std::string("member:") + COLLEAGUE, "prompt");
    }
    // Answers are queued per call. The last row queues two because two grants are deleted; both
    // deletions look successful, and reading the grants again is what uncovers that they are still
    // live.
    for (const auto& a : c.answers) fake.push(c.call, a);
    const auto answer = post(member(), fmt::format("op={}&member={}", c.op, COLLEAGUE));
    EXPECT_EQ(answer.status(), 409) << c.name;
    EXPECT_TRUE(has(answer.body(), R"(<div class="st-share-fail" role="alert">)")) << c.name;
    EXPECT_TRUE(has(answer.body(), c.human)) << c.name << "\n" << answer.body();
    EXPECT_TRUE(has(answer.body(), c.agent)) << c.name << "\n" << answer.body();
    // Checked in every row, though the credential is quoted in just one of them, so no other text
    // may bring it in either.
    EXPECT_FALSE(has(answer.body(), MEMBER_TOKEN)) << c.name;
  }
}

}  // namespace
}  // namespace sharing_test
