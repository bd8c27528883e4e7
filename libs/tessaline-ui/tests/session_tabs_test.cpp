// The Settings and Tags tabs and the Settings save on a scripted machine:
// which facts the settings read must carry, the form's choices, the account
// section for admins and members, the save's reply table and its form, and
// the Tags tab's own not-found page.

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
#include "tessaline_ui/pages/session_tabs/session_tabs.hpp"
#include "test_support/scripted_port.hpp"

namespace session_tabs_test {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace machine = contract::ops::machine;
namespace session = tessaline_ui::pages::session;
namespace session_head = tessaline_ui::pages::session_head;
namespace tabs = tessaline_ui::pages::session_tabs;
using contract::ErrorCode;
using contract::Op;
using contract::PortError;
using tessaline_ui::HeaderList;
using tessaline_ui::RequestTarget;
using test_support::ScriptedPort;

// The shared session head. "flow:f1" is the one machine tag, and the third tag carries markup
// characters to show escaping. Other tests edit this text: they insert a key before its last
// character, so it has to end with the outer closing brace, and one test replaces the three tags
// by their exact spelling.
constexpr std::string_view HEAD =
    R"({"channel":"c1","session":{"id":"s1","channel":"c1","status":"running","project_dir":"/w/c1",)"
    R"("tags":["red","flow:f1","<b>&\"q"],"account":"work"},)"
    R"("fork":{"has_transcript":true,"suggested_fork_name":"c1-fork"},"family":[],"permissions":[],)"
    R"("cost":{"channel":"c1"},"context":{"channel":"c1"}})";
// The session list for the first step. Its row has the same id and channel as the session in HEAD,
// so both describe one session.
constexpr std::string_view SUMMARY =
    R"({"sessions":[{"id":"s1","channel":"c1","status":"running","needs_you":false,"scheduled":false,"tags":[]}],)"
    R"("now":1772366400,"cache_ttl_secs":300,"cache_alert_lead_secs":60})";
// A complete settings read with two values outside its own choices: effort "max" is not in "low"
// and "high", and 7 seconds is neither 0 nor 3600. It names no model for the session, which the
// facts accept. The last piece uses the delimiter j because the text "(native)" followed by a
// quote would end a plain raw string early.
constexpr std::string_view SETTINGS =
    R"({"channel":"c1","settings":{"effort":"max","permission_mode":"plan","system_prompt":"Be <brief>",)"
    R"("interactive_permissions":true,"permission_timeout":1800,"idle_timeout_secs":7},)"
    R"("idle_timeout_default_secs":5400,"sleep_choices":[{"seconds":0,"label":"Never"},)"
    R"({"seconds":3600,"label":"1 hour"}],"efforts":["low","high"],"permission_modes":["default","plan"],)"
    R"j("models":[{"id":"m1","group":"Claude Code (native)"}]})j";

// Takes the agent line first because most replies are told apart by it; PortError itself stores
// the human line first, hence the swap. Mixing up the two would still compile, as both are
// strings.
PortError err(ErrorCode code, std::string agent, std::string human = "The machine said no.") {
  return PortError{code, {std::move(human), std::move(agent)}};
}

// Parses scripted JSON through the real record reader, so a scripted answer has the same optional
// fields set or unset as its text. The text has to be valid for T; on failure the check prints it.
template <class T>
T read(std::string_view text) {
  auto record = json::from_text<T>(text);
  EXPECT_TRUE(record.has_value()) << text;
  return std::move(*record);
}

// Moves on by one character after a hit, so overlapping matches count too: "aa" is found twice in
// "aaa".
std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// GoogleTest builds a new fixture for each test, but a test with several cases shares one fixture
// and replaces `port` itself. The helpers read `port` and `frame` at the moment of the call, so a
// changed member takes effect from the next request on.
class SessionTabs : public ::testing::Test {
 protected:
  asio::io_context io;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  // Declared after `io` and `clock` because members are initialized in declaration order and this
  // initializer uses both.
  std::shared_ptr<ScriptedPort> port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
  // The base "/m/x" goes in front of the links in the answers, while the request targets below are
  // written without it: a request for /sessions/c1/settings yields links such as
  // /m/x/sessions/c1/settings/_save. No viewer is set, and the tabs then show what a member sees.
  tessaline_ui::request::Frame frame = [] {
    tessaline_ui::request::Frame f;
    f.base = tessaline_ui::base::LinkBase::constant("/m/x");
    return f;
  }();

  // The shared first step's three reads, answered.
  void first_step(std::string_view head = HEAD) {
    // The default record is enough here, since none of these tests depends on a stored preference.
    port->on<Op::PrefsRead>().answer({});
    port->on<Op::SessionsSummary>().answer(read<contract::ops::slice::SessionsSummary>(SUMMARY));
    port->on<Op::SessionsHead>().answer(read<contract::ops::sessions::SessionHead>(head));
  }

  // Runs a coroutine to its end on the test's own thread. `io.run()` returns only when no work is
  // left, so the result captured by reference is filled before this function goes on.
  template <class T>
  T run(asio::awaitable<T> work) {
    std::optional<T> out;
    asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T got) {
      // An exception in the coroutine leaves `out` empty, which the check after the run reports as
      // a failure.
      if (!e) out = std::move(got);
    });
    // Once a run has used up its work, the io_context counts as stopped and a further run would
    // return at once. Restarting it lets one test make several requests.
    io.restart();
    io.run();
    EXPECT_TRUE(out.has_value());
    return std::move(*out);
  }

  // Built anew for each request, so it picks up a port or viewer the test has set in the meantime.
  tabs::PageState state() { return tabs::PageState{frame, port}; }

  // The query is handed over already parsed, so a test can set the picker's values without going
  // through the address. The reading of the address itself is tested through the router at the
  // end.
  session_head::Finished settings(tabs::PickerQuery query = {}) {
    HeaderList headers;
    return run(tabs::settings_tab(state(), headers, RequestTarget::parse("/sessions/c1/settings"), "c1", query));
  }

  // Calls the save with a parsed form. The headers are a parameter because the answer to a renamed
  // session depends on whether htmx sent the request.
  session_head::Finished save(tabs::SaveSettingsForm form = {}, HeaderList headers = {}) {
    return run(tabs::save_settings(
        state(), headers, RequestTarget::parse("/sessions/c1/settings/_save"), "c1", std::move(form)));
  }

  // The target can be given because a redirect to a renamed session has to keep the query string.
  session_head::Finished tags(std::string target = "/sessions/c1/tags") {
    HeaderList headers;
    return run(tabs::tags_tab(state(), headers, RequestTarget::parse(target), "c1"));
  }
};

// Each case takes one fact out of a complete read and expects the refusal to name it. The order of
// the checks is part of the behaviour: a read with several gaps names just one of them.
TEST(SettingsFacts, NameTheFirstMissingWords) {
  struct Case {
    std::string name;
    std::function<void(machine::SessionSettingsRead&)> change;
    std::string words;
  };
  // The two permission prompt settings share one wording, so losing either gives the same message.
  // In the last case both efforts and sleep choices are gone, and the sleep choices are named
  // although the efforts were removed first: the order of the checks decides.
  const std::vector<Case> cases = {
      {"no settings", [](auto& r) { r.settings.reset(); }, "settings"},
      {"no timeout", [](auto& r) { r.settings->permission_timeout.reset(); }, "permission prompt settings"},
      {"no interactive", [](auto& r) { r.settings->interactive_permissions.reset(); }, "permission prompt settings"},
      {"no sleep choices", [](auto& r) { r.sleep_choices.reset(); }, "sleep choices"},
      {"choice without seconds", [](auto& r) { r.sleep_choices->at(1).seconds.reset(); }, "sleep choice seconds"},
      {"choice without label", [](auto& r) { r.sleep_choices->at(0).label.reset(); }, "sleep choice label"},
      {"no default", [](auto& r) { r.idle_timeout_default_secs.reset(); }, "default sleep time"},
      {"no efforts", [](auto& r) { r.efforts.reset(); }, "effort choices"},
      {"no modes", [](auto& r) { r.permission_modes.reset(); }, "permission modes"},
      // The first gap wins.
      {"two gaps", [](auto& r) { r.efforts.reset(), r.sleep_choices.reset(); }, "sleep choices"},
  };
  for (const auto& c : cases) {
    // Read again for each case, so that the gap made by one case does not carry over into the
    // next.
    auto r = read<machine::SessionSettingsRead>(SETTINGS);
    c.change(r);
    auto got = tabs::Facts::from_read(r);
    // Has to stop the test, because reading error() from a result that holds a value is not
    // allowed.
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().code, ErrorCode::refused) << c.name;
    // The whole line is compared, so a change to the wording around the missing words fails here
    // as well.
    EXPECT_EQ(got.error().lines.agent,
              "missing_facts; cause: sessions/settings.read returned no " + c.words +
                  "; fix: update the machine's Tessaline so sessions/settings.read sends "
                  "every setting")
        << c.name;
  }
  auto whole = tabs::Facts::from_read(read<machine::SessionSettingsRead>(SETTINGS));
  ASSERT_TRUE(whole.has_value());
  // A choice of 0 seconds is a real value, "Never", and must not be taken for a missing number.
  EXPECT_EQ(whole->sleep_choices, (std::vector<tabs::SleepOption>{{0, "Never"}, {3600, "1 hour"}}));
  EXPECT_EQ(whole->idle_timeout_default_secs, 5400u);
}

// The three values are given by position: the first comes out as the pending account, the second
// as the sentence of a failure without detail, the third as the account switched to. An unset
// value leaves its part of the note unset.
TEST(SettingsQuery, KeysPassToThePickerUnchanged) {
  const tabs::PickerQuery query{std::string("a b"), std::string("too_hot"), std::nullopt};
  const auto note = query.note();
  EXPECT_EQ(note.pending, std::optional<std::string>("a b"));
  ASSERT_TRUE(note.failure.has_value());
  EXPECT_EQ(note.failure->sentence, "too_hot");
  EXPECT_FALSE(note.failure->detail.has_value());
  EXPECT_FALSE(note.switched_to.has_value());
}

TEST_F(SessionTabs, SettingsTabDrawsItsThreeSections) {
  first_step();
  port->on<Op::SessionSettingsRead>().answer(read<machine::SessionSettingsRead>(SETTINGS));
  const auto got = settings();
  ASSERT_EQ(got.answer.status, 200);
  const std::string& page = got.answer.body;
  EXPECT_NE(page.find("<title>c1 \u00B7 settings"), std::string::npos);
  // Account, Sleep, Settings, in that order.
  const auto account = page.find("id=\"account\"");
  const auto sleep = page.find(">Sleep<");
  const auto form = page.find("session-detail__settings");
  // These three have to stop the test before the order is compared. npos is the largest position,
  // so a missing form would otherwise still count as coming after the sleep section.
  ASSERT_NE(account, std::string::npos);
  ASSERT_NE(sleep, std::string::npos);
  ASSERT_NE(form, std::string::npos);
  EXPECT_LT(account, sleep);
  EXPECT_LT(sleep, form);
  // A member sees the account by name only.
  EXPECT_NE(page.find("This session uses <strong>work</strong>. Only an admin of this org can see account usage or "
                      "move the session to another account."),
            std::string::npos);
  // The default sleep time in words; a sleep time of its own the machine
  // does not offer selects no choice.
  EXPECT_NE(page.find(">Default (90 min)<"), std::string::npos);
  // The session's 7 seconds match no choice, so 3600 must not be marked. The default of 5400
  // seconds is shown as 5400 / 60 = 90 minutes.
  EXPECT_EQ(page.find("value=\"3600\" selected"), std::string::npos);
  // The sleep time has its own address and is not part of the settings save; its answer goes to
  // the page's toast viewport.
  EXPECT_NE(page.find("hx-post=\"/m/x/sessions/c1/sleep_after\""), std::string::npos);
  EXPECT_NE(page.find("hx-target=\"#xkr-toast-viewport\""), std::string::npos);
  // The session's effort outside the machine's choices follows the default,
  // selected, before the choices in the machine's order.
  const auto global = page.find(">Use global default<", page.find("name=\"effort\""));
  const auto max = page.find(">max<", global);
  const auto low = page.find(">low<", max);
  const auto high = page.find(">high<", low);
  // Each search starts at the hit before it, and a search starting at npos finds nothing. One
  // missing or misplaced choice therefore makes every later position npos, and this single check
  // covers the whole chain.
  EXPECT_NE(high, std::string::npos);
  // Without the extra choice for "max" nothing would be selected here, and the browser would post
  // the select's first entry in place of the session's own effort.
  EXPECT_NE(page.find("value=\"max\" selected"), std::string::npos);
  EXPECT_NE(page.find("value=\"plan\" selected"), std::string::npos);
  // Texts are escaped; the checkbox sits in its label.
  EXPECT_NE(page.find("Be &lt;brief&gt;</textarea>"), std::string::npos);
  // The value has to be spelled out as "true": a checkbox without a value posts "on", which the
  // save's form reader refuses.
  EXPECT_NE(page.find("<input type=\"checkbox\" name=\"interactive_permissions\" value=\"true\" checked> Ask in the "
                      "browser before using tools that need permission</label>"),
            std::string::npos);
  EXPECT_NE(page.find("hx-post=\"/m/x/sessions/c1/settings/_save\""), std::string::npos);
  EXPECT_NE(page.find("<div id=\"settings-result\"></div>"), std::string::npos);
  // The reads: first step, then the settings; no eligibility for a member.
  EXPECT_EQ(port->requests<Op::SessionSettingsRead>().at(0).channel, "c1");
  // With no viewer in the frame, the account section is drawn from the head alone and needs no
  // further read.
  EXPECT_TRUE(port->requests<Op::SessionsAccountEligibility>().empty());
  const auto calls = port->calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().op, Op::SessionSettingsRead);
}

// Draws the sections straight from changed facts, without a request or a scripted port. It covers
// what the full page above does not: no effort or model set, an offered sleep time, and no
// permission modes.
TEST_F(SessionTabs, SettingsFormChoicesFollowTheSession) {
  auto facts = *tabs::Facts::from_read(read<machine::SessionSettingsRead>(SETTINGS));
  facts.settings.effort.reset();
  facts.settings.model.reset();
  // Equal to the second sleep choice, so that choice is selected and the default is not.
  facts.settings.idle_timeout_secs = 3600;
  facts.permission_modes.clear();
  // Set before the context is made from the frame. It decides how the login of a session without
  // an account is named.
  frame.machine_os = "linux";
  HeaderList headers;
  const auto context = tessaline_ui::request::Context::make(frame, headers, "/m/x/sessions/c1/settings", {});
  // The drawing functions take no frame as an argument, so they are called while the context made
  // from it is in force.
  context.sync_scope([&] {
    const std::string form = tabs::settings_form("c1", facts).str();
    EXPECT_NE(form.find("value=\"global\" selected"), std::string::npos);  // model source and effort
    EXPECT_EQ(form.find("value=\"low\" selected"), std::string::npos);
    EXPECT_EQ(form.find("name=\"permission_mode\""), std::string::npos);  // no modes: no select
    const std::string sleep = tabs::sleep_section("c1", facts).str();
    EXPECT_NE(sleep.find("value=\"3600\" selected"), std::string::npos);
    EXPECT_EQ(sleep.find("value=\"default\" selected"), std::string::npos);
    // A member on a session without an account, on a machine that is no Mac.
    EXPECT_NE(tabs::account_without_usage(std::string()).str().find("This session uses the Machine login."),
              std::string::npos);
  });
}

// The settings read can fail as a port error or arrive incomplete. Both end in a failure page
// without the form, and the failure is handed back beside the answer.
TEST_F(SessionTabs, SettingsReadFailuresDrawNoPartOfTheTab) {
  struct Case {
    std::string name;
    // A string is JSON that the machine answers with; a PortError makes the read itself fail.
    std::variant<std::string, PortError> read;
    std::uint16_t status;
    std::string shows;
  };
  std::string incomplete(SETTINGS);
  // Renames the key, with its quotes 9 characters long, to one the record does not know. The text
  // stays valid JSON and parses, but the efforts are unset.
  incomplete.replace(incomplete.find("\"efforts\""), 9, "\"effortz\"");
  // "Not found" gives 403 and not 404 here: the head read has already found the session, so it is
  // the settings that are not stored. An offline machine gives 503, and an incomplete answer
  // counts as refused.
  const std::vector<Case> cases = {
      {"not found", PortError::not_found(), 403, "settings_not_stored; cause: sessions/head found the session"},
      {"offline", err(ErrorCode::offline, "machine_down"), 503, "machine_down"},
      {"incomplete", incomplete, 403, "returned no effort choices"},
  };
  for (const auto& c : cases) {
    // A port for each case keeps the answers and recorded calls of the case before out of this
    // one.
    port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
    first_step();
    if (const auto* error = std::get_if<PortError>(&c.read)) {
      port->on<Op::SessionSettingsRead>().fail(*error);
    } else {
      port->on<Op::SessionSettingsRead>().answer(read<machine::SessionSettingsRead>(std::get<std::string>(c.read)));
    }
    const auto got = settings();
    EXPECT_EQ(got.answer.status, c.status) << c.name;
    EXPECT_NE(got.answer.body.find(c.shows), std::string::npos) << c.name;
    EXPECT_EQ(got.answer.body.find("session-detail__settings"), std::string::npos) << c.name;
    EXPECT_TRUE(got.failure.has_value()) << c.name;
  }
}

TEST_F(SessionTabs, AnAdminGetsThePickerAfterTheEligibilityRead) {
  // A viewer with the capability "admin" turns on the account picker and the eligibility read
  // behind it.
  frame.viewer = tessaline_ui::identity::Viewer{};
  frame.viewer->capabilities = std::vector<std::string>{"admin"};
  // An admin's first step on a fresh port: the rail reads the accounts too.
  const auto admin_first_step = [&] {
    port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
    port->on<Op::PrefsRead>().answer({});
    port->on<Op::SessionsSummary>().answer(read<contract::ops::slice::SessionsSummary>(SUMMARY));
    port->on<Op::AccountsRead>().answer(
        read<contract::ops::slice::AccountsRead>(R"({"accounts":[],"now":1772366400})"));
    port->on<Op::SessionsHead>().answer(read<contract::ops::sessions::SessionHead>(HEAD));
  };
  admin_first_step();
  port->on<Op::SessionSettingsRead>().answer(read<machine::SessionSettingsRead>(SETTINGS));
  // Only the channel is filled in; the picker is still drawn when the other three values are
  // unset.
  port->on<Op::SessionsAccountEligibility>().answer({"c1", std::nullopt, std::nullopt, std::nullopt});
  // The third value of the query is the account switched to, which the picker confirms in a
  // sentence.
  const auto got = settings({std::nullopt, std::nullopt, std::string("work")});
  EXPECT_EQ(got.answer.status, 200) << got.answer.body;
  EXPECT_NE(got.answer.body.find("acct-picker page-section"), std::string::npos);
  EXPECT_EQ(got.answer.body.find("Only an admin of this org"), std::string::npos);
  // The account the session was just moved to, told in the picker.
  const auto picker_at = got.answer.body.find("acct-picker page-section");
  // The search begins at the picker, so the sentence does not count if it stands earlier on the
  // page.
  EXPECT_NE(got.answer.body.find("This session now uses <strong>work</strong>.", picker_at), std::string::npos);
  EXPECT_EQ(port->requests<Op::SessionsAccountEligibility>().at(0).channel, "c1");
  // The settings read finishes before the eligibility read is asked.
  const auto calls = port->calls();
  // Guards the index below: the size is unsigned, and subtracting 2 from a smaller one would wrap
  // round to a huge index.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2].op, Op::SessionSettingsRead);
  EXPECT_EQ(calls.back().op, Op::SessionsAccountEligibility);
  // A refused eligibility read refuses the whole tab.
  admin_first_step();
  port->on<Op::SessionSettingsRead>().answer(read<machine::SessionSettingsRead>(SETTINGS));
  port->on<Op::SessionsAccountEligibility>().fail(err(ErrorCode::refused, "admin_required"));
  const auto refused = settings();
  EXPECT_EQ(refused.answer.status, 403);
  // The settings read had succeeded, yet its form is not drawn either: the tab never shows a page
  // with only some of its sections.
  EXPECT_EQ(refused.answer.body.find("session-detail__settings"), std::string::npos);
  // A failed settings read ends the tab there: the eligibility read is never asked.
  admin_first_step();
  port->on<Op::SessionSettingsRead>().fail(err(ErrorCode::offline, "machine_down"));
  // An answer is ready all the same, so the empty request list below comes from the tab not asking
  // and not from a gap in the script.
  port->on<Op::SessionsAccountEligibility>().answer({"c1", std::nullopt, std::nullopt, std::nullopt});
  const auto down = settings();
  EXPECT_EQ(down.answer.status, 503);
  EXPECT_EQ(down.answer.body.find("acct-picker page-section"), std::string::npos);
  EXPECT_TRUE(port->requests<Op::SessionsAccountEligibility>().empty());
  EXPECT_EQ(port->calls().back().op, Op::SessionSettingsRead);
}

// The picker needs a session row, which it takes either from the rail's list or from the head.
// `source` decides: a row that has it may be out of date and loses to the head, a row without it
// wins.
TEST(SettingsPicker, ARowFromKeptObjectsGivesWayToTheHeadsRow) {
  tessaline_ui::pages::rail::Facts rail_facts;
  tessaline_ui::pages::rail::Session kept;
  kept.row.id = "s1";
  kept.row.channel = "c1";
  kept.row.source = "machine";
  kept.row.account = "stale";
  rail_facts.sessions.push_back(kept);
  session_head::Head head;
  head.channel = "c1";
  head.session.id = "s1";
  head.session.channel = "c1";
  head.session.account = "work";
  head.session.last_context_tokens = 1200;
  // The only row in the list has a source, so the record is built from the head: account "work" in
  // place of "stale", and the head's 1200 context tokens.
  auto row = tabs::picker_record(rail_facts, head);
  EXPECT_EQ(row.account, std::optional<std::string>("work"));
  EXPECT_EQ(row.last_context_tokens, std::optional<std::int64_t>(1200));
  // The result is a row built from the head and must not carry over the kept row's mark.
  EXPECT_FALSE(row.source.has_value());
  // A row without `source` is the machine's list and is taken as it is.
  tessaline_ui::pages::rail::Session listed = kept;
  listed.row.source.reset();
  listed.row.account = "listed";
  rail_facts.sessions.push_back(listed);
  // Both rows now have the same id and channel, and the one with a source comes first. The listed
  // row is still chosen, so neither the position in the list nor the head's "work" decides.
  EXPECT_EQ(tabs::picker_record(rail_facts, head).account, std::optional<std::string>("listed"));
}

// The save passes the form on without judging it: the timeout "-5" travels as text, and a model
// goes out even beside the model source "global". Checking the values is left to the machine,
// whose refusals the next test covers.
TEST_F(SessionTabs, SaveSendsTheNineFieldsAsPosted) {
  port->on<Op::SessionsSettingsSave>().answer({"c1", std::string("saved"), std::string("Saved <now>.")});
  tabs::SaveSettingsForm form;
  form.model = "m1";
  form.model_source = "global";
  form.effort = "global";
  form.system_prompt = "";
  form.permission_timeout = "-5";
  const auto got = save(form);
  EXPECT_EQ(got.answer.status, 200);
  // Position 0 means the body is the toast itself, with no page around it.
  EXPECT_EQ(got.answer.body.find("<div data-toast=\"success\""), 0u);
  EXPECT_NE(got.answer.body.find("Saved &lt;now&gt;."), std::string::npos);
  const auto sent = port->requests<Op::SessionsSettingsSave>().at(0);
  // Filled by position: the channel, then the nine form fields in the record's order. Fields the
  // form did not set stay unset and are not replaced by a default.
  const machine::SessionSettingsSaveRequest want{"c1",
                                                 std::string("m1"),
                                                 std::string("global"),
                                                 std::string("global"),
                                                 std::nullopt,
                                                 std::string(""),
                                                 std::nullopt,
                                                 std::nullopt,
                                                 std::nullopt,
                                                 std::string("-5")};
  EXPECT_EQ(sent, want);
}

// The answer to a save depends on the outcome, the error code and the first word of the agent line
// together. Refusals and incomplete replies give a 403; other outcomes give a 200 with a fragment,
// which htmx swaps in, as by default it does not swap error statuses.
TEST_F(SessionTabs, SaveRepliesInTheTablesOrder) {
  struct Case {
    std::string name;
    std::variant<machine::SessionSettingsWrite, PortError> reply;
    std::uint16_t status;
    std::string starts;  // the answer begins with this
    std::vector<std::string> shows;
  };
  // The machine's message may begin with this sentence, followed by a reason. The sentence becomes
  // the toast's text and the rest its detail, with leading white space removed, Unicode spaces
  // included, and trailing space kept: "port busy " keeps its last blank. A message that does not
  // begin with the sentence becomes the detail as a whole.
  const std::string sentence(tabs::REMOUNT_FAILED);
  // Two rows show why the error code alone is not enough: "admin_required" and
  // "live_prompt_capability" both come as refused, but the first is a 403 and the second a toast.
  // For "settings_not_saved" the human text is put after "The settings were not saved: ", unless
  // it already is the general sentence, which would then be said twice. The timeout error is a
  // plain alert paragraph and not a toast.
  const std::vector<Case> cases = {
      {"no message",
       machine::SessionSettingsWrite{"c1", std::string("saved"), std::nullopt},
       403,
       "",
       {"returned no save outcome or message"}},
      {"no outcome",
       machine::SessionSettingsWrite{"c1", std::nullopt, std::string("ok")},
       403,
       "",
       {"returned no save outcome or message"}},
      {"remount, sentence alone",
       machine::SessionSettingsWrite{"c1", std::string("saved_remount_failed"), sentence},
       200,
       "<div data-toast=\"error\"",
       {"<p class=\"err-body\"></p>", ">" + sentence + "<"}},
      {"remount, reason after Unicode space",
       machine::SessionSettingsWrite{"c1", std::string("saved_remount_failed"), sentence + " \u00A0\u2003port busy "},
       200,
       "<div data-toast=\"error\"",
       {"<p class=\"err-body\">port busy </p>"}},
      {"remount, other text",
       machine::SessionSettingsWrite{"c1", std::string("saved_remount_failed"), std::string("socket gone")},
       200,
       "<div data-toast=\"error\"",
       {"<p class=\"err-body\">socket gone</p>"}},
      {"admin refused", err(ErrorCode::refused, "admin_required; cause: x"), 403, "", {"admin_required"}},
      {"refused", err(ErrorCode::refused, " refused ; cause: y"), 403, "", {"cause: y"}},
      {"live prompt is a toast",
       err(ErrorCode::refused, "live_prompt_capability", "No live prompts here."),
       200,
       "<div data-toast=\"error\"",
       {"No live prompts here."}},
      {"not saved, generic",
       err(ErrorCode::config,
           "settings_not_saved",
           "The settings were not saved. Try again, and check the tessaline log if it keeps failing."),
       200,
       "<div data-toast=\"error\"",
       {">The settings were not saved. Try again, and check the tessaline log if it keeps failing.<"}},
      {"not saved, other",
       err(ErrorCode::config, "settings_not_saved; cause: disk", "Disk full."),
       200,
       "<div data-toast=\"error\"",
       {">The settings were not saved: Disk full.<"}},
      {"conflict",
       err(ErrorCode::config, "model_harness_conflict", "That model needs another harness."),
       200,
       "<div data-toast=\"error\"",
       {"That model needs another harness.", ">model_harness_conflict<"}},
      {"timeout",
       err(ErrorCode::config, "permission_invalid_timeout"),
       200,
       "<p role=\"alert\">The permission timeout was not saved \u2014 enter a whole number of seconds.</p><details>"
       "<summary>Details</summary><code>permission_invalid_timeout</code></details>",
       {}},
      {"other", err(ErrorCode::config, "boom", "It broke."), 200, "<div data-toast=\"error\"", {"It broke."}},
  };
  for (const auto& c : cases) {
    port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
    if (const auto* error = std::get_if<PortError>(&c.reply)) {
      port->on<Op::SessionsSettingsSave>().fail(*error);
    } else {
      port->on<Op::SessionsSettingsSave>().answer(std::get<machine::SessionSettingsWrite>(c.reply));
    }
    // The same default form is sent each time, so only the scripted reply can make the answers
    // differ.
    const auto got = save();
    EXPECT_EQ(got.answer.status, c.status) << c.name;
    EXPECT_EQ(got.answer.body.find(c.starts), 0u) << c.name << "\n" << got.answer.body;
    for (const auto& s : c.shows) EXPECT_NE(got.answer.body.find(s), std::string::npos) << c.name << ": " << s;
  }
}

TEST_F(SessionTabs, SaveOnAMissingSessionAsksTheFirstStep) {
  // Renamed since: on to the Settings tab under the new name, never to the
  // save's own address, which answers only posts. The tab's htmx form gets
  // the address to go to, as htmx would follow a 303 itself and swap the
  // tab into its result.
  port->on<Op::SessionsSettingsSave>().fail(PortError::not_found());
  std::string renamed(HEAD);
  // Puts the new key just before the closing brace, so the text ends in ,"renamed_to":"fresh"} and
  // stays valid JSON.
  renamed.insert(renamed.size() - 1, R"(,"renamed_to":"fresh")");
  // When the save answers "not found", the handler runs the first step to learn whether the
  // session was renamed or is gone. The save alone cannot tell the two apart.
  first_step(renamed);
  const auto moved = save();
  EXPECT_EQ(moved.answer.status, 303);
  EXPECT_EQ(moved.answer.header("Location"), "/m/x/sessions/fresh/settings");
  port->on<Op::SessionsSettingsSave>().fail(PortError::not_found());
  first_step(renamed);
  const auto swapped = save({}, HeaderList{{"HX-Request", "true"}});
  EXPECT_EQ(swapped.answer.status, 200);
  EXPECT_EQ(swapped.answer.header("HX-Redirect"), "/m/x/sessions/fresh/settings");
  EXPECT_FALSE(swapped.answer.header("Location").has_value());
  EXPECT_EQ(swapped.answer.body, "");
  // Gone: the toast.
  port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
  port->on<Op::SessionsSettingsSave>().fail(PortError::not_found());
  port->on<Op::PrefsRead>().answer({});
  port->on<Op::SessionsSummary>().answer(read<contract::ops::slice::SessionsSummary>(SUMMARY));
  // The head does not know the session either, so there is no new name to go to. The save then
  // answers with a toast and status 200, where the Tags tab answers the same case with a 404 page.
  port->on<Op::SessionsHead>().fail(PortError::not_found());
  const auto gone = save();
  EXPECT_EQ(gone.answer.status, 200);
  EXPECT_EQ(gone.answer.body.find("<div data-toast=\"error\""), 0u);
  EXPECT_NE(gone.answer.body.find("This session no longer exists, so the settings were not saved."), std::string::npos);
}

TEST_F(SessionTabs, TagsTabListsEveryEditableTag) {
  std::string many(HEAD);
  std::string list = "\"flow:f1\"";
  // Gives eleven tags in all: the machine tag "flow:f1" and the editable t0 to t9.
  for (int i = 0; i < 10; ++i) list += ",\"t" + std::to_string(i) + "\"";
  // The length is taken from the three tags exactly as HEAD spells them, quotes and backslash
  // included. If the tags in HEAD change, this text has to change with them, or the cut leaves
  // broken JSON.
  many.replace(many.find("\"red\""), std::string_view(R"("red","flow:f1","<b>&\"q")").size(), list);
  first_step(many);
  const auto got = tags();
  ASSERT_EQ(got.answer.status, 200);
  EXPECT_NE(got.answer.body.find("<title>c1 \u00B7 tags"), std::string::npos);
  // The tab's body, after the head (whose own chip row is capped).
  const std::string page = got.answer.body.substr(got.answer.body.find("class=\"detail__body\""));
  // Ten and not eleven: the machine tag gets no remove field.
  EXPECT_EQ(count(page, "name=\"remove\""), 10u);
  // The tab lists the tags in full, so the link that stands for the rest of a capped row must not
  // appear.
  EXPECT_EQ(page.find(" more</a>"), std::string::npos);
  EXPECT_EQ(page.find("No tags yet."), std::string::npos);
  EXPECT_NE(page.find("<section class=\"page-section\"><h2 class=\"section-label\">Tags<span "
                      "class=\"section-label__actions\"></span></h2>"),
            std::string::npos);
  EXPECT_NE(page.find("Machine tags (flow provenance) are managed by the flow engine and are not editable here."),
            std::string::npos);
  // The tag form posts this address along, with the base in front, so that it names this tab.
  EXPECT_NE(page.find("name=\"back\" value=\"/m/x/sessions/c1/tags\""), std::string::npos);
}

// Covers the two notes, which do not depend on each other: "No tags yet." looks only at editable
// tags, the machine tag note only at machine tags.
TEST_F(SessionTabs, TagsCardCases) {
  HeaderList headers;
  const auto context = tessaline_ui::request::Context::make(frame, headers, "/m/x/sessions/c1/tags", {});
  context.sync_scope([&] {
    const std::string none = tabs::tags_card("c1", {}).str();
    EXPECT_NE(none.find("<p class=\"muted\">No tags yet.</p><div class=\"chip-row\">"), std::string::npos);
    EXPECT_EQ(none.find("Machine tags"), std::string::npos);
    // Both tags belong to the flow engine, so the session has tags but none to edit, and both
    // notes appear.
    const std::string machinery = tabs::tags_card("c1", {"kind:flow", "flow_run:r1"}).str();
    EXPECT_NE(machinery.find("No tags yet."), std::string::npos);
    EXPECT_NE(machinery.find("Machine tags"), std::string::npos);
    const std::string odd = tabs::tags_card("c1", {"<b>&\"q"}).str();
    EXPECT_NE(odd.find("name=\"remove\" value=\"&lt;b&gt;&amp;&quot;q\""), std::string::npos);
    // No raw markup may be left anywhere in the card, neither in the attribute checked above nor
    // in the visible text.
    EXPECT_EQ(odd.find("<b>"), std::string::npos);
  });
}

TEST_F(SessionTabs, TagsTabAnswersItsOwnNotFound) {
  port->on<Op::PrefsRead>().answer({});
  port->on<Op::SessionsSummary>().answer(read<contract::ops::slice::SessionsSummary>(SUMMARY));
  port->on<Op::SessionsHead>().fail(PortError::not_found());
  const auto got = tags();
  EXPECT_EQ(got.answer.status, 404);
  EXPECT_FALSE(got.answer.domain_answer);
  EXPECT_NE(got.answer.body.find("<title>Not found"), std::string::npos);
  EXPECT_NE(got.answer.body.find("data-toast=\"error\""), std::string::npos);
  EXPECT_NE(got.answer.body.find("Session not found"), std::string::npos);
  // Without a session there is nothing to draw a head from, so the page holds only the not-found
  // message.
  EXPECT_EQ(got.answer.body.find("detail__head"), std::string::npos);
  ASSERT_TRUE(got.failure.has_value());
  EXPECT_EQ(got.failure->code, ErrorCode::not_found);
  // Renamed: the same tab under the new name, the query kept.
  port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
  std::string renamed(HEAD);
  renamed.insert(renamed.size() - 1, R"(,"renamed_to":"fresh")");
  first_step(renamed);
  // Only the channel in the path is replaced: /sessions/c1/tags?x=1 becomes
  // /sessions/fresh/tags?x=1 behind the base.
  const auto moved = tags("/sessions/c1/tags?x=1");
  EXPECT_EQ(moved.answer.status, 303);
  EXPECT_EQ(moved.answer.header("Location"), "/m/x/sessions/fresh/tags?x=1");
  // A refused preference read before a good head: the refused page.
  port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
  port->on<Op::PrefsRead>().fail(err(ErrorCode::offline, "prefs_down"));
  port->on<Op::SessionsSummary>().answer(read<contract::ops::slice::SessionsSummary>(SUMMARY));
  port->on<Op::SessionsHead>().answer(read<contract::ops::sessions::SessionHead>(HEAD));
  const auto refused = tags();
  // The 503 comes from the offline error of the preference read; the good head read does not make
  // up for it.
  EXPECT_EQ(refused.answer.status, 503);
  EXPECT_NE(refused.answer.body.find("prefs_down"), std::string::npos);
}

TEST_F(SessionTabs, TheTabRoutesReadTheirQueryAndFormFirst) {
  // The Settings tab's query and the save's form are read before any read
  // of the machine: a field given twice, a checkbox that is neither "true"
  // nor "false", a body that is not a form.
  const auto router = tessaline_ui::page_module::router_over(session::MODULE, {port, frame, nullptr});
  auto call = [&](std::string method, std::string target, std::optional<std::string> type, std::string body) {
    net::Request request(method, target);
    // Without a type the header is left out altogether, which is a case of its own below.
    if (type) request.headers().add("Content-Type", *type);
    request.set_body(net::Body(std::move(body)));
    std::optional<net::Response> out;
    asio::co_spawn(io, router.call(std::move(request)), [&](std::exception_ptr e, net::Response got) {
      if (!e) out = std::move(got);
    });
    io.restart();
    io.run();
    EXPECT_TRUE(out.has_value());
    // Status 0 matches no expected status, so a call that gave no answer fails its own case and
    // the loop goes on.
    return out ? std::move(*out) : net::Response(0);
  };
  const std::string form = "application/x-www-form-urlencoded";
  struct Case {
    std::string method;
    std::string target;
    std::optional<std::string> type;
    std::string body;
    int status;
    std::string text;
  };
  // The status tells which part was wrong: 400 for the query, 415 for a missing or other content
  // type, 422 for a field in a proper form. The repeated "pick" is found although another key
  // stands between the two. The flag is compared exactly, so "True" is refused just like "on".
  const std::vector<Case> cases = {
      {"GET",
       "/sessions/c1/settings?pick=a&moved=b&pick=c",
       std::nullopt,
       "",
       400,
       "The field \"pick\" is given twice.\n"},
      {"POST",
       "/sessions/c1/settings/_save",
       std::nullopt,
       "model=m",
       415,
       "This address takes a form (application/x-www-form-urlencoded).\n"},
      {"POST",
       "/sessions/c1/settings/_save",
       "text/plain",
       "model=m",
       415,
       "This address takes a form (application/x-www-form-urlencoded).\n"},
      {"POST", "/sessions/c1/settings/_save", form, "effort=a&effort=b", 422, "The field \"effort\" is given twice.\n"},
      {"POST",
       "/sessions/c1/settings/_save",
       form,
       "interactive_permissions=on",
       422,
       "The field \"interactive_permissions\" must be true or false.\n"},
      {"POST",
       "/sessions/c1/settings/_save",
       form,
       "interactive_permissions=True",
       422,
       "The field \"interactive_permissions\" must be true or false.\n"},
  };
  for (const Case& c : cases) {
    const auto got = call(c.method, c.target, c.type, c.body);
    EXPECT_EQ(got.status(), c.status) << c.target << " " << c.body;
    EXPECT_EQ(got.body(), c.text) << c.target << " " << c.body;
  }
  // Checked once after all the cases: not one of them reached the machine, not even for the first
  // step.
  EXPECT_TRUE(port->calls().empty());

  // The content type in any case; unknown fields, even repeated, are
  // skipped; the checkbox's words are read as the flag.
  port->on<Op::SessionsSettingsSave>().answer({"c1", std::string("saved"), std::string("Saved.")});
  const auto saved = call("POST",
                          "/sessions/c1/settings/_save",
                          "Application/X-WWW-Form-Urlencoded; charset=UTF-8",
                          "model=m%2B1&interactive_permissions=false&x=1&x=2");
  EXPECT_EQ(saved.status(), 200) << saved.body();
  const auto sent = port->requests<Op::SessionsSettingsSave>().at(0);
  // %2B is decoded to a plus sign, giving "m+1". A bare plus in a form body would stand for a
  // space.
  EXPECT_EQ(sent.model, std::optional<std::string>("m+1"));
  // "false" arrives as a flag that is set to false, which differs from an unset flag, the state of
  // a field that was not posted.
  EXPECT_EQ(sent.interactive_permissions, std::optional<bool>(false));
}

}  // namespace session_tabs_test
