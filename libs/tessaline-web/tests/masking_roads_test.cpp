// A machine's failure that echoes the secrets of the request, through the
// real opening of each road that answers a viewer (the page link, the page
// event stream, the phone API, a drawn page): whatever the road, what comes
// back holds none of the secrets in any spelling, and one replacement word
// only. The secrets here are the viewer's credential (on the door's road it
// is the port's token too: the door is called with it) with characters
// that form encoding changes, and the web host's link secret.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.hpp"
#include "json/query.hpp"
#include "json/record.hpp"
#include "net/websocket_client.hpp"
#include "tessaline_ui_contract/ops/slice_common.hpp"
#include "tessaline_web/core/open.hpp"
#include "tessaline_web/link/link.hpp"
#include "tessaline_web/machine_rows/entry.hpp"
#include "tessaline_web/sharing/sharing.hpp"
#include "tessaline_web/socket/relay.hpp"
#include "test_support/scripted_port.hpp"

namespace masking_roads_test {

using namespace host_fixture;
namespace contract = tessaline_ui_contract;
using contract::Op;
using test_support::ScriptedPort;

// A credential whose form-encoded spelling differs from its text.
constexpr std::string_view CREDENTIAL = "mia/tok&en+52";

std::string form_encoded(std::string_view text) {
  std::string out;
  json::append_form_encoded(out, text);
  return out;
}

std::size_t count(std::string_view text, std::string_view word) {
  std::size_t n = 0;
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + word.size())) ++n;
  return n;
}

class MaskingRoads : public HostTest {
 protected:
  MaskingRoads() {
    fake.add_credential(std::string(CREDENTIAL), MEMBER);
    fake.relay(MEMBER_MAC, mac);
  }

  // What a road answers the viewer, as one text.
  std::string phone() {
    return call(signed_in,
                member_request(
                    "GET", "/tessalines/_api/v1/" + std::string(MEMBER_MAC) + "/capabilities", std::string(CREDENTIAL)))
        .body();
  }
  std::string event_stream() {
    return call(signed_in,
                member_request("GET",
                               "/tessalines/" + std::string(MEMBER_MAC) + "/sessions/api-client/events/stream",
                               std::string(CREDENTIAL)))
        .body();
  }
  std::string page() {
    return call(signed_in,
                member_request("GET", page_of(MEMBER_MAC, "sessions/api-client/chat"), std::string(CREDENTIAL)))
        .body();
  }
  std::string page_link() {
    tessaline_web::link::ChatRequest request;
    request.viewer = viewer_of(std::string(CREDENTIAL), MEMBER, ORG);
    request.viewer.door_org = "acme";
    request.mount = "/tessalines";
    request.origin = "http://127.0.0.1:8080";
    request.machine = uuid(MEMBER_MAC);
    request.channel = "main";
    auto opened = run(tessaline_web::link::open_through_core(core, std::move(request)));
    if (opened) return "(opened)";
    return opened.error().code + " | " + opened.error().human;
  }

  std::shared_ptr<ScriptedPort> mac = std::make_shared<ScriptedPort>(executor(), clock);
};

TEST_F(MaskingRoads, AFailureEchoingTheSecretsShowsOneWordAndNeverASecret) {
  const std::string credential(CREDENTIAL);
  const std::string link_secret(64, 'l');
  const std::string echoed = credential + " " + form_encoded(credential) + " " + link_secret;
  const std::vector<std::string> shown_never = {credential, form_encoded(credential), "tok&amp;en", link_secret};

  struct Failure {
    const char* name;
    std::function<void()> script;
  };
  const std::vector<Failure> failures = {
      // The machine's own error, as its contract writes it.
      {"the machine's own error",
       [&] {
         mac->on<Op::Capabilities>().fail(
             contract::PortError{contract::ErrorCode::refused,
                                 {"gap at " + echoed, "resume_gap; cause: lost " + echoed + "; fix: reload"}});
       }},
      // A refusal of the door's relay that is no contract error: its reason
      // is taken from the body.
      {"a refusal read from the body",
       [&] {
         fake.push(
             test_support::PlatformCall::door_relay,
             test_support::PlatformAnswer::text(500, "no entry for " + credential + " " + form_encoded(credential)));
       }},
  };
  // The word each road shows for each failure: the host's own where the
  // machine wrote the error (the host masks what its contract carries),
  // the machine client's where the client took the reason from the body
  // (none where the road answers a fixed sentence instead).
  struct Road {
    const char* name;
    std::function<std::string()> answer;
    std::vector<std::string_view> words;  // one for each failure, in order
  };
  const std::vector<Road> roads = {
      {"page link", [&] { return page_link(); }, {"[redacted]", ""}},
      {"event stream", [&] { return event_stream(); }, {"[redacted]", "[masked]"}},
      {"phone", [&] { return phone(); }, {"[redacted]", "[masked]"}},
      // The page reads its machine in one bundle, which a refusal of the
      // relay turns into the update panel, with no text of the body.
      {"drawn page", [&] { return page(); }, {"[redacted]", ""}},
  };
  for (const Road& road : roads) {
    for (std::size_t i = 0; i < failures.size(); ++i) {
      SCOPED_TRACE(std::string(road.name) + ", " + failures[i].name);
      core->capabilities->remove_if([](const auto&) { return true; });
      failures[i].script();
      const std::string answer = road.answer();
      for (const std::string& secret : shown_never) EXPECT_EQ(answer.find(secret), std::string::npos) << answer;
      for (std::string_view word : {std::string_view("[redacted]"), std::string_view("[masked]")}) {
        if (word == road.words[i]) {
          EXPECT_GT(count(answer, word), 0u) << answer;
        } else {
          EXPECT_EQ(count(answer, word), 0u) << answer;
        }
      }
    }
  }
}

// The answers the platform alone makes (no machine opened) mask the
// viewer's own secrets, the credential and the link secret, in every
// spelling: a machine's name in its row and on the phone's list, a name on
// the sharing part.
TEST_F(MaskingRoads, ThePlatformsOwnAnswersMaskTheViewersSecretsInEverySpelling) {
  const std::string credential(CREDENTIAL);
  const std::string named = "Mia " + credential + " " + form_encoded(credential) + " " + std::string(64, 'l');
  const std::string masked = "Mia [redacted] [redacted] [redacted]";
  const auto viewer = viewer_of(credential, MEMBER, ORG);
  EXPECT_EQ(tessaline_web::machine_rows::name(*core, viewer, named), masked);
  EXPECT_EQ(tessaline_web::sharing::name_of(*core, viewer, named), masked);

  fake.registry([&](test_support::RegistryModel& m) {
    for (auto& machine : m.machines) {
      if (machine.id == MEMBER_MAC) machine.name = named;
    }
  });
  const std::string listed = call(signed_in, member_request("GET", "/tessalines/_api/v1/machines", credential)).body();
  EXPECT_NE(listed.find(masked), std::string::npos) << listed;
  EXPECT_EQ(listed.find(form_encoded(credential)), std::string::npos) << listed;
}

// The talk socket's road is the tunnel's alone, which no loopback machine
// stands behind: its refusal is made here from a machine's handshake answer
// with the mask the opening makes. The talk address carries the key
// form-encoded (`k`), so a machine that repeats its address repeats the key
// in that spelling too.
TEST(MaskingRoadsSocket, AHandshakeRefusalEchoingTheTokenAndTheKeyShowsOneWord) {
  const std::string token = "pass/tok&1";
  const std::string key = "in gress&key";
  const std::string echoed = token + " " + key + " " + form_encoded(token) + " k=" + form_encoded(key);
  json::SecretMask secrets = tessaline_web::core::request_mask();
  for (const std::string& secret : {std::string("viewer-credential"), token, key, std::string(64, 'l')}) {
    secrets.add(secret);
  }
  const std::vector<std::string> bodies = {
      R"({"error":{"code":"talk_denied","message":"not for )" + echoed + R"(","details":")" + echoed + R"("}})",
      R"({"kind":"refused","lines":{"human":")" + echoed + R"(","agent":"refused; cause: )" + echoed + R"("}})",
  };
  for (const std::string& body : bodies) {
    net::WsConnectFailure failure;
    failure.kind = net::WsConnectFailure::Kind::handshake;
    failure.status = 403;
    failure.body = body;
    const std::string message = tessaline_web::socket::handshake_refusal(failure, secrets).message;
    for (const std::string& secret : {token, key, form_encoded(token), form_encoded(key)}) {
      EXPECT_EQ(message.find(secret), std::string::npos) << message;
    }
    EXPECT_EQ(count(message, "[redacted]"), 8u) << message;
    EXPECT_EQ(count(message, "[masked]"), 0u) << message;
  }
}

}  // namespace masking_roads_test
