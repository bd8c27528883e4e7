// The rail's rows exchange (validator, difference, kept-only short cut), its
// cache window and the seen mark, against the scripted machine port; and
// the first window cut of a long session list.

#include <gtest/gtest.h>

#include "family_router.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "json/value.hpp"
#include "json/record.hpp"
#include "rail_fixtures.hpp"
#include "runtime/clock.hpp"
#include "json/query_impl.hpp"
#include "net/router.hpp"
#include "tessaline_ui/pages/rail/rail_module.hpp"
#include "tessaline_ui/pages/rail/rail_routes.hpp"
#include "tessaline_ui/pages/rail/rail_window.hpp"
#include "test_support/scripted_port.hpp"

namespace {

namespace asio = boost::asio;
namespace rail = tessaline_ui::pages::rail;
namespace contract = tessaline_ui_contract;
namespace slice = contract::ops::slice;
using contract::Op;
using contract::PortError;
using rail_fixtures::ago;
using rail_fixtures::NOW;
using rail_fixtures::summary_of;
using tessaline_ui::Answer;
using tessaline_ui::HeaderList;

// A small rail: one waiting session, one idle with an age, one asleep.
const std::vector<std::string> ROWS = {
    R"("id":"w","channel":"waits","status":"running","needs_you":true,"activity_at":")" + ago(120) + "\"",
    R"("id":"i","channel":"idle","status":"running","activity_at":")" + ago(400) + "\"",
    R"("id":"s","channel":"asleep","status":"sleeping","activity_at":")" + ago(9000) + "\"",
};
// A fragment of JSON members rather than a whole object. It starts with a comma because it is
// spliced in after other members, and its value is what the tests expect back in X-Rail-Print.
constexpr std::string_view PRINT = R"(,"print":"00112233445566ff")";

// Gives each test its own event loop, clock, port and page state. The port is shared with the
// state, so a test scripts the machine's replies on it and later reads which requests the route
// made.
class RailRoutes : public ::testing::Test {
 protected:
  // Declared ahead of the port, whose initializer takes this loop's executor and the clock.
  // Members initialize in declaration order, so moving the port up would hand it objects that do
  // not exist yet.
  asio::io_context io;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<test_support::ScriptedPort> port =
      std::make_shared<test_support::ScriptedPort>(io.get_executor(), clock);
  rail::PageState state;

  void SetUp() override {
    state.port = port;
    state.frame.base = *tessaline_ui::base::LinkBase::make("/m/ab");
  }

  // Drives one route coroutine to its end and returns its answer. The replies must be scripted
  // beforehand, since nothing else feeds the port while the loop is polled. A coroutine that
  // throws leaves the answer empty, which fails the test and yields a default Answer.
  template <class Awaitable>
  Answer run(Awaitable&& work) {
    std::optional<Answer> answer;
    asio::co_spawn(io, std::forward<Awaitable>(work), [&](std::exception_ptr e, Answer got) {
      if (!e) answer = std::move(got);
    });
    // A loop that ran out of work stays stopped, and poll() would then return at once without
    // running anything. The restart is what lets one test call this helper many times.
    io.restart();
    io.poll();
    // ASSERT_TRUE returns without a value, so it cannot be used in a function that returns an
    // Answer. EXPECT_TRUE records the failure and the next line supplies a fallback.
    EXPECT_TRUE(answer);
    return answer.value_or(Answer{});
  }

  // One rows answer over the list at `now`.
  Answer rows(const HeaderList& headers, std::string_view query = {}, std::int64_t now = NOW,
              std::vector<std::string> list = ROWS) {
    slice::SessionsSummary summary = summary_of(list, PRINT);
    // Only the summary's clock moves. The rows keep timestamps fixed against NOW, so a later value
    // makes the same sessions look older: the idle row goes from 400 to 1000 seconds at NOW + 600.
    summary.now = now;
    port->on<Op::SessionsSummary>().answer(std::move(summary));
    auto read = json::from_form<rail::RowsQuery>(query);
    EXPECT_TRUE(read) << query;
    // A query that failed to parse has already been reported above, so an empty one stands in to
    // avoid dereferencing a missing value.
    return run(rail::rows(state, headers, read ? std::move(*read) : rail::RowsQuery{}));
  }

  static std::string header(const Answer& answer, std::string_view name) {
    return std::string(answer.header(name).value_or("<none>"));
  }
  // The header names of an answer in order.
  static std::vector<std::string> names(const Answer& answer) {
    std::vector<std::string> out;
    for (const auto& [name, value] : answer.headers) out.push_back(name);
    return out;
  }
};

// Headers of a page asking for a difference. With no held versions, X-Rail-Have is left out
// altogether rather than sent empty.
HeaderList delta(std::string have = {}) {
  HeaderList headers{{"X-Rail-Delta", "1"}};
  if (!have.empty()) headers.add("X-Rail-Have", std::move(have));
  return headers;
}

TEST(RailHave, TokensAreKeptByShapeAsWritten) {
  // A token survives if it is exactly twelve hex digits, in either case, with spaces or tabs
  // around it. The eleven and thirteen character tokens and the z's drop out. The control
  // character in the second value discards that whole value, including its well-formed b token.
  // The third shows that repeated headers add up and that names match in any case.
  HeaderList headers{{"X-Rail-Have", "  0123456789ab\tABCDEF012345 0123456789a 0123456789abc zzzzzzzzzzzz "},
                     {"x-rail-have", "aaaaaaaaaaaa\x01 bbbbbbbbbbbb"},
                     {"X-RAIL-HAVE", "cccccccccccc"}};
  EXPECT_EQ(rail::have_from(headers), (rail::Have{"0123456789ab", "ABCDEF012345", "cccccccccccc"}));
  // Only the first 8192 tokens of a value count.
  std::string many;
  // Malformed tokens use up the allowance too: 8192 x's leave the d token as number 8193, so it is
  // ignored. The count starts afresh for the next header, so the e token is kept.
  for (int i = 0; i < 8192; ++i) many += "x ";
  HeaderList capped{{"X-Rail-Have", many + "dddddddddddd"}, {"X-Rail-Have", "eeeeeeeeeeee"}};
  EXPECT_EQ(rail::have_from(capped), (rail::Have{"eeeeeeeeeeee"}));
}

TEST(RailEtag, NoneMatchEntries) {
  const std::string tag = "\"" + std::string(64, 'a') + "\"";
  struct Case {
    std::string value;
    bool hits;
  };
  // A weak prefix is ignored and a comma list matches on any entry, with spaces around the commas
  // allowed. A bare star is not a hit here, and a stray control character after the right tag
  // spoils the match.
  for (const Case& c : std::vector<Case>{{tag, true},
                                         {"W/" + tag, true},
                                         {"\"x\" , " + tag, true},
                                         {"*", false},
                                         {"\"x\"", false},
                                         {tag + "\x7f", false}}) {
    HeaderList headers{{"If-None-Match", c.value}};
    EXPECT_EQ(rail::none_match_hits(headers, tag), c.hits) << c.value;
  }
}

TEST(RailEtag, ViewerKeysTellAbsentFromEmpty) {
  using tessaline_ui::identity::Viewer;
  EXPECT_NE(rail::viewer_key(std::nullopt), rail::viewer_key(Viewer{}));
  EXPECT_NE(rail::viewer_key(Viewer{.member = ""}), rail::viewer_key(Viewer{}));
  // One capability containing a comma must not collide with two separate ones, which is what
  // simply joining the names with commas would produce.
  EXPECT_NE(rail::viewer_key(Viewer{.capabilities = std::vector<std::string>{"a,b"}}),
            rail::viewer_key(Viewer{.capabilities = std::vector<std::string>{"a", "b"}}));
  EXPECT_EQ(rail::viewer_key(Viewer{.email = "a@b"}), rail::viewer_key(Viewer{.email = "a@b"}));
}

// The tag of a whole rail covers the drawn text, ages included. Repeating the request at the same
// time gives identical headers and a 304 for the tag, while ten minutes later the idle row's age
// reads differently and the tag changes.
TEST_F(RailRoutes, AnUnchangedWholeRailIsABodiless304) {
  const HeaderList plain;
  const Answer first = rows(plain);
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(names(first), (std::vector<std::string>{"Content-Type", "ETag", "Cache-Control", "Vary", "X-Rail-Print"}));
  EXPECT_EQ(header(first, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(header(first, "Cache-Control"), "private, no-store");
  EXPECT_EQ(header(first, "Vary"), "Cookie, Authorization, X-Rail-Delta, X-Rail-Have");
  EXPECT_EQ(header(first, "X-Rail-Print"), "00112233445566ff");
  const std::string tag = header(first, "ETag");
  // Sixty-four characters plus the two surrounding quotes.
  ASSERT_EQ(tag.size(), 66u);
  // The groups, then the top-bar bundle.
  EXPECT_NE(first.body.find(R"(<span id="topbar-stats" class="topbar__stats" hx-swap-oob="true">)"), std::string::npos);
  EXPECT_NE(first.body.find(R"(<div id="rail-needs-you" hx-swap-oob="true">)"), std::string::npos);
  EXPECT_EQ(first.body.find("rail-acct-defs"), std::string::npos);
  EXPECT_EQ(rows(plain).headers, first.headers);
  const Answer again = rows(HeaderList{{"If-None-Match", tag}});
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.body, "");
  // The 304 repeats the validator, caching and print headers but drops Content-Type, as there is
  // no body to describe.
  EXPECT_EQ(names(again), (std::vector<std::string>{"ETag", "Cache-Control", "Vary", "X-Rail-Print"}));
  // A whole rail's tag moves once a written age does.
  EXPECT_NE(header(rows(plain, {}, NOW + 600), "ETag"), tag);
}

// A difference leaves the passing of time out of its tag and sends the current time in
// X-Tessaline-Now instead. That header therefore has to be fresh on a 304 as well, or the page
// would go on counting ages from an old moment.
TEST_F(RailRoutes, ADifferenceKeepsItsTagAcrossMinutesAndNeverMatchesAWholeRail) {
  const Answer early = rows(delta());
  ASSERT_EQ(early.status, 200);
  EXPECT_EQ(
      names(early),
      (std::vector<std::string>{"Content-Type", "ETag", "Cache-Control", "Vary", "X-Tessaline-Now", "X-Rail-Print"}));
  EXPECT_EQ(header(early, "X-Tessaline-Now"), std::to_string(NOW));
  const Answer later = rows(delta(), {}, NOW + 600);
  EXPECT_EQ(header(later, "ETag"), header(early, "ETag"));
  EXPECT_EQ(header(later, "X-Tessaline-Now"), std::to_string(NOW + 600));
  const Answer whole = rows(HeaderList{});
  EXPECT_NE(header(whole, "ETag"), header(early, "ETag"));
  // Neither tag validates the other question.
  EXPECT_EQ(rows(HeaderList{{"If-None-Match", header(early, "ETag")}}).status, 200);
  // The reverse direction: a difference request that presents the whole rail's tag still gets a
  // full 200.
  HeaderList asked = delta();
  asked.add("If-None-Match", header(whole, "ETag"));
  EXPECT_EQ(rows(asked).status, 200);
  HeaderList same = delta();
  same.add("If-None-Match", "W/" + header(early, "ETag"));
  const Answer unchanged = rows(same, {}, NOW + 900);
  EXPECT_EQ(unchanged.status, 304);
  EXPECT_EQ(header(unchanged, "X-Tessaline-Now"), std::to_string(NOW + 900));
}

TEST_F(RailRoutes, HeldPiecesComeBackAsPlaceholdersUnderTheSameTag) {
  const Answer none = rows(delta());
  // Every version the first answer drew, as the page would name them.
  std::string have;
  // The attribute text up to and including its opening quote is 13 characters long, and the
  // version after it is 12, the length have_from accepts. The trailing space separates the tokens.
  for (std::size_t at = none.body.find("data-rail-v=\""); at != std::string::npos;
       at = none.body.find("data-rail-v=\"", at + 1)) {
    have += none.body.substr(at + 13, 12) + " ";
  }
  ASSERT_FALSE(have.empty());
  const Answer held = rows(delta(have));
  // The tag stays the same although the bodies differ, so it does not depend on which pieces the
  // page says it holds.
  EXPECT_EQ(header(held, "ETag"), header(none, "ETag"));
  EXPECT_NE(held.body.find("<template data-rail-keep=\""), std::string::npos);
  EXPECT_LT(held.body.size(), none.body.size());
  EXPECT_EQ(held.body.find("rail-row__name\">idle<"), std::string::npos) << held.body;
}

// Near misses such as "01" or a 1 with a leading space are not trimmed or read as numbers. They
// get the whole rail, with the same tag as a request without the header.
TEST_F(RailRoutes, OnlyTheOneCharacterAsksForADifference) {
  for (std::string_view value : {"true", "01", " 1", ""}) {
    const Answer answer = rows(HeaderList{{"X-Rail-Delta", std::string(value)}});
    EXPECT_EQ(answer.status, 200) << value;
    EXPECT_EQ(header(answer, "X-Tessaline-Now"), "<none>") << value;
    EXPECT_EQ(header(answer, "ETag"), header(rows(HeaderList{}), "ETag")) << value;
  }
}

// The query goes into the tag without being normalized: a missing q, an empty q and three spaces
// give three different tags.
TEST_F(RailRoutes, QueryValuesShapeTheTagAsReceived) {
  const std::string absent = header(rows(HeaderList{}), "ETag");
  const std::string spaces = header(rows(HeaderList{}, "q=%20%20%20"), "ETag");
  const std::string empty = header(rows(HeaderList{}, "q="), "ETag");
  EXPECT_NE(spaces, absent);
  EXPECT_NE(empty, absent);
  EXPECT_NE(empty, spaces);
  EXPECT_NE(header(rows(HeaderList{}, "sel=idle"), "ETag"), absent);
  // Another viewer, another tag.
  state.frame.viewer = tessaline_ui::identity::Viewer{.member = "m1"};
  EXPECT_NE(header(rows(HeaderList{}), "ETag"), absent);
}

TEST_F(RailRoutes, ARepeatedKeyIsRefusedBeforeTheMachineIsAsked) {
  // The route reads its query once, before the machine is asked.
  const auto router = family_router(rail::MODULE, state);
  // This loop hides the fixture's own, and run() is not used because the router yields a
  // net::Response rather than an Answer. The request goes through the router so that the parsing
  // of the raw query is covered too.
  boost::asio::io_context io;
  std::optional<net::Response> refused;
  boost::asio::co_spawn(io,
                        router.call(net::Request("GET", "/sessions/_rows?q=a&tag=x&q=b")),
                        [&](std::exception_ptr e, net::Response got) {
                          if (!e) refused = std::move(got);
                        });
  io.run();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status(), 400);
  EXPECT_EQ(refused->body(), "The field \"q\" is given twice.\n");
  EXPECT_TRUE(port->calls().empty());
}

// The 204 needs two things together: every row marked as a kept copy, and a difference request
// naming at least one held version. The token here is merely well formed and was not taken from a
// drawn rail.
TEST_F(RailRoutes, AListOfKeptCopiesKeepsThePagesRail) {
  std::vector<std::string> kept;
  for (const std::string& fields : ROWS) kept.push_back(fields + R"(,"source":"machine")");
  const Answer short_cut = rows(delta("0123456789ab"), {}, NOW, kept);
  EXPECT_EQ(short_cut.status, 204);
  // The complete header list is compared, so the short cut carries neither a tag nor a print.
  EXPECT_EQ(short_cut.headers,
            (std::vector<std::pair<std::string, std::string>>{{"Cache-Control", "private, no-store"}}));
  EXPECT_EQ(short_cut.body, "");
  // A page that holds nothing gets the kept copies drawn.
  EXPECT_EQ(rows(delta(), {}, NOW, kept).status, 200);
  EXPECT_EQ(rows(HeaderList{}, {}, NOW, kept).status, 200);
}

TEST_F(RailRoutes, FailedLoadsAnswerTheRefusalWithoutRailHeaders) {
  // A default summary lacks the facts the rail needs. The route turns that into a 403, distinct
  // from the 503 for a machine that cannot be reached.
  port->on<Op::SessionsSummary>().answer(slice::SessionsSummary{});
  const Answer missing = run(rail::rows(state, HeaderList{}, rail::RowsQuery{}));
  EXPECT_EQ(missing.status, 403);
  EXPECT_EQ(missing.header("ETag"), std::nullopt);
  EXPECT_NE(missing.body.find("missing_facts"), std::string::npos);
  port->on<Op::SessionsSummary>().fail(PortError::offline());
  EXPECT_EQ(run(rail::rows(state, HeaderList{}, rail::RowsQuery{})).status, 503);
}

TEST_F(RailRoutes, TheCacheWindowOfOneSession) {
  const std::vector<std::string> list = {
      R"("id":"d","channel":"docs","status":"running","last_reply_at":")" + ago(100) + "\"",
      R"("id":"o","channel":"old","status":"running","last_reply_at":")" + ago(300) + "\"",
  };
  struct Case {
    std::string channel;
    std::uint16_t status;
    std::string body;
  };
  // The docs session replied 100 seconds ago and cools at NOW + 200, a span of 300 seconds, with
  // the alert 60 seconds earlier at NOW + 140. The old session replied exactly 300 seconds ago, so
  // its window has already closed and both times are null.
  for (const Case& c : std::vector<Case>{
           {"docs",
            200,
            R"({"alert_at":)" + std::to_string(NOW + 140) + R"(,"cool_at":)" + std::to_string(NOW + 200) +
                R"(,"now":)" + std::to_string(NOW) + "}"},
           {"old", 200, R"({"alert_at":null,"cool_at":null,"now":)" + std::to_string(NOW) + "}"},
           {"gone",
            404,
            "That session is gone, so there is no cache to warn about.\n\n"
            "no session with this channel is visible to the caller"},
       }) {
    port->on<Op::SessionsSummary>().answer(summary_of(list));
    const Answer answer = run(rail::cache_window(state, c.channel));
    EXPECT_EQ(answer.status, c.status) << c.channel;
    EXPECT_EQ(answer.body, c.body) << c.channel;
    if (c.status == 200) {
      EXPECT_EQ(answer.header("Cache-Control"), "no-store");
    }
  }
  // The accounts are never read, even for an admin.
  state.frame.viewer = tessaline_ui::identity::Viewer{.capabilities = std::vector<std::string>{"admin"}};
  port->on<Op::SessionsSummary>().fail(PortError::offline());
  const Answer offline = run(rail::cache_window(state, "docs"));
  EXPECT_EQ(offline.status, 503);
  const PortError error = PortError::offline();
  EXPECT_EQ(offline.body, error.lines.human + "\n\n" + error.lines.agent);
  EXPECT_TRUE(port->requests<Op::AccountsRead>().empty());
}

// The route reads the capabilities first and sends the mark only if "sessions/seen" is listed. A
// list without it and no list at all both end in a quiet 204.
TEST_F(RailRoutes, TheSeenMark) {
  slice::Capabilities without;
  without.ops = std::vector<std::string>{"capabilities", "sessions.summary"};
  slice::Capabilities with;
  with.ops = std::vector<std::string>{"capabilities", "sessions/seen"};
  // A machine without the mark: 204 and nothing asked.
  port->on<Op::Capabilities>().answer(without);
  EXPECT_EQ(run(rail::seen(state, "docs")).status, 204);
  port->on<Op::Capabilities>().answer(slice::Capabilities{});
  EXPECT_EQ(run(rail::seen(state, "docs")).status, 204);
  EXPECT_TRUE(port->requests<Op::SessionsSeen>().empty());
  // The mark stored.
  port->on<Op::Capabilities>().answer(with);
  port->on<Op::SessionsSeen>().answer(contract::ops::sessions::SessionSeen{"docs", std::nullopt});
  const Answer stored = run(rail::seen(state, "docs"));
  EXPECT_EQ(stored.status, 204);
  EXPECT_EQ(stored.body, "");
  // Stops the test here if nothing was recorded, since the next line indexes the first request.
  ASSERT_EQ(port->requests<Op::SessionsSeen>().size(), 1u);
  EXPECT_EQ(port->requests<Op::SessionsSeen>()[0].channel, "docs");
  // A failed mark, and a failed capabilities read, answer their lines so
  // the page asks again.
  port->on<Op::Capabilities>().answer(with);
  port->on<Op::SessionsSeen>().fail(PortError::slow());
  const Answer slow = run(rail::seen(state, "docs"));
  EXPECT_EQ(slow.status, 504);
  EXPECT_EQ(slow.body, PortError::slow().lines.human + "\n\n" + PortError::slow().lines.agent);
  port->on<Op::Capabilities>().fail(PortError::offline());
  EXPECT_EQ(run(rail::seen(state, "docs")).status, 503);
  // One request from the stored mark and one from the slow one, as a failed request is still
  // recorded. The offline capabilities read ended before any mark was sent.
  EXPECT_EQ(port->requests<Op::SessionsSeen>().size(), 2u);
}

// ---- the first window ---------------------------------------------------------------

json::Value rail_value_of(const std::vector<std::string>& rows, std::string_view extra = {}) {
  // Assembles the summary as text and parses it, so the window code is given a real JSON value.
  // The extra members land just before the closing brace and must bring their own leading comma.
  std::string text = R"({"sessions":[)";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) text += ",";
    text += rail_fixtures::row_json(rows[i]);
  }
  text += R"(],"now":)" + std::to_string(NOW) + R"(,"cache_ttl_secs":300,"cache_alert_lead_secs":60)";
  text += extra;
  text += "}";
  auto value = json::from_text<json::Value>(text);
  EXPECT_TRUE(value) << text;
  return value.value_or(json::Value());
}

std::vector<std::string> channels_of(const json::Value& value) {
  // Expects a value with a sessions array whose rows all have a string channel; nothing is checked
  // before dereferencing.
  std::vector<std::string> out;
  for (const json::Value& row : *value.find("sessions")->as_array()) out.push_back(*row.find("channel")->as_string());
  return out;
}

// Forty closed families after an idle one with a folded child, and one
// waiting session.
std::vector<std::string> long_list() {
  // Order matters to the callers: the parent and its child are taken by index 0 and 1, and the
  // waiting session as the last row.
  std::vector<std::string> rows = {
      R"("id":"p","channel":"parent","status":"running","activity_at":")" + ago(50) + "\"",
      R"("id":"k","channel":"kid","parent_id":"p","status":"sleeping","needs_you":false,"background":{"agents":1},"activity_at":")" +
          ago(60) + "\"",
  };
  for (int i = 0; i < 40; ++i) {
    // No parent_id is set, so each closed row is a family of its own. The ages differ by one
    // second, giving every row a distinct activity time.
    rows.push_back(R"("id":"c)" + std::to_string(i) + R"(","channel":"closed-)" + std::to_string(i) +
                   R"(","status":"closed","activity_at":")" + ago(90000 + i) + "\"");
  }
  rows.push_back(R"("id":"w","channel":"waits","status":"running","needs_you":true,"activity_at":")" + ago(30) + "\"");
  return rows;
}

// Of 43 rows three remain. The closed families disappear completely, while the folded child stays
// as a stub so that its parent still has it to count.
TEST(RailFirstWindow, FoldedClosedFamiliesAreLeftOutAndHiddenChildrenStubbed) {
  const json::Value value = rail_value_of(long_list(), R"(,"print":"0011223344556677")");
  const auto cut = rail::first_window(value, std::nullopt, {});
  ASSERT_TRUE(cut);
  EXPECT_EQ(channels_of(*cut), (std::vector<std::string>{"parent", "kid", "waits"}));
  const json::Value& stub = (*cut->find("sessions")->as_array())[1];
  // The stub loses its activity_at and gains defaults for scheduled and tags, and its source marks
  // it as cut down. The expected text has its keys in alphabetical order.
  EXPECT_EQ(json::to_text(stub),
            R"({"background":{"agents":1},"channel":"kid","id":"k","needs_you":false,"parent_id":"p",)"
            R"("scheduled":false,"source":"window_stub","status":"sleeping","tags":[]})");
  // These count what was left out, not what stayed: forty closed families holding forty sessions,
  // and none asleep.
  EXPECT_EQ(json::to_text(*cut->find("window")), R"({"asleep":0,"closed":40,"sessions":40})");
  EXPECT_EQ(json::to_text(*cut->find("print")), R"("0011223344556677")");
  EXPECT_EQ(*cut->find("now"), *value.find("now"));
  // The cut list is itself never cut again.
  EXPECT_FALSE(rail::first_window(*cut, std::nullopt, {}));
}

// An empty result tells the caller to serve the list as it is. That covers lists with nothing to
// gain from a cut as well as values that are not a usable summary.
TEST(RailFirstWindow, ListsServedUnchanged) {
  std::vector<std::string> kept;
  for (const std::string& row : long_list()) kept.push_back(row + R"(,"source":"machine")");
  // The parent, its child and the waiting session, without any closed family, so there is nothing
  // to leave out.
  std::vector<std::string> open_only = {long_list()[0], long_list()[1], long_list().back()};
  struct Case {
    std::string name;
    json::Value value;
    std::optional<std::string> selected;
  };
  for (const Case& c : std::vector<Case>{
           {"nothing left out", rail_value_of(open_only), std::nullopt},
           {"kept copies", rail_value_of(kept), std::nullopt},
           {"not a summary", json::Value("sessions"), std::nullopt},
           {"missing facts", rail_value_of({R"("id":"x")"}), std::nullopt},
           // The selected session opens the Closed group.
           {"selected closed", rail_value_of(long_list()), std::string("closed-3")},
       }) {
    EXPECT_FALSE(rail::first_window(c.value, c.selected, {})) << c.name;
  }
}

}  // namespace
