// The shared first step of the session pages on a scripted machine: the
// order in which failures are told, the renamed redirect before the facts,
// the parent hint from the rail; the refusal pages; the session router's
// table; the bare and old addresses; the post failure pages.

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
#include "tessaline_ui/pages/session/session.hpp"
#include "tessaline_ui/pages/session_head/session_shell.hpp"
#include "tessaline_ui/pages/session_views/session_views_module.hpp"
#include "tessaline_ui/pages/session_views/session_views.hpp"
#include "tessaline_ui_contract/ops/machine_session_settings.hpp"
#include "test_support/scripted_port.hpp"

namespace session_shell_test {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace session = tessaline_ui::pages::session;
namespace session_head = tessaline_ui::pages::session_head;
namespace views = tessaline_ui::pages::session_views;
using contract::ErrorCode;
using contract::Op;
using contract::PortError;
using tessaline_ui::Answer;
using tessaline_ui::HeaderList;
using tessaline_ui::RequestTarget;
using test_support::ScriptedPort;

// The family holds one other session, p1 with channel "dad". Whether the head shows it as the
// parent or as a child depends on the rail summary below.
constexpr std::string_view HEAD =
    R"({"channel":"c1","session":{"id":"s1","channel":"c1","status":"running","project_dir":"/w/c1","tags":[]},)"
    R"("fork":{"has_transcript":true,"suggested_fork_name":"c1-fork"},"family":[)"
    R"({"id":"p1","channel":"dad","status":"sleeping","created_at":"2026-01-01T12:00:00Z"}],"permissions":[],)"
    R"("cost":{"channel":"c1"},"context":{"channel":"c1"}})";
// Two rows share the id s1, and only the first names a parent. A lookup that let the later row win
// would lose the parent hint.
constexpr std::string_view SUMMARY =
    R"({"sessions":[{"id":"s1","channel":"c1","status":"running","needs_you":false,"scheduled":false,"tags":[],)"
    R"("parent_id":"p1"},{"id":"s1","channel":"c1-again","status":"running","needs_you":false,"scheduled":false,)"
    R"("tags":[]}],"now":1772366400,"cache_ttl_secs":300,"cache_alert_lead_secs":60})";

// An error with a fixed first text and a chosen second one, so a test can search the page for the
// second and know which read it came from.
PortError err(ErrorCode code, std::string agent) { return PortError{code, {"The machine said no.", std::move(agent)}}; }

// What the machine says to the three reads of the first step, in the order they are made. Each is
// either JSON text or an error. The defaults all succeed, so a test names only what it changes;
// the order of the fields matters to the cases that fill them by position.
struct Reads {
  std::variant<std::string, PortError> prefs = std::string("{}");
  std::variant<std::string, PortError> summary = std::string(SUMMARY);
  std::variant<std::string, PortError> head = std::string(HEAD);
};

// Scripts one answer or one failure for an operation. The operation is a template parameter
// because the record type that the text is parsed into follows from it.
template <Op op>
void add(ScriptedPort& port, const std::variant<std::string, PortError>& step) {
  if (const auto* error = std::get_if<PortError>(&step)) {
    port.on<op>().fail(*error);
    return;
  }
  auto record = json::from_text<typename contract::OpTypes<op>::Answer>(std::get<std::string>(step));
  // ASSERT can be used here since the function returns void. It leaves before the empty record
  // would be read.
  ASSERT_TRUE(record.has_value()) << std::get<std::string>(step);
  port.on<op>().answer(std::move(*record));
}

class SessionShell : public ::testing::Test {
 protected:
  asio::io_context io;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<ScriptedPort> port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
  tessaline_ui::request::Frame frame = [] {
    tessaline_ui::request::Frame f;
    f.base = tessaline_ui::base::LinkBase::constant("/m/x");
    return f;
  }();

  // Starts with a new port, so the answers and calls of an earlier case cannot leak into the next
  // one in a loop.
  void script(const Reads& reads) {
    port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
    add<Op::PrefsRead>(*port, reads.prefs);
    add<Op::SessionsSummary>(*port, reads.summary);
    add<Op::SessionsHead>(*port, reads.head);
  }

  // Runs a coroutine to its end on the fixture's loop and hands back its result. An exception
  // leaves the optional empty, which the check below reports.
  template <class T>
  T run(asio::awaitable<T> work) {
    std::optional<T> out;
    asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T got) {
      if (!e) out = std::move(got);
    });
    // A loop that ran out of work counts as stopped, and run() would return at once without this.
    // It matters as soon as a test runs a second step.
    io.restart();
    io.run();
    EXPECT_TRUE(out.has_value());
    return std::move(*out);
  }

  // Runs the first step for channel c1. The step gets the address twice: with the mount as the
  // full address of the request, and parsed without it as the target. The default has a query so
  // that the redirect can be seen to keep it.
  session_head::Step step(std::string target = "/sessions/c1/settings?x=1") {
    HeaderList headers;
    auto uri = RequestTarget::parse(target);
    return run(session_head::shell(*port, frame, headers, "/m/x" + target, "c1", uri));
  }
};

// A step ends in one of two ways: a Shell to draw in, or a Finished answer. This test covers the
// second.
TEST_F(SessionShell, FailuresAreToldInTheStepsOrder) {
  // The domain flag tells whether the answer is the module's own, like a missing session, or a
  // general failure such as a machine that is offline.
  struct Case {
    const char* name;
    Reads reads;
    std::uint16_t status;
    bool domain;
    std::vector<std::string> shows;
  };
  // In the first two cases the head fails as well, with not_found. If the head were told first
  // they would give 404 instead of 503 and 504, so they fix the order preferences, rail, head. A
  // refused head shows how the text decides: "nope; x" is drawn in the session's frame, while
  // "transcript_parse_limit" leads to the clean-up page's link.
  const std::vector<Case> cases = {
      {"prefs before head",
       {err(ErrorCode::offline, "prefs_down"), std::string(SUMMARY), PortError::not_found()},
       503,
       false,
       {"prefs_down", "<html"}},
      {"rail before head",
       {std::string("{}"), err(ErrorCode::slow, "rail_slow"), PortError::not_found()},
       504,
       false,
       {"rail_slow"}},
      {"head not found",
       {std::string("{}"), std::string(SUMMARY), PortError::not_found()},
       404,
       true,
       {"Session not found"}},
      {"head refused: in the frame",
       {std::string("{}"), std::string(SUMMARY), err(ErrorCode::refused, "nope; x")},
       403,
       true,
       {"This conversation can", "nope; x", "detail__head", "<title>c1 \u00B7 "}},
      {"head refused for a long transcript",
       {std::string("{}"), std::string(SUMMARY), err(ErrorCode::refused, "transcript_parse_limit; too long")},
       403,
       true,
       {"Clean up asleep sessions", "/m/x/sessions/_cleanup"}},
      {"head offline: a whole page",
       {std::string("{}"), std::string(SUMMARY), err(ErrorCode::offline, "gone")},
       503,
       false,
       {"gone"}},
      // The redirect is the module's own answer: a post that met the old
      // name lands under the new one, never under the host's panel.
      {"renamed before the facts",
       {std::string("{}"), std::string(SUMMARY), std::string(R"({"channel":"c1","renamed_to":"fresh"})")},
       303,
       true,
       {"Session renamed"}},
      {"incomplete head",
       {std::string("{}"), std::string(SUMMARY), std::string(R"({"channel":"c1"})")},
       403,
       false,
       {"missing_facts"}},
  };
  for (const auto& c : cases) {
    script(c.reads);
    auto got = step();
    auto* finished = std::get_if<session_head::Finished>(&got);
    // Stops the test when a case yields a Shell, since the lines below read through this pointer.
    ASSERT_NE(finished, nullptr) << c.name;
    EXPECT_EQ(finished->answer.status, c.status) << c.name;
    EXPECT_EQ(finished->answer.domain_answer, c.domain) << c.name;
    for (const auto& s : c.shows) EXPECT_NE(finished->answer.body.find(s), std::string::npos) << c.name << ": " << s;
    // The redirect is left out of this check because it is no failure; the other cases must hand
    // on the error behind the page.
    if (c.status != 303) {
      EXPECT_TRUE(finished->failure.has_value()) << c.name;
    }
  }
  script({std::string("{}"), std::string(SUMMARY), std::string(R"({"channel":"c1","renamed_to":"fresh"})")});
  auto renamed = std::get<session_head::Finished>(step("/sessions/c1/settings?x=1"));
  // Only the channel is exchanged. The rest of the path and the query stay, so
  // "/sessions/c1/settings?x=1" leads to the same tab of "fresh", with the mount in front.
  EXPECT_EQ(renamed.answer.header("Location"), "/m/x/sessions/fresh/settings?x=1");
}

TEST_F(SessionShell, TheParentHintComesFromTheFirstRailRow) {
  script({});
  auto got = step();
  auto* shell = std::get_if<session_head::Shell>(&got);
  ASSERT_NE(shell, nullptr);
  // The hint is put together from two reads: the rail row of this session says parent_id p1, and
  // the head's family says that p1 is the channel "dad".
  ASSERT_TRUE(shell->head.started_by.has_value());
  EXPECT_EQ(shell->head.started_by->channel, "dad");
  // Without the rail's row the head still draws, with no hint: the family
  // row created later is a child.
  Reads alone;
  // The same summary without rows; the preferences and the head keep their defaults, so the rail
  // alone makes the difference.
  alone.summary = std::string(R"({"sessions":[],"now":1772366400,"cache_ttl_secs":300,"cache_alert_lead_secs":60})");
  script(alone);
  auto lone = step();
  ASSERT_TRUE(std::holds_alternative<session_head::Shell>(lone));
  EXPECT_FALSE(std::get<session_head::Shell>(lone).head.started_by.has_value());
  // The family row is not lost without the hint: it moves to the children.
  EXPECT_EQ(std::get<session_head::Shell>(lone).head.children.size(), 1u);
}

TEST_F(SessionShell, RenderShellTitlesAndSnapshots) {
  script({});
  auto shell = std::get<session_head::Shell>(step());
  // Drawing happens after the step is over, so it runs in the context that the shell carries for
  // its links.
  const std::string page = shell.context.sync_scope([&] {
    return session_head::render_shell(shell.rail_facts, shell.head, std::nullopt, "tags", markup::Markup()).str();
  });
  EXPECT_NE(page.find("<title>c1 \u00B7 tags"), std::string::npos);
  EXPECT_NE(page.find("detail__head detail__head--snapshot"), std::string::npos);
  // The body handed in is empty markup, which shows that the shell puts nothing of its own into
  // that place.
  EXPECT_NE(page.find("<div class=\"detail__body\"></div>"), std::string::npos);
}

TEST_F(SessionShell, MissingIsTheMachinesAnswerOnlyForNotFound) {
  // Wraps a status and an optional failure in a Finished and gives back the domain flag after the
  // call, starting from an answer that does not set it.
  auto mark = [](std::uint16_t status, std::optional<PortError> failure) {
    return session_head::missing_is_the_machines_answer(
               session_head::Finished{Answer{status, {}, ""}, std::move(failure)})
        .answer.domain_answer;
  };
  // Both conditions have to hold. The three cases after this take one away at a time: a 404 with
  // no failure, a 404 with another error code, and not_found under another status.
  EXPECT_TRUE(mark(404, PortError::not_found()));
  EXPECT_FALSE(mark(404, std::nullopt));
  EXPECT_FALSE(mark(404, err(ErrorCode::refused, "x")));
  EXPECT_FALSE(mark(403, PortError::not_found()));
}

// The page for a failed action reads the head again. A running session whose head lacks
// "resumable" is incomplete, so the refusal with 403 takes the place of the page with the 409 that
// was asked for.
TEST_F(SessionShell, ErrorPageNeedsResumableForALiveSession) {
  struct Case {
    const char* name;
    std::string head;
    std::uint16_t status;
    std::string shows;
  };
  std::string sleeping(HEAD);
  // Replaces the first "running", seven characters long, which is the session's own status. The
  // string grows by one character.
  sleeping.replace(sleeping.find("running"), 7, "sleeping");
  std::string resumable(HEAD);
  // Inserted before the last character, the closing brace, so the text remains one JSON object.
  resumable.insert(resumable.size() - 1, R"(,"resumable":true)");
  const std::vector<Case> cases = {
      {"running without resumable", std::string(HEAD), 403, "missing_facts"},
      {"sleeping without resumable", sleeping, 409, "composer-error__what\">Could not pin"},
      {"running and resumable", resumable, 409, "href=\"/m/x/sessions/c1/chat\">Back to session</a>"},
  };
  for (const auto& c : cases) {
    script({std::string("{}"), std::string(SUMMARY), c.head});
    session_head::PageState state{frame, port};
    HeaderList headers;
    // The last three arguments are the heading, the text and the status of the page; the 409
    // expected below is this one handed through.
    auto got = run(session_head::error_page(
        state, headers, RequestTarget::parse("/sessions/c1/_pin"), "c1", "Could not pin", "The machine said no.", 409));
    EXPECT_EQ(got.answer.status, c.status) << c.name;
    EXPECT_NE(got.answer.body.find(c.shows), std::string::npos) << c.name;
  }
}

// Sends one request through a router on a loop of its own and returns the response. The repeated
// name and value pairs allow a header to be sent more than once.
net::Response call(const net::Router& router, std::string method, std::string target,
                   std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = {}) {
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

TEST(SessionRouter, MethodAndPathToHandler) {
  tessaline_ui::request::Frame frame;
  frame.base = tessaline_ui::base::LinkBase::constant("/m/x");
  // This loop is not run: it gives the port its executor, while the requests run on the loop
  // inside call().
  asio::io_context io;
  auto port = std::make_shared<ScriptedPort>(io.get_executor(), std::make_shared<runtime::ManualClock>());
  const auto router = tessaline_ui::page_module::router_over(session::MODULE, {port, frame, nullptr});
  // What the last field means depends on the status: for 405 it is the Allow header, for 307 it is
  // not looked at, and otherwise it is the exact body.
  struct Case {
    std::string method;
    std::string target;
    std::uint16_t status;
    std::string body_or_allow;
  };
  // HEAD comes along wherever GET is allowed, as "GET,HEAD,POST" shows. "info" is 404 here because
  // that tab is served by another router. The unreadable paths fail in two ways: %FF and %C3
  // decode to bytes that are not UTF-8, and %ZZ does not decode at all.
  const std::vector<Case> cases = {
      {"GET", "/sessions/abc", 307, ""},
      {"PUT", "/sessions/abc/_pin", 405, "POST"},
      {"PUT", "/sessions/abc/_rename", 405, "GET,HEAD,POST"},
      {"POST", "/sessions/abc/fork", 405, "GET,HEAD"},
      {"GET", "/sessions/abc/nothing", 404, ""},
      {"GET", "/sessions/abc/info", 404, ""},
      // A path that cannot be read reaches no handler.
      {"GET", "/sessions/%FF/tags", 400, "Bad Request: the path is not UTF-8 text.\n"},
      {"POST", "/sessions/abc/permissions/%C3", 400, "Bad Request: the path is not UTF-8 text.\n"},
      {"GET", "/sessions/%ZZ/tags", 400, "Bad Request: the path has invalid percent-encoding or a NUL.\n"},
  };
  for (const auto& c : cases) {
    const auto got = call(router, c.method, c.target);
    const std::string what = c.method + " " + c.target;
    EXPECT_EQ(got.status(), c.status) << what;
    if (c.status == 405) {
      EXPECT_EQ(got.header("allow").value_or(""), c.body_or_allow) << what;
      EXPECT_TRUE(got.body().empty()) << what;
    } else if (c.status != 307) {
      EXPECT_EQ(got.body(), c.body_or_allow) << what;
    }
  }
  // The head's actions have their handlers: each reaches its machine call
  // with the channel (and request id) of its path.
  struct Drawn {
    // The operation is looked for anywhere among the calls of the request, so it need not be the
    // first one made.
    std::string method;
    std::string target;
    Op first;
  };
  const std::vector<Drawn> drawn = {
      {"GET", "/sessions/abc/_rename", Op::SessionsHead},
      {"POST", "/sessions/abc/_rename", Op::SessionsRename},
      {"GET", "/sessions/abc/_context", Op::LiveContext},
      {"GET", "/sessions/abc/permissions", Op::LivePermissions},
      {"POST", "/sessions/abc/permissions/r1", Op::LiveAnswer},
      {"POST", "/sessions/abc/_delete", Op::SessionsDelete},
      {"POST", "/sessions/abc/_sleep", Op::SessionsSleep},
      {"GET", "/sessions/abc/fork", Op::PrefsRead},
      {"HEAD", "/sessions/abc/fork", Op::PrefsRead},
      {"POST", "/sessions/abc/_fork", Op::SessionsFork},
      {"POST", "/sessions/_x/_pin", Op::SessionsPin},
      {"POST", "/sessions/abc/_tags", Op::SessionsTagsEdit},
      {"GET", "/sessions/abc/settings", Op::PrefsRead},
      {"POST", "/sessions/abc/settings/_save", Op::SessionsSettingsSave},
      {"GET", "/sessions/a%20b/tags", Op::PrefsRead},
  };
  for (const auto& d : drawn) {
    // The port is shared by the whole table and keeps its calls. Counting from here leaves out
    // those of the earlier rows.
    const std::size_t before = port->calls().size();
    // The same form goes to every row, the GET ones too. The content type has to be there, as a
    // save without it is answered with 415 further down.
    const auto got =
        call(router, d.method, d.target, {{"Content-Type", "application/x-www-form-urlencoded"}}, "behavior=allow");
    const auto calls = port->calls();
    ASSERT_GT(calls.size(), before) << d.method << " " << d.target;
    bool reached = false;
    // Scans only the calls made by this request, starting at the count taken before it.
    for (std::size_t i = before; i < calls.size(); ++i) reached = reached || calls[i].op == d.first;
    EXPECT_TRUE(reached) << d.method << " " << d.target;
    // Not the stand-in for a handler not drawn yet (which names it).
    EXPECT_EQ(got.body().find("tessaline_ui::pages::"), std::string::npos) << d.method << " " << d.target;
  }
  EXPECT_EQ(port->requests<Op::LiveAnswer>().at(0).request_id, "r1");
  // "_x" begins with an underscore like the action names, but in the channel's place it is still
  // read as a channel.
  EXPECT_EQ(port->requests<Op::SessionsPin>().at(0).channel, "_x");
  // The last row asked for "a%20b", so the last head request shows that the machine gets the
  // decoded name.
  EXPECT_EQ(port->requests<Op::SessionsHead>().back().channel, "a b");
  // The save reads its form before anything else.
  EXPECT_EQ(call(router, "POST", "/sessions/abc/settings/_save").status(), 415);
  // "yes" is not a word this field takes; the save test below posts "false" and gets through. The
  // form is well formed but its content is not usable, hence 422 and not 415.
  EXPECT_EQ(call(router,
                 "POST",
                 "/sessions/abc/settings/_save",
                 {{"Content-Type", "application/x-www-form-urlencoded"}},
                 "interactive_permissions=yes")
                .status(),
            422);
  // A field posted twice is refused instead of one of the two values being picked.
  EXPECT_EQ(call(router,
                 "POST",
                 "/sessions/abc/settings/_save",
                 {{"Content-Type", "application/x-www-form-urlencoded"}},
                 "effort=a&effort=b")
                .status(),
            422);
  // The same rule for the address, but a doubled query key is told with 400 where a doubled form
  // field gives 422.
  EXPECT_EQ(call(router, "GET", "/sessions/abc/settings?pick=a&pick=b").status(), 400);
  const auto bare = call(router, "GET", "/sessions/a%20b%2Bc?x=1", {{"HX-Request", "true"}});
  EXPECT_EQ(bare.status(), 307);
  // The name is decoded and encoded again without loss, with %2B still a plus and not a space. The
  // query is dropped. The redirect stays a plain 307 with a Location even for an htmx request,
  // unlike the old views below.
  EXPECT_EQ(bare.header("location").value_or(""), "/m/x/sessions/a%20b%2Bc/chat#latest");
}

// The Settings save from posted text to the machine: each field lands in its
// own place, a field left out stays absent, an empty one stays empty, and
// "global" passes as the word it is.
TEST(SessionRouter, SaveCarriesThePostedFormToTheMachine) {
  tessaline_ui::request::Frame frame;
  frame.base = tessaline_ui::base::LinkBase::constant("/m/x");
  asio::io_context io;
  auto port = std::make_shared<ScriptedPort>(io.get_executor(), std::make_shared<runtime::ManualClock>());
  // The one operation scripted: the save needs no other read to give its answer.
  port->on<Op::SessionsSettingsSave>().answer({"a b", std::string("saved"), std::string("Saved.")});
  const auto router = tessaline_ui::page_module::router_over(session::MODULE, {port, frame, nullptr});
  // The body is form encoded, so "a%26b+c" stands for "a&b c": the escaped ampersand does not
  // split the field, and the plus is a space. "system_prompt=" is posted with nothing after it,
  // which is not the same as leaving it out.
  const auto got = call(router,
                        "POST",
                        "/sessions/a%20b/settings/_save",
                        {{"Content-Type", "application/x-www-form-urlencoded"}},
                        "model=m&model_source=global&effort=global&system_prompt=&append_system_prompt=a%26b+c"
                        "&concurrency_group=g&interactive_permissions=false&permission_timeout=x");
  EXPECT_EQ(got.status(), 200);
  // Filled by position, so the order must follow the fields of the request type. The nullopt is
  // the one field that the form does not post; the empty string after it is the posted but empty
  // system_prompt. The permission timeout "x" arrives as the text it was, left for the machine to
  // judge.
  const contract::ops::machine::SessionSettingsSaveRequest want{"a b",
                                                                std::string("m"),
                                                                std::string("global"),
                                                                std::string("global"),
                                                                std::nullopt,
                                                                std::string(""),
                                                                std::string("a&b c"),
                                                                std::string("g"),
                                                                false,
                                                                std::string("x")};
  // Checked before at(0) is used, and it also shows that one post makes one save.
  ASSERT_EQ(port->requests<Op::SessionsSettingsSave>().size(), 1u);
  EXPECT_EQ(port->requests<Op::SessionsSettingsSave>().at(0), want);
  // Counts the calls of all operations: the save does not read the head or the preferences on its
  // way.
  EXPECT_EQ(port->calls().size(), 1u);
}

TEST(OldViews, AllLeadToTheChat) {
  tessaline_ui::request::Frame frame;
  frame.base = tessaline_ui::base::LinkBase::constant("/m/x");
  // There is no port at all, so these routes have to answer from the address alone.
  const auto router = tessaline_ui::page_module::router_over(views::MODULE, {nullptr, frame, nullptr});
  // Without this count an empty table would let the loop below pass with nothing tested. It has to
  // be changed when a view is added or removed.
  ASSERT_EQ(views::route_table().size(), 6u);
  for (const auto& route : views::route_table()) {
    // Cuts off the common front of the pattern and keeps the view's own part, so the loop follows
    // the table and needs no second list of names.
    const std::string_view old = std::string_view(route.path).substr(std::string_view("/sessions/{channel}/").size());
    const std::string target = "/sessions/a%20b/" + std::string(old) + "?q=1";
    // A plain request is redirected by status and Location. The query is dropped and the name
    // stays encoded.
    const auto plain = call(router, "GET", target);
    EXPECT_EQ(plain.status(), 307) << old;
    EXPECT_EQ(plain.header("location").value_or(""), "/m/x/sessions/a%20b/chat#latest") << old;
    // An htmx request gets 200 and HX-Redirect instead. The browser would follow a 3xx by itself
    // inside the background request, and htmx would then put the chat page into the old element
    // instead of moving to it.
    const auto htmx = call(router, "GET", target, {{"HX-Request", "true"}});
    EXPECT_EQ(htmx.status(), 200) << old;
    EXPECT_EQ(htmx.header("hx-redirect").value_or(""), "/m/x/sessions/a%20b/chat#latest") << old;
    EXPECT_FALSE(htmx.header("location").has_value()) << old;
    EXPECT_TRUE(htmx.body().empty()) << old;
  }
  // The chat is not one of these routes. If it were, the redirect would lead back into the same
  // router and not end.
  EXPECT_EQ(call(router, "GET", "/sessions/a/chat").status(), 404);
}

}  // namespace session_shell_test
