// Creating and adopting sessions on a scripted machine: the settings object
// and the tags a post turns into, the answers of every failure (toast or
// refusal), the redirect to the name the machine gave, the id rule of the
// adopt card and the card itself.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "json/query_impl.hpp"
#include "json/record.hpp"
#include "net/request.hpp"
#include "rail_fixtures.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/form_record.hpp"
#include "tessaline_ui/pages/registry/registry.hpp"
#include "test_support/scripted_port.hpp"

namespace registry_posts_test {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace machine = contract::ops::machine;
namespace sessions = contract::ops::sessions;
namespace registry = tessaline_ui::pages::registry;
using contract::ErrorCode;
using contract::Op;
using contract::PortError;
using tessaline_ui::Answer;
using test_support::ScriptedPort;

// Sends form bodies through the form reader to the create and adopt handlers, with a scripted port
// in place of the machine, and checks the answers and the requests the port recorded. A body
// becomes a typed form in read_posted(), the handler checks it, and what passes is sent to the
// port. Outcomes have to be queued before the handler that uses them runs; an empty call list
// afterwards shows that a refusal came first. The rules for settings, tags, ids and refusal causes
// are also tested directly, without a port.
bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A form body as the posts' routes read it, by the house's record reader.
template <class Form>
std::optional<Form> read_posted(std::string body) {
  net::Request request("POST", "/sessions/_new");
  request.headers().add("content-type", "application/x-www-form-urlencoded");
  request.set_body(net::Body(std::move(body)));
  asio::io_context io;
  std::optional<Form> out;
  asio::co_spawn(io, tessaline_ui::form_record::read_form<Form>(request), [&](std::exception_ptr e, auto got) {
    // A thrown error and a refused form both leave the result empty, so callers can tell only that
    // the body was not accepted.
    if (!e && got) out = std::move(*got);
  });
  // The context is local and used once, so run() can go on to the end of the read and no restart
  // is needed.
  io.run();
  return out;
}

registry::CreateForm form_of(std::string body) {
  auto form = read_posted<registry::CreateForm>(body);
  EXPECT_TRUE(form) << body;
  // After a body that can't be read, a blank form lets the test continue; the expectation above
  // has already recorded the failure.
  return form.value_or(registry::CreateForm{});
}

class RegistryPosts : public ::testing::Test {
 protected:
  asio::io_context io;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<ScriptedPort> port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
  registry::PageState state;
  tessaline_ui::HeaderList plain;

  void SetUp() override {
    state.port = port;
    // This prefix is what the expected redirects and hx links begin with.
    state.frame.base = *tessaline_ui::base::LinkBase::make("/m/ab");
  }

  template <class Awaitable>
  Answer run(Awaitable&& work) {
    std::optional<Answer> answer;
    asio::co_spawn(io, std::forward<Awaitable>(work), [&](std::exception_ptr e, Answer got) {
      if (!e) answer = std::move(got);
    });
    // Several tests call run() more than once, and a context that has run dry stays stopped until
    // it is restarted.
    io.restart();
    // Only ready work is run, so a handler left waiting is reported by the expectation below.
    io.poll();
    EXPECT_TRUE(answer);
    return answer.value_or(Answer{});
  }
  // The body is read on a separate context inside form_of(), before the handler starts on the
  // fixture's own.
  Answer create(std::string body) { return run(registry::create_session(state, plain, form_of(std::move(body)))); }
  Answer adopt(std::string body) {
    auto form = read_posted<registry::AdoptForm>(body);
    EXPECT_TRUE(form) << body;
    return run(registry::adopt_session(state, plain, form.value_or(registry::AdoptForm{})));
  }
};

// One struct serves accepted and refused forms; the flag tells which of the two the expected text
// is.
TEST(CreateSettings, OneTableOfForms) {
  struct Case {
    std::string body;
    std::string settings;  // the object's text, or the refusal sentence
    bool refused = false;
  };
  // A plus sign in a body is a space, so these values arrive padded and are trimmed, and a blank
  // one is dropped. The harness claude-code is written only when it comes as harness_explicit; the
  // other supported ones are written from harness, with morvane becoming morvane-agent. Effort and
  // permission mode go in twice, at the top and under driver_config, and for pi the effort is
  // repeated there as thinking. The opencode row has an effort that pi would refuse as well, yet
  // the sentence is about the harness.
  const std::vector<Case> cases = {
      {"channel=a&project_dir=p", "{}"},
      {"channel=a&project_dir=p&harness_explicit=claude-code", R"({"harness":"claude-code"})"},
      {"channel=a&project_dir=p&harness=+claude-code+&harness_explicit=+claude-code", R"({"harness":"claude-code"})"},
      {"channel=a&project_dir=p&harness=claude-code", "{}"},
      {"channel=a&project_dir=p&harness=morvane", R"({"harness":"morvane-agent"})"},
      {"channel=a&project_dir=p&model=+m1+", R"({"model":"m1"})"},
      {"channel=a&project_dir=p&model=&effort=+", "{}"},
      {"channel=a&project_dir=p&harness=codex&provider=x&account=work&effort=high&permission_mode=plan&model=g",
       R"({"account":"work","driver_config":{"effort":"high","permission_mode":"plan"},"effort":"high",)"
       R"("harness":"codex","model":"g","permission_mode":"plan","provider":"x"})"},
      {"channel=a&project_dir=p&harness=pi&effort=high",
       R"({"driver_config":{"effort":"high","thinking":"high"},"effort":"high","harness":"pi"})"},
      {"channel=a&project_dir=p&harness=pi&permission_mode=ask",
       R"({"driver_config":{"permission_mode":"ask"},"harness":"pi","permission_mode":"ask"})"},
      {"channel=a&project_dir=p&harness=pi&effort=max",
       "Choose one of Pi's effort levels: off, minimal, low, medium, high, xhigh.",
       true},
      {"channel=a&project_dir=p&harness=opencode&effort=max",
       "Choose one of the listed programs to run the agent. The harness 'opencode' is not supported.",
       true},
      {"channel=a&project_dir=p&harness=custom%3Ax",
       "Choose one of the listed programs to run the agent. The harness 'custom:x' is not supported.",
       true},
  };
  for (const auto& c : cases) {
    auto settings = registry::create_settings(form_of(c.body));
    if (c.refused) {
      // Stops here if settings were made, because the next line reads the error.
      ASSERT_FALSE(settings) << c.body;
      EXPECT_EQ(settings.error(), c.settings) << c.body;
    } else {
      // The streamed error() is evaluated only when the assertion fails, which is when there is an
      // error to read.
      ASSERT_TRUE(settings) << c.body << ": " << settings.error();
      // The comparison is on text, so key order matters: the expected objects list their keys
      // alphabetically, whatever the order of the form's fields.
      EXPECT_EQ(json::to_text(*settings), c.settings) << c.body;
    }
  }
}

TEST(CreateSettings, TagsKeepTheCarriedListOnlyWhileTheTextIsItsJoin) {
  struct Case {
    std::string tags;
    std::optional<std::string> carried;
    std::vector<std::string> want;
  };
  // The carried list counts while joining it with a comma and a space gives the submitted text.
  // The two rows with x and y tell the paths apart: "x  y, a,b" equals the join, so the tag "a,b"
  // survives with its comma, while "x y, a,b" has lost a space and is split into three. Splitting
  // trims each piece, drops empty ones and keeps duplicates. A carried list that is cut off, has
  // trailing text or holds a number gives way to the text.
  const std::vector<Case> cases = {
      {"a, b", R"(["a","b"])", {"a", "b"}},
      {"a, b ", R"( ["a","b"] )", {"a", "b"}},
      {"a,b", R"(["a","b"])", {"a", "b"}},
      {"x  y, a,b", R"(["x  y","a,b"])", {"x  y", "a,b"}},
      {"x y, a,b", R"(["x  y","a,b"])", {"x y", "a", "b"}},
      {",, x ,,y ,", std::nullopt, {"x", "y"}},
      {"a, a", std::nullopt, {"a", "a"}},
      {"a, b", "[\"a\",\"b\"", {"a", "b"}},
      {"a, b", R"(["a","b"] x)", {"a", "b"}},
      {"1, b", R"([1,"b"])", {"1", "b"}},
      {"", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(registry::submitted_tags(c.tags, c.carried), c.want) << c.tags << " | " << c.carried.value_or("-");
  }
}

TEST(CreateSettings, FormsRefuseMissingAndRepeatedFields) {
  EXPECT_FALSE(read_posted<registry::CreateForm>("project_dir=p"));
  EXPECT_FALSE(read_posted<registry::CreateForm>("channel=a"));
  // A known field given twice refuses the whole form instead of picking one of the values.
  EXPECT_FALSE(read_posted<registry::CreateForm>("channel=a&project_dir=p&model=x&model=y"));
  // Fields the form doesn't know are ignored, even when repeated.
  EXPECT_TRUE(read_posted<registry::CreateForm>("channel=a&project_dir=p&unknown=1&unknown=2"));
  // Adopting requires the session id; a channel alone is not enough.
  EXPECT_FALSE(read_posted<registry::AdoptForm>("channel=a"));
  EXPECT_FALSE(read_posted<registry::AdoptForm>("claude_session_id=a&claude_session_id=b"));
}

TEST_F(RegistryPosts, CreateSendsTheTrimmedRequestAndRedirectsToTheAnsweredName) {
  // The answered name differs from the typed one on purpose, so the redirect shows which of them
  // is used.
  port->on<Op::SessionsCreate>().answer(sessions::SessionAction{"given name", std::nullopt, std::nullopt});
  const Answer answer =
      create("channel=+typed+&project_dir=%2Fsrv%2Fapp+&initial_prompt=&tags=a%2C+b&harness=pi&effort=low");
  EXPECT_EQ(answer.status, 200);
  // The space in the name is percent-encoded for the path.
  EXPECT_EQ(answer.header("HX-Redirect"), "/m/ab/sessions/given%20name");
  EXPECT_TRUE(has(answer.body, "data-toast=\"success\"")) << answer.body;
  EXPECT_TRUE(has(answer.body, "Session created — redirecting…"));
  const auto asked = port->requests<Op::SessionsCreate>();
  // Has to stop the test on a mismatch, as the lines below index the first request.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].channel, "typed");
  EXPECT_EQ(asked[0].project_dir, "/srv/app");
  // An empty prompt field is sent as an empty string, which is not the same as leaving it out.
  EXPECT_EQ(asked[0].initial_prompt, std::optional<std::string>(""));
  EXPECT_EQ(asked[0].tags, (std::vector<std::string>{"a", "b"}));
  // The form has no worktree field, and the request says false explicitly.
  EXPECT_EQ(asked[0].worktree, std::optional<bool>(false));
  EXPECT_EQ(json::to_text(*asked[0].settings),
            R"({"driver_config":{"effort":"low","thinking":"low"},"effort":"low","harness":"pi"})");
}

TEST_F(RegistryPosts, CreateRefusalsBeforeTheMachineAreToasts) {
  // Blank names are caught after trimming. The encoded characters decode to a slash, a backslash,
  // a zero byte and a byte that can't occur in UTF-8; "." and ".." are path steps that a browser
  // resolves away. The last row is refused for its 201 characters.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"channel=+++&project_dir=p", "Enter a name and project directory to create a session."},
      {"channel=a&project_dir=", "Enter a name and project directory to create a session."},
      {"channel=a&project_dir=p&harness=opencode", "The harness 'opencode' is not supported."},
      {"channel=a&project_dir=p&harness=pi&effort=max", "Choose one of Pi's effort levels"},
      // A name no address could open is refused before it is made.
      {"channel=review%2Fone&project_dir=p", "A session name can't hold"},
      {"channel=review%5Cone&project_dir=p", "A session name can't hold"},
      {"channel=.&project_dir=p", "A session name can't hold"},
      {"channel=+..+&project_dir=p", "A session name can't hold"},
      {"channel=a%00b&project_dir=p", "A session name can't hold"},
      {"channel=a%FFb&project_dir=p", "A session name can't hold"},
      {"channel=" + std::string(201, 'n') + "&project_dir=p", "Pick another name."},
  };
  for (const auto& [body, words] : cases) {
    const Answer answer = create(body);
    EXPECT_EQ(answer.status, 400) << body;
    EXPECT_TRUE(answer.body.starts_with("<div")) << answer.body;
    EXPECT_TRUE(has(answer.body, "data-toast=\"error\"")) << body;
    EXPECT_TRUE(has(answer.body, words)) << answer.body;
    // These refusals come from the handler itself, so there is no machine line to put into a
    // details block.
    EXPECT_FALSE(has(answer.body, "Details")) << body;
  }
  EXPECT_TRUE(port->calls().empty());
}

TEST_F(RegistryPosts, CreateMachineFailuresByKind) {
  struct Case {
    PortError error;
    std::uint16_t status;
    std::string words;
  };
  // An agent line that starts with admin_required or refused gives a 403, with or without spaces
  // around the word. Offline and an unknown operation have statuses of their own. The two rows
  // about a taken name differ in error code and agent line yet get the same sentence, which names
  // the channel as typed. Other refusals get the general sentence. Rows with empty words check the
  // status alone, since an empty string is found in any body.
  const std::vector<Case> cases = {
      {PortError{ErrorCode::refused, {"No.", "admin_required; cause: x"}}, 403, "admin_required; cause: x"},
      {PortError{ErrorCode::refused, {"No.", " refused ; cause: x"}}, 403, "No."},
      {PortError::offline(), 503, ""},
      {PortError::unknown_op(), 501, ""},
      {PortError{ErrorCode::refused, {"Channel is already occupied.", "conflict"}},
       400,
       "A session named “typed” already exists. Open it from the rail, or pick another name."},
      {PortError{ErrorCode::not_found, {"That session already exists here.", "x"}}, 400, "already exists. Open it"},
      {PortError{ErrorCode::refused, {"Folder missing.", "live_prompt_capability; cause: y"}},
       400,
       "The session could not be created."},
  };
  for (const auto& c : cases) {
    // One failure is queued per round and used up by the create below, so rows don't affect each
    // other.
    port->on<Op::SessionsCreate>().fail(c.error);
    const Answer answer = create("channel=typed&project_dir=p");
    EXPECT_EQ(answer.status, c.status) << c.error.lines.agent;
    EXPECT_TRUE(has(answer.body, c.words)) << answer.body;
    EXPECT_FALSE(answer.header("HX-Redirect"));
    // Only the 400 answers are error toasts; the other statuses must not contain one.
    EXPECT_EQ(has(answer.body, "data-toast=\"error\""), c.status == 400) << answer.body;
    if (c.status == 400) {
      EXPECT_TRUE(has(answer.body, c.error.lines.human)) << "details hold the human line";
    }
  }
}

TEST(CanonicalId, TheFourFormsAndNothingElse) {
  const std::string want = "1a2b3c4d-5e6f-7a8b-9c0d-1e2f3a4b5c6d";
  // Upper case, missing hyphens, braces and the URN prefix all lead to the same lower-case,
  // hyphenated form. White space around the id is trimmed, including the em space given here as
  // UTF-8 bytes.
  for (std::string text : {" 1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D ",
                           "1a2b3c4d5e6f7a8b9c0d1e2f3a4b5c6d",
                           "{1a2b3c4d-5e6f-7a8b-9c0d-1e2f3a4b5c6d}",
                           "URN:uuid:1a2b3c4d-5e6f-7a8b-9c0d-1e2f3a4b5c6d",
                           "\xe2\x80\x83 1a2b3c4d-5e6f-7a8b-9c0d-1e2f3a4b5c6d\n"}) {
    EXPECT_EQ(registry::canonical_id(text), want) << text;
  }
  // The near misses are one digit short, a hyphen moved to the end, a letter that isn't
  // hexadecimal, and a brace that isn't closed. The moved hyphen keeps 32 digits and 36 characters
  // in total, so counting alone would let it through.
  for (std::string text : {"",
                           "my-session",
                           "1a2b3c4d-5e6f-7a8b-9c0d-1e2f3a4b5c6",
                           "1a2b3c4d5e6f-7a8b-9c0d-1e2f3a4b5c6d-",
                           "1a2b3c4d-5e6f-7a8b-9c0d-1e2f3a4b5c6g",
                           "{1a2b3c4d-5e6f-7a8b-9c0d-1e2f3a4b5c6d"}) {
    EXPECT_FALSE(registry::canonical_id(text)) << text;
  }
}

TEST(DomainRefusal, ReadsTheCauseAsJson) {
  // Code and human line are held constant, because the refusal is read from the agent line.
  auto error = [](std::string agent) { return PortError{ErrorCode::refused, {"h", std::move(agent)}}; };
  EXPECT_EQ(registry::domain_refusal(error(R"(adopt_refused; cause: {"message":"Busy.","code":"live","details":"d"})")),
            (registry::DomainRefusal{"Busy.", "live", "d"}));
  // Cutting at the last fix leaves "; fix: a" behind the object, and that remainder is not valid
  // JSON.
  EXPECT_EQ(registry::domain_refusal(error(R"(x; cause: {"message":"M","code":"c","details":3}; fix: a; fix: b)")),
            std::nullopt)
      << "only the text before the last fix is read";
  // Details that aren't a string become empty, and the refusal still counts.
  EXPECT_EQ(registry::domain_refusal(error(R"(x; cause: {"message":"M","code":"c","details":3}; fix: retry)")),
            (registry::DomainRefusal{"M", "c", ""}));
  // A fix written inside the message survives, because the cut is made at the last one; cutting at
  // the first would break the JSON string.
  EXPECT_EQ(registry::domain_refusal(error(R"(x; cause: {"message":"M; fix: a","code":"c"}; fix: b)")),
            (registry::DomainRefusal{"M; fix: a", "c", ""}));
  // Message and code are both required, unlike details.
  EXPECT_EQ(registry::domain_refusal(error(R"(x; cause: {"message":"M"})")), std::nullopt);
  EXPECT_EQ(registry::domain_refusal(error(R"(x; cause: ["M"])")), std::nullopt);
  EXPECT_EQ(registry::domain_refusal(error("x; no cause here")), std::nullopt);
}

TEST_F(RegistryPosts, AdoptChecksTheIdThenAnswersLikeCreate) {
  const Answer bad = adopt("claude_session_id=+abc+");
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(has(bad.body, "That is not a Claude Code session id. Pick a session from the Discover list."));
  // The id is quoted without the spaces it was posted with.
  EXPECT_TRUE(has(bad.body,
                  "not_a_session_id: `abc` is not a UUID; a Claude Code session id is the transcript's file name "
                  "without .jsonl"))
      << bad.body;
  EXPECT_TRUE(port->calls().empty());
  // A name no address could open is refused before the session is made.
  for (const std::string& name :
       std::vector<std::string>{"review%2Fone", "review%5Cone", "..", "d%00p", "d%FFp", std::string(201, 'n')}) {
    // The id is valid here, so the refusal can only be about the name.
    const Answer refused = adopt("claude_session_id=1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D&channel=" + name);
    EXPECT_TRUE(has(refused.body, "A session name can't hold")) << name << ": " << refused.body;
  }
  EXPECT_TRUE(port->calls().empty());

  port->on<Op::SessionsAdopt>().answer(sessions::SessionAction{"cc-1a2b", std::nullopt, std::nullopt});
  const Answer ok = adopt("claude_session_id=+1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D+&channel=&account=work");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.header("HX-Redirect"), "/m/ab/sessions/cc-1a2b");
  EXPECT_TRUE(has(ok.body, "Session continued here — opening it…"));
  const auto asked = port->requests<Op::SessionsAdopt>();
  ASSERT_EQ(asked.size(), 1u);
  // The id is sent trimmed but in the case it was typed; the canonical form serves the check and
  // is not what goes to the machine.
  EXPECT_EQ(asked[0].claude_session_id, "1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D");
  // A blank name is allowed here, unlike on create: it goes out as an empty string, and the
  // redirect uses the name in the answer.
  EXPECT_EQ(asked[0].channel, std::optional<std::string>(""));
  EXPECT_EQ(asked[0].account, std::optional<std::string>("work"));
}

TEST_F(RegistryPosts, AdoptMachineFailuresByKind) {
  const std::string id = "claude_session_id=1a2b3c4d-5e6f-7a8b-9c0d-1e2f3a4b5c6d";
  struct Case {
    PortError error;
    std::uint16_t status;
    std::string words;
  };
  // A cause that holds a JSON message is shown in that message's words. Without one, the not-found
  // row shows the human line and the busy row a fixed sentence. The admin refusal and the slow
  // port get statuses of their own, as on create.
  const std::vector<Case> cases = {
      {PortError{ErrorCode::refused, {"No.", "admin_required; cause: x"}}, 403, "No."},
      {PortError::slow(), 504, ""},
      {PortError{ErrorCode::refused, {"h", R"(adopt; cause: {"message":"It is live.","code":"live","details":7})"}},
       400,
       "It is live."},
      {PortError{ErrorCode::not_found, {"No such transcript.", "not_found; cause: gone"}}, 400, "No such transcript."},
      {PortError{ErrorCode::refused, {"h", "busy; cause: writing"}}, 400, "The session could not be continued here."},
  };
  for (const auto& c : cases) {
    port->on<Op::SessionsAdopt>().fail(c.error);
    const Answer answer = adopt(id);
    EXPECT_EQ(answer.status, c.status) << c.error.lines.agent;
    EXPECT_TRUE(has(answer.body, c.words)) << answer.body;
    EXPECT_EQ(has(answer.body, "data-toast=\"error\""), c.status == 400) << answer.body;
  }
  port->on<Op::SessionsAdopt>().fail(
      PortError{ErrorCode::refused, {"h", R"(adopt; cause: {"message":"It is live.","code":"live","details":7})"}});
  // The code is followed by a colon and then straight by the closing tag.
  EXPECT_TRUE(has(adopt(id).body, "live: </")) << "a numeric details gives nothing after the colon";
  port->on<Op::SessionsAdopt>().fail(PortError{ErrorCode::refused, {"h", "busy; cause: writing"}});
  EXPECT_TRUE(has(adopt(id).body, "busy; cause: writing")) << "details are the agent line";
}

sessions::DiscoveredRow discovered(std::string id, std::optional<std::string> name) {
  sessions::DiscoveredRow row;
  row.session_id = std::move(id);
  row.session_name = std::move(name);
  // The angle brackets are there to show that the path is escaped in the card.
  row.project_path = "/srv/<app>";
  // The time carries an offset of two hours, so 14:05:59 is shown as 12:05 in UTC.
  row.last_modified = "2025-01-31T14:05:59+02:00";
  row.managed = true;
  row.live = true;
  return row;
}

sessions::SessionDiscovery listing(std::vector<sessions::DiscoveredRow> rows) {
  sessions::SessionDiscovery out;
  out.sessions = std::move(rows);
  return out;
}

TEST_F(RegistryPosts, AdoptFormFindsTheRowByItsCanonicalId) {
  const std::string id = "1a2b3c4d-5e6f-7a8b-9c0d-1e2f3a4b5c6d";
  // Two rows have the same id in different case. The id asked for is brought to its canonical
  // form, but the rows are compared as the machine spelled them, so the second one is found and
  // its name is the one shown.
  port->on<Op::SessionsDiscover>().answer(
      listing({discovered("1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D", "upper"), discovered(id, "  fix it  ")}));
  port->on<Op::SessionsSummary>().answer(rail_fixtures::summary_of({}));
  port->on<Op::SessionsCreateFacts>().answer(
      *json::from_text<machine::NewSessionFacts>(R"({"harness":"claude-code","harnesses":[],"models":[],
        "default_model_label":"d","default_effort_label":"d","efforts":[],"permission_modes":[],
        "accounts":[{"name":"work","label":"Work"}],"recent_project_dirs":[],"projects":[],"project_roots":[]})"));
  const Answer answer = run(registry::adopt_form(state, plain, " {1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D} "));
  ASSERT_EQ(answer.status, 200) << answer.body;
  const std::string& body = answer.body;
  EXPECT_TRUE(has(body, "<section class=\"card adopt\">")) << body;
  // The name is trimmed, and the id is shortened to its first eight characters.
  EXPECT_TRUE(has(body, "<dd>fix it · <code>1a2b3c4d</code></dd>")) << body;
  EXPECT_TRUE(has(body, "<code>/srv/&lt;app&gt;</code>"));
  EXPECT_TRUE(has(body, "<dd>2025-01-31 12:05</dd>"));
  EXPECT_TRUE(has(body, "name=\"claude_session_id\" value=\"" + id + "\""));
  // The proposed name is built from the same eight characters behind "cc-".
  EXPECT_TRUE(has(body, "value=\"cc-1a2b3c4d\"")) << body;
  EXPECT_TRUE(has(body, "id=\"channel-hint\">The name it gets in this tessaline's list.")) << body;
  EXPECT_TRUE(has(body, "hx-post=\"/m/ab/sessions/_adopt\""));
  EXPECT_TRUE(has(body, "value=\"work\""));
  EXPECT_TRUE(has(body, "<div id=\"adopt-result\"></div>"));
  EXPECT_EQ(port->requests<Op::SessionsCreateFacts>().size(), 1u);
}

TEST_F(RegistryPosts, AdoptFormUnavailableAndRefused) {
  // No UUID: the unavailable card without a machine call.
  Answer answer = run(registry::adopt_form(state, plain, "my-session"));
  // An unavailable session is an ordinary page, not an error status, and it links back to the
  // discovery list.
  EXPECT_EQ(answer.status, 200);
  EXPECT_TRUE(has(answer.body, "That session is not available to continue here.")) << answer.body;
  EXPECT_TRUE(has(answer.body, "hx-get=\"/m/ab/sessions/_discover\""));
  EXPECT_TRUE(port->calls().empty());

  // Only an upper-case spelling on the machine: unavailable.
  port->on<Op::SessionsDiscover>().answer(listing({discovered("1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D", "x")}));
  // The id asked for is already canonical and still doesn't match the upper-case row.
  answer = run(registry::adopt_form(state, plain, "1a2b3c4d-5e6f-7a8b-9c0d-1e2f3a4b5c6d"));
  EXPECT_TRUE(has(answer.body, "not available to continue here"));

  // A row without its live flag: the discovery list's 403.
  auto row = discovered("1a2b3c4d-5e6f-7a8b-9c0d-1e2f3a4b5c6d", "x");
  // A flag that is absent is not read as false: the whole list counts as incomplete.
  row.live.reset();
  port->on<Op::SessionsDiscover>().answer(listing({row}));
  answer = run(registry::adopt_form(state, plain, "1a2b3c4d-5e6f-7a8b-9c0d-1e2f3a4b5c6d"));
  EXPECT_EQ(answer.status, 403);
  EXPECT_TRUE(has(answer.body, "incomplete list of sessions")) << answer.body;

  port->on<Op::SessionsDiscover>().fail(PortError::offline());
  // A port failure keeps its own status and is not turned into the unavailable card.
  EXPECT_EQ(run(registry::adopt_form(state, plain, "1a2b3c4d-5e6f-7a8b-9c0d-1e2f3a4b5c6d")).status, 503);
}

TEST(AdoptForm, UnnamedSessionsAndBlankNames) {
  // The name is present but blank, which has to read as unnamed, and the default time is the start
  // of the Unix epoch, expected below as 1970-01-01 00:00.
  registry::Found found{"1a2b3c4d-5e6f-7a8b-9c0d-1e2f3a4b5c6d",
                        "/p",
                        std::string("   "),
                        tessaline_ui::pages::rail::Time{},
                        false,
                        false};
  // An empty account list is a valid source, so the card is drawn without a choice of accounts to
  // offer.
  const registry::AccountSource none = std::vector<machine::AccountChoice>{};
  const auto body =
      rail_fixtures::in_render([&] { return registry::adopt_form_markup(found.session_id, found, none); });
  EXPECT_TRUE(has(body.str(), "<dd>(unnamed) · <code>1a2b3c4d</code></dd>")) << body.str();
  EXPECT_TRUE(has(body.str(), "<dd>1970-01-01 00:00</dd>"));
}

}  // namespace registry_posts_test
