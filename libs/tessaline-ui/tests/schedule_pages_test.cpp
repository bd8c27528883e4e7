// The schedule pages on a scripted machine: the facts and their refusals,
// the words they draw, the Schedules page's calls in order, the run history
// with its paging, limit and deadline, the create and preview answers, and
// the row actions.

#include <gtest/gtest.h>

#include "family_router.hpp"

#include <algorithm>
#include <functional>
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
#include "tessaline_ui/pages/schedules/schedules_module.hpp"
#include "tessaline_ui/pages/agents/agents.hpp"
#include "tessaline_ui/pages/schedules/schedules.hpp"
#include "tessaline_ui/pages/settings/settings.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui_contract/op.hpp"
#include "test_support/scripted_port.hpp"

namespace schedule_pages_test {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace sched = tessaline_ui::pages::schedules;
namespace records = contract::ops::schedules;
using contract::ErrorCode;
using contract::Op;
using contract::PortError;
using test_support::ScriptedPort;

// The manual clock's wall time: 2023-11-14T22:13:20Z.
const sched::Instant NOW{std::chrono::seconds(1'700'000'000)};

// An empty `part` is found in any text, so a table row that expects "" passes this check whatever
// the body holds; the 404 case of the row test relies on that and compares the body itself as
// well.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Turns scripted JSON into the record the port answers with. Text that does not parse is reported
// as a failure with the text shown, and the test goes on with a default T, so T has to be default
// constructible.
template <class T>
T read(const std::string& text) {
  // The check below is an EXPECT because gtest's fatal ASSERT macros need a function that returns
  // void.
  auto got = json::from_text<T>(text);
  EXPECT_TRUE(got) << text;
  return got.value_or(T{});
}

// A schedule in the machine's words; `extra` (",\"key\":value" pieces)
// replaces or adds fields.
std::string schedule_json(const std::string& id, const std::string& extra = "") {
  // Kept as a vector of pairs, not a map, so the fields are written in this order and a replaced
  // field keeps its place. The defaults make an enabled cron schedule with a fresh session and no
  // channel, once_at or next_run_at.
  std::vector<std::pair<std::string, std::string>> fields = {
      {"id", "\"" + id + "\""},
      {"name", "\"N " + id + "\""},
      {"enabled", "true"},
      {"trigger_type", "\"cron\""},
      {"cron_expr", "\"0 2 * * *\""},
      {"session_strategy", "\"fresh\""},
      {"run_count", "3"},
  };
  // Walks `extra` piece by piece, each starting at `,"`. For
  // `,"trigger_type":"once","once_at":"x"` the first key ends at index 14 and the next piece
  // starts at 22, so the value is the 6 characters `"once"` from index 16, quotes included.
  std::size_t at = 0;
  while ((at = extra.find(",\"", at)) != std::string::npos) {
    const std::size_t key_end = extra.find("\":", at + 2);
    // A value ends at the next `,"`, or at the end of the text. A value that holds `,"` itself,
    // such as a list of strings or an object with two keys, would be cut there and its rest read
    // as a new field.
    const std::size_t next = extra.find(",\"", key_end);
    const std::string key = extra.substr(at + 2, key_end - at - 2);
    const std::string value =
        extra.substr(key_end + 2, next == std::string::npos ? std::string::npos : next - key_end - 2);
    auto found = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == key; });
    // Replacing in place keeps each key single in the output. Passing `null` this way is how the
    // tests take away a default fact, as there is no way to drop a field.
    if (found != fields.end()) {
      found->second = value;
    } else {
      fields.emplace_back(key, value);
    }
    // Moves past this piece's own `,"`, without which the loop would find the same piece for ever.
    at = key_end;
  }
  std::string out = "{";
  // `out` holds just the opening brace before the first field, so the size test puts a comma
  // before each later one.
  for (const auto& [key, value] : fields) out += (out.size() > 1 ? ",\"" : "\"") + key + "\":" + value;
  return out + "}";
}
// Unlike in schedule_json, `extra` is appended as it stands: it has to start with a comma and
// should not name id, schedule_id, status or created_at again. Runs that need another status or a
// broken created_at are therefore written out by hand in the tests.
std::string run_json(const std::string& id, const std::string& schedule, const std::string& extra = "") {
  return R"({"id":")" + id + R"(","schedule_id":")" + schedule +
         R"(","status":"completed","created_at":"2023-11-14T20:00:00Z")" + extra + "}";
}

// The fixture for tests that need a machine. gtest builds a new one for each test, so scripted
// replies, recorded calls and clock time do not pass from one test to the next. Within a test they
// do add up over several route() calls.
class SchedulePages : public ::testing::Test {
 public:
  // The order of these members matters: the port is built from the io_context's executor and the
  // clock, so both are declared before it and are destroyed after it.
  asio::io_context io;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<ScriptedPort> port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
  std::shared_ptr<sched::PageState> state = std::make_shared<sched::PageState>();

  // The page state keeps its own pointer to the port. A test that swaps `port` for a new one has
  // to assign `state->port` too, or the pages would go on calling the old one.
  void SetUp() override {
    state->frame.base = tessaline_ui::base::LinkBase::constant("/m/ab12");
    state->port = port;
    state->clock = clock;
  }

  // Sends one request through the schedules router and returns its answer, without waiting for
  // real time. The form content type is the default for GET too; passing nullopt sends no
  // content-type header, which the create test uses to get a 415.
  net::Response route(std::string method, std::string target, std::string body = "",
                      std::optional<std::string> type = "application/x-www-form-urlencoded") {
    auto router = family_router(sched::MODULE, *state);
    net::Request request(std::move(method), std::move(target));
    if (type) request.headers().add("content-type", *type);
    request.set_body(net::Body(std::move(body)));
    std::optional<net::Response> answer;
    asio::co_spawn(io, router.call(std::move(request)), [&](std::exception_ptr e, net::Response got) {
      // If the handler throws, `answer` stays empty, so the check below fails and names the
      // target.
      if (!e) answer = std::move(got);
    });
    // An io_context that has run out of work is stopped, and poll() on a stopped one returns
    // without running anything. The restart is what lets a test call route() more than once.
    io.restart();
    // poll() runs what is ready and does not wait. Nothing here moves the manual clock, so a reply
    // scripted with a delay would leave `answer` empty.
    io.poll();
    EXPECT_TRUE(answer) << target;
    // Status 0 matches no expected status, so the caller's own checks fail too, instead of reading
    // an empty optional.
    return answer ? std::move(*answer) : net::Response(0);
  }

  // The facts every page reads beside its list.
  void prefs() { port->on<Op::PrefsRead>().answer(contract::ops::slice::Prefs{}); }
  // The machine's time zone facts, by default a named zone. Berlin is one hour ahead of UTC at the
  // clock's time, which is where pairs such as "08:00 UTC (09:00 on the machine)" come from.
  void caps(const std::string& text = R"({"time_zone":"Europe/Berlin"})") {
    port->on<Op::Capabilities>().answer(read<contract::ops::slice::Capabilities>(text));
  }
  void list(const std::string& text) { port->on<Op::SchedulesList>().answer(read<records::SchedulesList>(text)); }
  // One reply to a cron preview. A page uses one for each cron schedule it lists, in list order,
  // and then one more for the create form, so a test has to script one per cron row plus one.
  void words(const std::string& text = R"({"description":"at 02:00","next_run_at":"2023-11-15T02:00:00Z"})") {
    port->on<Op::SchedulesPreview>().answer(read<records::CronPreviewRead>(text));
  }
  // The sessions that can be linked. A page reads them when some run has a channel to link, either
  // its own or the one its schedule's strategy gives.
  void summary(const std::string& channels = R"([{"id":"s1","channel":"nightly"}])") {
    port->on<Op::SessionsSummary>().answer(
        read<contract::ops::slice::SessionsSummary>(R"({"sessions":)" + channels + "}"));
  }

  // The names of all calls made on the current port so far, in order. Calls of earlier requests in
  // the same test are included until the port is replaced.
  std::vector<std::string> ops() const {
    std::vector<std::string> out;
    for (const auto& call : port->calls()) out.emplace_back(contract::name(call.op));
    return out;
  }

  // Runs `draw` inside a request context, for functions that draw links outside a route.
  // run_session_link is given no link base, yet its links start with "/m/ab12", the base that
  // SetUp put in the frame used here.
  template <class F>
  auto scoped(F&& draw) {
    tessaline_ui::HeaderList headers;
    auto ctx = tessaline_ui::request::Context::make(state->frame, headers, "/m/ab12/schedules", {});
    return ctx.sync_scope(std::forward<F>(draw));
  }
};

// ---------------------------------------------------------------------------
// Facts and their refusals

TEST_F(SchedulePages, EveryMissingFactRefusesThePageWithItsCause) {
  // `cause` is the exact text expected between "cause: " and "; fix:" in the answer, so a page
  // refused for some other missing fact does not pass.
  struct Case {
    std::string cause;
    std::function<void(SchedulePages&)> script;
    std::string target = "/schedules";
  };
  // Scripts a list with the given schedule and runs, and the prefs. The returned closure captures
  // by copy because it runs later, when the strings passed here are gone.
  const auto one = [](const std::string& schedule, const std::string& runs = "[]") {
    return [=](SchedulePages& t) {
      t.list(R"({"schedules":[)" + schedule + R"(],"latest_runs":)" + runs + "}");
      t.prefs();
    };
  };
  // Holds `one` by reference just for the call; the closure it returns has its own copies of the
  // text.
  const auto with_run = [&](const std::string& run) { return one(schedule_json("a"), "[" + run + "]"); };
  const auto runs_answer = [](const std::string& text) {
    return [=](SchedulePages& t) { t.port->on<Op::SchedulesRuns>().answer(read<records::ScheduleRunsRead>(text)); };
  };
  // The causes tell two kinds of fault apart. A fact that is absent, null or not a known word
  // reads "without ...", while a time that is there but cannot be read is named by itself, as in
  // "a schedule's once_at" for "tomorrow". Known words match by exact case: "Cron" and "Fresh" are
  // refused.
  const std::vector<Case> cases = {
      {"a schedule without a known trigger_type", one(schedule_json("a", R"(,"trigger_type":"Cron")"))},
      {"a schedule's once_at", one(schedule_json("a", R"(,"trigger_type":"once","once_at":"tomorrow")"))},
      {"a schedule without a known session_strategy", one(schedule_json("a", R"(,"session_strategy":"Fresh")"))},
      {"a schedule without enabled", one(schedule_json("a", R"(,"enabled":null)"))},
      {"a schedule without run_count", one(schedule_json("a", R"(,"run_count":null)"))},
      {"a schedule's next_run_at", one(schedule_json("a", R"(,"next_run_at":"soon")"))},
      {"a run without schedule_id", with_run(R"({"id":"r","status":"ok","created_at":"2023-11-14T20:00:00Z"})")},
      {"a run without status", with_run(R"({"id":"r","schedule_id":"a","created_at":"2023-11-14T20:00:00Z"})")},
      {"a run's started_at", with_run(run_json("r", "a", R"(,"started_at":"x")"))},
      {"a run without created_at", with_run(R"({"id":"r","schedule_id":"a","status":"ok"})")},
      {"a run's created_at", with_run(R"({"id":"r","schedule_id":"a","status":"ok","created_at":"x"})")},
      {"schedules/list sent no schedules",
       [](SchedulePages& t) {
         t.list(R"({"latest_runs":[]})");
         t.prefs();
       }},
      {"schedules/list sent no latest_runs",
       [](SchedulePages& t) {
         t.list(R"({"schedules":[]})");
         t.prefs();
       }},
      {"schedules/preview sent neither a description nor an error",
       [&](SchedulePages& t) {
         one(schedule_json("a"))(t);
         t.caps();
         t.words("{}");
       }},
      {"a preview's next_run_at",
       [&](SchedulePages& t) {
         // With no schedules listed, the one preview the page asks for is the create form's, so
         // the bad time is found there and not in a row.
         one("")(t);
         t.caps();
         t.words(R"({"description":"d","next_run_at":"later"})");
       }},
      {"capabilities sent neither time_zone nor utc_offset_seconds",
       [&](SchedulePages& t) {
         one("")(t);
         // A zone name that is not known counts as no name, and there is no offset to fall back
         // on.
         t.caps(R"({"time_zone":"Mars/Olympus"})");
       }},
      {"sessions.summary sent no sessions",
       [&](SchedulePages& t) {
         // The run carries a channel, which makes the page read the sessions. Two previews are
         // scripted before that: one for the cron row and one for the form.
         one(schedule_json("a"), "[" + run_json("r", "a", R"(,"channel":"c")") + "]")(t);
         t.caps();
         t.words();
         t.words();
         // A default summary has no `sessions` at all, which is refused; an empty list would be a
         // valid answer.
         t.port->on<Op::SessionsSummary>().answer(contract::ops::slice::SessionsSummary{});
       }},
      {"schedules/runs sent no schedule",
       [&](SchedulePages& t) { runs_answer(R"({"runs":[)" + run_json("r", "a") + "]}")(t); },
       "/schedules/a/runs"},
      {"schedules/runs sent no runs",
       [&](SchedulePages& t) { runs_answer(R"({"schedule":)" + schedule_json("a") + "}")(t); },
       "/schedules/a/runs"},
  };
  // Has to be changed together with the table, so that a case cannot drop out unnoticed.
  EXPECT_EQ(cases.size(), 19u);
  for (const auto& c : cases) {
    // A refused page may leave scripted replies unread. On a shared port they would answer the
    // next case's calls, so each case gets a new one.
    port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
    state->port = port;
    c.script(*this);
    const auto answer = route("GET", c.target);
    EXPECT_EQ(answer.status(), 403) << c.cause;
    EXPECT_TRUE(has(answer.body(), "missing_facts; cause: " + c.cause + "; fix:")) << c.cause;
    EXPECT_TRUE(has(answer.body(), "This machine sent incomplete schedules")) << c.cause;
  }
}

// A known zone name wins and the offset sent beside it is dropped: Berlin with 7 gives offset 0.
// An unknown name falls back to the offset, which has to lie within a day: -86399 is taken and
// 86400 is refused.
TEST_F(SchedulePages, MachineZoneByNameThenOffsetThenRefused) {
  struct Case {
    std::string caps;
    std::optional<std::string> name;
    std::int32_t offset;
  };
  const std::vector<Case> cases = {
      {R"({"time_zone":"Europe/Berlin","utc_offset_seconds":7})", "Europe/Berlin", 0},
      {R"({"time_zone":"Nowhere/Town","utc_offset_seconds":3600})", std::nullopt, 3600},
      {R"({"utc_offset_seconds":-86399})", std::nullopt, -86399},
      {R"({"time_zone":"Nowhere/Town"})", std::nullopt, 0},
      {R"({"utc_offset_seconds":86400})", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    caps(c.caps);
    std::optional<std::expected<sched::MachineZone, PortError>> got;
    asio::co_spawn(io, sched::machine_zone(*port), [&](std::exception_ptr, auto zone) { got = std::move(zone); });
    io.restart();
    io.poll();
    ASSERT_TRUE(got) << c.caps;
    // The table marks a refusal by giving neither a name nor an offset. A machine whose valid
    // offset is 0 could not be written as a case here without changing this rule.
    const bool refused = !c.name && c.offset == 0;
    ASSERT_EQ(got->has_value(), !refused) << c.caps;
    if (refused) {
      // Compared with what missing_facts itself builds, so the wording around the cause can change
      // without touching this test.
      EXPECT_EQ(got->error().lines.agent,
                sched::missing_facts("capabilities sent neither time_zone nor utc_offset_seconds").lines.agent);
      continue;
    }
    EXPECT_EQ((*got)->name, c.name) << c.caps;
    EXPECT_EQ((*got)->offset_seconds, c.offset) << c.caps;
  }
  // Berlin is at +01:00 in November and +02:00 in June.
  const sched::MachineZone berlin{"Europe/Berlin", 0};
  // The offset comes from the zone's own rules at the given instant, not from the 0 stored beside
  // the name.
  EXPECT_EQ(berlin.offset_at(NOW), 3600);
  EXPECT_EQ(berlin.offset_at(sched::Instant(std::chrono::seconds(1'750'000'000))), 7200);
}

// ---------------------------------------------------------------------------
// Words

TEST(ScheduleWords, NormalizeCron) {
  // Fields are counted after the ends are trimmed. Five get "0 " in front and " *" behind, six get
  // just "0 " in front, and both end with seven. Any other count is returned untouched, so the
  // seven-field case keeps its outer spaces. Separators inside the expression are kept as written,
  // even a no-break space.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"*/5 * * * *", "0 */5 * * * * *"},
      {"  0 9 * * 1-5  ", "0 0 9 * * 1-5 *"},
      {"30 0 9 * * 1-5", "0 30 0 9 * * 1-5"},
      {" 0 0 9 * * 1-5 2030 ", " 0 0 9 * * 1-5 2030 "},
      {"", ""},
      {"@daily", "@daily"},
      // No-break and ideographic spaces part fields as they pad the ends.
      {"\u00a0*/5 * * *\u00a0*\u3000", "0 */5 * * *\u00a0* *"},
      {"0\u00a09 * * * *", "0 0\u00a09 * * * *"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sched::normalize_cron(in), out) << in;
}

TEST(ScheduleWords, StatusPillVariants) {
  // The variant is chosen without regard to case, but the pill shows the status as the machine
  // wrote it: "COMPLETED" is a success and still reads "COMPLETED". An unknown status looks the
  // same as a disabled one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"COMPLETED", "xkr-badge--success"},
      {"enabled", "xkr-badge--success"},
      {"Starting", "xkr-badge--warning"},
      {"timeout", "xkr-badge--danger"},
      {"skipped", "xkr-badge--outline"},
      {"disabled", "xkr-badge--secondary"},
      {"whatever", "xkr-badge--secondary"},
  };
  for (const auto& [status, cls] : cases) {
    // The text is copied while the temporary pill is still alive; a view kept past this statement
    // would dangle.
    const std::string pill(sched::status_pill(status).view());
    EXPECT_TRUE(has(pill, cls)) << status << ": " << pill;
    EXPECT_TRUE(has(pill, ">" + status + "<")) << pill;
  }
}

TEST_F(SchedulePages, RunTimeWords) {
  const sched::MachineZone berlin{"Europe/Berlin", 0};
  struct Case {
    std::int64_t age;
    std::string words;
  };
  // Ages are cut down, not rounded: 3599 s is 59 whole minutes, and 45 days are one month. A time
  // slightly in the future, here 30 s, reads "just now" and not as a negative age.
  const std::vector<Case> cases = {
      {-30, "just now"},
      {59, "just now"},
      {60, "1m ago"},
      {3599, "59m ago"},
      {3600, "1h ago"},
      {86400 * 29, "29d ago"},
      {86400 * 45, "1mo ago"},
  };
  for (const auto& c : cases) {
    sched::Run run;
    run.created = NOW - std::chrono::seconds(c.age);
    EXPECT_TRUE(has(std::string(sched::run_time(NOW, berlin, run).view()), ">" + c.words + "</time>")) << c.age;
  }
  // When a run has started, that time is used and not its creation: 90 s ago gives "1m ago", where
  // the creation time would give "5h ago". The datetime attribute is in UTC (22:13:20 less 90 s is
  // 22:11:50) and the title is in the machine's zone.
  sched::Run started;
  started.created = NOW - std::chrono::hours(5);
  started.started = NOW - std::chrono::seconds(90);
  EXPECT_EQ(std::string(sched::run_time(NOW, berlin, started).view()),
            R"(<time datetime="2023-11-14T22:11:50+00:00" title="2023-11-14 23:11:50 +01:00">1m ago</time>)");
}

TEST(ScheduleWords, RunDuration) {
  // Below 1000 ms the figure is in milliseconds, below 60000 in seconds with one decimal, and from
  // there in minutes and seconds. There is no hour unit: 3,725,000 ms is 3725 s, or 62 times 60
  // plus 5, so "62m 5s". A negative duration is treated like an absent one.
  const std::vector<std::pair<std::optional<std::int64_t>, std::string>> cases = {
      {std::nullopt, "duration unavailable"},
      {-1, "duration unavailable"},
      {0, "0ms"},
      {999, "999ms"},
      {1000, "1.0s"},
      {12500, "12.5s"},
      {60000, "1m 0s"},
      {600000, "10m 0s"},
      {3'725'000, "62m 5s"},
  };
  for (const auto& [ms, words] : cases) {
    sched::Run run;
    run.duration_ms = ms;
    // The -99 just labels the nullopt case in a failure message; it is no case of its own.
    EXPECT_EQ(sched::run_duration(run), words) << ms.value_or(-99);
  }
}

TEST(ScheduleWords, NextRunWords) {
  // A run up to 60 s late still reads "now" and turns "overdue" at 61 s. Ahead of time the largest
  // whole unit is shown, cut down: 5400 s is an hour and a half and reads "in 1h".
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {-61, "overdue"},
      {-60, "now"},
      {-30, "now"},
      {59, "now"},
      {60, "in 1m"},
      {5400, "in 1h"},
      {86400 * 3, "in 3d"},
  };
  for (const auto& [ahead, words] : cases) {
    EXPECT_EQ(sched::next_run_words(NOW, NOW + std::chrono::seconds(ahead)), words) << ahead;
  }
}

TEST_F(SchedulePages, SessionLinksAndNextRunText) {
  scoped([&] {
    sched::Schedule digest;
    digest.name = "digest";
    // A dedicated schedule's channel is made from its name, so "digest" gives "sched-digest".
    digest.strategy = sched::Strategy::dedicated;
    sched::Run run;
    // A channel of spaces counts as none. The link then falls back to the strategy's channel in
    // the third argument, and without one reads "no session recorded".
    run.channel = "   ";
    const std::set<std::string> visible = {"sched-digest", "a b"};
    EXPECT_EQ(std::string(sched::run_session_link(visible, run, std::nullopt).view()), "no session recorded");
    EXPECT_EQ(std::string(sched::run_session_link(visible, run, sched::strategy_channel(digest)).view()),
              R"(<a href="/m/ab12/sessions/sched-digest/chat">sched-digest</a>)");
    // With an empty set of visible sessions the channel is known but cannot be opened, so plain
    // text is drawn and no link.
    EXPECT_EQ(std::string(sched::run_session_link({}, run, sched::strategy_channel(digest)).view()),
              "Session unavailable");
    // The run's own channel is percent-encoded in the path and shown as it is in the link text.
    run.channel = "a b";
    EXPECT_EQ(std::string(sched::run_session_link(visible, run, std::nullopt).view()),
              R"(<a href="/m/ab12/sessions/a%20b/chat">a b</a>)");
    const sched::MachineZone berlin{"Europe/Berlin", 0};
    // Three hours after the clock's time is 01:13 UTC on the 15th. The date and the first time are
    // in UTC; the machine's time follows in brackets.
    EXPECT_EQ(sched::next_run_text(berlin, NOW + std::chrono::hours(3), NOW),
              "Wed 15 Nov, 01:13 UTC (02:13 on the machine)");
    EXPECT_EQ(sched::next_run_text(berlin, std::nullopt, NOW), "No next run is scheduled.");
  });
}

// ---------------------------------------------------------------------------
// The Schedules page

TEST_F(SchedulePages, PageCallsTheMachineOneAtATimeInOrder) {
  // Two cron schedules (one the machine calls invalid), a once and an event
  // schedule; the latest run of a resume schedule has a channel to link.
  list(R"({"schedules":[)" + schedule_json("a", R"(,"session_strategy":"resume","channel":"nightly")") + "," +
       schedule_json("b", R"(,"cron_expr":"*/5 * * * *","enabled":false)") + "," +
       schedule_json("c", R"(,"trigger_type":"once","once_at":"2023-11-15T08:00:00Z")") + "," +
       schedule_json("d", R"(,"trigger_type":"event","event_source":null)") + R"(],"latest_runs":[)" +
       R"({"id":"r2","schedule_id":"a","status":"failed","created_at":"2023-11-14T20:00:00Z"})" + "," +
       run_json("r1", "a") + "," + run_json("rx", "zzz") + "]}");
  prefs();
  caps();
  // These three replies are used in order: for "a", for "b", and for the create form. "c" and "d"
  // are not cron schedules and ask for no preview.
  words();
  words(R"({"error":"bad field"})");
  words(R"({"description":"at 09:00 on weekdays","next_run_at":"2023-11-15T08:00:00Z"})");
  summary();
  const auto page = route("GET", "/schedules");
  ASSERT_EQ(page.status(), 200) << page.body();
  EXPECT_EQ(ops(),
            (std::vector<std::string>{"schedules/list",
                                      "prefs.read",
                                      "capabilities",
                                      "schedules/preview",
                                      "schedules/preview",
                                      "schedules/preview",
                                      "sessions.summary"}));
  const auto previews = port->requests<Op::SchedulesPreview>();
  // The rows send their expressions normalized to seven fields. The third request is the form's
  // own starting expression, which goes out in its five-field form.
  EXPECT_EQ(previews.at(0).cron_expr, "0 0 2 * * * *");
  EXPECT_EQ(previews.at(1).cron_expr, "0 */5 * * * * *");
  EXPECT_EQ(previews.at(2).cron_expr, "0 9 * * 1-5");
  const std::string& body = page.body();
  EXPECT_TRUE(has(body, "<p>Runs at 02:00</p><code>0 2 * * *</code>"));
  // The machine's "bad field" is not shown in the row; a fixed sentence takes its place, followed
  // by the expression as listed, not the normalized one.
  EXPECT_TRUE(has(body,
                  "<p>Cron expression is invalid. Recreate this schedule with a valid expression.</p>"
                  "<code>*/5 * * * *</code>"));
  EXPECT_TRUE(has(body, "Runs once. Wed 15 Nov, 08:00 UTC (09:00 on the machine)"));
  // A null event_source is no missing fact: the page is still drawn, with "unspecified" in its
  // place.
  EXPECT_TRUE(has(body, "Runs on event: unspecified"));
  // The first latest run of "a" is shown, linked to its resumed session.
  EXPECT_TRUE(has(body, "xkr-badge--danger"));
  // The run shown has no channel, so the link comes from the schedule's own "nightly", which the
  // resume strategy names and the session summary lists as visible.
  EXPECT_TRUE(has(body, R"(<a href="/m/ab12/sessions/nightly/chat">nightly</a>)"));
  EXPECT_TRUE(has(body, ">Enable</button>"));
  EXPECT_TRUE(has(body, R"(hx-post="/m/ab12/schedules/a/_toggle")"));
  EXPECT_TRUE(
      has(body, R"(<p>Runs at 09:00 on weekdays</p><p>Next run: Wed 15 Nov, 08:00 UTC (09:00 on the machine)</p>)"));
  EXPECT_TRUE(has(body, "schedules.js"));
  EXPECT_EQ(port->replies_left(), 0u);
}

TEST_F(SchedulePages, NonCronSchedulesWithoutChannelsReadOnlyTheZone) {
  list(R"({"schedules":[)" + schedule_json("c", R"(,"trigger_type":"chain","chain_after":"a")") +
       R"(],"latest_runs":[)" + run_json("r", "c") + "]}");
  prefs();
  caps(R"({"utc_offset_seconds":3600})");
  // This one preview is for the create form, as the list has no cron schedule.
  words();
  const auto page = route("GET", "/schedules");
  ASSERT_EQ(page.status(), 200);
  // No sessions.summary call: the run has no channel and a fresh strategy gives none, so there is
  // nothing to link.
  EXPECT_EQ(ops(), (std::vector<std::string>{"schedules/list", "prefs.read", "capabilities", "schedules/preview"}));
  EXPECT_TRUE(has(page.body(), "Runs after schedule: a"));
  EXPECT_TRUE(has(page.body(), "no session recorded"));
}

TEST_F(SchedulePages, AChainedScheduleNamesTheScheduleItRunsAfter) {
  // The row names a listed schedule by its name; an id the list lacks, and a
  // chain with none, keep the machine's words.
  list(R"({"schedules":[)" + schedule_json("nightly", R"(,"name":"Nightly dependency check","trigger_type":"event")") +
       "," + schedule_json("c", R"(,"trigger_type":"chain","chain_after":"nightly")") + "," +
       schedule_json("d", R"(,"trigger_type":"chain","chain_after":"gone")") + "," +
       schedule_json("e", R"(,"trigger_type":"chain")") + R"(],"latest_runs":[]})");
  prefs();
  caps();
  words();
  const auto page = route("GET", "/schedules");
  ASSERT_EQ(page.status(), 200);
  EXPECT_TRUE(has(page.body(), "<td>Runs after schedule: Nightly dependency check</td>")) << page.body();
  EXPECT_TRUE(has(page.body(), "<td>Runs after schedule: gone</td>"));
  EXPECT_TRUE(has(page.body(), "<td>Runs after schedule: unspecified</td>"));
  // The search is case sensitive, so this rejects the raw id "nightly" without matching the name
  // "Nightly dependency check".
  EXPECT_FALSE(has(page.body(), "Runs after schedule: nightly"));

  // A toggled row is drawn alone, and still names the other schedule.
  port->on<Op::SchedulesToggle>().answer({});
  // The answer is just the row of "c", but the whole list is needed to turn the id in chain_after
  // into a name. No preview is scripted, as a chain row has no cron expression.
  list(R"({"schedules":[)" + schedule_json("nightly", R"(,"name":"Nightly dependency check","trigger_type":"event")") +
       "," + schedule_json("c", R"(,"trigger_type":"chain","chain_after":"nightly")") + R"(],"latest_runs":[]})");
  caps();
  const auto row = route("POST", "/schedules/c/_toggle");
  EXPECT_EQ(row.status(), 200);
  EXPECT_TRUE(has(row.body(), "<td>Runs after schedule: Nightly dependency check</td>")) << row.body();
}

TEST_F(SchedulePages, ListFailuresKeepTheirStatus) {
  port->on<Op::SchedulesList>().fail(PortError::offline());
  const auto page = route("GET", "/schedules");
  EXPECT_EQ(page.status(), 503);
  // The failed list ends the page at once: neither the prefs nor the zone is asked for.
  EXPECT_EQ(ops(), (std::vector<std::string>{"schedules/list"}));
  list(R"({"schedules":[],"latest_runs":[]})");
  prefs();
  caps();
  words();
  const auto empty = route("GET", "/schedules");
  EXPECT_EQ(empty.status(), 200);
  EXPECT_TRUE(has(empty.body(), "No schedules yet. Create one below."));
}

// ---------------------------------------------------------------------------
// The run history

TEST_F(SchedulePages, HistoryPagesByFiftyWithinItsLimit) {
  struct Case {
    std::string query;
    // An empty list means that just the number of calls is checked, against 20 pages.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> asks;  // offset, limit
    std::size_t shown;
  };
  // Builds one page of the machine's answer with `n` runs and, if given, the offset of the next
  // page.
  const auto page_of = [](std::size_t n, std::optional<std::uint64_t> next) {
    std::string runs;
    for (std::size_t i = 0; i < n; ++i) runs += (i ? "," : "") + run_json("r" + std::to_string(i), "a");
    return R"({"schedule":)" + schedule_json("a") + R"(,"runs":[)" + runs + "]" +
           (next ? R"(,"next_offset":)" + std::to_string(*next) : "") + "}";
  };
  // 120 is read as 50, 50 and 20. "%2B0" is "+0", a valid zero: the machine is still asked for one
  // run, because the answer also brings the schedule whose name heads the page, but no run is
  // shown.
  const std::vector<Case> cases = {
      {"", {{0, 50}}, 50},
      {"?limit=120", {{0, 50}, {50, 50}, {100, 20}}, 120},
      {"?limit=%2B0", {{0, 1}}, 0},
      // More than a thousand counts as a thousand.
      {"?limit=4000000000", {}, 1000},
  };
  for (const auto& c : cases) {
    port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
    state->port = port;
    // A thousand runs at fifty a page take 20 pages.
    const std::size_t pages = c.asks.empty() ? 20 : c.asks.size();
    for (std::size_t i = 0; i < pages; ++i) {
      // Each page offers a further offset, even the last, so it is the limit that ends the read.
      // The machine may also send more than it was asked for: 60 runs for a limit of 50, or 50 for
      // the last 20, and the surplus must not be shown.
      port->on<Op::SchedulesRuns>().answer(
          read<records::ScheduleRunsRead>(page_of(c.query.empty() ? 60 : 50, (i + 1) * 50)));
    }
    prefs();
    // With no runs to show there are no times to draw, so the zone is not read and no reply is
    // scripted for it.
    if (c.shown > 0) {
      caps();
    }
    const auto page = route("GET", "/schedules/a/runs" + c.query);
    ASSERT_EQ(page.status(), 200) << c.query << page.body();
    const auto asks = port->requests<Op::SchedulesRuns>();
    if (!c.asks.empty()) {
      ASSERT_EQ(asks.size(), c.asks.size()) << c.query;
      for (std::size_t i = 0; i < asks.size(); ++i) {
        EXPECT_EQ(asks[i].offset, c.asks[i].first) << c.query;
        EXPECT_EQ(asks[i].limit, c.asks[i].second) << c.query;
      }
    } else {
      EXPECT_EQ(asks.size(), 20u);
    }
    std::size_t rows = 0;
    // Counts the run rows by the start of their markup; the step by one keeps find() from
    // returning the same row again.
    for (std::size_t at = 0; (at = page.body().find("<tr><td><time", at)) != std::string::npos; ++at) ++rows;
    EXPECT_EQ(rows, c.shown) << c.query;
    if (c.shown == 0) {
      EXPECT_TRUE(has(page.body(), "Run history: N a"));
      EXPECT_TRUE(has(page.body(), "No runs yet."));
    }
  }
}

TEST_F(SchedulePages, HistoryStopsWhenTheOffsetDoesNotGrowAndOnUnknownIds) {
  // The next offset equals the one just asked for. Following it would read the same page for ever.
  port->on<Op::SchedulesRuns>().answer(read<records::ScheduleRunsRead>(
      R"({"schedule":)" + schedule_json("a") + R"(,"runs":[)" + run_json("r", "a") + R"(],"next_offset":0})"));
  prefs();
  caps();
  EXPECT_EQ(route("GET", "/schedules/a/runs").status(), 200);
  EXPECT_EQ(port->requests<Op::SchedulesRuns>().size(), 1u);

  // A page with no runs ends the read too, however far its offset points.
  port->on<Op::SchedulesRuns>().answer(
      read<records::ScheduleRunsRead>(R"({"schedule":)" + schedule_json("a") + R"(,"runs":[],"next_offset":50})"));
  port->on<Op::SchedulesRuns>().answer(
      read<records::ScheduleRunsRead>(R"({"schedule":)" + schedule_json("a") + R"(,"runs":[],"next_offset":100})"));
  prefs();
  EXPECT_EQ(route("GET", "/schedules/a/runs").status(), 200);
  // The count covers both requests of this test, one call each. The reply left over is the second
  // empty page, which was not asked for.
  EXPECT_EQ(port->requests<Op::SchedulesRuns>().size(), 2u);
  EXPECT_EQ(port->replies_left(), 1u);
  port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
  state->port = port;

  // An unknown schedule gives a normal page headed "unknown", not an error status.
  port->on<Op::SchedulesRuns>().fail(PortError::not_found());
  prefs();
  const auto unknown = route("GET", "/schedules/zz/runs");
  EXPECT_EQ(unknown.status(), 200);
  EXPECT_TRUE(has(unknown.body(), "Run history: unknown"));
  EXPECT_EQ(port->replies_left(), 0u);

  // A repeated or negative limit is a bad request, unlike one that is too large, which is cut
  // down.
  EXPECT_EQ(route("GET", "/schedules/a/runs?limit=1&limit=2").status(), 400);
  EXPECT_EQ(route("GET", "/schedules/a/runs?limit=-1").status(), 400);
}

TEST_F(SchedulePages, HistoryHasOneDeadline) {
  // Each page takes 25 s: the third is still on its way at 60 s.
  for (int i = 0; i < 3; ++i) {
    // The offsets grow (10, 20, 30) and each page has a run, so neither of the other rules that
    // end a read applies and just the time can stop it.
    port->on<Op::SchedulesRuns>()
        .answer(read<records::ScheduleRunsRead>(R"({"schedule":)" + schedule_json("a") + R"(,"runs":[)" +
                                                run_json("r", "a") + R"(],"next_offset":)" +
                                                std::to_string((i + 1) * 10) + "}"))
        .after(std::chrono::seconds(25));
  }
  std::optional<std::expected<std::optional<sched::History>, PortError>> got;
  // The limit of 500 is far above the three runs scripted, so it does not end the read either. The
  // outer expected carries a failure; the optional inside it is the history.
  asio::co_spawn(io, sched::history(*port, *clock, "a", 500), [&](std::exception_ptr, auto h) { got = std::move(h); });
  io.restart();
  io.poll();
  // Page one ends at 25 s, page two at 50 s, page three would at 75 s.
  for (const int step : {25, 25, 10, 10, 10, 10}) {
    if (got) break;
    clock->advance(std::chrono::seconds(step));
    io.restart();
    io.poll();
  }
  ASSERT_TRUE(got);
  ASSERT_FALSE(got->has_value());
  EXPECT_EQ(got->error().code, ErrorCode::slow);
  EXPECT_EQ(port->requests<Op::SchedulesRuns>().size(), 3u);
}

TEST_F(SchedulePages, RunsEitherSideOfMidnightFallOnTwoDays) {
  // 22:30 and 23:30 UTC on 14 November are 23:30 on the 14th and 00:30 on
  // the 15th in Berlin.
  port->on<Op::SchedulesRuns>().answer(read<records::ScheduleRunsRead>(
      R"({"schedule":)" + schedule_json("a") + R"(,"runs":[)" +
      run_json("late", "a", R"(,"started_at":"2023-11-14T23:30:00Z","cost_usd":0.5)") + "," +
      run_json("early", "a", R"(,"started_at":"2023-11-14T22:30:00Z","error":"it <broke>")") + "]}"));
  prefs();
  caps();
  const auto page = route("GET", "/schedules/a/runs");
  ASSERT_EQ(page.status(), 200);
  const std::string& body = page.body();
  const auto wed = body.find("<h3>Wednesday 15 November 2023</h3>");
  const auto tue = body.find("<h3>Tuesday 14 November 2023</h3>");
  ASSERT_NE(wed, std::string::npos);
  ASSERT_NE(tue, std::string::npos);
  // The day headings follow the machine's local dates, with the later day first.
  EXPECT_LT(wed, tue);
  // Costs are drawn with four decimals. The dash below stands for a value the run does not have:
  // one run has no cost and the other no error.
  EXPECT_TRUE(has(body, "<td>$0.5000</td>"));
  EXPECT_TRUE(has(body, "<td>—</td>"));
  // The error is the machine's text and is escaped before it goes into the page.
  EXPECT_TRUE(has(body, "<td>it &lt;broke&gt;</td>"));
  EXPECT_EQ(ops(), (std::vector<std::string>{"schedules/runs", "prefs.read", "capabilities"}));
}

// ---------------------------------------------------------------------------
// The form

TEST_F(SchedulePages, CreateAnswersByTheMachinesFailure) {
  // `details` tells whether the toast should also carry the block with the technical lines,
  // checked both ways.
  struct Case {
    std::string body;
    std::optional<PortError> failure;
    std::string toast;  // a piece of the answer
    bool details;
  };
  // A PortError holds a line for people and then one for agents. The wording follows both: a
  // unique failure on the name column gets its own advice, one on another column keeps the
  // machine's words, and a "Save failed" line gets a fixed sentence.
  const PortError unique{ErrorCode::refused, {"UNIQUE constraint failed: schedules.name", "refused; cause: x"}};
  const PortError other_unique{ErrorCode::refused, {"UNIQUE constraint failed: schedules.id", "refused; cause: x"}};
  const PortError save{ErrorCode::refused, {"Save failed: disk", "machine_write_refused; cause: disk"}};
  const PortError refused{ErrorCode::refused, {"No.", "machine_write_refused; cause: policy"}};
  // A not-found answer is explained by the strategy sent. "resume" names the trimmed channel, or
  // asks for one if it is blank; "dedicated" ignores the channel field and names "sched-" plus the
  // trimmed name; "Resume" is not a known word and gets the general sentence.
  const std::vector<Case> cases = {
      {"name=+digest+&cron_expr=0+9+*+*+*", std::nullopt, "Schedule 'digest' created", false},
      {"name=+digest+", unique, "A schedule named digest already exists. Choose a different Name.", false},
      {"name=digest", other_unique, "UNIQUE constraint failed: schedules.id", true},
      {"name=digest", save, "Could not save the schedule.", true},
      {"name=digest", refused, "No.", false},
      {"name=d&session_strategy=resume&channel=+main+",
       PortError::not_found(),
       "That session does not exist on this machine, or you cannot open it: main. Field: Channel (for resume "
       "strategy).",
       false},
      {"name=d&session_strategy=resume&channel=++",
       PortError::not_found(),
       "Name the session this schedule resumes. Field: Channel (for resume strategy).",
       false},
      {"name=+d+&session_strategy=dedicated&channel=x",
       PortError::not_found(),
       "The session sched-d belongs to",
       false},
      {"name=d&session_strategy=Resume&channel=x", PortError::not_found(), "The schedule could not be created.", false},
      {"name=d", PortError::offline(), PortError::offline().lines.human, true},
  };
  for (const auto& c : cases) {
    if (c.failure) {
      port->on<Op::SchedulesCreate>().fail(*c.failure);
    } else {
      port->on<Op::SchedulesCreate>().answer({});
    }
    const auto answer = route("POST", "/schedules/_create", c.body);
    // A failed create also answers 200: the failure is told by the toast in the body, not by the
    // status.
    EXPECT_EQ(answer.status(), 200) << c.body;
    EXPECT_TRUE(has(answer.body(), c.toast)) << c.body << "\n" << answer.body();
    EXPECT_EQ(has(answer.body(), "err-details"), c.details) << c.body;
    EXPECT_EQ(has(answer.body(), R"(data-toast="success")"), !c.failure) << c.body;
  }
  const auto sent = port->requests<Op::SchedulesCreate>();
  // The machine gets the fields as typed, spaces included; just the messages use trimmed text. An
  // absent cron_expr is sent as an empty string, while an absent strategy stays absent.
  EXPECT_EQ(sent.at(0).name, " digest ");
  EXPECT_EQ(sent.at(0).cron_expr, "0 9 * * *");
  EXPECT_EQ(sent.at(1).cron_expr, "");
  EXPECT_EQ(sent.at(1).session_strategy, std::nullopt);
  // The sixth request, the resume case with a channel of " main ".
  EXPECT_EQ(sent.at(5).channel, " main ");

  // A repeated field in a form body is a 422, while a repeated query parameter elsewhere in these
  // tests is a 400.
  EXPECT_EQ(route("POST", "/schedules/_create", "name=a&name=b").status(), 422);
  EXPECT_EQ(route("POST", "/schedules/_create", "name=a", std::nullopt).status(), 415);
  EXPECT_EQ(port->replies_left(), 0u);
}

TEST_F(SchedulePages, PreviewAsksForTheZoneOnlyWithADescription) {
  words(R"({"error":"expected five fields"})");
  const auto invalid = route("GET", "/schedules/_preview?cron_expr=1+2");
  EXPECT_EQ(invalid.status(), 200);
  EXPECT_TRUE(has(invalid.body(), "expected five fields"));
  // An error has no next run to place in a zone, so the capabilities call is saved.
  EXPECT_EQ(ops(), (std::vector<std::string>{"schedules/preview"}));
  EXPECT_EQ(port->requests<Op::SchedulesPreview>().at(0).cron_expr, "1 2");

  words(R"({"description":"every minute","next_run_at":"2023-11-14T22:14:00Z"})");
  caps(R"({"utc_offset_seconds":-3600})");
  // Without the parameter an empty expression is sent on, and the machine decides what it means.
  // The offset of -3600 turns 22:14 UTC into 21:14 on the machine.
  const auto good = route("GET", "/schedules/_preview");
  EXPECT_EQ(good.body(), "<p>Runs every minute</p><p>Next run: Tue 14 Nov, 22:14 UTC (21:14 on the machine)</p>");
  EXPECT_EQ(port->requests<Op::SchedulesPreview>().at(1).cron_expr, "");
  EXPECT_EQ(route("GET", "/schedules/_preview?cron_expr=a&cron_expr=b").status(), 400);
}

// ---------------------------------------------------------------------------
// The row actions

TEST(ScheduleToasts, RefusedToastHidesOnlyWriteRefusalDetails) {
  // The details are hidden when the agent line starts with "machine_write_refused;". The semicolon
  // is part of the match, and the same words later in the line do not count.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"machine_write_refused; cause: x", false},
      {"machine_write_refused;", false},
      {"machine_write_refused", true},
      {"refused; cause: machine_write_refused;", true},
      {"", true},
  };
  for (const auto& [agent, details] : cases) {
    const std::string toast(sched::refused_toast(PortError{ErrorCode::refused, {"Nope.", agent}}).view());
    EXPECT_EQ(has(toast, "err-details"), details) << agent;
    EXPECT_TRUE(has(toast, "Nope.")) << agent;
  }
  // One function under the agents' and the settings' names too.
  constexpr auto* shared = &sched::refused_toast;
  static_assert(&tessaline_ui::pages::schedules::refused_toast == shared);
  static_assert(&tessaline_ui::pages::schedules::refused_toast == shared);
}

// The row as the machine lists it now, for the page to redraw once a
// triggered run is listed: read only, never a write.
TEST_F(SchedulePages, TheRowAsListedNowIsDrawnAloneOrIsGone) {
  struct Case {
    const char* name;
    std::string list;
    int status;
    const char* holds;
  };
  const std::vector<Case> cases = {
      {"listed with its run",
       R"({"schedules":[)" + schedule_json("a b", R"(,"run_count":1)") +
           R"(],"latest_runs":[{"id":"r1","schedule_id":"a b","status":"completed","created_at":"2026-01-05T09:00:00Z","started_at":"2026-01-05T09:00:00Z","completed_at":"2026-01-05T09:01:00Z"}]})",
       200,
       R"(<div class="schedule-last-run">)"},
      {"listed, no run yet",
       R"({"schedules":[)" + schedule_json("a b") + R"(],"latest_runs":[]})",
       200,
       "No runs yet."},
      {"no longer listed", R"({"schedules":[],"latest_runs":[]})", 404, ""},
  };
  // All cases share one port. The case that is no longer listed comes last, so replies it may
  // leave unread cannot answer another case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    list(c.list);
    caps();
    words();
    // The id is "a b": the path holds it encoded, and it has to be decoded to match the listed
    // one.
    const auto row = route("GET", "/schedules/a%20b/_row");
    EXPECT_EQ(row.status(), c.status) << row.body();
    EXPECT_TRUE(has(row.body(), c.holds)) << row.body();
    if (c.status == 404) {
      EXPECT_EQ(row.body(), "");
    } else {
      EXPECT_TRUE(has(row.body(), R"(hx-confirm="Run this schedule now?")")) << row.body();
    }
    // ops() also holds the calls of the earlier cases, so each round checks them again.
    for (const std::string& op : ops()) EXPECT_FALSE(op.ends_with("toggle") || op.ends_with("trigger")) << op;
  }
}

TEST_F(SchedulePages, ToggleRedrawsItsRowOrExplainsNotFound) {
  port->on<Op::SchedulesToggle>().answer({});
  list(R"({"schedules":[)" + schedule_json("a b", R"(,"enabled":false)") + R"(],"latest_runs":[]})");
  caps();
  // One preview, for the row's own cron expression. A row drawn alone has no create form, and the
  // prefs are not read.
  words();
  const auto row = route("POST", "/schedules/a%20b/_toggle");
  EXPECT_EQ(row.status(), 200);
  // The body begins with the row itself, with no page around it, so that it can take the old row's
  // place.
  EXPECT_TRUE(row.body().starts_with("<tr><td>N a b</td>")) << row.body();
  EXPECT_TRUE(has(row.body(), R"(hx-post="/m/ab12/schedules/a%20b/_toggle")"));
  EXPECT_EQ(port->requests<Op::SchedulesToggle>().at(0).id, "a b");
  EXPECT_EQ(ops(),
            (std::vector<std::string>{"schedules/toggle", "schedules/list", "capabilities", "schedules/preview"}));

  // Accepted, but no longer listed.
  port->on<Op::SchedulesToggle>().answer({});
  list(R"({"schedules":[],"latest_runs":[]})");
  // The empty list settles the answer, so neither the zone nor a preview is scripted here.
  EXPECT_TRUE(has(route("POST", "/schedules/a/_toggle").body(), "Schedule not found"));

  // Refused as not found while still listed: the session is what is gone.
  port->on<Op::SchedulesToggle>().fail(PortError::not_found());
  list(R"({"schedules":[)" + schedule_json("a") + R"(],"latest_runs":[]})");
  EXPECT_TRUE(has(route("POST", "/schedules/a/_toggle").body(), "so the schedule was not enabled."));
  port->on<Op::SchedulesTrigger>().fail(PortError::not_found());
  list(R"({"schedules":[)" + schedule_json("a") + R"(],"latest_runs":[]})");
  EXPECT_TRUE(has(route("POST", "/schedules/a/_trigger").body(), "so the schedule was not triggered."));
  port->on<Op::SchedulesTrigger>().fail(PortError::not_found());
  // The second read can fail as well; its own missing fact is then reported and not the not-found
  // that led to it.
  list(R"({"latest_runs":[]})");
  const auto facts = route("POST", "/schedules/a/_trigger").body();
  EXPECT_TRUE(has(facts, "cause: schedules/list sent no schedules")) << facts;
  EXPECT_EQ(port->replies_left(), 0u);
}

TEST_F(SchedulePages, TriggerAndDeleteAnswers) {
  port->on<Op::SchedulesTrigger>().answer({});
  const auto triggered = route("POST", "/schedules/a/_trigger").body();
  EXPECT_TRUE(has(triggered, "Schedule triggered — will run on next sweep (~15s)"));
  // The notice stays until closed: the run it tells of comes some seconds later.
  EXPECT_TRUE(has(triggered, R"(data-duration="0")")) << triggered;
  port->on<Op::SchedulesDelete>().answer({});
  const auto gone = route("POST", "/schedules/a/_delete");
  EXPECT_EQ(gone.status(), 200);
  // An empty body with status 200 is the whole answer, leaving nothing in the row's place.
  EXPECT_EQ(gone.body(), "");
  port->on<Op::SchedulesDelete>().fail(PortError::not_found());
  const auto missing = route("POST", "/schedules/a/_delete").body();
  // The error comes wrapped in a table row that spans the seven columns, so that it stays valid
  // where a row is expected.
  EXPECT_TRUE(missing.starts_with(R"(<tr><td colspan="7"><div data-toast="error")")) << missing;
  EXPECT_TRUE(has(missing, "Not found"));
  // Neither action reads the list here. A delete answered with not-found is reported as it is,
  // without the second look that toggle and trigger take.
  EXPECT_EQ(ops(), (std::vector<std::string>{"schedules/trigger", "schedules/delete", "schedules/delete"}));
}

}  // namespace schedule_pages_test
