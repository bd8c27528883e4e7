// The voice view and its endpoints on a scripted machine: the page's reads
// and refusals, its stream cursor and addresses (the channel one encoded
// segment), and the three endpoints' bodies, statuses and headers.

#include <gtest/gtest.h>

#include "family_router.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "json/record.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/pages/voice/voice_module.hpp"
#include "tessaline_ui/pages/voice/voice.hpp"
#include "tessaline_ui/request.hpp"
#include "test_support/scripted_port.hpp"

namespace voice_page_test {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace sessions = contract::ops::sessions;
namespace voice_ops = contract::ops::voice;
namespace voice = tessaline_ui::pages::voice;
using contract::Op;
using contract::PortError;
using test_support::ScriptedPort;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

template <class T>
T read(std::string_view text) {
  // A text that does not parse fails the test but does not stop it: the caller goes on with a
  // default T, so later failures may stem from here.
  auto record = json::from_text<T>(text);
  EXPECT_TRUE(record.has_value()) << text;
  return record.value_or(T{});
}

// Plays requests through the voice routes without a network: a test scripts the port's answers,
// makes a call, then looks at the response and at the requests the port recorded. GoogleTest makes
// a new fixture object per test, so scripts and recorded requests are not carried over. port is
// built from io and clock and has to be declared after both.
class Voice : public ::testing::Test {
 protected:
  asio::io_context io;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<ScriptedPort> port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
  std::string base = "/m/x";

  // Runs one request to its end and returns the response. The router's coroutine is spawned on io
  // and its completion handler writes to the local `out`; run returns once no work is left, so
  // `out` is settled before it is read. base is read anew here, so a test can change it before
  // calling.
  net::Response call(std::string method, std::string target, std::string body = "") {
    tessaline_ui::request::Frame frame;
    frame.base = tessaline_ui::base::LinkBase::constant(base);
    auto state = std::make_shared<const voice::PageState>(voice::PageState{frame, port});
    const auto router = family_router(voice::MODULE, *state);
    net::Request request(std::move(method), std::move(target));
    request.headers().add("content-type", "application/json");
    request.set_body(net::Body(std::move(body)));
    std::optional<net::Response> out;
    asio::co_spawn(io, router.call(std::move(request)), [&](std::exception_ptr e, net::Response got) {
      if (!e) out = std::move(got);
    });
    // run leaves the context stopped when it is out of work; without restart, a second call in the
    // same test would return at once with no response.
    io.restart();
    io.run();
    EXPECT_TRUE(out.has_value());
    // When the router throws, `out` stays empty: the check above fails, and callers still get a
    // response, with status 0, to inspect.
    return out ? std::move(*out) : net::Response(0);
  }

  // Scripts the preferences and the session head, which a drawn page needs besides the transcript.
  // The channel is pasted into JSON unescaped, so it must hold no quote or backslash.
  void head(std::string channel) {
    port->on<Op::PrefsRead>().answer({});
    port->on<Op::SessionsHead>().answer(read<sessions::SessionHead>(R"({"channel":")" + channel + R"("})"));
  }
  void transcript(std::string text) {
    port->on<Op::SessionsTranscript>().answer(read<sessions::SessionTranscript>(text));
  }
};

TEST_F(Voice, ThePageStreamsFromTheTranscriptsTotal) {
  head("a?b#c%d");
  // The total of 12 becomes the cursor, since=12, and replayable false goes with data-sse-hold;
  // the next test has replayable true and expects no such attribute.
  transcript(R"({"channel":"a?b#c%d","total":12,"replayable":false})");
  const auto got = call("GET", "/sessions/a%3Fb%23c%25d/voice");
  ASSERT_EQ(got.status(), 200);
  const std::string& page = got.body();
  // The channel stays one segment in both addresses.
  EXPECT_TRUE(has(page, R"(sse-connect="/m/x/sessions/a%3Fb%23c%25d/events/stream?since=12")")) << page;
  EXPECT_TRUE(has(page, R"(data-sse-base="/m/x/sessions/a%3Fb%23c%25d/events/stream")"));
  EXPECT_TRUE(has(page, R"(data-sse-since="12")"));
  EXPECT_TRUE(has(page, R"(data-sse-hold="1")"));
  EXPECT_TRUE(has(page, R"(data-prompt-url="/m/x/api/sessions/a%3Fb%23c%25d/prompt")"));
  EXPECT_TRUE(has(page, R"(<meta name="morvane-mic-server" content="/m/x/api/mic">)"));
  EXPECT_TRUE(has(page, R"(<script src="/m/x/static/islands/voice.js" defer></script>)"));
  // The view's own sheet, at its versioned address.
  EXPECT_TRUE(has(page, R"(<link rel="stylesheet" href="/m/x/static/voice.css?v=)"));
  // As data the channel keeps its own characters. In the addresses ?, # and % are encoded, as they
  // would otherwise end the path or begin an escape.
  EXPECT_TRUE(has(page, R"(data-channel="a?b#c%d")"));
  const auto asked = port->requests<Op::SessionsTranscript>();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].n, 0u);
  EXPECT_EQ(asked[0].before, std::nullopt);
}

TEST_F(Voice, UnderUiTheEndpointsAreAtTheRoot) {
  // With base /ui the api addresses lose the prefix, while under /m/x they keep it. A total of 0
  // still writes since=0.
  base = "/ui";
  head("c1");
  transcript(R"({"channel":"c1","total":0,"replayable":true})");
  const std::string page = call("GET", "/sessions/c1/voice").body();
  EXPECT_TRUE(has(page, R"(data-prompt-url="/api/sessions/c1/prompt")"));
  EXPECT_TRUE(has(page, R"(content="/api/mic")"));
  EXPECT_TRUE(has(page, R"(?since=0")"));
  EXPECT_FALSE(has(page, "data-sse-hold"));
}

TEST_F(Voice, PageRefusals) {
  port->on<Op::PrefsRead>().answer({});
  port->on<Op::SessionsHead>().fail(PortError::not_found());
  auto got = call("GET", "/sessions/c1/voice");
  EXPECT_EQ(got.status(), 404);
  EXPECT_TRUE(has(got.body(), "The channel <code>c1</code> is not a known session."));

  head("c1");
  // replayable is absent here. The record itself still reads, and it is the page that refuses,
  // with 403 and missing_facts, instead of assuming a value.
  transcript(R"({"channel":"c1","total":3})");
  got = call("GET", "/sessions/c1/voice");
  EXPECT_EQ(got.status(), 403);
  EXPECT_TRUE(has(got.body(), "missing_facts; cause: "));

  head("c1");
  // The head succeeds again, so the 503 comes from the transcript read.
  port->on<Op::SessionsTranscript>().fail(PortError::offline());
  EXPECT_EQ(call("GET", "/sessions/c1/voice").status(), 503);
}

// Only a new name other than the one asked for moves the page: an empty
// one or the same one would send it to "/sessions//voice" or to itself.
TEST_F(Voice, ARenamedSession) {
  struct Case {
    const char* renamed_to;
    int status;
    const char* location;
  };
  // The new name is encoded as one segment and the query is kept, so "c 2" gives c%202 with x=1
  // behind it. An empty location stands for an absent header.
  const std::vector<Case> cases = {
      {"c 2", 303, "/m/x/sessions/c%202/voice?x=1"},
      {"", 200, ""},
      {"c1", 200, ""},
  };
  for (const Case& c : cases) {
    port->on<Op::PrefsRead>().answer({});
    port->on<Op::SessionsHead>().answer(
        read<sessions::SessionHead>(std::string(R"({"channel":"c1","renamed_to":")") + c.renamed_to + R"("})"));
    port->on<Op::SessionsSummary>().answer(read<contract::ops::slice::SessionsSummary>(
        R"({"sessions":[],"now":1772366400,"cache_ttl_secs":300,"cache_alert_lead_secs":60})"));
    if (c.status == 200) transcript(R"({"channel":"c1","total":0,"replayable":true})");
    const auto got = call("GET", "/sessions/c1/voice?x=1");
    EXPECT_EQ(got.status(), c.status) << c.renamed_to;
    EXPECT_EQ(std::string(got.header("location").value_or("")), c.location) << c.renamed_to;
  }
}

TEST_F(Voice, Prompt) {
  struct Case {
    const char* name;
    std::string body;
    int status;
  };
  const std::vector<Case> cases = {
      {"a number", R"({"content":5})", 400},
      {"an array", R"(["x"])", 400},
      {"a string", R"("x")", 400},
      {"empty", "", 400},
      {"trailing characters", R"({"content":"x"}x)", 400},
  };
  for (const auto& c : cases) {
    const auto got = call("POST", "/api/sessions/c1/prompt", c.body);
    EXPECT_EQ(got.status(), c.status) << c.name;
    EXPECT_EQ(got.header("cache-control").value_or(""), "no-store") << c.name;
    EXPECT_TRUE(has(got.body(), R"({"error":{"code":"voice_prompt_invalid","details":"voice_prompt_invalid; cause: )"))
        << c.name << got.body();
  }
  // The refused bodies stop at the endpoint: content must be a string inside an object with
  // nothing after it, or the port is not asked.
  EXPECT_TRUE(port->requests<Op::LivePrompt>().empty());

  // The port's answer names another channel, yet the reply has c1, the one in the address. An
  // empty string is valid content and the extra key is ignored, unlike the empty body refused
  // above.
  port->on<Op::LivePrompt>().answer(read<contract::ops::live::LiveAction>(R"({"channel":"other"})"));
  auto got = call("POST", "/api/sessions/c1/prompt", R"({"content":"","extra":1})");
  EXPECT_EQ(got.status(), 202);
  EXPECT_EQ(got.body(), R"({"channel":"c1","status":"accepted"})");
  EXPECT_FALSE(got.header("cache-control"));
  ASSERT_EQ(port->requests<Op::LivePrompt>().size(), 1u);
  EXPECT_EQ(port->requests<Op::LivePrompt>()[0].content, "");

  port->on<Op::LivePrompt>().fail(PortError::not_found());
  got = call("POST", "/api/sessions/c1/prompt", R"({"content":"hi"})");
  EXPECT_EQ(got.status(), 404);
  EXPECT_TRUE(has(got.body(), R"({"error":{"code":"not_found",)"));
}

TEST_F(Voice, Speech) {
  port->on<Op::VoiceVoicesRead>().answer(read<voice_ops::VoiceCatalog>(R"({})"));
  auto got = call("GET", "/api/voices");
  EXPECT_EQ(got.status(), 200);
  EXPECT_EQ(got.body(), R"({"voices":null})");
  EXPECT_EQ(got.header("cache-control").value_or(""), "no-store");
  EXPECT_TRUE(got.extensions().contains<tessaline_ui::DomainAnswer>());

  // In turn: no text, text given twice, text that is not a string, an array, and characters after
  // the object. A repeated key is refused rather than one value winning.
  const std::vector<std::string> refused = {
      R"({"voice_id":"v"})", R"({"text":"a","text":"b"})", R"({"text":1})", R"(["a"])", R"({"text":"a"} x)"};
  for (const auto& body : refused) {
    got = call("POST", "/api/audio/synthesize", body);
    EXPECT_EQ(got.status(), 400) << body;
    EXPECT_TRUE(has(got.body(), "invalid_voice_request; cause: invalid speech JSON")) << body;
    EXPECT_TRUE(got.extensions().contains<tessaline_ui::DomainAnswer>()) << body;
  }
  EXPECT_TRUE(port->requests<Op::VoiceSynthesize>().empty());

  port->on<Op::VoiceSynthesize>().answer(read<voice_ops::VoiceSynthesis>(R"({"audio_base64":"UklG"})"));
  // The text goes on with its spaces untrimmed, a null voice_id becomes nullopt and the unknown
  // key is dropped. The mime_type missing from the port's answer is written out as null, not left
  // out.
  got = call("POST", "/api/audio/synthesize", R"({"text":" hi ","voice_id":null,"other":1})");
  EXPECT_EQ(got.status(), 200);
  EXPECT_EQ(got.body(), R"({"audio_base64":"UklG","mime_type":null})");
  ASSERT_EQ(port->requests<Op::VoiceSynthesize>().size(), 1u);
  EXPECT_EQ(port->requests<Op::VoiceSynthesize>()[0], (voice_ops::VoiceSynthesizeRequest{" hi ", std::nullopt}));

  // A port failure keeps no-store too, so that a 503 is not stored and shown again later.
  port->on<Op::VoiceSynthesize>().fail(PortError::offline());
  got = call("POST", "/api/audio/synthesize", R"({"text":"x"})");
  EXPECT_EQ(got.status(), 503);
  EXPECT_EQ(got.header("cache-control").value_or(""), "no-store");
}

}  // namespace voice_page_test
