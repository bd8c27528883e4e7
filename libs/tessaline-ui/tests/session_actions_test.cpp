// The head's actions: the return path's checks, the refusal tables of
// rename, fork and sleep, the permission notes, and every action's handler
// on a scripted machine (what is asked of the machine, and the order in
// which its failures are told), with the form readers in front of them.

#include <gtest/gtest.h>

#include <functional>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "json/record.hpp"
#include "net/request.hpp"
#include "net/router.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/pages/session/session_module.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/pages/session/session.hpp"
#include "tessaline_ui/pages/session/session_actions.hpp"
#include "test_support/scripted_port.hpp"

namespace session_actions_test {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace session = tessaline_ui::pages::session;
namespace session_head = tessaline_ui::pages::session_head;
namespace sessions = contract::ops::sessions;
namespace live = contract::ops::live;
using contract::ErrorCode;
using contract::Op;
using contract::PortError;
using tessaline_ui::Answer;
using tessaline_ui::HeaderList;
using tessaline_ui::RequestTarget;
using test_support::ScriptedPort;

// The machine's answer for sleeping session c1, shared by the tests that draw a whole page. The
// fork page tests read its values back: "c1-fork" fills the name box and 2048 bytes show as "(2
// KB)". The text has to end with the outer object's own brace, because the renamed test inserts a
// field just before the last character.
constexpr std::string_view HEAD =
    R"({"channel":"c1","session":{"id":"s1","channel":"c1","status":"sleeping","project_dir":"/w/c1","tags":[]},)"
    R"("fork":{"has_transcript":true,"suggested_fork_name":"c1-fork","transcript_bytes":2048},"family":[],)"
    R"("permissions":[],"cost":{"channel":"c1"},"context":{"channel":"c1"}})";
// The session list that goes with HEAD: its one row repeats the id, channel and status of that
// session, so the two reads of a page describe the same thing. A change to one should be made to
// the other.
constexpr std::string_view SUMMARY =
    R"({"sessions":[{"id":"s1","channel":"c1","status":"sleeping","needs_you":false,"scheduled":false,"tags":[]}],)"
    R"("now":1772366400,"cache_ttl_secs":300,"cache_alert_lead_secs":60})";
// The second entry covers turns 4 to 6 but is chosen by its turn_index, 5. The fork form is
// therefore expected to label it "Turns 4–6 — second" and give its option the value 5. Only 2 and
// 5 name a turn here, which is why the tests use 9 for a turn that is not covered.
constexpr std::string_view TURNS =
    R"({"channel":"c1","turns":[{"number":3,"last_number":3,"turn_index":2,"prompt":"first"},)"
    R"({"number":4,"last_number":6,"turn_index":5,"prompt":"second"}]})";

// Takes the agent line first, since that is what the cases vary, and then swaps the two: the
// error's text pair holds the human line before the agent line. The default human line also serves
// as an expected value, in the permission case whose details do not parse.
PortError err(ErrorCode code, std::string agent, std::string human = "The machine said no.") {
  return PortError{code, {std::move(human), std::move(agent)}};
}

// An empty part is found in any text, so a case that leaves its expected text empty checks nothing
// through this helper. Tests that want an empty body compare it directly.
bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Parses a fixture into the record type the port hands out. Records with fields left out must
// still parse here, as {"channel":"c1"} does in several tests, because the point of those cases is
// what the handler says about the gap.
template <class T>
T record(std::string_view text) {
  auto read = json::from_text<T>(text);
  // EXPECT and not ASSERT, because gtest's fatal macros can only return from a void function. A
  // bad fixture marks the test failed, prints its text and goes on with a default record.
  EXPECT_TRUE(read.has_value()) << text;
  return read ? std::move(*read) : T{};
}

// Expected addresses carry this prefix while the targets handed to the handlers do not: a request
// for "/sessions/c1/permissions?x=1" is answered with a location under "/tessalines/sessions/".
// Changing the prefix means changing the expected strings throughout.
tessaline_ui::request::Frame mount() {
  tessaline_ui::request::Frame f;
  f.base = tessaline_ui::base::LinkBase::constant("/tessalines");
  return f;
}

// Draws `f` inside a request scope whose link base is the mount.
template <class F>
auto scoped(F&& f) {
  // The headers and the context both stay alive until f has returned. The plain auto return type
  // passes the result back by value, so f should return something that owns its text.
  HeaderList headers;
  const auto ctx = tessaline_ui::request::Context::make(mount(), headers, "/tessalines/", {});
  return ctx.sync_scope(std::forward<F>(f));
}

// ---- the return path ---------------------------------------------------------------

TEST(SafeBackPath, OnlyPagesOfThisMountComeBack) {
  // The fallback for channel "a": what is expected whenever the back value is absent, empty or
  // rejected.
  const std::string chat = "/tessalines/sessions/a/chat";
  struct Case {
    std::optional<std::string> back;
    std::string channel;
    std::string expected;
  };
  // A path that passes comes back exactly as given, still encoded, as "%2F%2Fx" shows. The prefix
  // has to end at a slash, so "/tessalinesx/..." fails, and so does the bare mount. Dots count
  // only as a whole segment: "a..b" passes, a final ".." does not. Control characters and
  // non-ASCII bytes are refused raw or encoded, while the malformed escape "%zz" is plain text.
  // The last row shows the fallback encoding its channel: "a b?" becomes "a%20b%3F".
  const std::vector<Case> cases = {
      {std::nullopt, "a", chat},
      {"", "a", chat},
      {"https://evil.example/tessalines/x", "a", chat},
      {"/tessalines/sessions/a/chat?tab=1", "a", "/tessalines/sessions/a/chat?tab=1"},
      {"//tessalines/sessions/a", "a", chat},
      {"/tessalines", "a", chat},
      {"/tessalinesx/sessions/a", "a", chat},
      {"/tessalines/sessions/%2e%2e/x", "a", chat},
      {"/tessalines/sessions/%252e%252e/x", "a", chat},
      // Three passes reach "..", a fourth encoding stays "%2e%2e" text.
      {"/tessalines/sessions/%25252e%25252e/x", "a", chat},
      {"/tessalines/sessions/%2525252e%2525252e/x", "a", "/tessalines/sessions/%2525252e%2525252e/x"},
      {"/tessalines/sessions/a\\..\\b", "a", chat},
      {"/tessalines/sessions/..", "a", chat},
      {"/tessalines/sessions/a/%0A", "a", chat},
      {"/tessalines/sessions/a/\tb", "a", chat},
      {"/tessalines/sessions/\xC3\xA9", "a", chat},
      {"/tessalines/sessions/%C3%A9", "a", chat},
      {"/tessalines/sessions/%7F", "a", chat},
      {"/tessalines/%2F%2Fx", "a", "/tessalines/%2F%2Fx"},
      {"/tessalines/sessions/a..b/x", "a", "/tessalines/sessions/a..b/x"},
      {"/tessalines/sessions/%zz", "a", "/tessalines/sessions/%zz"},
      {std::nullopt, "a b?", "/tessalines/sessions/a%20b%3F/chat"},
  };
  // The function is given no mount, so it must run inside the scope, where the link base comes
  // from. The failure message writes "(absent)" for a missing value, which sets it apart from the
  // empty string in the second row.
  for (const auto& c : cases) {
    EXPECT_EQ(scoped([&] { return session::safe_back_path(c.back, c.channel); }), c.expected)
        << c.back.value_or("(absent)");
  }
}

// ---- refusal tables ---------------------------------------------------------------

TEST(RenameRefusal, FirstMatchingRuleDecides) {
  // The number in a name is the rule expected to decide, so a failing case points at its place in
  // the order. What the user typed matters to the third rule alone in this table, which needs a
  // blank name as well as its code.
  struct Case {
    const char* name;
    PortError error;
    std::string typed;
    session::Refusal expected;
  };
  // The cause runs from "cause: " to the last "; fix: ", so "a; fix: b; fix: c" gives "a; fix: b".
  // A JSON error object is joined from three parts: "It broke." with "boom" and "(E1)" makes "It
  // broke. boom (E1)". JSON whose error has a numeric code and no message is not taken apart, and
  // the whole human line is shown.
  const std::vector<Case> cases = {
      {"1 invalid",
       err(ErrorCode::refused, "rename_invalid; cause: bad / name; fix: no slashes"),
       "a/b",
       {400, "bad / name"}},
      {"2 occupied", err(ErrorCode::refused, "rename_occupied; cause: taken; fix: pick"), "x", {409, "taken"}},
      {"2 cut at the last fix",
       err(ErrorCode::refused, "rename_occupied; cause: a; fix: b; fix: c"),
       "x",
       {409, "a; fix: b"}},
      {"3 empty name",
       err(ErrorCode::refused, "invalid_request; cause: whatever"),
       "  \t",
       {400, "Invalid request: new_channel cannot be empty: pass a non-blank name"}},
      {"3 needs a blank name", err(ErrorCode::refused, "invalid_request; cause: whatever"), "x", {500, "whatever"}},
      {"4 JSON error object",
       err(ErrorCode::refused, "HTTP 500", R"({"error":{"code":"E1","message":"boom"},"human":"It broke."})"),
       "x",
       {500, "It broke. boom (E1)"}},
      {"5 JSON error string", err(ErrorCode::refused, "HTTP 500", R"({"error":"flat"})"), "x", {500, "flat"}},
      {"6 occupied in the human line",
       err(ErrorCode::refused, "x; cause: y", "Channel already occupied: b"),
       "b",
       {409, "Channel already occupied: b"}},
      {"7 invalid in the human line",
       err(ErrorCode::refused, "x", "Invalid request: nope"),
       "b",
       {400, "Invalid request: nope"}},
      {"4 JSON of another shape falls through",
       err(ErrorCode::refused, "HTTP 502", R"({"error":{"code":1}})"),
       "b",
       {500, R"({"error":{"code":1}})"}},
      {"8 HTTP",
       err(ErrorCode::offline, "HTTP 502 from the machine", "The machine is away."),
       "b",
       {500, "The machine is away."}},
      {"9 otherwise the cause", err(ErrorCode::refused, "odd; cause: the cause; fix: x"), "b", {500, "the cause"}},
      {"9 no cause: the whole line", err(ErrorCode::refused, "odd"), "b", {500, "odd"}},
  };
  // The refusal is compared whole, status and sentence together, so a right status with the wrong
  // text still fails.
  for (const auto& c : cases) EXPECT_EQ(session::rename_refusal(c.error, c.typed), c.expected) << c.name;
}

TEST(ForkRefusal, FirstMatchingRuleDecides) {
  // Expected when the name was already in use. The sentence quotes the name the user typed, 'new',
  // which the loop below passes in with blanks around it.
  const std::string taken =
      "A session named 'new' already exists \u2014 session names are unique on this daemon. Pick another name.";
  // Expected when the name was free at first and taken by the time the fork was made. It shares
  // status 409 with the sentence above, so only the wording tells the two apart.
  const std::string raced =
      "A session named 'new' was created while this form was open \u2014 session names are "
      "unique on this daemon. Pick another name.";
  const std::string own = "That is this session's own name \u2014 a fork needs a new one.";
  const std::string pick = "Choose a turn from the list, or the whole conversation.";
  struct Case {
    const char* name;
    std::string agent;
    session::Refusal expected;
  };
  // The first two rules match on either the code or the cause. The third needs both:
  // invalid_request with another cause falls to the last rule and its 500. Rules 8 and 9 share the
  // code session_refused, so their order counts: a cause starting "Database error" or "Budget
  // exceeded" is a 500, and what remains is a 422.
  const std::vector<Case> cases = {
      {"1 by code", "fork_name_taken; cause: x", {409, taken}},
      {"1 by cause", "other; cause: a session with the fork's name already exists; fix: y", {409, taken}},
      {"2 by code", "fork_own_name", {422, own}},
      {"2 by cause", "z; cause: a fork needs a different name", {422, own}},
      {"3", "invalid_request; cause: turn_index must be positive; fix: q", {422, pick}},
      {"3 needs its cause", "invalid_request; cause: other", {500, "other"}},
      {"4", "fork_name_raced; cause: x", {409, raced}},
      {"5", "fork_turn_invalid; cause: x", {422, pick}},
      {"6", "fork_name_invalid; cause: too long; fix: shorter", {422, "too long"}},
      {"7 occupied", "x; cause: Channel already occupied: new", {409, raced}},
      {"7 unique", "x; cause: db: UNIQUE constraint failed: sessions.channel", {409, raced}},
      {"8", "session_refused; cause: Database error: locked; fix: retry", {500, "Database error: locked"}},
      {"8 budget", "session_refused; cause: Budget exceeded: 5", {500, "Budget exceeded: 5"}},
      {"9", "session_refused; cause: the harness declined", {422, "the harness declined"}},
      {"10", "weird; cause: c; fix: d", {500, "c"}},
  };
  for (const auto& c : cases) {
    // The typed name has blanks and a newline around it while the expected sentences quote 'new',
    // so each row that names the session also checks the trimming.
    EXPECT_EQ(session::fork_refusal(err(ErrorCode::refused, c.agent), "  new \n"), c.expected) << c.name;
  }
}

TEST(SleepRefusal, BusyAndCannotResumeByCodeOrCause) {
  struct Case {
    std::string agent;
    std::uint16_t status;
    std::string what;
  };
  // The cause has to match as a whole once the fix is cut off. "sleep refused: Busy; fix: wait"
  // counts as busy, but "sleep refused: Busy now" does not and gets the general 500.
  const std::vector<Case> cases = {
      {"sleep_busy; cause: x", 409, "Claude is still working; wait or press Stop first."},
      {"other; cause: sleep refused: Busy; fix: wait", 409, "Claude is still working; wait or press Stop first."},
      {"sleep_cannot_resume", 409, "This session can't pick up its conversation after sleeping, so it stays awake."},
      {"x; cause: sleep refused: CannotResume",
       409,
       "This session can't pick up its conversation after sleeping, so it stays awake."},
      {"x; cause: sleep refused: Busy now", 500, "Could not put the session to sleep"},
  };
  for (const auto& c : cases) {
    // The status and the headline are compared one by one and the reason is left out, since the
    // fixed sentences do not depend on it. The reason has its own check after the loop.
    const auto got = session::sleep_refusal(err(ErrorCode::refused, c.agent));
    EXPECT_EQ(got.status, c.status) << c.agent;
    EXPECT_EQ(got.what, c.what) << c.agent;
  }
  // For a failure no rule knows, the reason is the cause without its code and fix: "x; cause: disk
  // full; fix: y" leaves "disk full".
  EXPECT_EQ(session::sleep_refusal(err(ErrorCode::refused, "x; cause: disk full; fix: y")).why, "disk full");
}

// ---- permission notes -------------------------------------------------------------

TEST(PermissionNotes, UnavailableNoteGolden) {
  // Compared character by character, including the two-space indent of the JSON. The id "r<1>"
  // shows that the JSON is escaped for HTML after it is written: its quotes become &quot; and its
  // angle brackets &lt; and &gt;.
  EXPECT_EQ(session::permission_unavailable("r<1>").str(),
            "<p role=\"alert\">This session was renamed or deleted.</p><details><summary>Details</summary><pre>{\n"
            "  &quot;code&quot;: &quot;permission_session_unavailable&quot;,\n"
            "  &quot;request_id&quot;: &quot;r&lt;1&gt;&quot;\n"
            "}</pre></details>");
}

TEST(PermissionNotes, RefusalReadsJsonLinesFirst) {
  struct Case {
    const char* name;
    PortError error;
    std::string message;
    std::string details;
  };
  // JSON details are printed again with sorted keys, so {"b":1,"a":[2]} shows "a" first. If the
  // details do not parse, the agent line gives up its message too and the human line is shown. A
  // human JSON line counts only when it has a details key: null is enough and prints as null, but
  // without the key the raw JSON becomes the message.
  const std::vector<Case> cases = {
      {"agent line with JSON details",
       err(ErrorCode::refused, R"(permission_error; message: Too late; details: {"b":1,"a":[2]})"),
       "Too late",
       "{\n  &quot;a&quot;: [\n    2\n  ],\n  &quot;b&quot;: 1\n}"},
      {"agent line with broken details",
       err(ErrorCode::refused, "permission_error; message: Too late; details: {x"),
       "The machine said no.",
       "&quot;agent&quot;: &quot;permission_error; message: Too late; details: {x&quot;"},
      {"human JSON with null details",
       err(ErrorCode::refused, "x", R"({"message":"Expired","details":null})"),
       "Expired",
       "<pre>null</pre>"},
      {"human JSON without details",
       err(ErrorCode::refused, "x", R"({"message":"Expired"})"),
       "{&quot;message&quot;:&quot;Expired&quot;}",
       "&quot;agent&quot;: &quot;x&quot;"},
  };
  for (const auto& c : cases) {
    const std::string got = session::permission_refusal(c.error).str();
    // The message is wrapped in both its tags, so it must fill the alert paragraph exactly. The
    // details only have to appear somewhere in the note.
    EXPECT_TRUE(has(got, "<p role=\"alert\">" + c.message + "</p>")) << c.name << "\n" << got;
    EXPECT_TRUE(has(got, c.details)) << c.name << "\n" << got;
  }
}

// ---- the handlers on a scripted machine ---------------------------------------------

class Actions : public ::testing::Test {
 protected:
  // The order of these members matters: the port is built from the context and the clock, and the
  // state from the port. Members are destroyed in reverse, so the context outlives the port made
  // on its executor.
  asio::io_context io;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<ScriptedPort> port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
  session_head::PageState state{mount(), port};
  // Stays empty throughout, so a request made with it is a plain browser request. Tests of htmx or
  // in-place answers pass their own list.
  HeaderList headers;

  // Gives a case a port with nothing scripted and nothing recorded. Port and state have to be
  // replaced together, because the old state was built around the old port. Loops call this for
  // each case, so the first recorded request is that case's own.
  void fresh() {
    port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
    state = session_head::PageState{mount(), port};
  }

  // The shared first step's three reads of a whole session page.
  void first_step(std::string_view head = HEAD) {
    // A test scripts its own operation and adds these reads when the handler is expected to draw a
    // page or look for a new name. Empty preferences are a valid record. Passing another head
    // gives the same session in another condition, such as renamed.
    port->on<Op::PrefsRead>().answer(record<contract::ops::slice::Prefs>("{}"));
    port->on<Op::SessionsSummary>().answer(record<contract::ops::slice::SessionsSummary>(SUMMARY));
    port->on<Op::SessionsHead>().answer(record<sessions::SessionHead>(head));
  }

  // Drives a handler to its end on the fixture's context and returns its answer, which lets the
  // tests read as straight code. The local result can be captured by reference because the context
  // is run inside this same call.
  template <class T>
  T run(asio::awaitable<T> work) {
    std::optional<T> out;
    // An exception thrown in the handler is not passed on. It leaves the result empty, and the
    // check after the run reports that as a failure.
    asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T got) {
      if (!e) out = std::move(got);
    });
    // A context that has run out of work stays stopped, and a further run would return at once
    // without starting the coroutine. Tests call this helper many times on one context, so it is
    // restarted each time.
    io.restart();
    io.run();
    EXPECT_TRUE(out.has_value());
    return std::move(*out);
  }
};

TEST_F(Actions, PermissionAnswers) {
  // The trigger flag says whether the answer must carry HX-Trigger. Its value is not compared in
  // the loop, only once further down.
  struct Case {
    const char* name;
    std::variant<std::string, PortError> machine;  // an outcome JSON or a failure
    std::uint16_t status;
    bool trigger;
    std::string shows;
  };
  // Most failures are still a 200 with a note, since htmx by default does not swap in error
  // statuses. The exception is an access refusal, a 403 without a trigger. It has the same error
  // code as "busy", so the word opening the agent line makes the difference. An outcome other than
  // "allowed" reads as denied, and a human line holding JSON is used before the note for a session
  // that is gone.
  const std::vector<Case> cases = {
      {"allowed", std::string(R"({"channel":"c1","outcome":"allowed"})"), 200, true, "<p>Allowed once.</p>"},
      {"denied", std::string(R"({"channel":"c1","outcome":"denied"})"), 200, true, "<p>Denied.</p>"},
      {"other word", std::string(R"({"channel":"c1","outcome":"later"})"), 200, true, "<p>Denied.</p>"},
      {"no outcome", std::string(R"({"channel":"c1"})"), 200, true, "incomplete session record"},
      {"gone", err(ErrorCode::not_found, "not_found"), 200, true, "&quot;request_id&quot;: &quot;r/1&quot;"},
      {"JSON before gone", err(ErrorCode::not_found, "x", R"({"message":"Stale","details":1})"), 200, true, "Stale"},
      {"access refusal", err(ErrorCode::refused, "admin_required; cause: x"), 403, false, "admin_required"},
      {"other refusal", err(ErrorCode::refused, "busy; cause: x"), 200, true, "&quot;agent&quot;"},
  };
  for (const auto& c : cases) {
    fresh();
    if (auto* e = std::get_if<PortError>(&c.machine)) {
      port->on<Op::LiveAnswer>().fail(*e);
    } else {
      port->on<Op::LiveAnswer>().answer(record<live::LiveAction>(std::get<std::string>(c.machine)));
    }
    // The form says "deny" in each case, even where the machine reports "allowed". What is shown
    // must therefore come from the machine's outcome and not from the button that was pressed.
    const Answer got =
        run(session::submit_permission(state, headers, "c1", "r/1", session::PermissionForm{"deny", std::string()}));
    EXPECT_EQ(got.status, c.status) << c.name;
    EXPECT_EQ(got.header("HX-Trigger").has_value(), c.trigger) << c.name;
    EXPECT_TRUE(has(got.body, c.shows)) << c.name << "\n" << got.body;
    const auto sent = port->requests<Op::LiveAnswer>();
    // Fatal, because the next line indexes the list.
    ASSERT_EQ(sent.size(), 1u) << c.name;
    // The id is sent as "r/1", without URL encoding, and the empty message is sent as an empty
    // string, which is not the same as no message.
    EXPECT_EQ(sent[0], (live::LiveAnswer{"c1", "r/1", "deny", std::string()})) << c.name;
  }

  fresh();
  // Passes in the reader's failure where a form would be. The handler must turn it into a note
  // that quotes the reason, still ask the page to refresh its permissions, and leave the machine
  // alone.
  const Answer unread =
      run(session::submit_permission(state, headers, "c1", "r1", std::unexpected(std::string("no behavior"))));
  EXPECT_EQ(unread.status, 200);
  EXPECT_EQ(unread.header("HX-Trigger"), std::optional<std::string_view>("permissions-changed"));
  EXPECT_TRUE(has(unread.body, "the answer was not understood \u2014 choose Allow once or Deny again"));
  EXPECT_TRUE(has(unread.body, "&quot;reason&quot;: &quot;no behavior&quot;"));
  EXPECT_TRUE(port->calls().empty());
}

TEST_F(Actions, PermissionCards) {
  // Scripts the permission list and, when a second value is given, the head that is read after a
  // not_found. Each value is either JSON for an answer or an error for a failure.
  const auto cards = [&](const std::variant<std::string, PortError>& machine,
                         std::optional<std::variant<std::string, PortError>> head = std::nullopt) {
    fresh();
    if (auto* e = std::get_if<PortError>(&machine)) {
      port->on<Op::LivePermissions>().fail(*e);
    } else {
      port->on<Op::LivePermissions>().answer(record<live::LivePermissions>(std::get<std::string>(machine)));
    }
    if (head) {
      if (auto* e = std::get_if<PortError>(&*head)) {
        port->on<Op::SessionsHead>().fail(*e);
      } else {
        port->on<Op::SessionsHead>().answer(record<sessions::SessionHead>(std::get<std::string>(*head)));
      }
    }
    // The query is there for the renamed case, which checks that the redirect keeps "?x=1".
    return run(
        session::pending_permissions(state, headers, RequestTarget::parse("/sessions/c1/permissions?x=1"), "c1"));
  };
  // Nothing pending gives a 200 with an empty body, not a message.
  auto none = cards(std::string(R"({"channel":"c1","requests":[]})"));
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, "");

  auto one =
      cards(std::string(R"({"channel":"c1","requests":[{"request_id":"r1","tool_name":"Bash","input":{"command":"ls"},)"
                        R"("requires_user_interaction":false}]})"));
  EXPECT_EQ(one.status, 200);
  EXPECT_TRUE(has(one.body, "/tessalines/sessions/c1/permissions/r1")) << one.body;

  // The second request lacks requires_user_interaction. One incomplete entry spoils the whole
  // answer, so the complete r1 must not be drawn either.
  auto partial =
      cards(std::string(R"({"channel":"c1","requests":[{"request_id":"r1","tool_name":"Bash","input":{},)"
                        R"("requires_user_interaction":false},{"request_id":"r2","tool_name":"Bash","input":{}}]})"));
  EXPECT_EQ(partial.status, 200);
  EXPECT_TRUE(has(partial.body, "incomplete session record"));
  EXPECT_FALSE(has(partial.body, "permissions/r1"));

  // The list is not found but the head knows a new name, so the browser is sent to the same
  // address under c2, query included.
  auto renamed = cards(PortError::not_found(), std::string(R"({"channel":"c1","renamed_to":"c2"})"));
  EXPECT_EQ(renamed.status, 303);
  EXPECT_EQ(renamed.header("location"), std::optional<std::string_view>("/tessalines/sessions/c2/permissions?x=1"));

  // Neither the list nor the head is found. The note is the one used for answers, and its
  // request_id is empty because the list was asked for and no single request.
  auto gone = cards(PortError::not_found(), PortError::not_found());
  EXPECT_EQ(gone.status, 200);
  EXPECT_TRUE(has(gone.body, "&quot;request_id&quot;: &quot;&quot;")) << gone.body;

  // A refusal of access is a 403, while a machine that is away gives a 200 whose body tells the
  // reason.
  auto refused = cards(err(ErrorCode::refused, "refused; cause: not yours"));
  EXPECT_EQ(refused.status, 403);
  auto offline = cards(err(ErrorCode::offline, "gone away"));
  EXPECT_EQ(offline.status, 200);
  EXPECT_TRUE(has(offline.body, "gone away"));
}

TEST_F(Actions, Rename) {
  // The last field has two readings: on a 303 it is the exact location, otherwise it is text the
  // body must contain.
  struct Case {
    const char* name;
    std::variant<std::string, PortError> machine;
    session::RenameForm form;
    std::uint16_t status;
    std::string location_or_body;
  };
  // The address is built from the name the machine returns, not the typed one, as "new-2" shows. A
  // slash in it is encoded, so "a b/c" stays one path segment. An empty tab adds no segment, and
  // an unknown one becomes "chat". The expected error texts run across the closing tags, which
  // ties the headline to the details directly after it.
  const std::vector<Case> cases = {
      {"to a tab", std::string(R"({"channel":"new"})"), {"new", "settings"}, 303, "/tessalines/sessions/new/settings"},
      {"no tab", std::string(R"({"channel":"new"})"), {"new", ""}, 303, "/tessalines/sessions/new"},
      {"unknown tab", std::string(R"({"channel":"new"})"), {"new", "bogus"}, 303, "/tessalines/sessions/new/chat"},
      {"the machine's name", std::string(R"({"channel":"new-2"})"), {"new", ""}, 303, "/tessalines/sessions/new-2"},
      {"encoded", std::string(R"({"channel":"a b/c"})"), {"a b", ""}, 303, "/tessalines/sessions/a%20b%2Fc"},
      {"taken",
       err(ErrorCode::refused, "rename_occupied; cause: the name b is taken; fix: pick"),
       {"b<", "tags"},
       409,
       "A session with that name already exists.</p><details><summary>Details</summary><p>the name b is taken"},
      {"empty",
       err(ErrorCode::refused, "invalid_request; cause: x"),
       {"", ""},
       400,
       "That name was refused.</p><details><summary>Details</summary><p>Invalid request: new_channel cannot be "
       "empty: pass a non-blank name"},
      {"access", err(ErrorCode::refused, "refused; cause: x"), {"b", ""}, 403, "refused; cause: x"},
  };
  for (const auto& c : cases) {
    fresh();
    if (auto* e = std::get_if<PortError>(&c.machine)) {
      port->on<Op::SessionsRename>().fail(*e);
    } else {
      port->on<Op::SessionsRename>().answer(record<sessions::SessionAction>(std::get<std::string>(c.machine)));
    }
    auto got =
        run(session::submit_rename(state, headers, RequestTarget::parse("/sessions/old/_rename"), "old", c.form));
    EXPECT_EQ(got.answer.status, c.status) << c.name;
    if (c.status == 303) {
      EXPECT_EQ(got.answer.header("location"), std::optional<std::string_view>(c.location_or_body)) << c.name;
    } else {
      EXPECT_TRUE(has(got.answer.body, c.location_or_body)) << c.name << "\n" << got.answer.body;
    }
    // The machine gets the name just as typed. "b<" is not escaped, and even the empty name is
    // passed on for the machine to refuse.
    EXPECT_EQ(port->requests<Op::SessionsRename>()[0], (sessions::SessionRenameRequest{"old", c.form.new_channel}));
  }
  // The typed name stays in the box, escaped; the form keeps its tab.
  fresh();
  port->on<Op::SessionsRename>().fail(err(ErrorCode::refused, "rename_occupied; cause: taken"));
  // The typed name holds both a bracket and a quote, so it would break out of the attribute if it
  // were not escaped.
  auto again = run(
      session::submit_rename(state, headers, RequestTarget::parse("/sessions/old/_rename"), "old", {"b<\"", "tags"}));
  EXPECT_TRUE(has(again.answer.body, "value=\"b&lt;&quot;\"")) << again.answer.body;
  EXPECT_TRUE(has(again.answer.body, "name=\"tab\" value=\"tags\""));

  // `not_found` leads to the missing page, never the form.
  fresh();
  port->on<Op::SessionsRename>().fail(PortError::not_found());
  // This head has no new name in it, so the handler has nowhere to send the browser and answers
  // 404. With a renamed head the same failure is a redirect, which a later test covers.
  first_step();
  auto missing =
      run(session::submit_rename(state, headers, RequestTarget::parse("/sessions/c1/_rename"), "c1", {"x", ""}));
  EXPECT_EQ(missing.answer.status, 404);
  EXPECT_FALSE(has(missing.answer.body, "session-name--editing"));
}

// A new name for a session, by rename or by fork, that no address could
// open is refused with the form and its sentence, and the machine is never
// asked.
TEST_F(Actions, NamesNoAddressCouldOpenAreRefusedBeforeTheMachine) {
  // Some values need care in writing. The name with a NUL is given its length, 3, or the string
  // would end after "a". The "a\xff" and "b" are separate literals because the hex escape would
  // otherwise take in the b. " .. " shows that blanks around a name do not hide the dots, and the
  // last name is refused for its length of 201 alone.
  const std::vector<std::string> names = {"review/one",
                                          "a\\b",
                                          "/",
                                          ".",
                                          "..",
                                          " .. ",
                                          std::string("a\0b", 3),
                                          "a\xff"
                                          "b",
                                          std::string(201, 'n')};
  for (const auto& name : names) {
    fresh();
    // Nothing is scripted on the port for the rename: the form with its sentence is drawn without
    // any help from the machine.
    auto renamed = run(
        session::submit_rename(state, headers, RequestTarget::parse("/sessions/old/_rename"), "old", {name, "chat"}));
    EXPECT_EQ(renamed.answer.status, 400) << name;
    EXPECT_TRUE(has(renamed.answer.body, "A session name can't hold")) << name << "\n" << renamed.answer.body;
    EXPECT_TRUE(has(renamed.answer.body, "session-name--editing")) << renamed.answer.body;

    fresh();
    // The fork form sits on a whole session page with a list of turns, so these reads are needed
    // although the fork is refused. Turn 5 is in the list, which leaves the name as the only thing
    // wrong. The status is 422 here and 400 for a rename.
    first_step();
    port->on<Op::SessionsForkTurns>().answer(record<sessions::ForkTurnsRead>(TURNS));
    auto forked = run(session::submit_fork(
        state, headers, RequestTarget::parse("/sessions/c1/_fork"), "c1", {name, 5, std::nullopt, std::nullopt}));
    EXPECT_EQ(forked.answer.status, 422) << name;
    EXPECT_TRUE(has(forked.answer.body, "A session name can't hold")) << name << "\n" << forked.answer.body;
    EXPECT_TRUE(has(forked.answer.body, "fork-form")) << forked.answer.body;
    EXPECT_TRUE(port->requests<Op::SessionsRename>().empty()) << name;
    // Asked for this one operation, because the port's full list of calls is not empty: drawing
    // the form made the page's reads.
    EXPECT_TRUE(port->requests<Op::SessionsFork>().empty()) << name;
  }
}

TEST_F(Actions, RenameFragment) {
  // The query holds the tab and whether the edit was cancelled. One head read is all this fragment
  // gets, as it is swapped into a page that is already there.
  const auto fragment = [&](session::RenameQuery query) {
    fresh();
    port->on<Op::SessionsHead>().answer(record<sessions::SessionHead>(HEAD));
    return run(session::rename_fragment(state, headers, RequestTarget::parse("/sessions/c1/_rename"), "c1", query))
        .answer;
  };
  auto form = fragment({"", false});
  EXPECT_EQ(form.status, 200);
  EXPECT_TRUE(has(form.body,
                  "<form id=\"session-name\" class=\"session-name session-name--editing\" method=\"post\" "
                  "action=\"/tessalines/sessions/c1/_rename\"><input type=\"hidden\" name=\"tab\" "
                  "value=\"chat\">"))
      << form.body;
  // The cancel link works in two ways: the href is an ordinary page for a browser without scripts,
  // and hx-get fetches only the name. The ampersand is &amp; because the address stands in an
  // attribute.
  EXPECT_TRUE(has(form.body,
                  "href=\"/tessalines/sessions/c1/chat\" "
                  "hx-get=\"/tessalines/sessions/c1/_rename?tab=chat&amp;cancel=1\""));
  EXPECT_TRUE(has(form.body, "name=\"new_channel\" value=\"c1\""));
  EXPECT_TRUE(has(fragment({"bogus", false}).body, "name=\"tab\" value=\"chat\""));
  // Cancelling draws the plain name element. It keeps the id "session-name", so it can take the
  // place of the form, but drops the editing class.
  auto name = fragment({"info", true});
  EXPECT_TRUE(has(name.body, "<div id=\"session-name\" class=\"session-name\">")) << name.body;
}

TEST_F(Actions, PinInPlaceAndAsAPost) {
  // This header asks for the in-place answer, JSON with a status of its own. Without it the same
  // post ends in a redirect to the page it came from.
  HeaderList in_place{{"X-Tessaline-Pin", "1"}};
  struct Case {
    const char* name;
    std::optional<PortError> failure;
    bool header;
    std::uint16_t status;
    std::string body_or_location;
  };
  // Bodies are compared exactly, so the order of the keys is part of the check. The literals are
  // split in mid-sentence and joined by the compiler. A missing session and a general failure have
  // fixed sentences, with the agent line under "details"; a refusal of access shows the machine's
  // own human line, "No.".
  const std::vector<Case> cases = {
      {"pinned", std::nullopt, true, 200, R"({"pinned":true})"},
      {"gone",
       PortError::not_found(),
       true,
       404,
       R"({"error":{"code":"session_not_found","details":"session_not_found; cause: sessions/pin found no session )"
       R"(c1; fix: reload the session list","message":"This session is no longer on that machine, so it can't be )"
       R"(pinned. Reload the page to see the current list."}})"},
      {"refused",
       err(ErrorCode::refused, "refused; cause: x", "No."),
       true,
       403,
       R"({"error":{"code":"refused","details":"refused; cause: x","message":"No."}})"},
      {"other",
       err(ErrorCode::slow, "slow; cause: y"),
       true,
       502,
       R"({"error":{"code":"pin_failed","details":"slow; cause: y","message":"The pin didn't change: the machine )"
       R"(didn't take it. Try again in a moment."}})"},
      {"plain post", std::nullopt, false, 303, "/tessalines/sessions/c1/tags"},
  };
  for (const auto& c : cases) {
    fresh();
    if (c.failure) {
      port->on<Op::SessionsPin>().fail(*c.failure);
    } else {
      port->on<Op::SessionsPin>().answer(record<sessions::SessionAction>(R"({"channel":"c1"})"));
    }
    auto got = run(session::submit_pin(state,
                                       c.header ? in_place : headers,
                                       RequestTarget::parse("/sessions/c1/_pin"),
                                       "c1",
                                       {true, std::string("/tessalines/sessions/c1/tags")}));
    EXPECT_EQ(got.answer.status, c.status) << c.name;
    if (c.status == 303) {
      EXPECT_EQ(got.answer.header("location"), std::optional<std::string_view>(c.body_or_location));
    } else {
      EXPECT_EQ(got.answer.body, c.body_or_location) << c.name;
      // The JSON reports a state that can change with the next click, so it must not be answered
      // from a cache.
      EXPECT_EQ(got.answer.header("cache-control"), std::optional<std::string_view>("no-store")) << c.name;
      EXPECT_EQ(got.answer.header("content-type"), std::optional<std::string_view>("application/json")) << c.name;
    }
    EXPECT_EQ(port->requests<Op::SessionsPin>()[0], (sessions::SessionPinRequest{"c1", true}));
  }
}

TEST_F(Actions, TagsAndSleepFailuresDrawTheErrorPage) {
  fresh();
  port->on<Op::SessionsTagsEdit>().answer(record<sessions::SessionAction>(R"({"channel":"c1"})"));
  // One post carries both a tag to add and a tag to remove, and they go out in one request. The
  // back value starts with two slashes, which a browser would take for another host, so the answer
  // goes to the chat.
  auto tagged = run(session::submit_tags(state,
                                         headers,
                                         RequestTarget::parse("/sessions/c1/_tags"),
                                         "c1",
                                         {std::string("a"), std::string("b"), std::string("//evil")}));
  EXPECT_EQ(tagged.answer.status, 303);
  EXPECT_EQ(tagged.answer.header("location"), std::optional<std::string_view>("/tessalines/sessions/c1/chat"));
  EXPECT_EQ(port->requests<Op::SessionsTagsEdit>()[0],
            (sessions::SessionTagsEditRequest{"c1", std::string("a"), std::string("b")}));

  // The sleep flag picks which operation fails and which handler is run.
  struct Case {
    const char* name;
    bool sleep;
    PortError error;
    std::uint16_t status;
    std::string shows;
  };
  // An invalid tag is the user's to mend, so it is a 422 with the machine's human sentence.
  // Another tag failure is a 500 with the cause alone, "disk", without its code or fix. The
  // expected text runs from the headline into the reason, which fixes their order.
  const std::vector<Case> cases = {
      {"tag invalid",
       false,
       err(ErrorCode::refused, "tag_invalid; cause: x", "Tags can't hold spaces."),
       422,
       "Tag not changed</p><p class=\"composer-error__why\">Tags can't hold spaces."},
      {"tag other",
       false,
       err(ErrorCode::refused, "odd; cause: disk; fix: y"),
       500,
       "Tag change failed</p><p class=\"composer-error__why\">disk</p>"},
      {"sleep busy",
       true,
       err(ErrorCode::refused, "sleep_busy; cause: x"),
       409,
       "Claude is still working; wait or press Stop first."},
      {"sleep other", true, err(ErrorCode::refused, "odd; cause: disk"), 500, "Could not put the session to sleep"},
      {"access", true, err(ErrorCode::refused, "live_prompt_capability; cause: x"), 403, "live_prompt_capability"},
  };
  for (const auto& c : cases) {
    fresh();
    if (c.sleep) {
      port->on<Op::SessionsSleep>().fail(c.error);
    } else {
      port->on<Op::SessionsTagsEdit>().fail(c.error);
    }
    // The error is drawn on a whole session page, so the page's reads are scripted after the
    // operation that fails.
    first_step();
    const auto uri = RequestTarget::parse(c.sleep ? "/sessions/c1/_sleep" : "/sessions/c1/_tags");
    auto got = c.sleep ? run(session::submit_sleep(state, headers, uri, "c1", std::nullopt))
                       : run(session::submit_tags(state, headers, uri, "c1", {std::string("a b"), {}, {}}));
    EXPECT_EQ(got.answer.status, c.status) << c.name;
    EXPECT_TRUE(has(got.answer.body, c.shows)) << c.name << "\n" << got.answer.body;
  }
}

// A post that finds its session renamed on the machine sends the browser to
// the page it would have landed on, under the new name: the view its checked
// `back` names, else the chat. Never to the post's own address, a POST-only
// route that the browser would ask for with GET (405).
TEST_F(Actions, PostsThatMeetARenamedSessionLandOnItsPagesUnderTheNewName) {
  // HEAD ends in two braces, one for the context object and one for the whole. Inserting before
  // the last character puts the new field after the context and inside the outer object, which
  // keeps the JSON valid.
  std::string renamed(HEAD);
  renamed.insert(renamed.size() - 1, R"(,"renamed_to":"c2")");
  using Post = std::function<session_head::Finished(const HeaderList&)>;
  const auto on = [](const char* path) { return RequestTarget::parse(path); };
  struct Case {
    const char* name;
    std::function<void(ScriptedPort&)> machine;  // the post's own call fails
    Post post;
    std::string location;
  };
  const PortError gone = PortError::not_found();
  // The back address moves from c1 to c2 and keeps its tab and query. "c10" only begins like "c1"
  // and is another session, so it is dropped for the chat. The slow pin shows that the redirect
  // does not depend on a not_found: the error page's own read finds the new name. The rename's
  // "c3" is not used, as that rename failed. The lambdas reach the fixture's state through the
  // captured this, so they see the one fresh() made last.
  const std::vector<Case> cases = {
      {"pin, back to the tags tab",
       [&](ScriptedPort& p) { p.on<Op::SessionsPin>().fail(gone); },
       [&](const HeaderList& h) {
         return run(
             session::submit_pin(state, h, on("/sessions/c1/_pin"), "c1", {true, "/tessalines/sessions/c1/tags"}));
       },
       "/tessalines/sessions/c2/tags"},
      {"pin refused otherwise, its error page",
       [&](ScriptedPort& p) { p.on<Op::SessionsPin>().fail(err(ErrorCode::slow, "slow; cause: y")); },
       [&](const HeaderList& h) {
         return run(
             session::submit_pin(state, h, on("/sessions/c1/_pin"), "c1", {true, "/tessalines/sessions/c1/info"}));
       },
       "/tessalines/sessions/c2/info"},
      {"tags, back with a query",
       [&](ScriptedPort& p) { p.on<Op::SessionsTagsEdit>().fail(gone); },
       [&](const HeaderList& h) {
         return run(session::submit_tags(
             state, h, on("/sessions/c1/_tags"), "c1", {std::string("a"), {}, "/tessalines/sessions/c1/settings?x=1"}));
       },
       "/tessalines/sessions/c2/settings?x=1"},
      {"sleep without a back",
       [&](ScriptedPort& p) { p.on<Op::SessionsSleep>().fail(gone); },
       [&](const HeaderList& h) { return run(session::submit_sleep(state, h, on("/sessions/c1/_sleep"), "c1", {})); },
       "/tessalines/sessions/c2/chat"},
      {"sleep, back to another page",
       [&](ScriptedPort& p) { p.on<Op::SessionsSleep>().fail(gone); },
       [&](const HeaderList& h) {
         return run(session::submit_sleep(state, h, on("/sessions/c1/_sleep"), "c1", "/tessalines/sessions/c10/chat"));
       },
       "/tessalines/sessions/c2/chat"},
      {"rename from the info tab",
       [&](ScriptedPort& p) { p.on<Op::SessionsRename>().fail(gone); },
       [&](const HeaderList& h) {
         return run(session::submit_rename(state, h, on("/sessions/c1/_rename"), "c1", {"c3", "info"}));
       },
       "/tessalines/sessions/c2/info"},
      {"fork",
       [&](ScriptedPort& p) { p.on<Op::SessionsFork>().fail(gone); },
       [&](const HeaderList& h) { return run(session::submit_fork(state, h, on("/sessions/c1/_fork"), "c1", {})); },
       "/tessalines/sessions/c2/chat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The order counts: the port is replaced first, then given the failure and the page's reads,
    // and only then is the post made.
    fresh();
    c.machine(*port);
    first_step(renamed);
    const auto plain = c.post(headers);
    EXPECT_EQ(plain.answer.status, 303);
    EXPECT_EQ(plain.answer.header("location"), std::optional<std::string_view>(c.location));
    // With htmx the address comes to go to, on an empty 200.
    fresh();
    // The first post ran on another port, so the whole script is laid again for the htmx one.
    c.machine(*port);
    first_step(renamed);
    const auto swapped = c.post(HeaderList{{"HX-Request", "true"}});
    EXPECT_EQ(swapped.answer.status, 200);
    EXPECT_EQ(swapped.answer.header("HX-Redirect"), std::optional<std::string_view>(c.location));
    EXPECT_EQ(swapped.answer.body, "");
  }
}

TEST_F(Actions, Delete) {
  struct Case {
    const char* name;
    std::optional<PortError> failure;
    std::optional<std::string> head;  // the renamed check's answer
    std::uint16_t status;
    std::string shows;
  };
  // The texts that end in "<" check where the message stops: the cause is shown without "; fix:
  // stop it". A session that is gone is a 500 here, and only the access refusal is a 403.
  const std::vector<Case> cases = {
      {"deleted", std::nullopt, std::nullopt, 200, ""},
      {"gone", PortError::not_found(), std::nullopt, 500, "Delete failed: Session not found: c1"},
      {"cause only",
       err(ErrorCode::refused, "busy; cause: the session is running; fix: stop it"),
       std::nullopt,
       500,
       "Delete failed: the session is running<"},
      {"no cause", err(ErrorCode::refused, "busy now"), std::nullopt, 500, "Delete failed: busy now<"},
      {"access", err(ErrorCode::refused, "refused; cause: x"), std::nullopt, 403, "refused; cause: x"},
  };
  for (const auto& c : cases) {
    fresh();
    if (c.failure) {
      port->on<Op::SessionsDelete>().fail(*c.failure);
      // After a failed delete the handler may look for a new name. This head is not found either,
      // so there is none and the failure itself is reported.
      port->on<Op::SessionsHead>().fail(PortError::not_found());
    } else {
      port->on<Op::SessionsDelete>().answer(record<sessions::SessionAction>(R"({"channel":"c1"})"));
    }
    auto got = run(session::delete_session(state, headers, RequestTarget::parse("/sessions/c1/_delete"), "c1"));
    EXPECT_EQ(got.answer.status, c.status) << c.name;
    // Success is told through HX-Redirect on an empty 200, so a Location header must not appear
    // there or on a failure.
    EXPECT_FALSE(got.answer.header("location").has_value()) << c.name;
    if (c.status == 200) {
      EXPECT_EQ(got.answer.header("HX-Redirect"), std::optional<std::string_view>("/tessalines/"));
      EXPECT_EQ(got.answer.body, "");
    } else {
      EXPECT_TRUE(has(got.answer.body, c.shows)) << c.name << "\n" << got.answer.body;
    }
    if (c.status == 500) {
      // Only the 500s are bare toast fragments. The access refusal has a body of its own, so it is
      // left out of this check.
      EXPECT_TRUE(got.answer.body.starts_with("<div data-toast=\"error\"")) << c.name;
    }
  }
  // Renamed: the missing page's first step sends the browser on, to the
  // session's chat under its new name (the delete's own address answers
  // only posts). The head's Delete button posts with htmx, which would
  // follow a 303 itself: it gets the address to go to.
  const auto renamed_since = [&] {
    fresh();
    port->on<Op::SessionsDelete>().fail(PortError::not_found());
    // The first of two heads: this one answers the delete's own check for a new name.
    port->on<Op::SessionsHead>().answer(record<sessions::SessionHead>(R"({"channel":"c1","renamed_to":"c2"})"));
    port->on<Op::PrefsRead>().answer(record<contract::ops::slice::Prefs>("{}"));
    port->on<Op::SessionsSummary>().answer(record<contract::ops::slice::SessionsSummary>(SUMMARY));
    // The second head, for the missing page's first step, which reads it again along with the
    // preferences and the list. With only one scripted, that later read would have no answer.
    port->on<Op::SessionsHead>().answer(record<sessions::SessionHead>(R"({"channel":"c1","renamed_to":"c2"})"));
  };
  renamed_since();
  auto moved = run(session::delete_session(state, headers, RequestTarget::parse("/sessions/c1/_delete"), "c1"));
  EXPECT_EQ(moved.answer.status, 303);
  EXPECT_EQ(moved.answer.header("location"), std::optional<std::string_view>("/tessalines/sessions/c2/chat"));
  // The first delete used up the script, so it is laid again before the htmx request.
  renamed_since();
  const HeaderList htmx{{"HX-Request", "true"}};
  auto swapped = run(session::delete_session(state, htmx, RequestTarget::parse("/sessions/c1/_delete"), "c1"));
  EXPECT_EQ(swapped.answer.status, 200);
  EXPECT_EQ(swapped.answer.header("HX-Redirect"), std::optional<std::string_view>("/tessalines/sessions/c2/chat"));
  EXPECT_FALSE(swapped.answer.header("location").has_value());
  EXPECT_EQ(swapped.answer.body, "");
}

TEST_F(Actions, ContextFragment) {
  struct Case {
    const char* name;
    std::variant<std::string, PortError> machine;
    std::optional<std::string> head;
    std::uint16_t status;
    std::string body;  // "*" + text: the body holds the text
  };
  // A count without the measured flag is not trusted and is told as missing facts with a 403,
  // while a record with no count at all is an empty 200. A session that is gone is an empty 404.
  // The star in front of a text asks for part of the body; without it the body must be equal, so
  // "" means an empty one.
  const std::vector<Case> cases = {
      {"too long", std::string(R"({"channel":"c1","measured":false})"), std::nullopt, 200, "*context"},
      {"nothing", std::string(R"({"channel":"c1"})"), std::nullopt, 200, ""},
      {"a count",
       std::string(R"({"channel":"c1","used":5000,"window":200000,"measured":true})"),
       std::nullopt,
       200,
       "*ctx-meter"},
      {"count without measured", std::string(R"({"channel":"c1","used":5})"), std::nullopt, 403, "*missing_facts"},
      {"gone", PortError::not_found(), std::string(R"({"channel":"c1"})"), 404, ""},
      {"renamed", PortError::not_found(), std::string(R"({"channel":"c1","renamed_to":"c2"})"), 303, ""},
      {"offline", err(ErrorCode::offline, "away"), std::nullopt, 503, "*away"},
  };
  for (const auto& c : cases) {
    fresh();
    if (auto* e = std::get_if<PortError>(&c.machine)) {
      port->on<Op::LiveContext>().fail(*e);
    } else {
      port->on<Op::LiveContext>().answer(record<contract::ops::live::LiveContext>(std::get<std::string>(c.machine)));
    }
    // Only the two not_found cases have a head, since that is when the handler looks for a new
    // name.
    if (c.head) port->on<Op::SessionsHead>().answer(record<sessions::SessionHead>(*c.head));
    auto got = run(session::context_fragment(state, headers, RequestTarget::parse("/sessions/c1/_context?q=1"), "c1"));
    EXPECT_EQ(got.answer.status, c.status) << c.name;
    if (c.body.starts_with('*')) {
      EXPECT_TRUE(has(got.answer.body, c.body.substr(1))) << c.name << "\n" << got.answer.body;
    } else {
      EXPECT_EQ(got.answer.body, c.body) << c.name;
    }
    if (c.status == 303) {
      // This address is fetched with GET, so it can be used again under the new name with its
      // query. The posts above have to land on a page instead.
      EXPECT_EQ(got.answer.header("location"), std::optional<std::string_view>("/tessalines/sessions/c2/_context?q=1"));
    }
  }
}

TEST_F(Actions, ForkPage) {
  // Two lists of texts: those the body must hold and those it must not. The query's two values are
  // the picker flag and the turn.
  struct Case {
    const char* name;
    session::ForkQuery query;
    std::string turns;
    std::uint16_t status;
    std::vector<std::string> shows;
    std::vector<std::string> hides;
  };
  // With a turn chosen, the mark moves from the whole conversation to the option with value 5.
  // Turn 9 matches no turn_index, and turn 1 has no list to match, so both are 422. The picker is
  // a fragment for a dialog: it has ids of its own, no html element, and no turn marked even
  // though 5 was asked for. A turn record without its fields is a 403.
  const std::vector<Case> cases = {
      {"plain",
       {false, std::nullopt},
       std::string(TURNS),
       200,
       {"<title>c1 \u00B7 fork \u00B7 Tessaline</title>",
        "value=\"c1-fork\"",
        "<option value=\"\" selected>Whole conversation",
        "Turns 4\u20136 \u2014 second",
        "(2 KB)"},
       {"fork-form__error"}},
      {"turn 5",
       {false, 5},
       std::string(TURNS),
       200,
       {"name=\"turn_index\"><option value=\"\">Whole conversation</option>", "<option value=\"5\" selected>"},
       {}},
      {"uncovered turn",
       {false, 9},
       std::string(TURNS),
       422,
       {"The fork could not be created.", "That turn has no completed copy boundary."},
       {}},
      {"empty list", {false, 1}, std::string(R"({"channel":"c1","turns":[]})"), 422, {"copy boundary"}, {}},
      {"picker",
       {true, 5},
       std::string(TURNS),
       200,
       {"<select id=\"fork-form-dialog-turn\""},
       {"<html", "selected>Turn"}},
      {"incomplete turns",
       {false, std::nullopt},
       std::string(R"({"channel":"c1","turns":[{"number":1}]})"),
       403,
       {"missing_facts"},
       {}},
  };
  for (const auto& c : cases) {
    fresh();
    first_step();
    // The turns are a fourth read on top of the three of the first step, and they vary by case.
    port->on<Op::SessionsForkTurns>().answer(record<sessions::ForkTurnsRead>(c.turns));
    auto got = run(session::fork_page(state, headers, RequestTarget::parse("/sessions/c1/fork"), "c1", c.query));
    EXPECT_EQ(got.answer.status, c.status) << c.name;
    for (const auto& s : c.shows) EXPECT_TRUE(has(got.answer.body, s)) << c.name << ": " << s;
    for (const auto& s : c.hides) EXPECT_FALSE(has(got.answer.body, s)) << c.name << ": " << s;
  }
}

TEST_F(Actions, SubmitFork) {
  fresh();
  port->on<Op::SessionsFork>().answer(record<sessions::SessionAction>(R"({"channel":"other name"})"));
  // The prompt begins with two blanks, so the request check below shows that they are kept.
  session_head::ForkValues posted{std::string("typed"), 5, std::string("  go"), std::nullopt};
  auto made = run(session::submit_fork(state, headers, RequestTarget::parse("/sessions/c1/_fork"), "c1", posted));
  EXPECT_EQ(made.answer.status, 303);
  // The new page is named after the machine's answer, "other name", not after the posted "typed".
  EXPECT_EQ(made.answer.header("location"), std::optional<std::string_view>("/tessalines/sessions/other%20name/chat"));
  EXPECT_EQ(port->requests<Op::SessionsFork>()[0],
            (sessions::SessionForkRequest{"c1", "typed", 5, std::string("  go")}));

  fresh();
  // The failed fork is followed by a full drawing of the form, so the page's reads and the turns
  // are scripted after it.
  port->on<Op::SessionsFork>().fail(err(ErrorCode::refused, "fork_name_taken; cause: x"));
  first_step();
  port->on<Op::SessionsForkTurns>().answer(record<sessions::ForkTurnsRead>(TURNS));
  auto taken = run(session::submit_fork(state,
                                        headers,
                                        RequestTarget::parse("/sessions/c1/_fork"),
                                        "c1",
                                        {std::string(" dup "), 5, std::nullopt, std::nullopt}));
  EXPECT_EQ(taken.answer.status, 409);
  // The sentence trims the name to 'dup' while the box below keeps " dup " as it was typed. The
  // chosen turn stays marked, so the user need only change the name.
  EXPECT_TRUE(has(taken.answer.body, "A session named 'dup' already exists")) << taken.answer.body;
  EXPECT_TRUE(has(taken.answer.body, "value=\" dup \""));
  EXPECT_TRUE(has(taken.answer.body, "<option value=\"5\" selected>"));

  fresh();
  // The head read next has no new name, so the answer is the missing page with a 404 and not the
  // form.
  port->on<Op::SessionsFork>().fail(PortError::not_found());
  first_step();
  auto missing = run(session::submit_fork(state, headers, RequestTarget::parse("/sessions/c1/_fork"), "c1", {}));
  EXPECT_EQ(missing.answer.status, 404);
  EXPECT_FALSE(has(missing.answer.body, "fork-form"));
}

// ---- through the router: the readers before the machine ------------------------------

net::Response call(const net::Router& router, std::string method, std::string target, std::string body,
                   std::vector<std::pair<std::string, std::string>> headers) {
  // Each call has a context of its own that is run once, so no restart is needed as in the
  // fixture's helper. The header list is a plain parameter because some cases must come without a
  // content type.
  asio::io_context io;
  net::Request request(method, target);
  for (auto& [name, value] : headers) request.headers().add(name, value);
  request.set_body(net::Body(std::move(body)));
  std::optional<net::Response> out;
  asio::co_spawn(io, router.call(std::move(request)), [&](std::exception_ptr e, net::Response got) {
    if (!e) out = std::move(got);
  });
  io.run();
  return std::move(*out);
}

TEST(ActionRoutes, ReadersAnswerBeforeTheMachine) {
  // This context only lends the port its executor and is not run here. The requests run on the
  // context made inside call().
  asio::io_context io;
  auto port = std::make_shared<ScriptedPort>(io.get_executor(), std::make_shared<runtime::ManualClock>());
  // The router is given the mount, but the targets below leave the prefix out, as they do for the
  // handlers called directly.
  const auto router = tessaline_ui::page_module::router_over(session::MODULE, {port, mount(), nullptr});
  const std::pair<std::string, std::string> form = {"Content-Type", "application/x-www-form-urlencoded"};
  struct Case {
    std::string method;
    std::string target;
    std::string body;
    bool form;
    std::uint16_t status;
  };
  // The status tells what was wrong: 415 for a post without the form content type, 422 for a form
  // that does not read, 400 for a query that does not. "%205" is " 5", and the leading blank makes
  // it no number. 2147483648 is 2^31, one more than a signed 32-bit integer can hold. A negative
  // turn is refused as well.
  const std::vector<Case> cases = {
      {"POST", "/sessions/c1/_pin", "pinned=1", false, 415},
      {"POST", "/sessions/c1/_pin", "pinned=1&pinned=0", true, 422},
      {"POST", "/sessions/c1/_tags", "back=a&back=b", true, 422},
      {"POST", "/sessions/c1/_sleep", "back=a&back=b", true, 422},
      {"POST", "/sessions/c1/_rename", "new_channel=a&new_channel=b", true, 422},
      {"GET", "/sessions/c1/_rename?tab=a&tab=b", "", false, 400},
      {"POST", "/sessions/c1/_fork", "name=x&turn_index=%205", true, 422},
      {"POST", "/sessions/c1/_fork", "name=x&turn_index=2147483648", true, 422},
      {"POST", "/sessions/c1/_fork", "name=x&name=y", true, 422},
      {"GET", "/sessions/c1/fork?turn=-1", "", false, 400},
      {"GET", "/sessions/c1/fork?turn=x", "", false, 400},
  };
  for (const auto& c : cases) {
    const auto got = call(router,
                          c.method,
                          c.target,
                          c.body,
                          c.form ? std::vector{form} : std::vector<std::pair<std::string, std::string>>{});
    EXPECT_EQ(got.status(), c.status) << c.method << " " << c.target << " " << c.body;
  }
  // One port serves all the cases, so a single check after the loop covers them together.
  EXPECT_TRUE(port->calls().empty());

  // The permission form that does not read is a note, and reaches no machine.
  const auto note = call(router, "POST", "/sessions/c1/permissions/r1", "behavior=maybe", {form});
  EXPECT_EQ(note.status(), 200);
  EXPECT_TRUE(has(note.body(), "permission_invalid_answer")) << note.body();
  EXPECT_TRUE(has(note.body(), "maybe"));
  EXPECT_TRUE(port->calls().empty());

  // A reason of spaces is sent as it is; an Allow without one sends none;
  // the fork's name of spaces is sent as typed, its other blank fields read
  // as absent, and a fork without a name field sends the empty name.
  port->on<Op::LiveAnswer>().answer(live::LiveAction{"c1", std::string("denied")});
  port->on<Op::LiveAnswer>().answer(live::LiveAction{"c1", std::string("allowed")});
  // The answers to the two forks are not looked at. They only let the posts run as far as the
  // request, which is what the test compares.
  port->on<Op::SessionsFork>().fail(PortError::not_found());
  port->on<Op::SessionsFork>().fail(PortError::not_found());
  // "%2F" is decoded after the path has been split, so the id arrives as "r/1" and does not add a
  // segment. The message "+" is a single blank in form encoding.
  call(router, "POST", "/sessions/c1/permissions/r%2F1", "behavior=deny&message=+", {form});
  call(router, "POST", "/sessions/c1/permissions/r1", "behavior=allow", {form});
  // The name "+" becomes one blank and is kept, while the empty turn and the prompt of two blanks
  // become absent.
  call(router, "POST", "/sessions/c1/_fork", "name=+&turn_index=&initial_prompt=%20%20", {form});
  // "%2B2" decodes to "+2", which reads as 2: a plus sign is accepted where a leading blank is
  // not.
  call(router, "POST", "/sessions/c1/_fork", "turn_index=%2B2", {form});
  const auto answers = port->requests<Op::LiveAnswer>();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], (live::LiveAnswer{"c1", "r/1", "deny", std::string(" ")}));
  EXPECT_EQ(answers[1], (live::LiveAnswer{"c1", "r1", "allow", std::nullopt}));
  const auto forks = port->requests<Op::SessionsFork>();
  ASSERT_EQ(forks.size(), 2u);
  EXPECT_EQ(forks[0], (sessions::SessionForkRequest{"c1", " ", std::nullopt, std::nullopt}));
  EXPECT_EQ(forks[1], (sessions::SessionForkRequest{"c1", "", 2, std::nullopt}));
}

TEST(ActionRoutes, FormsAndQueriesReadAsRecords) {
  // Each route reads its form or query as a record before anything else:
  // the refusals' exact texts, a form's content type in any case, unknown
  // fields skipped even when repeated.
  asio::io_context io;
  auto port = std::make_shared<ScriptedPort>(io.get_executor(), std::make_shared<runtime::ManualClock>());
  const auto router = tessaline_ui::page_module::router_over(session::MODULE, {port, mount(), nullptr});
  const std::pair<std::string, std::string> form = {"Content-Type", "application/x-www-form-urlencoded"};
  // Ends in a newline because the refusal is sent as a plain text body. The permission note quotes
  // the same sentence without it.
  const std::string not_a_form = "This address takes a form (application/x-www-form-urlencoded).\n";
  struct Case {
    std::string method;
    std::string target;
    std::string body;
    bool form;
    std::uint16_t status;
    std::string text;
  };
  // A repeated field is refused even when both values are the same, as with cancel=1, and is named
  // in the message. Bad numbers are worded differently by source: "The field" for a form, "The
  // query field" for an address.
  const std::vector<Case> cases = {
      {"POST", "/sessions/c1/_rename", "new_channel=a", false, 415, not_a_form},
      {"POST", "/sessions/c1/_rename", "tab=a&new_channel=b&tab=c", true, 422, "The field \"tab\" is given twice.\n"},
      {"GET", "/sessions/c1/_rename?cancel=1&cancel=1", "", false, 400, "The field \"cancel\" is given twice.\n"},
      {"POST", "/sessions/c1/_sleep", "back=a", false, 415, not_a_form},
      {"POST", "/sessions/c1/_tags", "add=a&add=b", true, 422, "The field \"add\" is given twice.\n"},
      {"POST", "/sessions/c1/_fork", "turn_index=x", true, 422, "The field \"turn_index\" is not a whole number.\n"},
      // A field given twice is named before a number that does not read.
      {"POST",
       "/sessions/c1/_fork",
       "turn_index=x&initial_prompt=a&initial_prompt=b",
       true,
       422,
       "The field \"initial_prompt\" is given twice.\n"},
      {"GET", "/sessions/c1/fork?turn=x", "", false, 400, "The query field \"turn\" is not a whole number.\n"},
      {"GET", "/sessions/c1/fork?turn=x&picker=1&picker=1", "", false, 400, "The field \"picker\" is given twice.\n"},
  };
  for (const auto& c : cases) {
    const auto got = call(router,
                          c.method,
                          c.target,
                          c.body,
                          c.form ? std::vector{form} : std::vector<std::pair<std::string, std::string>>{});
    EXPECT_EQ(got.status(), c.status) << c.method << " " << c.target << " " << c.body;
    EXPECT_EQ(got.body(), c.text) << c.method << " " << c.target << " " << c.body;
  }
  // The permission answer's form that does not read is its note's reason.
  const std::vector<std::pair<std::string, bool>> notes = {
      {"behavior=allow", false}, {"behavior=allow&behavior=deny", true}, {"message=x", true}};
  // Paired by position with the posts above, so both lists must keep the same order and length.
  // The quotes are escaped twice: the reason is put into JSON, where a quote becomes \", and that
  // text is then escaped for HTML, which makes it \&quot;.
  const std::vector<std::string> reasons = {"This address takes a form (application/x-www-form-urlencoded).",
                                            "The field \\&quot;behavior\\&quot; is given twice.",
                                            "The field \\&quot;behavior\\&quot; is missing."};
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const auto note = call(router,
                           "POST",
                           "/sessions/c1/permissions/r1",
                           notes[i].first,
                           notes[i].second ? std::vector{form} : std::vector<std::pair<std::string, std::string>>{});
    // The same faults that are 415 or 422 on the other routes are a 200 here, because the
    // permission card shows them as a note.
    EXPECT_EQ(note.status(), 200) << notes[i].first;
    EXPECT_TRUE(has(note.body(), "permission_invalid_answer")) << note.body();
    EXPECT_TRUE(has(note.body(), reasons[i])) << note.body();
  }
  EXPECT_TRUE(port->calls().empty());

  // The failure is only there to give the post an answer. The test looks at what was sent.
  port->on<Op::SessionsTagsEdit>().fail(PortError::not_found());
  call(router,
       "POST",
       "/sessions/c1/_tags",
       "add=a%2Bb&x=1&x=2",
       {{"Content-Type", "Application/X-WWW-Form-Urlencoded; charset=UTF-8"}});
  const auto edits = port->requests<Op::SessionsTagsEdit>();
  ASSERT_EQ(edits.size(), 1u);
  // "%2B" is a real plus sign in the tag, unlike a bare "+", which would have been read as a
  // blank. That the edit was sent at all shows that the repeated unknown field x was skipped and
  // the mixed-case content type with its charset accepted.
  EXPECT_EQ(edits[0].add, std::optional<std::string>("a+b"));
  // A field that is not in the form stays absent and does not become an empty tag to remove.
  EXPECT_EQ(edits[0].remove, std::nullopt);
}

}  // namespace session_actions_test
