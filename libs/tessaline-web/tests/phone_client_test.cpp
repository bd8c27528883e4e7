// The phone API as the phone speaks to it: a C++ client over `net::Client`
// (a bearer credential; gzip, deflate, br and zstd; `x-tessaline-encoding`)
// against the page host on loopback with the fake platform and the stand-in
// machine behind the organisation's hosted door. Each route runs both behind
// the desktop guard's stand-in (which drops cookies and puts in the stored
// bearer) and straight into the router.

#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/record.hpp"
#include "net/client.hpp"
#include "net/server.hpp"
#include "page_host_rig.hpp"
#include "runtime/runtime.hpp"
#include "tessaline_ui_contract/ops/phone_api.hpp"
#include "tessaline_ui_contract/ops/phone_session_ops.hpp"
#include "test_support/eventually.hpp"
#include "test_support/spawned.hpp"

namespace phone_client_test {

namespace asio = boost::asio;
namespace phone_ops = tessaline_ui_contract::ops::phone;

// The two members get the same "view" grant on the machine. What differs is the admin role given
// to the first in the constructor, so where the tests expect different answers for the two tokens,
// the role decides and not the grant.
constexpr const char* ADMIN = "cccccccc-dddd-4eee-8fff-0000000000a1";
constexpr const char* ADMIN_TOKEN = "tok-admin-3b7e";
constexpr const char* READER = "cccccccc-dddd-4eee-8fff-0000000000a2";
constexpr const char* READER_TOKEN = "tok-reader-61f0";

// Two loopback servers and one client over a single rig. Googletest builds a new fixture for each
// test, so an approval answered in one test is still waiting when another test starts.
class PhoneClient : public ::testing::Test {
 protected:
  PhoneClient() {
    rig = page_host_rig::make(rt.executor(), std::nullopt, false, false, "machine-studio.json");
    auto& fake = *rig->fake;
    fake.add_member({ADMIN, page_host_rig::ORG, "Ada Admin", "ada@acme.test", true, false, "admin"});
    fake.add_credential(ADMIN_TOKEN, ADMIN);
    fake.add_grant(page_host_rig::MACHINE, std::string("member:") + ADMIN, "view");
    fake.add_member({READER, page_host_rig::ORG, "Rui Reader", "rui@acme.test"});
    fake.add_credential(READER_TOKEN, READER);
    fake.add_grant(page_host_rig::MACHINE, std::string("member:") + READER, "view");
    // The machine reports to the platform: heard from 30 seconds ago.
    fake.before_registry_answers([](test_support::RegistryModel& m, std::chrono::system_clock::time_point now) {
      for (auto& machine : m.machines) {
        // Counted back from the `now` handed to the hook, so the heartbeat stays 30 seconds old
        // however long the test runs. The machine list test expects the machine to be online on
        // this footing.
        machine.last_heartbeat = tessaline_web::clients::UtcTime::of(now - std::chrono::seconds(30)).text();
      }
    });

    guarded = std::make_unique<net::Server>(rt.executor(), rig->handler);
    // Without the guard the request reaches the router as the phone sent
    // it; only the organisation's door is named, as the hosted form of the
    // web host knows it from its own address.
    const net::Handler router = rig->router.handler();
    // The lambda holds the router by value, because the local it is copied from is gone once the
    // constructor returns while the server keeps answering.
    bare = std::make_unique<net::Server>(rt.executor(), [router](net::Request request) {
      request.extensions().insert(tessaline_web::source::DoorOrg{"acme"});
      return router(std::move(request));
    });
    // Port 0 lets the system pick a free port, so test runs side by side do not collide. The port
    // that listen returns is the one `ask` must put in its addresses.
    guarded_port = *guarded->listen("127.0.0.1", 0);
    bare_port = *bare->listen("127.0.0.1", 0);
    guarded->start();
    bare->start();
    net::ClientOptions options;
    options.proxies = net::ProxySettings{};
    client = std::make_unique<net::Client>(rt.executor(), options);
  }

  // The client goes first, so that it holds nothing open towards the servers. Each stop is then
  // run on the runtime and waited for here, while the runtime and the rig still exist.
  ~PhoneClient() override {
    client.reset();
    test_support::spawn_future(rt.executor(), guarded->stop()).wait();
    test_support::spawn_future(rt.executor(), bare->stop()).wait();
  }

  // One exchange as the phone makes it: through the guard's stand-in
  // (`token` empty: the stored bearer) or straight in with the token.
  net::ClientAnswer ask(bool through_guard, std::string method, std::string path, std::string token,
                        std::string body = {}, std::string encoding = "gzip, deflate, br, zstd",
                        std::optional<std::string> cookie = std::nullopt) {
    net::ClientRequest request;
    request.method = std::move(method);
    request.url =
        "http://127.0.0.1:" + std::to_string(through_guard ? guarded_port : bare_port) + "/tessalines/_api/v1/" + path;
    if (!token.empty()) request.headers.add("Authorization", "Bearer " + token, true);
    request.headers.add("Accept-Encoding", std::move(encoding));
    if (cookie) request.headers.add("Cookie", *cookie);
    if (!body.empty()) request.headers.add("Content-Type", "application/json");
    request.body = std::move(body);
    // Blocks the test's thread until the runtime has finished the exchange, so the tests read as
    // plain sequences of calls.
    auto answer = test_support::spawn_future(rt.executor(), client->fetch(std::move(request), 1 << 20)).get();
    EXPECT_TRUE(answer.has_value());
    // A failed fetch is recorded by the check above and yields an empty answer. An ASSERT cannot
    // be used here, since it returns without a value; the caller's own status check stops the test
    // instead.
    return answer ? std::move(*answer) : net::ClientAnswer{};
  }

  // `rest` has to bring its own leading slash, as in "/capabilities".
  std::string machine_path(std::string_view rest) const {
    return std::string(page_host_rig::MACHINE) + std::string(rest);
  }

  // Declared first and so destroyed last: the members below were built on its executor.
  runtime::Runtime rt{2};
  std::unique_ptr<page_host_rig::Rig> rig;
  std::unique_ptr<net::Server> guarded;
  std::unique_ptr<net::Server> bare;
  std::uint16_t guarded_port = 0;
  std::uint16_t bare_port = 0;
  std::unique_ptr<net::Client> client;
};

TEST_F(PhoneClient, MachinesAndCapabilitiesInEachEncodingWithAndWithoutTheGuard) {
  for (const bool through_guard : {true, false}) {
    const std::string token = through_guard ? "" : page_host_rig::TOKEN;
    auto listed = ask(through_guard, "GET", "machines", token);
    ASSERT_EQ(listed.status, 200u) << listed.body;
    EXPECT_EQ(listed.headers.get("cache-control"), "no-store");
    auto machines = json::from_text<phone_ops::PhoneMachines>(listed.body);
    ASSERT_TRUE(machines.has_value()) << listed.body;
    ASSERT_EQ(machines->machines.size(), 1u);
    EXPECT_EQ(machines->machines[0].id, page_host_rig::MACHINE);
    EXPECT_TRUE(machines->machines[0].online);
    EXPECT_TRUE(machines->machines[0].can_open);

    // Offering one encoding at a time leaves the host no choice, so the answer must name exactly
    // that one. The body parses as JSON although content-encoding is still set, because the client
    // has already undone the encoding.
    for (const std::string encoding : {"gzip", "deflate", "br", "zstd"}) {
      auto caps = ask(through_guard, "GET", machine_path("/capabilities"), token, {}, encoding);
      ASSERT_EQ(caps.status, 200u) << caps.body;
      EXPECT_EQ(caps.headers.get("content-encoding"), encoding);
      EXPECT_EQ(caps.headers.get("x-tessaline-encoding"), encoding);
      auto read = json::from_text<phone_ops::PhoneCapabilities>(caps.body);
      ASSERT_TRUE(read.has_value()) << caps.body;
      EXPECT_EQ(read->machine, page_host_rig::MACHINE);
      EXPECT_FALSE(read->needs_update);
      EXPECT_TRUE(read->features.answer);
    }
  }
  // A cookie is refused at the door; the guard's stand-in drops it first.
  auto cookie = ask(false, "GET", "machines", page_host_rig::TOKEN, {}, "gzip", "a=b");
  EXPECT_EQ(cookie.status, 401u);
  EXPECT_NE(cookie.body.find("cookie_refused"), std::string::npos);
  EXPECT_FALSE(cookie.headers.get("x-tessaline-encoding").has_value());
  EXPECT_EQ(ask(true, "GET", "machines", "", {}, "gzip", "a=b").status, 200u);
}

TEST_F(PhoneClient, APromptReachesTheIdleSessionAndItsChatShowsIt) {
  // These words are spliced into the JSON as they stand and later searched for in the page. They
  // must hold no quote or backslash, and nothing that HTML would escape, such as an ampersand.
  const std::string words = "Please tidy the headings of the guide";
  auto sent = ask(true, "POST", machine_path("/sessions/docs-sweep/prompt"), "", R"({"content":")" + words + "\"}");
  ASSERT_EQ(sent.status, 202u) << sent.body;
  auto accepted = json::from_text<phone_ops::PhoneAccepted>(sent.body);
  ASSERT_TRUE(accepted.has_value()) << sent.body;
  EXPECT_TRUE(accepted->accepted);

  // The session's chat page, drawn by the same host, now holds the prompt.
  auto chat = [&] {
    // Built by hand because `ask` puts every path under /_api/v1/, and the chat page lies outside
    // it. No Authorization is sent, so this has to go to the guarded port. A failed fetch counts
    // as "not yet" here and does not fail the test.
    net::ClientRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(guarded_port) + "/tessalines/" + page_host_rig::MACHINE +
                  "/sessions/docs-sweep/chat";
    auto answer = test_support::spawn_future(rt.executor(), client->fetch(std::move(request), 8 << 20)).get();
    return answer && answer->body.find(words) != std::string::npos;
  };
  // The 202 only says that the prompt was accepted, so the page is asked again until the words
  // appear.
  EXPECT_TRUE(test_support::eventually(chat));
}

TEST_F(PhoneClient, AnAdminAnswersTheWaitingApproval) {
  auto listed = ask(false, "GET", machine_path("/sessions/fix-login-redirect/approvals"), ADMIN_TOKEN);
  ASSERT_EQ(listed.status, 200u) << listed.body;
  auto approvals = json::from_text<phone_ops::PhoneApprovals>(listed.body);
  ASSERT_TRUE(approvals.has_value()) << listed.body;
  EXPECT_TRUE(approvals->can_answer);
  ASSERT_EQ(approvals->approvals.size(), 1u);
  EXPECT_EQ(approvals->approvals[0].request_id, "perm-login-1");
  EXPECT_EQ(approvals->approvals[0].tool, "Bash");

  auto answered = ask(false,
                      "POST",
                      machine_path("/sessions/fix-login-redirect/approvals/perm-login-1"),
                      ADMIN_TOKEN,
                      R"({"behavior":"allow"})");
  EXPECT_EQ(answered.status, 202u) << answered.body;
  // The approval may still be listed for a while after the 202. A body that does not parse counts
  // as "not yet".
  auto after = [&] {
    auto again = ask(false, "GET", machine_path("/sessions/fix-login-redirect/approvals"), ADMIN_TOKEN);
    auto read = json::from_text<phone_ops::PhoneApprovals>(again.body);
    return read && read->approvals.empty();
  };
  EXPECT_TRUE(test_support::eventually(after));
  // Answered once, it is no longer waiting.
  auto twice = ask(false,
                   "POST",
                   machine_path("/sessions/fix-login-redirect/approvals/perm-login-1"),
                   ADMIN_TOKEN,
                   R"({"behavior":"allow"})");
  // This rests on the wait above: a second answer sent while the approval was still listed might
  // not get a 404.
  EXPECT_EQ(twice.status, 404u) << twice.body;
  EXPECT_NE(twice.body.find("That approval is no longer waiting."), std::string::npos);
}

TEST_F(PhoneClient, AReadOnlyPassIsRefusedWritesButServedReads) {
  // Both refusals are 403, so the code in the body is what tells a refused prompt from a refused
  // approval.
  auto prompt = ask(false, "POST", machine_path("/sessions/docs-sweep/prompt"), READER_TOKEN, R"({"content":"hi"})");
  EXPECT_EQ(prompt.status, 403u);
  EXPECT_NE(prompt.body.find("prompt_not_allowed"), std::string::npos);
  auto answer = ask(false,
                    "POST",
                    machine_path("/sessions/fix-login-redirect/approvals/perm-login-1"),
                    READER_TOKEN,
                    R"({"behavior":"allow"})");
  EXPECT_EQ(answer.status, 403u);
  EXPECT_NE(answer.body.find("approval_not_allowed"), std::string::npos);

  auto listed = ask(false, "GET", machine_path("/sessions/fix-login-redirect/approvals"), READER_TOKEN);
  ASSERT_EQ(listed.status, 200u) << listed.body;
  auto approvals = json::from_text<phone_ops::PhoneApprovals>(listed.body);
  ASSERT_TRUE(approvals.has_value());
  EXPECT_FALSE(approvals->can_answer);
  // The approval is still listed, so the refused answer above did not settle it.
  EXPECT_EQ(approvals->approvals.size(), 1u);
  auto access = ask(false, "GET", machine_path("/access"), READER_TOKEN);
  ASSERT_EQ(access.status, 200u) << access.body;
  auto read = json::from_text<phone_ops::PhoneAccess>(access.body);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->capabilities, std::vector<std::string>{"view"});
  // Marking a session as seen is a POST, yet the "view" grant is enough for it. It goes out
  // without a body and therefore without a Content-Type.
  auto seen = ask(false, "POST", machine_path("/sessions/docs-sweep/seen"), READER_TOKEN);
  EXPECT_EQ(seen.status, 200u) << seen.body;
  EXPECT_NE(seen.body.find(R"("channel":"docs-sweep")"), std::string::npos);
}

}  // namespace phone_client_test
