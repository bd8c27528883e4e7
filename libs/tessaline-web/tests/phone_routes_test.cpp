// The phone routes through the web host's whole router (the phone layers,
// the sign-in and the hosted core), against scripted machines relayed
// behind the fake platform's hosted door: the machine list, capabilities
// and their cache, the request budget per viewer and machine, the writes
// and who may make them, approvals and their answers, seen marks and
// access, every answer masked.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.hpp"
#include "json/record.hpp"
#include "test_support/scripted_port.hpp"
#include "tessaline_ui_contract/ops/live.hpp"
#include "tessaline_ui_contract/ops/sessions_answers.hpp"
#include "tessaline_web/cache/limit.hpp"

namespace phone_routes_test {

using namespace host_fixture;
namespace contract = tessaline_ui_contract;
namespace ops = tessaline_ui_contract::ops;
using contract::Op;
using test_support::ScriptedPort;

// Paths given to phone() without a leading slash are put under this prefix; "machines" becomes
// "/tessalines/_api/v1/machines".
constexpr std::string_view BASE = "/tessalines/_api/v1/";

// Walks the Op values from 0 up to OP_COUNT, which holds only while the enum is contiguous from
// zero. An operation added to the contract is then listed here without an edit.
std::vector<std::string> all_ops() {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < contract::OP_COUNT; ++i) names.emplace_back(contract::name(static_cast<Op>(i)));
  return names;
}

// The capabilities of a machine that supports everything: contract major 1 and every operation
// name. Tests that need a lesser machine copy this and change one field, and the version text
// comes back as "version" in the capabilities answer.
ops::slice::Capabilities full_capabilities() {
  ops::slice::Capabilities c;
  c.contract_major = 1;
  c.ops = all_ops();
  c.daemon_version = "2.3.4";
  c.stream_ndjson_sse = true;
  return c;
}

// Reads error.code from an answer without ever failing itself. A body that is not JSON, or that
// has no string code, gives a bracketed placeholder, so the EXPECT_EQ that uses it prints what
// went wrong instead of dereferencing null.
std::string error_code(const net::Response& answer) {
  auto value = json::value_of_text(answer.body());
  if (!value) return "(not json)";
  const json::Value* e = value->find("error");
  const json::Value* code = e ? e->find("code") : nullptr;
  return code && code->as_string() ? std::string(*code->as_string()) : "(no code)";
}

// Puts two scripted machines behind the fake platform, each held here as well, so that a test can
// script a port before a request and count what reached it afterwards. In these tests the member
// may write on the first machine but only view the shared one.
class PhoneRoutes : public HostTest {
 protected:
  // The ports are declared below but are built before this body runs, because member initialisers
  // come first; relay() therefore receives live pointers.
  PhoneRoutes() {
    fake.add_credential(OWNER_TOKEN, OWNER);
    fake.add_credential(COLLEAGUE_TOKEN, COLLEAGUE);
    // The colleague may prompt on the shared machine without being an admin.
    fake.add_grant(SHARED_MAC, std::string("member:") + COLLEAGUE, "prompt");
    fake.relay(MEMBER_MAC, mac);
    fake.relay(SHARED_MAC, shared);
  }

  // Sends one request through the whole signed-in router. A path that starts with a slash is used
  // as it stands, which lets a test leave the v1 prefix. An empty body means that no body is set
  // at all, so this helper can't send an explicitly empty one.
  net::Response phone(std::string method, std::string path, std::string_view token = MEMBER_TOKEN,
                      std::string body = {}) {
    std::string target = path.starts_with('/') ? path : std::string(BASE) + path;
    auto request = member_request(std::move(method), std::move(target), std::string(token));
    if (!body.empty()) request.set_body(net::Body(std::move(body)));
    return call(signed_in, std::move(request));
  }

  std::shared_ptr<ScriptedPort> mac = std::make_shared<ScriptedPort>(executor(), clock);
  std::shared_ptr<ScriptedPort> shared = std::make_shared<ScriptedPort>(executor(), clock);
};

// Pins the edge of the online rule: a heartbeat 120 seconds old still counts as online, one of 121
// seconds does not.
TEST_F(PhoneRoutes, MachinesListOnlineByHeartbeatWithNamesMasked) {
  // Heartbeats are reckoned from the fixture's clock rather than the system's, since a one-second
  // difference decides the result.
  const auto now = clock->wall_now();
  auto text = [](std::chrono::system_clock::time_point t) { return tessaline_web::clients::UtcTime::of(t).text(); };
  fake.registry([&](test_support::RegistryModel& m) {
    for (auto& machine : m.machines) {
      if (machine.id == MEMBER_MAC) {
        machine.last_heartbeat = text(now - std::chrono::seconds(120));
        // The token is planted inside a machine's name to show that text from the registry is
        // masked too, with the words around it kept.
        machine.name = std::string("Mia's ") + MEMBER_TOKEN + " Mac";
      }
      if (machine.id == SHARED_MAC) machine.last_heartbeat = text(now - std::chrono::seconds(121));
    }
  });
  auto answer = phone("GET", "machines");
  ASSERT_EQ(answer.status(), 200) << answer.body();
  EXPECT_EQ(answer.header("cache-control"), "no-store");
  EXPECT_EQ(answer.header("content-type"), "application/json");
  auto listed = json::from_text<ops::phone::PhoneMachines>(answer.body());
  ASSERT_TRUE(listed.has_value()) << answer.body();
  std::map<std::string, ops::phone::PhoneMachine> by_id;
  for (const auto& row : listed->machines) by_id[row.id] = row;
  // These must be ASSERTs: operator[] below would insert an empty row for a missing machine and
  // blur the failure.
  ASSERT_TRUE(by_id.contains(MEMBER_MAC));
  ASSERT_TRUE(by_id.contains(SHARED_MAC));
  EXPECT_TRUE(by_id[MEMBER_MAC].online);
  EXPECT_EQ(by_id[MEMBER_MAC].name, "Mia's [redacted] Mac");
  EXPECT_FALSE(by_id[SHARED_MAC].online);
  EXPECT_TRUE(by_id[SHARED_MAC].last_seen_at.has_value());
  EXPECT_TRUE(by_id[SHARED_MAC].last_seen_at->ends_with("+00:00"));
  // Searches the whole body, so a token that slipped out through some field other than the name is
  // caught as well.
  EXPECT_EQ(answer.body().find(MEMBER_TOKEN), std::string::npos);
}

TEST_F(PhoneRoutes, CapabilitiesAreAskedOnceAMinuteAndSetTheStreamFormat) {
  mac->on<Op::Capabilities>().answer(full_capabilities());
  // Upper case without hyphens names the same machine.
  auto first = phone("GET",
                     "1000000000004000800000000000000"
                     "1/capabilities");
  ASSERT_EQ(first.status(), 200) << first.body();
  // The machine was asked for in compact form but is answered in its hyphenated form. Comparing
  // the whole text also fixes the order of the fields.
  EXPECT_EQ(first.body(),
            std::string(R"({"v":1,"machine":")") + MEMBER_MAC +
                R"(","version":"2.3.4","features":{"sessions":true,"transcript":true,"message":true,"events":true,)"
                R"("prompt":true,"stop":true,"approvals":true,"answer":true,"watch":true,"seen":true},)"
                R"("needs_update":false,"human":null})");
  // Asked with the other spelling of the same id, so the single recorded call shows that both
  // spellings share one cache entry.
  auto second = phone("GET", std::string(MEMBER_MAC) + "/capabilities");
  EXPECT_EQ(second.body(), first.body());
  EXPECT_EQ(mac->calls().size(), 1u);

  // After the minute the machine is asked again: now too old to tell.
  clock->advance(std::chrono::seconds(61));
  // A machine that does not know the capabilities operation still gives a 200, with needs_update
  // set and its features off; it is not treated as a failure.
  mac->on<Op::Capabilities>().fail(contract::PortError::unknown_op());
  auto old = phone("GET", std::string(MEMBER_MAC) + "/capabilities");
  ASSERT_EQ(old.status(), 200) << old.body();
  EXPECT_NE(old.body().find(R"("needs_update":true,"human":"This machine needs a Tessaline update)"),
            std::string::npos);
  EXPECT_NE(old.body().find(R"("sessions":false)"), std::string::npos);

  // An offline machine is an error.
  mac->on<Op::Capabilities>().fail(contract::PortError::offline());
  auto offline = phone("GET", std::string(MEMBER_MAC) + "/capabilities");
  EXPECT_EQ(offline.status(), 503);
  EXPECT_EQ(error_code(offline), "machine_offline");

  // Not a UUID: not found, before the budget is touched.
  auto bad = phone("GET", "m1/capabilities");
  EXPECT_EQ(bad.status(), 404);
  EXPECT_EQ(error_code(bad), "not_found");
}

TEST_F(PhoneRoutes, RequireDropsTheKeptCapabilitiesOfAMachineThatLacksTheOperation) {
  auto two = full_capabilities();
  // The operation list stays complete; the contract major alone is enough for a 426.
  two.contract_major = 2;
  mac->on<Op::Capabilities>().answer(two);
  auto refused = phone("POST", std::string(MEMBER_MAC) + "/sessions/main/stop");
  EXPECT_EQ(refused.status(), 426);
  EXPECT_EQ(error_code(refused), "needs_update");
  // The entry is gone: the next request asks the machine again.
  mac->on<Op::Capabilities>().answer(full_capabilities());
  mac->on<Op::LiveInterrupt>().answer(ops::live::LiveAction{"main", "interrupted"});
  auto stopped = phone("POST", std::string(MEMBER_MAC) + "/sessions/main/stop");
  EXPECT_EQ(stopped.status(), 202) << stopped.body();
  EXPECT_EQ(stopped.body(), R"({"v":1,"accepted":true,"outcome":"interrupted"})");
  // Two requests with no clock advance between them: the refusal dropped the entry, otherwise the
  // second stop would have met the same 426 for the rest of the minute.
  EXPECT_EQ(mac->requests<Op::Capabilities>().size(), 2u);
}

TEST_F(PhoneRoutes, TheBudgetCountsEachMachineOfAViewerApart) {
  // Spends the budget directly on the limiter instead of sending that many requests. The key has
  // to match the one the route builds from viewer and machine, or the next request would not be
  // over the limit. Using the constant keeps the loop right if the budget changes.
  for (std::uint32_t i = 0; i < tessaline_web::cache::Limit::SHARED_BUDGET; ++i) {
    core->live_budget.take(member().key.for_machine(uuid(MEMBER_MAC)));
  }
  auto over = phone("GET", std::string(MEMBER_MAC) + "/access");
  EXPECT_EQ(over.status(), 429);
  EXPECT_EQ(error_code(over), "rate_limited");
  EXPECT_TRUE(over.header("retry-after").has_value());
  // Same viewer, other machine, hence another key: it still has its full budget.
  auto other = phone("GET", std::string(SHARED_MAC) + "/access");
  EXPECT_EQ(other.status(), 200) << other.body();
}

// Covers both directions of a prompt: what the machine receives, and what the viewer reads back
// once the machine's own outcome text has been masked.
TEST_F(PhoneRoutes, PromptsGoToTheMachineAsSentFromPassesThatMayWrite) {
  mac->on<Op::Capabilities>().answer(full_capabilities());
  mac->on<Op::LivePrompt>().answer(ops::live::LiveAction{"main", std::string("queued for ") + MEMBER_TOKEN});
  auto sent = phone("POST",
                    std::string(MEMBER_MAC) + "/sessions/main/prompt",
                    MEMBER_TOKEN,
                    R"({"content":"  fix it  ","images":["x"],"spoken":true,"extra":1})");
  ASSERT_EQ(sent.status(), 202) << sent.body();
  EXPECT_EQ(sent.body(), R"({"v":1,"accepted":true,"outcome":"queued for [redacted]"})");
  const auto prompts = mac->requests<Op::LivePrompt>();
  ASSERT_EQ(prompts.size(), 1u);
  // The surrounding spaces survive: blankness is checked on the content, but the text is not
  // trimmed before it is sent.
  EXPECT_EQ(prompts[0].content, "  fix it  ");
  // Fields of the body other than content are accepted and dropped, so images and spoken never
  // reach the machine from this route.
  EXPECT_FALSE(prompts[0].images.has_value());
  EXPECT_FALSE(prompts[0].spoken.has_value());

  // cause is looked for in the raw response text, not in a decoded message, so a quote within it
  // has to be written in its JSON-escaped form.
  struct Case {
    std::string channel;
    std::string body;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"main", "  \n ", "the body is not {\\\"content\\\": string}"},
      {"main", R"({"content":" \n\u3000"})", "content is empty"},
      {"main", R"({"content":"a","content":"b"})", "the body is not"},
      {"main", R"({"content":null})", "the body is not"},
      {"main", R"({"text":"a"})", "the body is not"},
      {"main", R"({"content":"a"} x)", "the body is not"},
      {"%20%20", "not json", "the session name is empty"},
  };
  for (const auto& c : cases) {
    auto refused = phone("POST", std::string(MEMBER_MAC) + "/sessions/" + c.channel + "/prompt", MEMBER_TOKEN, c.body);
    EXPECT_EQ(refused.status(), 400) << c.body;
    EXPECT_NE(refused.body().find(c.cause), std::string::npos) << refused.body();
  }
  // Still the one prompt from the accepted request: no refused body got through.
  EXPECT_EQ(mac->requests<Op::LivePrompt>().size(), 1u);
}

TEST_F(PhoneRoutes, AReadOnlyPassReadsButNeverWrites) {
  // The machine supports everything, so the refusals below can come only from the viewer's pass
  // and not from a needed update.
  shared->on<Op::Capabilities>().answer(full_capabilities());
  auto prompt = phone("POST", std::string(SHARED_MAC) + "/sessions/main/prompt", MEMBER_TOKEN, R"({"content":"hi"})");
  EXPECT_EQ(prompt.status(), 403);
  EXPECT_EQ(error_code(prompt), "prompt_not_allowed");
  auto stop = phone("POST", std::string(SHARED_MAC) + "/sessions/main/stop");
  EXPECT_EQ(error_code(stop), "prompt_not_allowed");
  auto answer =
      phone("POST", std::string(SHARED_MAC) + "/sessions/main/approvals/r1", MEMBER_TOKEN, R"({"behavior":"allow"})");
  EXPECT_EQ(answer.status(), 403);
  EXPECT_NE(answer.body().find("but not answer their approvals"), std::string::npos);
  // Not even capabilities were asked: the pass is checked before the machine is contacted.
  EXPECT_TRUE(shared->calls().empty());

  // Reads are served: approvals (can_answer false), a message, seen, access.
  ops::live::LivePermissions asks;
  asks.channel = "main";
  // The machine says yes, yet the listing below says false: its consent cannot widen a view-only
  // pass.
  asks.can_answer = true;
  ops::live::PermissionFact fact;
  fact.request_id = "r1";
  fact.tool_name = "Bash";
  fact.input = *json::value_of_text(R"({"command":"echo tok-member-52aa"})");
  // This and blocked_path are set so that the exact comparison below fails if either is ever
  // passed on to the phone.
  fact.decision_reason = "secret reason";
  fact.blocked_path = "/etc";
  asks.requests = std::vector<ops::live::PermissionFact>{fact};
  shared->on<Op::LivePermissions>().answer(asks);
  auto listed = phone("GET", std::string(SHARED_MAC) + "/sessions/main/approvals");
  ASSERT_EQ(listed.status(), 200) << listed.body();
  EXPECT_EQ(listed.body(),
            R"({"v":1,"channel":"main","can_answer":false,"approvals":[{"request_id":"r1","tool":"Bash",)"
            R"("display_name":null,"description":null,"input":{"command":"echo [redacted]"},"created_at":null}]})");

  // The machine names another channel on purpose. The answer still says "main", which shows that
  // the channel is taken from the address.
  shared->on<Op::SessionsSeen>().answer(ops::sessions::SessionSeen{"other", std::nullopt});
  auto seen = phone("POST", std::string(SHARED_MAC) + "/sessions/main/seen");
  EXPECT_EQ(seen.status(), 200);
  EXPECT_EQ(seen.body(), R"({"v":1,"channel":"main","seen_at":null})");

  // The braced form of a UUID is accepted too, and the answer gives the plain hyphenated id.
  auto access = phone("GET", std::string("{") + SHARED_MAC + "}/access");
  ASSERT_EQ(access.status(), 200) << access.body();
  auto read = json::from_text<ops::phone::PhoneAccess>(access.body());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->machine, SHARED_MAC);
  EXPECT_EQ(read->capabilities, std::vector<std::string>{"view"});
  EXPECT_TRUE(read->expires_at.ends_with("+00:00"));
}

// Goes through who decides. An admin's answer is sent straight on; for another viewer with a
// prompt pass the machine's can_answer decides, and unset, false and true each lead to a different
// result.
TEST_F(PhoneRoutes, WhoMayAnswerAnApproval) {
  shared->on<Op::Capabilities>().answer(full_capabilities());
  ops::live::LivePermissions silent_machine;  // no can_answer: a machine too old to decide
  silent_machine.channel = "main";

  // The admin lists with can_answer true and answers without asking first.
  shared->on<Op::LivePermissions>().answer(silent_machine);
  auto listed = phone("GET", std::string(SHARED_MAC) + "/sessions/main/approvals", OWNER_TOKEN);
  EXPECT_NE(listed.body().find(R"("can_answer":true)"), std::string::npos) << listed.body();
  // The scripted outcome says "allowed" although the request denies; the check on the recorded
  // request shows that the behavior sent is the caller's.
  shared->on<Op::LiveAnswer>().answer(ops::live::LiveAction{"main", "allowed"});
  auto answered =
      phone("POST", std::string(SHARED_MAC) + "/sessions/main/approvals/r1", OWNER_TOKEN, R"({"behavior":"deny"})");
  EXPECT_EQ(answered.status(), 202) << answered.body();
  ASSERT_EQ(shared->requests<Op::LiveAnswer>().size(), 1u);
  EXPECT_EQ(shared->requests<Op::LiveAnswer>()[0], (ops::live::LiveAnswer{"main", "r1", "deny", std::nullopt}));
  // The one permissions request is from the listing above, so the admin's answer did not cause
  // another.
  EXPECT_EQ(shared->requests<Op::LivePermissions>().size(), 1u);

  // A prompt pass that is not an admin's: the machine decides (its
  // capabilities are asked once for this viewer).
  shared->on<Op::Capabilities>().answer(full_capabilities());
  // With can_answer unset the colleague gets approval_needs_admin, while an explicit false further
  // down gives approval_not_allowed. The two codes must stay apart, because only the first says
  // that an admin could do it.
  shared->on<Op::LivePermissions>().answer(silent_machine);
  auto needs_admin = phone(
      "POST", std::string(SHARED_MAC) + "/sessions/main/approvals/r1", COLLEAGUE_TOKEN, R"({"behavior":"allow"})");
  EXPECT_EQ(needs_admin.status(), 403);
  EXPECT_EQ(error_code(needs_admin), "approval_needs_admin");
  auto refusing = silent_machine;
  refusing.can_answer = false;
  shared->on<Op::LivePermissions>().answer(refusing);
  auto refused = phone(
      "POST", std::string(SHARED_MAC) + "/sessions/main/approvals/r1", COLLEAGUE_TOKEN, R"({"behavior":"allow"})");
  EXPECT_EQ(error_code(refused), "approval_not_allowed");
  EXPECT_NE(refused.body().find("Only this session's owner"), std::string::npos);
  auto consenting = silent_machine;
  consenting.can_answer = true;
  shared->on<Op::LivePermissions>().answer(consenting);
  // Consent was given but the approval has gone by the time the answer arrives; the machine's
  // not_found becomes a 404 with the phone's own sentence.
  shared->on<Op::LiveAnswer>().fail(contract::PortError{contract::ErrorCode::not_found, {"gone", "not_found; x"}});
  auto gone = phone("POST",
                    std::string(SHARED_MAC) + "/sessions/main/approvals/r2",
                    COLLEAGUE_TOKEN,
                    R"({"behavior":"allow","message":"ok"})");
  EXPECT_EQ(gone.status(), 404);
  EXPECT_NE(gone.body().find("That approval is no longer waiting."), std::string::npos);
  // back() is needed because the admin's earlier denial is also on record. The optional message is
  // carried through here, where the denial had none.
  EXPECT_EQ(shared->requests<Op::LiveAnswer>().back(), (ops::live::LiveAnswer{"main", "r2", "allow", "ok"}));

  // Bodies and ids refused before the machine is opened.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"r1", R"({"behavior":"ALLOW"})"},
      {"r1", R"({"message":"x"})"},
      {"r1", R"({"behavior":"allow","message":5})"},
      {std::string(201, 'r'), R"({"behavior":"allow"})"},
      {"a%0Ab", R"({"behavior":"allow"})"},
  };
  const auto calls = shared->calls().size();
  for (const auto& [id, body] : bad) {
    auto out = phone("POST", std::string(SHARED_MAC) + "/sessions/main/approvals/" + id, OWNER_TOKEN, body);
    EXPECT_EQ(out.status(), 400) << id << body;
  }
  EXPECT_EQ(shared->calls().size(), calls);
}

// Also shows that the masking reaches text nested deep inside the event's JSON.
TEST_F(PhoneRoutes, AMessageInFullOrNotFound) {
  mac->on<Op::Capabilities>().answer(full_capabilities());
  ops::sessions::SessionEventRead read;
  read.channel = "main";
  read.event = *json::value_of_text(
      R"({"type":"assistant","uuid":"e1","timestamp":"2025-06-02T07:31:00Z","message":{"role":"assistant",)"
      R"("content":[{"type":"text","text":"done with tok-member-52aa"}]}})");
  mac->on<Op::SessionsEventFull>().answer(read);
  auto found = phone("GET", std::string(MEMBER_MAC) + "/sessions/main/messages/%20%20%20");
  ASSERT_EQ(found.status(), 200) << found.body();
  EXPECT_TRUE(found.body().starts_with(R"({"v":1,"channel":"main","message":{)")) << found.body();
  EXPECT_NE(found.body().find("done with [redacted]"), std::string::npos) << found.body();
  const auto asked = mac->requests<Op::SessionsEventFull>();
  ASSERT_EQ(asked.size(), 1u);
  // Three encoded spaces arrive decoded and untrimmed. Unlike a blank session name, a blank
  // message id is not refused here but left to the machine.
  EXPECT_EQ(asked[0].event_id, "   ");
  EXPECT_EQ(asked[0].part, "raw");

  // The machine answers normally but without an event; that absence, not a port error, is what
  // turns into the 404.
  mac->on<Op::SessionsEventFull>().answer(ops::sessions::SessionEventRead{"main", std::nullopt});
  auto missing = phone("GET", std::string(MEMBER_MAC) + "/sessions/main/messages/e2");
  EXPECT_EQ(missing.status(), 404);
  EXPECT_NE(missing.body().find("That message was not found. Reload the session."), std::string::npos);
}

// A machine segment in a form a page's machine address refuses gets the
// phone's own not-found answer, word for word, and the machine is never
// asked; the forms a page takes reach the machine.
TEST_F(PhoneRoutes, MachineSegmentsInTheFormsAPageAddressTakes) {
  mac->on<Op::Capabilities>().answer(full_capabilities());
  const std::string compact = "10000000000040008000000000000001";
  // Taken once as the reference: each refused form below must match its status and its body
  // exactly.
  const auto refusal = phone("GET", "m1/capabilities");
  ASSERT_EQ(refusal.status(), 404);
  struct Case {
    std::string id;
    bool reaches;
  };
  // The urn prefix is taken only before the hyphenated form. Before the compact digits it is
  // refused in either case, although those digits are accepted alone.
  const std::vector<Case> cases = {
      {MEMBER_MAC, true},
      {compact, true},
      {std::string("urn:uuid:") + MEMBER_MAC, true},
      {"urn:uuid:" + compact, false},
      {"URN:UUID:" + compact, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // Counted afresh for each case, because an accepted form may have added a call.
    const std::size_t asked = mac->calls().size();
    auto got = phone("GET", c.id + "/capabilities");
    if (c.reaches) {
      // Only the status is checked: within the minute a later spelling can be served from the kept
      // capabilities without a new call.
      EXPECT_EQ(got.status(), 200) << got.body();
      continue;
    }
    EXPECT_EQ(got.status(), refusal.status());
    EXPECT_EQ(got.body(), refusal.body());
    EXPECT_EQ(mac->calls().size(), asked);
  }
}

TEST_F(PhoneRoutes, UnknownAddressesAnswerClearly) {
  // The leading slash keeps phone() from adding the v1 prefix.
  auto unknown = phone("GET", "/tessalines/_api/v2/machines");
  EXPECT_EQ(unknown.status(), 404);
  EXPECT_EQ(error_code(unknown), "not_found");
  // Every session route has its handler: a machine that is no UUID is not
  // found, never "not available yet".
  for (const std::string& path : {std::string("m1/sessions"),
                                  std::string("m1/sessions/_watch"),
                                  std::string("m1/sessions/main/transcript"),
                                  std::string("m1/sessions/main/events")}) {
    auto found = phone("GET", path);
    EXPECT_EQ(found.status(), 404) << path;
    EXPECT_EQ(error_code(found), "not_found") << path;
    EXPECT_EQ(found.header("cache-control"), "no-store");
  }
  // The address exists but not with this method, so the answer is 405 rather than 404.
  auto method = phone("DELETE", "machines");
  EXPECT_EQ(method.status(), 405);
  EXPECT_EQ(error_code(method), "method_not_allowed");
  // No credential at all.
  auto bare = member_request("GET", std::string(BASE) + "machines", std::nullopt);
  auto required = call(signed_in, std::move(bare));
  EXPECT_EQ(required.status(), 401);
  EXPECT_EQ(error_code(required), "bearer_required");
}

}  // namespace phone_routes_test
