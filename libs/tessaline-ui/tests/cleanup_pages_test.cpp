// The Clean up page and its actions on a scripted machine: the filter, the
// rows and their selection, the paged read with its limits and deadline,
// the list's words, and the actions' body, retry, phrases and answers.

#include <gtest/gtest.h>

#include "family_router.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "json/record.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "rail_fixtures.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/pages/cleanup/cleanup_module.hpp"
#include "tessaline_ui/pages/cleanup/cleanup.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui_contract/op.hpp"
#include "test_support/scripted_port.hpp"
#include "web_text/rfc3339.hpp"

namespace cleanup_pages_test {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace cleanup = tessaline_ui::pages::cleanup;
namespace sessions = contract::ops::sessions;
using contract::ErrorCode;
using contract::Op;
using contract::PortError;
using test_support::ScriptedPort;

// 2023-11-14T22:13:20Z, the manual clock's wall time.
constexpr std::int64_t NOW_S = 1'700'000'000;
// The same wall time as an Instant, for the functions that take the present as an argument. Rows
// built with at() are aged from this moment, so the tests that go through the routes agree with
// those that pass NOW only while the manual clock stands here.
const cleanup::Instant NOW{std::chrono::seconds(NOW_S)};
// Seconds in a day, so that row ages can be written as "7 * DAY - 3600", one hour short of seven
// days.
constexpr std::int64_t DAY = 86'400;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Turns an age in seconds into the RFC 3339 text a registry row carries. at(0) is
// 2023-11-14T22:13:20Z, and a negative age gives a time after NOW, which the tests use for a row
// from a machine whose clock runs ahead.
std::string at(std::int64_t seconds_before) {
  const auto t = std::chrono::sys_seconds(std::chrono::seconds(NOW_S - seconds_before));
  return web_text::rfc3339_utc(t, web_text::Fraction::groups_of_three, "Z");
}

// A registry row; `extra` (",\"key\":value" pieces) is added at the end.
std::string row_json(const std::string& channel, std::int64_t idle, const std::string& extra = "",
                     const std::string& status = "sleeping", const std::string& tags = "[]") {
  // The pieces are pasted in with no JSON escaping, so channel, status and extra must already be
  // valid inside the text. The folder is built from the channel as /work/<channel>, so a search
  // can match a row by either of them.
  return R"({"id":"i-)" + channel + R"(","channel":")" + channel + R"(","status":")" + status +
         R"(","project_dir":"/work/)" + channel + R"(","updated_at":")" + at(idle) + R"(","tags":)" + tags + extra +
         "}";
}

// Leaves next_offset out altogether when `next` is empty, which is how a last page looks. A `next`
// of 0 is still written, since the test of offsets that do not grow needs that page.
std::string page_json(const std::vector<std::string>& rows, std::optional<std::uint64_t> next = std::nullopt) {
  std::string out = R"({"sessions":[)";
  for (std::size_t i = 0; i < rows.size(); ++i) out += (i ? "," : "") + rows[i];
  out += "]";
  if (next) out += R"(,"next_offset":)" + std::to_string(*next);
  return out + "}";
}

// Reads a JSON fixture into a contract type. A text that does not parse fails the test with the
// text shown, and a default T is returned so that the caller can go on without a check of its own.
template <class T>
T read(const std::string& text) {
  auto got = json::from_text<T>(text);
  EXPECT_TRUE(got) << text;
  return got.value_or(T{});
}

// Goes through both stages a real row passes: the JSON read, then Row::from_read, which checks the
// facts the page needs. Use it for rows that must be accepted; the refusal test calls from_read
// itself.
cleanup::Row row_of(const std::string& text) {
  auto row = cleanup::Row::from_read(read<sessions::SessionRow>(text));
  EXPECT_TRUE(row) << text;
  return row.value_or(cleanup::Row{});
}

// Holds a scripted machine, a clock that moves when told to and one page state. The order of the
// members matters: they are built from top to bottom, and the port takes its executor from `io`
// and shares `clock`, so both must stand above it.
class CleanupPages : public ::testing::Test {
 public:
  asio::io_context io;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<ScriptedPort> port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
  std::shared_ptr<cleanup::PageState> state = std::make_shared<cleanup::PageState>();

  // The state shares the port and the clock with the fixture, so replies queued on `port` after
  // this point still reach the pages. The constant base is the reason that expected links begin
  // with /m/ab12.
  void SetUp() override {
    state->frame.base = tessaline_ui::base::LinkBase::constant("/m/ab12");
    state->port = port;
    state->clock = clock;
  }

  // Sends one request through a router built for this call and returns its answer. Nothing here
  // moves the clock, so the replies must be queued first and be ready at once. A request that is
  // still waiting after the poll fails the test and yields a response with status 0.
  net::Response route(std::string method, std::string target, std::string body = "", bool htmx = false) {
    auto router = family_router(cleanup::MODULE, *state);
    net::Request request(std::move(method), std::move(target));
    request.headers().add("content-type", "application/x-www-form-urlencoded");
    if (htmx) request.headers().add("HX-Request", "true");
    request.set_body(net::Body(std::move(body)));
    // The web host's body limit, which its layers set before a page reads.
    request.body().set_limit(10 * 1024 * 1024);
    std::optional<net::Response> answer;
    // A handler that ends in an exception leaves `answer` empty, so it shows up as a failed
    // expectation below and not as a default response that looks real.
    asio::co_spawn(io, router.call(std::move(request)), [&](std::exception_ptr e, net::Response got) {
      if (!e) answer = std::move(got);
    });
    // An io_context that has run out of work stays stopped, and poll() would then return without
    // running anything. The restart lets one test call route() several times, or after its own
    // run().
    io.restart();
    io.poll();
    EXPECT_TRUE(answer) << target;
    return answer ? std::move(*answer) : net::Response(0);
  }

  // Queues a reply for one registry read. A test that expects several pages, or a second list
  // after an action, must call this once for each read, in the order in which the reads are made.
  void registry(const std::string& text) { port->on<Op::SessionsRegistry>().answer(read<sessions::SessionRows>(text)); }
  void cleaned(const std::string& text) {
    port->on<Op::SessionsCleanup>().answer(read<sessions::SessionCleanup>(text));
  }
  // The two reads the whole page makes before it asks for the registry. The list fragment and the
  // htmx answers draw no rail, so tests of those leave them out; a reply left over would show in
  // replies_left().
  void page_reads() {
    port->on<Op::PrefsRead>().answer(contract::ops::slice::Prefs{});
    port->on<Op::SessionsSummary>().answer(rail_fixtures::summary_of({}));
  }
  // The names of the machine calls in the order they were made, which lets a test check the
  // sequence of reads as well as their number.
  std::vector<std::string> ops() const {
    std::vector<std::string> out;
    for (const auto& call : port->calls()) out.emplace_back(contract::name(call.op));
    return out;
  }

  // Draws `draw` in a scope at the mount.
  template <class F>
  auto in_scope(F&& draw) {
    // Works on a copy of the frame, so nothing done in the scope changes the fixture's state. The
    // result of `draw` is passed through to the caller.
    tessaline_ui::request::Frame frame = state->frame;
    return tessaline_ui::request::Context::make(frame, tessaline_ui::HeaderList{}, "/m/ab12/", {}).sync_scope(draw);
  }
};

// ---------------------------------------------------------------------------
// The filter

TEST(CleanupFilter, AgeDays) {
  struct Case {
    std::optional<std::string> age;
    std::int64_t days;
  };
  // Four ages are honoured: 0, 1, 7 and 30. Anything else falls back to 7, including 14, which is
  // a number but not on offer. Signs are read, so "+30" is 30 and "-0" is 0. The longest value is
  // 2 to the power of 64, one past the largest unsigned 64-bit number, and must fall back to 7
  // instead of wrapping to 0.
  const std::vector<Case> cases = {
      {std::nullopt, 7},
      {"", 7},
      {"x", 7},
      {"14", 7},
      {"-7", 7},
      {"7 ", 7},
      {"18446744073709551616", 7},
      {"0", 0},
      {"+30", 30},
      {"1", 1},
      {"30", 30},
      {"-0", 0},
  };
  for (const auto& c : cases) {
    cleanup::Filter filter;
    filter.age = c.age;
    EXPECT_EQ(filter.age_days(), c.days) << c.age.value_or("(absent)");
  }
}

TEST_F(CleanupPages, PageUrlAndWidened) {
  struct Case {
    cleanup::Filter filter;
    std::string url;
    std::string widened;
  };
  // The view word is matched exactly, so "Archived" gives the asleep view. The archived view has
  // no age, and its address leaves the age out. Widening drops whatever can be dropped: the asleep
  // view goes to age 0 and keeps its search, while the archived view loses the search. A search is
  // trimmed, and one made of blanks is left out of the address.
  const std::vector<Case> cases = {
      {{std::nullopt, std::nullopt, std::nullopt},
       "/m/ab12/sessions/_cleanup?view=asleep&age=7",
       "/m/ab12/sessions/_cleanup?view=asleep&age=0"},
      {{"Archived", "30", " fix login "},
       "/m/ab12/sessions/_cleanup?view=asleep&age=30&q=fix+login",
       "/m/ab12/sessions/_cleanup?view=asleep&age=0&q=fix+login"},
      {{"archived", "30", "a/b"},
       "/m/ab12/sessions/_cleanup?view=archived&q=a%2Fb",
       "/m/ab12/sessions/_cleanup?view=archived"},
      {{"asleep", "1", "   "},
       "/m/ab12/sessions/_cleanup?view=asleep&age=1",
       "/m/ab12/sessions/_cleanup?view=asleep&age=0"},
  };
  for (const auto& c : cases) {
    // page_url() takes no base as an argument; the /m/ab12 prefix comes from the request scope, so
    // both addresses have to be built inside it. The 0 only gives the scope something to return.
    in_scope([&] {
      EXPECT_EQ(c.filter.page_url(), c.url);
      EXPECT_EQ(cleanup::widened(c.filter).page_url(), c.widened);
      return 0;
    });
  }
}

// ---------------------------------------------------------------------------
// Rows and their selection

TEST(CleanupRows, FromReadNeedsItsFacts) {
  // Each text breaks one fact: no status, no project_dir, no updated_at, no tags, an updated_at
  // that is not a time, and an activity_at that is not a time. The last one shows that a bad
  // optional time is refused and not passed over in favour of the good updated_at.
  const std::vector<std::string> refused = {
      R"({"id":"i","channel":"a","project_dir":"/p","updated_at":"2023-11-14T00:00:00Z","tags":[]})",
      R"({"id":"i","channel":"a","status":"sleeping","updated_at":"2023-11-14T00:00:00Z","tags":[]})",
      R"({"id":"i","channel":"a","status":"sleeping","project_dir":"/p","tags":[]})",
      R"({"id":"i","channel":"a","status":"sleeping","project_dir":"/p","updated_at":"2023-11-14T00:00:00Z"})",
      R"({"id":"i","channel":"a","status":"sleeping","project_dir":"/p","updated_at":"yesterday","tags":[]})",
      R"({"id":"i","channel":"a","status":"sleeping","project_dir":"/p","updated_at":"2023-11-14T00:00:00Z","tags":[],"activity_at":"soon"})",
  };
  for (const auto& text : refused) {
    // The JSON read accepts all these texts, because the contract type lets the fields be absent.
    // The refusal comes from from_read, and it is the same error whichever fact is at fault.
    auto row = cleanup::Row::from_read(read<sessions::SessionRow>(text));
    ASSERT_FALSE(row) << text;
    EXPECT_EQ(row.error(), cleanup::missing_facts());
  }
  // The last activity wins over the update, its offset folded into UTC.
  const auto row = row_of(
      R"({"id":"i","channel":"a","status":"sleeping","project_dir":"/p","updated_at":"2023-11-14T00:00:00Z","tags":["x","archived"],"activity_at":"2023-11-14T02:00:00+02:00"})");
  // 02:00 at an offset of +02:00 is midnight UTC, so the expected instant is the very start of 14
  // November. An offset that was ignored would give 02:00 instead.
  EXPECT_EQ(row.active_at, cleanup::Instant(std::chrono::sys_days(std::chrono::year(2023) / 11 / 14)));
  // Archived is read from the tags, where "archived" may stand beside others, and asleep from the
  // status. The two are independent, so one row can be both.
  EXPECT_TRUE(row.archived);
  EXPECT_TRUE(row.asleep);
}

TEST(CleanupRows, SeatsAndTopologiesAreManaged) {
  struct Case {
    std::string channel;
    std::string extra;
    bool managed;
  };
  // A name is a seat's when, after trimming and without regard to case, it is "seat" or begins
  // with "seat-"; "seats" and "seat_x" are ordinary names. Apart from the name, a seat, team or
  // topology_id field alone is enough to make the row managed.
  const std::vector<Case> cases = {
      {"seat", "", true},
      {"Seat-3", "", true},
      {"  seat-x", "", true},
      {"seats", "", false},
      {"seat_x", "", false},
      {"plain", R"(,"seat":"s1")", true},
      {"plain", R"(,"team":"t")", true},
      {"plain", R"(,"topology_id":"t")", true},
      {"plain", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(row_of(row_json(c.channel, 0, c.extra)).managed, c.managed) << c.channel << c.extra;
}

TEST(CleanupRows, SelectionByViewAgeAndSearch) {
  // One row for each rule: exactly at the seven-day limit, one hour below it, archived but awake,
  // archived and asleep, active in the future, a managed seat, and two rows with equal ages whose
  // names differ in case.
  const std::vector<cleanup::Row> all = {
      row_of(row_json("exact-7", 7 * DAY)),
      row_of(row_json("almost-7", 7 * DAY - 3600)),
      row_of(row_json("awake-archived", 30 * DAY, "", "running", R"(["archived"])")),
      row_of(row_json("old-archived", 30 * DAY, "", "sleeping", R"(["archived"])")),
      row_of(row_json("future", -3600)),
      row_of(row_json("seat-1", 40 * DAY)),
      row_of(row_json("Zed", 10 * DAY)),
      row_of(row_json("alpha", 10 * DAY)),
  };
  auto names = [](const std::vector<cleanup::Row>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.channel);
    return out;
  };
  cleanup::Filter asleep;
  // The limit is inclusive, so exact-7 is listed. The longest idle come first. Zed and alpha tie
  // at ten days and Zed stands first, so the tie is not settled by a case-blind alphabet. The seat
  // is left out although it is the oldest row of all.
  EXPECT_EQ(names(cleanup::rows(all, asleep, NOW)), (std::vector<std::string>{"Zed", "alpha", "exact-7"}));
  const auto listed = cleanup::listing(all, asleep, NOW);
  // Hidden counts just the rows that the age limit keeps out and a wider age would show. The seat,
  // the archived rows and the awake one are not part of it, because "Show them" would not bring
  // them up.
  EXPECT_EQ(listed.hidden, 2u);  // almost-7 and future
  cleanup::Filter any{"asleep", "0", std::nullopt};
  // Age 0 lets the future row in as well, although its idle time is negative, and it sorts last as
  // the most recently active.
  EXPECT_EQ(names(cleanup::rows(all, any, NOW)),
            (std::vector<std::string>{"Zed", "alpha", "exact-7", "almost-7", "future"}));
  cleanup::Filter archived{"archived", std::nullopt, std::nullopt};
  // The archived view also asks that the session is asleep, so awake-archived is missing here. Its
  // rows are listed whatever their age.
  EXPECT_EQ(names(cleanup::rows(all, archived, NOW)), (std::vector<std::string>{"old-archived"}));
  // Case-blind over the channel and the folder.
  cleanup::Filter search{"asleep", "0", " WORK/ALP "};
  // The search is trimmed and compared without case, so " WORK/ALP " finds the folder /work/alpha.
  // The slash means that the channel name alone could not have matched.
  EXPECT_EQ(names(cleanup::rows(all, search, NOW)), (std::vector<std::string>{"alpha"}));
}

TEST(CleanupRows, RelativeAge) {
  struct Case {
    std::int64_t idle;
    std::string text;
  };
  // Ages are rounded down to whole units, so 3599 seconds is still under an hour. A month is 30
  // days: 45 days give 1 month and 300 days give 10. From 400 days on the unit is years. A time in
  // the future reads as less than an hour ago.
  const std::vector<Case> cases = {
      {-500, "Less than an hour ago"},
      {3599, "Less than an hour ago"},
      {3600, "1 hour ago"},
      {7200, "2 hours ago"},
      {DAY, "1 day ago"},
      {29 * DAY, "29 days ago"},
      {45 * DAY, "1 month ago"},
      {300 * DAY, "10 months ago"},
      {400 * DAY, "1 year ago"},
      {800 * DAY, "2 years ago"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleanup::relative_age(NOW - std::chrono::seconds(c.idle), NOW), c.text) << c.idle;
  }
}

// ---------------------------------------------------------------------------
// The list's words

TEST_F(CleanupPages, SummaryAndHiddenSentences) {
  const std::vector<cleanup::Row> two_archived = {
      row_of(row_json("a1", 9 * DAY, "", "sleeping", R"(["archived"])")),
      row_of(row_json("a2", 9 * DAY, "", "sleeping", R"(["archived"])")),
  };
  // At 6 days and 23 hours, y is one hour short of the default limit, while o is past it. Together
  // they give one listed and one hidden row at 7 days, and two listed rows at 1 day or 0.
  const std::vector<cleanup::Row> young = {row_of(row_json("y", 6 * DAY + 23 * 3600)), row_of(row_json("o", 8 * DAY))};
  struct Case {
    std::vector<cleanup::Row> rows;
    cleanup::Filter filter;
    std::vector<std::string> parts;
  };
  // With rows present but none matching, the sentence about the search stands apart and carries
  // the link; with no rows at all, it joins the summary as "None match your search." The words
  // follow the count ("1 session has", "2 sessions have") and the age ("1 day"), and age 0 names
  // no limit. A search of blanks counts as none.
  const std::vector<Case> cases = {
      {two_archived,
       {"archived", std::nullopt, "zzz"},
       {"<p class=\"cleanup__summary\" role=\"status\">Nothing is archived.</p>",
        "2 more archived sessions don't match your search. <a "
        "href=\"/m/ab12/sessions/_cleanup?view=archived\">Show them</a>"}},
      {{}, {"archived", std::nullopt, "zzz"}, {">Nothing is archived. None match your search.</p>"}},
      {young,
       {},
       {">1 session has been asleep for more than 7 days.</p>",
        "1 more session has been asleep for less than 7 days. <a "
        "href=\"/m/ab12/sessions/_cleanup?view=asleep&amp;age=0\">Show them</a>",
        "Select all 1"}},
      {young, {"asleep", "0", "   "}, {">2 sessions are asleep.</p>"}},
      {young, {"asleep", "1", std::nullopt}, {">2 sessions have been asleep for more than 1 day.</p>"}},
      {{}, {"asleep", "0", std::nullopt}, {">No sessions are asleep.</p>"}},
  };
  for (const auto& c : cases) {
    const std::string html = in_scope([&] {
      // The drawn list is a temporary and view() looks into it, so the text is copied into a
      // string before the expression ends.
      return std::string(cleanup::list(c.filter, cleanup::listing(c.rows, c.filter, NOW), std::nullopt, NOW).view());
    });
    for (const auto& part : c.parts) EXPECT_TRUE(has(html, part)) << part << "\n" << html;
    // With no rows there is nothing to select, so the form with the action buttons must be absent.
    if (c.rows.empty()) {
      EXPECT_FALSE(has(html, "cleanup-form")) << html;
    }
  }
}

TEST_F(CleanupPages, ListFragmentReplacesTheAddress) {
  registry(page_json({row_json("fix login 1", 40 * DAY)}));
  // The query names its keys in another order than page_url() does. The answer's address comes
  // back in the page's own order, so one filter has one address however it was typed.
  const auto answer = route("GET", "/sessions/_cleanup/list?age=30&q=fix+login&view=asleep");
  ASSERT_EQ(answer.status(), 200) << answer.body();
  // This header makes htmx replace the address in the browser, so a reload or a copied link keeps
  // the filter although only the list was fetched.
  EXPECT_EQ(answer.header("hx-replace-url").value_or(""), "/m/ab12/sessions/_cleanup?view=asleep&age=30&q=fix+login");
  EXPECT_TRUE(has(answer.body(), "1 session has been asleep for more than 30 days."));
  // No admin: no account read, and the own-login badge.
  EXPECT_EQ(ops(), (std::vector<std::string>{"sessions/registry"}));
  EXPECT_TRUE(has(answer.body(), "Runs on this Mac's own Claude login"));
  // A control byte of the search is encoded, so the address stands in
  // the header.
  registry(page_json({}));
  const auto control = route("GET", "/sessions/_cleanup/list?q=a%01b&view=archived");
  EXPECT_EQ(control.status(), 200);
  EXPECT_EQ(control.header("hx-replace-url").value_or(""), "/m/ab12/sessions/_cleanup?view=archived&q=a%01b");
  // A key given twice is refused before any read, on the page and the
  // fragment alike, in the server framework's words; unknown keys may repeat.
  struct Twice {
    std::string target;
    std::string body;  // empty: the route ran
  };
  // A repeat counts even when both values are empty or other keys stand between the two. The last
  // row repeats a key the filter does not know, so that request must go through and read the
  // registry.
  const std::vector<Twice> twice = {
      {"/sessions/_cleanup/list?view=a&view=b", "Failed to deserialize query string: duplicate field `view`"},
      {"/sessions/_cleanup/list?age=1&q=x&age=1", "Failed to deserialize query string: duplicate field `age`"},
      {"/sessions/_cleanup?q=&q=", "Failed to deserialize query string: duplicate field `q`"},
      {"/sessions/_cleanup?view=archived&age=7&age=30", "Failed to deserialize query string: duplicate field `age`"},
      {"/sessions/_cleanup/list?other=1&other=2", ""},
  };
  for (const auto& c : twice) {
    // A reply is queued only for the row whose route is expected to run. The check at the end of
    // the loop then shows that this reply was really used.
    if (c.body.empty()) registry(page_json({}));
    const auto got = route("GET", c.target);
    if (c.body.empty()) {
      EXPECT_EQ(got.status(), 200) << c.target;
    } else {
      EXPECT_EQ(got.status(), 400) << c.target;
      EXPECT_EQ(got.body(), c.body) << c.target;
      EXPECT_EQ(got.header("content-type").value_or(""), "text/plain; charset=utf-8") << c.target;
    }
    EXPECT_EQ(port->replies_left(), 0u) << c.target;
  }
}

// ---------------------------------------------------------------------------
// The paged read

TEST_F(CleanupPages, PagesFollowGrowingOffsetsAndDropRepeats) {
  // The second page repeats b with a much more recent activity, to show that the first sighting of
  // a channel is kept. The third page has no next_offset, and that ends the read.
  registry(page_json({row_json("a", 9 * DAY), row_json("b", 9 * DAY)}, 2));
  registry(page_json({row_json("b", 1), row_json("c", 9 * DAY)}, 4));
  registry(page_json({}));
  std::optional<contract::Result<std::vector<cleanup::Row>>> got;
  asio::co_spawn(io, cleanup::visible_rows(*port, *clock), [&](std::exception_ptr, auto r) { got = std::move(r); });
  io.run();
  ASSERT_TRUE(got && *got);
  ASSERT_EQ((*got)->size(), 3u);
  EXPECT_EQ((*got)->at(1).active_at, NOW - std::chrono::seconds(9 * DAY));  // the first page's facts
  const auto asked = port->requests<Op::SessionsRegistry>();
  ASSERT_EQ(asked.size(), 3u);
  // The offsets asked for are 0 and then the next_offset of each page. Archived rows are requested
  // in every read, and no limit, search or tag is sent, because the choice among the rows is made
  // on this side.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(asked[i].offset, (std::vector<std::uint64_t>{0, 2, 4})[i]);
    EXPECT_EQ(asked[i].include_archived, true);
    EXPECT_FALSE(asked[i].limit || asked[i].q || asked[i].tag);
  }
}

TEST_F(CleanupPages, OffsetsThatDoNotGrowAndEndlessPagesAreRefused) {
  // The pages in turn: an offset of 0 when 0 was just read, an offset that stays at 5, one that
  // falls from 5 to 3, and a page with no sessions list. An offset that does not grow would have
  // the read go round in circles, so it is refused as an incomplete list.
  for (const auto& pages : std::vector<std::vector<std::string>>{{page_json({}, 0)},
                                                                 {page_json({}, 5), page_json({}, 5)},
                                                                 {page_json({}, 5), page_json({}, 3)},
                                                                 {R"({"next_offset":null})"}}) {
    for (const auto& p : pages) registry(p);
    // The whole page reads the preferences and the summary before the registry, so both need a
    // reply in each round even though the page ends as a refusal.
    page_reads();
    const auto answer = route("GET", "/sessions/_cleanup");
    EXPECT_EQ(answer.status(), 403) << pages.front();
    EXPECT_TRUE(has(answer.body(), "This machine sent an incomplete session list")) << answer.body();
    EXPECT_EQ(port->replies_left(), 0u);
  }
  // 1563 pages are read, and not one more.
  for (std::uint64_t i = 1; i <= cleanup::MAX_PAGES; ++i) registry(page_json({}, i));
  std::optional<contract::Result<std::vector<cleanup::Row>>> got;
  asio::co_spawn(io, cleanup::visible_rows(*port, *clock), [&](std::exception_ptr, auto r) { got = std::move(r); });
  io.restart();
  io.run();
  ASSERT_TRUE(got);
  ASSERT_FALSE(*got);
  EXPECT_EQ(got->error(), cleanup::missing_facts());
  // The first four rounds made 1, 2, 2 and 1 registry reads, which is the 6 added here.
  EXPECT_EQ(port->requests<Op::SessionsRegistry>().size(), 6u + cleanup::MAX_PAGES);
  EXPECT_EQ(port->replies_left(), 0u);
}

TEST_F(CleanupPages, TheWholeReadHasOneDeadline) {
  // Three pages of 25 seconds each would need 75 seconds. No single reply is slow enough to be
  // refused by itself, so only a limit on the whole read can end this.
  for (std::uint64_t i = 1; i <= 3; ++i) {
    port->on<Op::SessionsRegistry>()
        .answer(read<sessions::SessionRows>(page_json({}, i * 10)))
        .after(std::chrono::seconds(25));
  }
  std::optional<contract::Result<std::vector<cleanup::Row>>> got;
  asio::co_spawn(io, cleanup::visible_rows(*port, *clock), [&](std::exception_ptr, auto r) { got = std::move(r); });
  io.restart();
  // Starts the first read before the clock moves, so that its 25 seconds count from zero.
  io.poll();
  // The time moves in small steps with a poll after each, because the next read is sent only once
  // the last reply has been handled. Replies land at 25 and 50 seconds; the third would land at
  // 75, but the steps end at 70, so a result by then must be the deadline's.
  for (const int step : {25, 25, 10, 10}) {
    if (got) break;
    clock->advance(std::chrono::seconds(step));
    io.restart();
    io.poll();
  }
  ASSERT_TRUE(got);
  ASSERT_FALSE(*got);
  EXPECT_EQ(got->error().code, ErrorCode::slow);
  // The third read had been sent when the time ran out, so the limit lies beyond the second reply.
  EXPECT_EQ(port->requests<Op::SessionsRegistry>().size(), 3u);
}

TEST_F(CleanupPages, WholePageReadsInOrderAndDraws) {
  page_reads();
  registry(page_json({row_json("old", 40 * DAY), row_json("new", 60)}));
  const auto answer = route("GET", "/sessions/_cleanup?view=asleep&age=30");
  ASSERT_EQ(answer.status(), 200) << answer.body();
  // The registry comes last, after the reads for the rail and the preferences.
  EXPECT_EQ(ops(), (std::vector<std::string>{"prefs.read", "sessions.summary", "sessions/registry"}));
  const std::string& body = answer.body();
  EXPECT_TRUE(has(body, "Clean up sessions"));
  EXPECT_TRUE(has(body, R"(<option value="30" selected>More than 30 days</option>)")) << body;
  EXPECT_TRUE(has(body, R"(name="channel" value="old" data-cleanup-row)"));
  // 40 days before NOW is 5 October at the same time of day. The title gives the exact moment,
  // while the text rounds 40 days down to one month.
  EXPECT_TRUE(has(body, R"(title="Last activity: 2023-10-05T22:13:20+00:00">1 month ago</span>)")) << body;
  EXPECT_TRUE(has(body, R"(hx-post="/m/ab12/sessions/_cleanup/archive")"));
  EXPECT_TRUE(has(body, "rail-groups")) << "the rail stands beside the page";
  // A failed preference read is the plain refused page.
  port->on<Op::PrefsRead>().fail(PortError::offline());
  EXPECT_EQ(route("GET", "/sessions/_cleanup").status(), 503);
}

// ---------------------------------------------------------------------------
// The actions

TEST(CleanupBody, ParseBody) {
  struct Case {
    std::string body;
    std::vector<std::string> channels;
    std::optional<std::string> view;
  };
  // Names are trimmed, blank ones dropped and repeats merged, so " a " joins "a". A field without
  // "=" has an empty value. For the view the last value wins. Text that holds no known field gives
  // an empty result and not an error.
  const std::vector<Case> cases = {
      {"channel=a&channel=+a+&channel=&channel=b", {"a", "b"}, std::nullopt},
      {"view=archived&view=asleep&channel=x", {"x"}, "asleep"},
      {"&&channel=%20x%20&other=1&channel", {"x"}, std::nullopt},
      {"not a form", {}, std::nullopt},
      {"", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = cleanup::parse_body(c.body);
    EXPECT_EQ(got.channels, c.channels) << c.body;
    EXPECT_EQ(got.filter.view, c.view) << c.body;
  }
  std::string many;
  // 250 fields over three names leave three channels, in the order in which they first appeared.
  for (int i = 0; i < 250; ++i) many += "channel=c" + std::to_string(i % 3) + "&";
  EXPECT_EQ(cleanup::parse_body(many).channels, (std::vector<std::string>{"c0", "c1", "c2"}));

  // Bytes that are not UTF-8, plain or escaped, become U+FFFD in names and
  // values alike; the two readings of one broken name are one channel.
  const auto broken = cleanup::parse_body("channel=a%FF&channel=a\xff&q=%C3&view=x%E2%82&chan%FFnel=b");
  EXPECT_EQ(broken.channels, (std::vector<std::string>{"a\uFFFD"}));
  EXPECT_EQ(broken.filter.q, "\uFFFD");
  EXPECT_EQ(broken.filter.view, "x\uFFFD");
}

TEST_F(CleanupPages, SizeRefusalsAskNoMachine) {
  std::string two_hundred;
  // 201 different names, one more than an action takes. The same text is cut down to 200 further
  // on.
  for (int i = 0; i < 201; ++i) two_hundred += "channel=c" + std::to_string(i) + "&";
  const auto refused = route("POST", "/sessions/_cleanup/archive", two_hundred, true);
  EXPECT_EQ(refused.status(), 400);
  EXPECT_TRUE(has(refused.body(),
                  "That is 201 sessions; one action handles at most 200. Narrow the list with the age filter or "
                  "search, then do the rest in a second pass."));
  EXPECT_TRUE(refused.body().starts_with(R"(<div data-toast="error")")) << refused.body();
  // Sent without the htmx header, so the answer is a whole refusal page and not a toast. Its
  // detail names the missing field for a script that posts here, with the angle brackets escaped.
  const auto none = route("POST", "/sessions/_cleanup/archive", "view=asleep&age=7&q=x");
  EXPECT_EQ(none.status(), 400);
  EXPECT_TRUE(has(none.body(), "Select at least one session first."));
  EXPECT_TRUE(has(none.body(), "no `channel` fields in the request body; send one `channel=&lt;name&gt;` per session"))
      << none.body();
  EXPECT_TRUE(port->calls().empty());
  // A body at the size limit naming a different channel in every field is
  // counted whole and refused at once: its repeats are found in one look-up
  // each, not by walking the channels kept so far.
  std::string crowd;
  // Counts the names put into the body. The loop stops 32 bytes below the limit, and one field is
  // shorter than that ("channel=s", some digits and "&"), so the body stays within the limit that
  // route() sets.
  std::size_t named = 0;
  while (crowd.size() < 10 * 1024 * 1024 - 32) crowd += "channel=s" + std::to_string(named++) + "&";
  const auto crowded = route("POST", "/sessions/_cleanup/archive", crowd, true);
  EXPECT_EQ(crowded.status(), 400);
  EXPECT_TRUE(has(crowded.body(), "That is " + std::to_string(named) + " sessions; one action handles at most 200."))
      << named;
  EXPECT_TRUE(port->calls().empty());
  // 200 distinct channels go to the machine in one call.
  cleaned(R"({"done":[],"skipped":[]})");
  // Cutting at the last "channel=c200" removes exactly the 201st name and leaves c0 to c199.
  two_hundred.resize(two_hundred.rfind("channel=c200"));
  // The htmx answer brings a fresh list, so a registry read follows the action.
  port->on<Op::SessionsRegistry>().answer(read<sessions::SessionRows>(page_json({})));
  const auto sent = route("POST", "/sessions/_cleanup/archive", two_hundred, true);
  EXPECT_EQ(sent.status(), 200);
  ASSERT_EQ(port->requests<Op::SessionsCleanup>().size(), 1u);
  EXPECT_EQ(port->requests<Op::SessionsCleanup>()[0].channels.size(), 200u);
}

TEST(CleanupOutcome, PhrasesAndDetailLines) {
  struct Case {
    cleanup::Action action;
    std::vector<std::string> channels;
    std::string answer;
    std::string human;
    std::optional<std::string> detail;
  };
  // Skips are grouped by reason in the sentence and listed by channel in the detail. An unknown
  // reason such as "paused", a failure and a channel the machine never mentioned all count as
  // "could not be changed". Reasons match by exact case, so "Awake" is unknown. A channel reported
  // both done and skipped is done. For z, listed twice, the later entry gives the detail.
  const std::vector<Case> cases = {
      {cleanup::Action::archive,
       {"a", "b"},
       R"({"done":["a"],"skipped":[{"channel":"b","reason":"awake"}]})",
       "Archived 1 session. 1 skipped because it is running.",
       "b: skipped because it is running"},
      {cleanup::Action::del,
       {"a", "b"},
       R"({"done":[],"skipped":[{"channel":"a","reason":"seat"},{"channel":"b","reason":"seat"}]})",
       "Nothing was deleted. 2 skipped because they are team seats.",
       "a: skipped because it is a team seat\nb: skipped because it is a team seat"},
      {cleanup::Action::archive,
       {"c1", "c2", "c3"},
       R"({"done":[],"skipped":[{"channel":"c1","reason":"failed"},{"channel":"c2","reason":"paused"}]})",
       "Nothing was archived. 3 skipped because they could not be changed.",
       "c1: failed; the machine sent no detail\nc2: skipped: paused\nc3: the machine reported no result for this "
       "session; reload the list to see its state"},
      {cleanup::Action::restore,
       {"a"},
       R"({"done":[],"skipped":[{"channel":"a","reason":"Awake"}]})",
       "Nothing was restored. 1 skipped because it could not be changed.",
       "a: skipped: Awake"},
      {cleanup::Action::archive,
       {"a", "b", "c", "d"},
       R"({"done":["a","b","c","d"],"skipped":[{"channel":"a","reason":"busy"}]})",
       "Archived 4 sessions.",
       std::nullopt},
      {cleanup::Action::restore,
       {"x", "y", "z"},
       R"({"done":["y"],"skipped":[{"channel":"x","reason":"not_archived"},{"channel":"z","reason":"observed"},{"channel":"z","reason":"failed","detail":"disk full"}]})",
       "Restored 1 session. 1 skipped because it is not archived. 1 skipped because it could not be changed.",
       "x: skipped because it is not archived\nz: disk full"},
  };
  for (const auto& c : cases) {
    auto got = cleanup::outcome(c.channels, read<sessions::SessionCleanup>(c.answer), {});
    ASSERT_TRUE(got) << c.answer;
    EXPECT_EQ(cleanup::human_line(c.action, *got), c.human);
    EXPECT_EQ(cleanup::detail_lines(*got), c.detail);
  }
  // An answer with no skipped list, one with no done list, and a skip with no reason. Each is
  // refused, since a summary built from it would claim more than the machine said.
  for (const std::string broken :
       {R"({"done":[]})", R"({"skipped":[]})", R"({"done":[],"skipped":[{"channel":"a"}]})"}) {
    auto got = cleanup::outcome({"a"}, read<sessions::SessionCleanup>(broken), {});
    ASSERT_FALSE(got) << broken;
    EXPECT_EQ(got.error().http_status(), 403);
  }
}

TEST_F(CleanupPages, NotFoundRetriesOnceWithTheChannelsStillThere) {
  // The machine refuses the whole call if one channel is gone. The replies are therefore queued as
  // the failure, the list that shows only a is left, and the result of the second call.
  port->on<Op::SessionsCleanup>().fail(PortError::not_found());
  registry(page_json({row_json("a", 9 * DAY)}));
  cleaned(R"({"done":["a"],"skipped":[]})");
  std::optional<contract::Result<cleanup::Outcome>> got;
  asio::co_spawn(io,
                 cleanup::ask(*port, *clock, cleanup::Action::archive, {"a", "b"}),
                 [&](std::exception_ptr, auto r) { got = std::move(r); });
  io.run();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(cleanup::human_line(cleanup::Action::archive, **got),
            "Archived 1 session. 1 skipped because it no longer exists.");
  const auto calls = port->requests<Op::SessionsCleanup>();
  ASSERT_EQ(calls.size(), 2u);
  // The second call names just the channel still listed; b is left out of it and reported as no
  // longer existing.
  EXPECT_EQ(calls[1].channels, (std::vector<std::string>{"a"}));
  EXPECT_EQ(calls[1].action, "archive");

  // Neither is there any more: no second call, both gone.
  port->on<Op::SessionsCleanup>().fail(PortError::not_found());
  registry(page_json({}));
  got.reset();
  asio::co_spawn(io, cleanup::ask(*port, *clock, cleanup::Action::del, {"a", "b"}), [&](std::exception_ptr, auto r) {
    got = std::move(r);
  });
  io.restart();
  io.run();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(cleanup::human_line(cleanup::Action::del, **got),
            "Nothing was deleted. 2 skipped because they no longer exist.");
  // Two calls from the first part and one from this one: with nobody left to act on, the retry is
  // not made.
  EXPECT_EQ(port->requests<Op::SessionsCleanup>().size(), 3u);

  // A second not_found ends the action with the note and its status.
  port->on<Op::SessionsCleanup>().fail(PortError::not_found());
  registry(page_json({row_json("a", 9 * DAY)}));
  port->on<Op::SessionsCleanup>().fail(PortError::not_found());
  const auto answer = route("POST", "/sessions/_cleanup/archive", "channel=a", true);
  EXPECT_EQ(answer.status(), 404);
  EXPECT_EQ(port->replies_left(), 0u);
}

TEST_F(CleanupPages, HtmxGetsTheListAndAToastElseTheWholePage) {
  // The machine lists a as done and also as awake. Done wins, so the toast is a success and
  // mentions no skip.
  cleaned(R"({"done":["a"],"skipped":[{"channel":"a","reason":"awake"}]})");
  registry(page_json({row_json("b", 9 * DAY)}));
  const auto htmx = route("POST", "/sessions/_cleanup/archive", "channel=a&view=archived&view=asleep", true);
  ASSERT_EQ(htmx.status(), 200) << htmx.body();
  // The list is the main content and goes into the target of the swap. The toast follows it marked
  // as out of band, so htmx adds it to the end of the toast area elsewhere on the page.
  EXPECT_TRUE(htmx.body().starts_with(R"(<p class="cleanup__summary")")) << htmx.body();
  EXPECT_TRUE(has(
      htmx.body(),
      R"(<div hx-swap-oob="beforeend:#xkr-toast-viewport"><div data-toast="success" class="xkr-toast xkr-toast--success" id="toast-success" role="status" aria-live="polite" data-xkr="toast" data-duration="3000"><div class="xkr-toast__title">Archived 1 session.</div><button type="button" class="xkr-toast__close" aria-label="Dismiss">×</button></div></div>)"))
      << htmx.body();
  EXPECT_TRUE(has(htmx.body(), R"(data-cleanup-view="asleep")"));

  // Without the htmx header the action is followed by all the reads of a whole page, and the same
  // words appear as a notice inside it. Nothing was restored, so the toast is of the error kind
  // even though the status is 200.
  cleaned(R"({"done":[],"skipped":[{"channel":"a","reason":"awake"}]})");
  page_reads();
  registry(page_json({}));
  const auto whole = route("POST", "/sessions/_cleanup/restore", "channel=a&view=archived");
  ASSERT_EQ(whole.status(), 200) << whole.body();
  EXPECT_TRUE(has(whole.body(), R"(<div class="cleanup__notice" role="status"><div data-toast="error")"));
  EXPECT_TRUE(has(whole.body(), "Nothing was restored. 1 skipped because it is running."));
  EXPECT_TRUE(
      has(whole.body(),
          "<summary><svg viewBox=\"0 0 20 20\" aria-hidden=\"true\"><path d=\"M8 5l5 5-5 5\"/></svg>Details</summary>"))
      << whole.body();
  EXPECT_EQ(port->replies_left(), 0u);

  // Without skips the machine's gaps are the 403 note.
  cleaned(R"({"done":["a"]})");
  EXPECT_EQ(route("POST", "/sessions/_cleanup/delete", "channel=a", true).status(), 403);
  // An action is a post only.
  EXPECT_EQ(route("GET", "/sessions/_cleanup/archive").status(), 405);
}

}  // namespace cleanup_pages_test
