// The Global settings page on a scripted machine: the missing facts in
// their order, the radios and the sleep options as drawn, and the two saves
// with what they send and answer.

#include <gtest/gtest.h>

#include "family_router.hpp"

#include <functional>
#include <map>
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
#include "tessaline_ui/pages/settings/settings_module.hpp"
#include "tessaline_ui/identity.hpp"
#include "tessaline_ui/pages/settings/settings.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui_contract/op.hpp"
#include "test_support/scripted_port.hpp"

namespace settings_pages_test {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace settings = tessaline_ui::pages::settings;
namespace machine = contract::ops::machine;
namespace slice = contract::ops::slice;
using contract::ErrorCode;
using contract::ErrorLines;
using contract::Op;
using contract::PortError;
using test_support::ScriptedPort;

// Runs the settings pages through their router with a scripted port standing in for the machine,
// then checks the status, the HTML and the requests that reached the port. A fixture test first
// scripts the port's answers, then sends one request through the route helper, which drives the io
// context until nothing is ready. The port is shared between the test and the page state, so a
// test can both script it and read back what was sent. Two tests need no fixture: they call the
// sleep wording and the form decoding directly.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each search restarts one character after the last match, so overlapping matches count: "aa"
// occurs twice in "aaa". Tests use it where the number of matches matters, above all to show that
// no radio of a group is checked.
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A text that doesn't parse fails the test without stopping it, and the caller then gets a default
// T, so no empty result is ever dereferenced.
template <class T>
T read(const std::string& text) {
  auto got = json::from_text<T>(text);
  EXPECT_TRUE(got) << text;
  return got.value_or(T{});
}

// A whole answer, as tests then change it.
machine::MachineSettings settings_answer() {
  // Several tests lean on the oddities here: "ON" in capitals, no entry for "watch", a choice with
  // no seconds, two choices for 3600, and angle brackets in the group name to show escaping.
  // Changing a value means checking the expectations of each test that renders this answer.
  return read<machine::MachineSettings>(
      R"({"features":{"widgets":"on","audio":"ON","surface_tools":"auto"},"recap_enabled":false,)"
      R"("sleep_choices":[{"seconds":0},{"seconds":60},{"seconds":90,"label":"Ninety"},{"label":"none"},)"
      R"({"seconds":86400},{"seconds":3600,"label":"An hour"},{"seconds":3600}],)"
      R"("idle_timeout_flag_secs":1800,"defaults":{"idle_timeout_secs":3600,"concurrency_group":"g<1>"}})");
}

TEST(SettingsWords, SleepLabels) {
  // The largest unit that divides evenly is used: 7200 is 2 hours, 5400 is not a whole number of
  // hours and becomes 90 min, and 90 is not a whole number of minutes and stays in seconds. Zero
  // is a word of its own, and only the hour has a plural.
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {{0, "Never"},
                                                                    {60, "1 min"},
                                                                    {90, "90 seconds"},
                                                                    {3600, "1 hour"},
                                                                    {5400, "90 min"},
                                                                    {7200, "2 hours"},
                                                                    {86400, "24 hours"}};
  for (const auto& [seconds, words] : cases) EXPECT_EQ(settings::sleep_label(seconds), words) << seconds;
}

TEST(SettingsSaves, FeaturesRequestFromTheForm) {
  struct Case {
    std::string form;
    std::map<std::string, std::string> sent;
  };
  // Unknown names are dropped and the last of a repeated name wins. Values pass through unchecked,
  // even "Loud" or an empty one. Names are percent-decoded before they are matched, so
  // session%5Fmgmt is kept as session_mgmt, and a+b%2Bc becomes "a b+c".
  const std::vector<Case> cases = {
      {"watch=on&widgets=off", {{"watch", "on"}, {"widgets", "off"}}},
      {"widgets=on&widgets=off", {{"widgets", "off"}}},
      {"other=on&return_to=x", {}},
      {"audio=Loud&interaction=", {{"audio", "Loud"}, {"interaction", ""}}},
      {"audio=a+b%2Bc&session%5Fmgmt=on", {{"audio", "a b+c"}, {"session_mgmt", "on"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(settings::features_request(c.form).features, c.sent) << c.form;
  const auto request = settings::features_request("watch=on&widgets=off");
  // Comparing the whole text also shows that features which weren't posted are left out, not sent
  // as null or empty.
  EXPECT_EQ(json::to_text(request), R"({"features":{"watch":"on","widgets":"off"}})");
}

class SettingsPages : public ::testing::Test {
 public:
  asio::io_context io;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  // Built from io and clock, so it has to stay below both: members are initialized in the order
  // they are declared.
  std::shared_ptr<ScriptedPort> port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
  std::shared_ptr<settings::PageState> state = std::make_shared<settings::PageState>();

  // The link base is the prefix that the expected links and form actions carry, as in
  // /m/ab12/settings. The state gets the same port object the tests script.
  void SetUp() override {
    state->frame.base = tessaline_ui::base::LinkBase::constant("/m/ab12");
    state->port = port;
  }

  // Sends one request through a router built afresh from the current state, so a test may change
  // the state between calls. The body counts as a posted form unless another type is given; an
  // empty type sends no content-type header.
  net::Response route(std::string method, std::string target, std::string body = "",
                      std::optional<std::string> type = "application/x-www-form-urlencoded") {
    auto router = family_router(settings::MODULE, *state);
    net::Request request(std::move(method), std::move(target));
    if (type) request.headers().add("content-type", *type);
    request.set_body(net::Body(std::move(body)));
    std::optional<net::Response> answer;
    // The handler stores the response only when the coroutine ended without an exception, so a
    // throw shows up below as a missing answer.
    asio::co_spawn(io, router.call(std::move(request)), [&](std::exception_ptr e, net::Response got) {
      if (!e) answer = std::move(got);
    });
    // A poll that runs out of work leaves the context stopped, and without the restart the next
    // route call in the same test would run nothing.
    io.restart();
    // Runs what is ready and never waits, so a page still waiting for something fails the
    // expectation below instead of hanging the test.
    io.poll();
    EXPECT_TRUE(answer);
    // Status 0 matches none of the statuses the tests expect, so the caller's own check fails too.
    return answer ? std::move(*answer) : net::Response(0);
  }

  // Scripts both reads before the request, since the page needs the settings and the preferences
  // to draw. Each call scripts them again, so one test can render several times.
  std::string page(machine::MachineSettings read = settings_answer(), slice::Prefs prefs = {}) {
    port->on<Op::SettingsRead>().answer(std::move(read));
    port->on<Op::PrefsRead>().answer(std::move(prefs));
    const auto answer = route("GET", "/settings");
    EXPECT_EQ(answer.status(), 200);
    return answer.body();
  }
};

TEST_F(SettingsPages, MissingFactsInOrder) {
  using S = machine::MachineSettings;
  struct Case {
    std::function<void(S&)> drop;
    std::string name;
  };
  // The first four cases also drop a fact that is checked later, which proves the order: with the
  // recap switch and the sleep choices both gone, only the recap switch may be named.
  const std::vector<Case> cases = {
      {[](S& s) { s.features.reset(), s.defaults.reset(); }, "features"},
      {[](S& s) { s.recap_enabled.reset(), s.sleep_choices.reset(); }, "recap switch"},
      {[](S& s) { s.sleep_choices.reset(), s.defaults.reset(); }, "sleep choices"},
      {[](S& s) { s.idle_timeout_flag_secs.reset(), s.defaults.reset(); }, "tessaline's own sleep time"},
      {[](S& s) { s.defaults.reset(); }, "defaults"},
  };
  for (const auto& c : cases) {
    S answer = settings_answer();
    c.drop(answer);
    port->on<Op::SettingsRead>().answer(std::move(answer));
    port->on<Op::PrefsRead>().answer(slice::Prefs{});
    const auto got = route("GET", "/settings");
    EXPECT_EQ(got.status(), 403) << c.name;
    EXPECT_TRUE(has(got.body(), "This machine sent incomplete settings, so Global settings can't be shown."))
        << got.body().substr(0, 200);
    EXPECT_TRUE(has(got.body(), "missing_facts; cause: settings/read returned no " + c.name + "; fix:")) << c.name;
  }
  // An offline machine is told apart from one that refuses or answers incompletely: 503 here, 403
  // in the other cases.
  port->on<Op::SettingsRead>().fail(PortError::offline());
  EXPECT_EQ(route("GET", "/settings").status(), 503);
  // The preferences are read only after the settings.
  port->on<Op::SettingsRead>().answer(settings_answer());
  // Complete settings don't rescue the page: a refusal of the preferences alone still refuses all
  // of it.
  port->on<Op::PrefsRead>().fail(PortError{ErrorCode::refused, ErrorLines{"No.", "no; cause: x"}});
  EXPECT_EQ(route("GET", "/settings").status(), 403);
}

TEST_F(SettingsPages, RadiosFollowTheWordsExactly) {
  // The enter key preference is matched after trimming, so " mod " checks "mod", but case counts:
  // "On" checks neither cache alert radio.
  const std::string body = page(settings_answer(), slice::Prefs{" mod ", "On"});
  EXPECT_TRUE(has(body, R"(<input type="radio" name="enter_key" value="mod" checked>)"));
  EXPECT_EQ(count(body, R"(name="enter_key" value="enter" checked)"), 0u);
  EXPECT_EQ(count(body, R"(name="cache_alert" value="on" checked)") +
                count(body, R"(name="cache_alert" value="off" checked)"),
            0u);
  EXPECT_TRUE(has(body, R"(<input type="radio" name="widgets" value="on" checked>)"));
  EXPECT_EQ(count(body, R"(name="audio" value)"), 3u);
  EXPECT_EQ(count(body, R"(name="audio" value="on" checked)"), 0u);  // "ON" is not "on"
  EXPECT_TRUE(has(body, R"(<input type="radio" name="surface_tools" value="auto" checked>)"));
  // The answer has no "watch" feature. Its three radios are still drawn, with none checked, so the
  // page doesn't present a guess as the machine's setting.
  EXPECT_EQ(count(body, R"(name="watch" value)"), 3u);
  EXPECT_EQ(count(body, R"(name="watch" value="on" checked)") + count(body, R"(name="watch" value="off" checked)") +
                count(body, R"(name="watch" value="auto" checked)"),
            0u);
  EXPECT_TRUE(has(body, R"(<input type="radio" name="recaps" value="off" checked>)"));
  EXPECT_TRUE(has(body, R"(<input type="hidden" name="return_to" value="/m/ab12/settings#enter-key">)"));
  EXPECT_TRUE(has(body, R"(action="/m/ab12/preferences/cache-alert")"));
  EXPECT_TRUE(has(body, R"(hx-post="/m/ab12/settings/recap/_save")"));
  EXPECT_TRUE(has(body, R"(data-cache-beep-test="1")"));
  // The group name g<1> comes from the machine's defaults and must reach the page escaped.
  EXPECT_TRUE(has(body, "g&lt;1&gt;"));
  EXPECT_TRUE(has(body, "You are not signed in, so this is saved for everyone"));
  EXPECT_TRUE(has(body, R"(href="/m/ab12/")"));

  const std::string none = page(settings_answer(), slice::Prefs{});
  EXPECT_EQ(count(none, R"(name="enter_key" value="mod" checked)"), 0u);
}

TEST_F(SettingsPages, SleepOptions) {
  const std::string body = page();
  // The machine's own time: 1800 has no labelled choice, so its words.
  EXPECT_TRUE(has(body, "<option value=\"\">Tessaline\u2019s own (30 min)</option>"));
  // A choice's own label wins over the computed words: 90 shows "Ninety", while 60 has no label
  // and shows "1 min". Selection goes by seconds, so both choices for 3600 are kept and both are
  // marked selected.
  for (const std::string option : {R"(<option value="0">Never</option>)",
                                   R"(<option value="60">1 min</option>)",
                                   R"(<option value="90">Ninety</option>)",
                                   R"(<option value="86400">24 hours</option>)",
                                   R"(<option value="3600" selected>An hour</option>)",
                                   R"(<option value="3600" selected>1 hour</option>)"}) {
    EXPECT_TRUE(has(body, option)) << option;
  }
  EXPECT_FALSE(has(body, ">none</option>"));  // a choice without seconds

  // Absent: the machine's own; 0: the "Never" choice, not the first option.
  machine::MachineSettings own_answer = settings_answer();
  // Defaults that are present but empty are a complete answer, unlike the absent defaults that get
  // the page refused.
  own_answer.defaults = machine::PublicSettings{};
  // This time a labelled choice exists for the value, so the machine's own option borrows "Ninety"
  // and not "90 seconds".
  own_answer.idle_timeout_flag_secs = 90;
  const std::string own = page(own_answer);
  EXPECT_TRUE(has(own, "<option value=\"\" selected>Tessaline\u2019s own (Ninety)</option>"));
  machine::MachineSettings never_answer = settings_answer();
  never_answer.defaults->idle_timeout_secs = 0;
  const std::string never = page(never_answer);
  EXPECT_TRUE(has(never, R"(<option value="0" selected>Never</option>)"));
  EXPECT_FALSE(has(never, R"(<option value="" selected>Tessaline)"));
}

TEST_F(SettingsPages, SignedInViewerSentence) {
  // A blank email and a name don't make a viewer signed in; the member id below is enough without
  // either.
  state->frame.viewer = tessaline_ui::identity::Viewer{.email = "  ", .name = "Ada"};
  EXPECT_TRUE(has(page(), "You are not signed in"));
  state->frame.viewer = tessaline_ui::identity::Viewer{.member = "m-1"};
  EXPECT_TRUE(has(page(), "Saved for you, on every device that opens this tessaline."));
}

TEST_F(SettingsPages, SaveSendsTheFiveTextsAsPosted) {
  port->on<Op::SettingsSave>().answer(machine::MachineMutation{});
  // A posted empty text is sent as an empty text, and "+a+" as " a " with its spaces kept. The
  // return_to field isn't part of the request.
  auto saved =
      route("POST",
            "/settings/_save",
            "model=&system_prompt=&append_system_prompt=&concurrency_group=+a+&idle_timeout_secs=&return_to=x");
  EXPECT_EQ(saved.status(), 200);
  EXPECT_TRUE(has(saved.body(), "Global defaults saved"));
  EXPECT_TRUE(has(saved.body(), R"(data-toast="success")"));
  port->on<Op::SettingsSave>().answer(machine::MachineMutation{});
  // Fields missing from the form are sent as absent, which the comparison below tells apart from
  // empty. The time travels as the text "3600", not as a number.
  route("POST", "/settings/_save", "idle_timeout_secs=3600");
  const auto sent = port->requests<Op::SettingsSave>();
  // Stops the test here on a wrong count, because the next lines index into the list.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (machine::DefaultsSaveRequest{"", "", "", " a ", ""}));
  EXPECT_EQ(sent[1], (machine::DefaultsSaveRequest{std::nullopt, std::nullopt, std::nullopt, std::nullopt, "3600"}));

  // A repeated field is refused here, whereas the features form takes the last one. The count at
  // the end still being 2 shows that neither this post nor the JSON one reached the port.
  auto twice = route("POST", "/settings/_save", "model=a&model=b");
  EXPECT_EQ(twice.status(), 422);
  EXPECT_EQ(twice.body(), "The field \"model\" is given twice.\n");
  EXPECT_EQ(route("POST", "/settings/_save", "model=a", "application/json").status(), 415);
  EXPECT_EQ(port->requests<Op::SettingsSave>().size(), 2u);
}

TEST_F(SettingsPages, SaveFailuresAreToasts) {
  struct Case {
    std::string agent;
    bool details;
  };
  // The details are left out only for the write refusal that carries a cause. The same code
  // without a cause, or another code with one, keeps them.
  const std::vector<Case> cases = {{"machine_write_refused; cause: read-only", false},
                                   {"machine_write_refused", true},
                                   {"disk_full; cause: x", true}};
  for (const auto& c : cases) {
    port->on<Op::FeaturesSave>().fail(PortError{ErrorCode::refused, ErrorLines{"Not saved.", c.agent}});
    auto answer = route("POST", "/settings/features/_save", "widgets=on");
    // A failed save still answers 200 and carries the error as a toast; the page posts with htmx,
    // which by default doesn't swap in error responses.
    EXPECT_EQ(answer.status(), 200);
    EXPECT_TRUE(has(answer.body(), R"(data-toast="error")"));
    EXPECT_TRUE(has(answer.body(), "Not saved."));
    EXPECT_EQ(has(answer.body(), "err-details"), c.details) << c.agent;
  }
  port->on<Op::FeaturesSave>().answer(machine::MachineMutation{});
  auto saved = route("POST", "/settings/features/_save", "other=1&widgets=on&widgets=off");
  EXPECT_TRUE(has(saved.body(), "Feature settings saved."));
  EXPECT_EQ(port->requests<Op::FeaturesSave>().back().features,
            (std::map<std::string, std::string>{{"widgets", "off"}}));
  port->on<Op::FeaturesSave>().answer(machine::MachineMutation{});
  // A form with no known feature isn't an error: an empty map is sent and the save is reported as
  // usual.
  auto unknown = route("POST", "/settings/features/_save", "other=1");
  EXPECT_TRUE(has(unknown.body(), "Feature settings saved."));
  EXPECT_TRUE(port->requests<Op::FeaturesSave>().back().features.empty());
}

}  // namespace settings_pages_test
