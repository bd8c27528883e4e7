// Stream fragments: one fragment as one server-sent event (read back as a
// browser reads it), links moved under the link base and secrets masked,
// the fixed notices, and rows the page already drew.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "mask_fixture.hpp"
#include "stream_fixture.hpp"
#include "json/secret_mask.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_web/finishing/secure.hpp"
#include "tessaline_web/stream/fragment.hpp"

namespace {

namespace stream = tessaline_web::stream;
using stream::Fragment;
using stream_fixture::browser_events;
using stream_fixture::BrowserEvent;

Fragment fragment_of(std::string_view event, std::string data, std::optional<std::uint64_t> id = std::nullopt) {
  Fragment f;
  f.event = event;
  f.data = std::move(data);
  f.id = id;
  return f;
}

TEST(StreamFragmentEvent, WritesOneEventAsTheBrowserReadsIt) {
  struct Row {
    const char* name;
    Fragment fragment;
    std::string wire;
    BrowserEvent read;
  };
  const std::vector<Row> rows = {
      {"two_lines_and_an_id",
       fragment_of(stream::names::STREAM, "<li>a</li>\n<li>b</li>", 7),
       "event: stream\nid: 7\ndata: <li>a</li>\ndata: <li>b</li>\n\n",
       {"stream", "<li>a</li>\n<li>b</li>", "7", true}},
      // An empty data text is one empty data line: the page's listener gets
      // the event (with empty data) and the browser keeps its id.
      {"drawn_already_keeps_its_id",
       fragment_of(stream::names::DRAWN_ALREADY, "", 9),
       "event: drawn_already\nid: 9\ndata: \n\n",
       {"drawn_already", "", "9", true}},
      {"notice_without_id",
       Fragment::notice("<!-- preparation complete -->"),
       "event: events_dropped\ndata: <!-- preparation complete -->\n\n",
       {"events_dropped", "<!-- preparation complete -->", "", true}},
      // CR LF is one break, not a break and an empty line; a lone CR breaks too.
      {"cr_lf_is_one_break",
       fragment_of(stream::names::STREAM, "a\r\nb\rc", 3),
       "event: stream\nid: 3\ndata: a\ndata: b\ndata: c\n\n",
       {"stream", "a\nb\nc", "3", true}},
      {"trailing_break_keeps_an_empty_line",
       fragment_of(stream::names::STREAM, "a\n"),
       "event: stream\ndata: a\ndata: \n\n",
       {"stream", "a\n", "", true}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Fragment f = row.fragment;
    f.typed = stream::TypedStatus{"busy"};  // never written
    const std::string wire = std::move(f).into_event();
    EXPECT_EQ(wire, row.wire);
    EXPECT_EQ(browser_events(wire), std::vector<BrowserEvent>{row.read});
  }
}

TEST(StreamFragmentNotice, IsAnEventsDroppedCopyWithoutIdOrTypedForm) {
  const std::string text = "<span>x</span>";
  const Fragment f = Fragment::notice(text);
  EXPECT_EQ(f.event, "events_dropped");
  EXPECT_EQ(f.data, text);
  EXPECT_FALSE(f.id);
  EXPECT_FALSE(f.typed);
  const Fragment typed =
      Fragment::notice("x").with_typed(stream::TypedStatus{"a"}).with_typed(stream::TypedStatus{"b"});
  EXPECT_EQ(typed.typed, stream::Typed(stream::TypedStatus{"b"}));
}

TEST(StreamDecorate, MovesOwnLinksUnderTheLinkBase) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(<a href="/ui/sessions/c1/chat">x</a>)", R"(<a href="/tessalines/m1/sessions/c1/chat">x</a>)"},
      {R"(<form action="/ui/sessions/c1/_send" hx-get="/ui/rail">)",
       R"(<form action="/tessalines/m1/sessions/c1/_send" hx-get="/tessalines/m1/rail">)"},
      {R"(<a href="/ui/a"></a><a href="/ui/b"></a>)",
       R"(<a href="/tessalines/m1/a"></a><a href="/tessalines/m1/b"></a>)"},
      // Left alone: single quotes, other prefixes, other attributes, text.
      {R"(<a href='/ui/x'>)", R"(<a href='/ui/x'>)"},
      {R"(<a href="/uix/y">)", R"(<a href="/uix/y">)"},
      {R"(<a href="https://e.example/ui/x">)", R"(<a href="https://e.example/ui/x">)"},
      {R"(<a data-href="/ui/x" data-hx-get="/ui/y">)", R"(<a data-href="/ui/x" data-hx-get="/ui/y">)"},
      {R"(<img src="/ui/x.png">)", R"(<img src="/ui/x.png">)"},
      {R"(href="/ui/x")", R"(href="/ui/x")"},
      {R"(<p>href=&quot;/ui/x&quot;</p>)", R"(<p>href=&quot;/ui/x&quot;</p>)"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    const Fragment got = stream::decorate(fragment_of(stream::names::STREAM, in), "/tessalines/m1", {});
    EXPECT_EQ(got.data, out);
  }
}

TEST(StreamDecorate, MasksEverySecretInItsThreeFormsAndKeepsTheRest) {
  const std::vector<std::string> secrets = {"tok&en", "", "k/y z"};
  // A stream makes the mask once and decorates every fragment with it: the
  // same result as the list, fragment after fragment.
  const json::SecretMask mask = tessaline_web::finishing::rendered_mask(mask_fixture::plain(secrets));
  const std::vector<std::pair<const char*, std::function<Fragment(Fragment)>>> ways = {
      {"list", [&](Fragment f) { return stream::decorate(std::move(f), "/m/1", mask_fixture::plain(secrets)); }},
      {"mask made once", [&](Fragment f) { return stream::decorate_with_mask(std::move(f), "/m/1", mask); }},
  };
  for (const auto& [name, decorate] : ways) {
    SCOPED_TRACE(name);
    for (int round = 0; round < 2; ++round) {
      Fragment f =
          fragment_of(stream::names::STREAM, "<p>tok&en tok&amp;en</p><a href=\"/ui/s/k%2Fy%20z\">k/y z</a>", 12);
      f.typed = stream::TypedStatus{"busy"};
      const Fragment got = decorate(std::move(f));
      EXPECT_EQ(got.data, "<p>[redacted] [redacted]</p><a href=\"/m/1/s/[redacted]\">[redacted]</a>");
      EXPECT_EQ(got.id, 12u);
      EXPECT_EQ(got.event, "stream");
      EXPECT_EQ(got.typed, stream::Typed(stream::TypedStatus{"busy"}));
    }
  }
}

TEST(StreamNotices, FailuresAndSlowMachinesAreOneLineErrorNotes) {
  const tessaline_ui_contract::PortError failure{
      tessaline_ui_contract::ErrorCode::offline,
      {"The machine <went> away.", "offline; cause: line one\r\nline two; fix: retry"}};
  const std::string wire = stream::stream_error(failure).into_event();
  const auto events = browser_events(wire);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, "error");
  EXPECT_EQ(events[0].last_id, "");
  EXPECT_EQ(wire.find("\ndata: ", wire.find("data: ") + 1), std::string::npos) << "one data line";
  EXPECT_NE(events[0].data.find("role=\"alert\""), std::string::npos);
  EXPECT_NE(events[0].data.find("The machine &lt;went&gt; away."), std::string::npos);
  EXPECT_NE(events[0].data.find("offline; cause: line oneline two; fix: retry"), std::string::npos);

  using namespace std::chrono_literals;
  const Fragment slow = stream::preparation_slow("sessions/head", 15s + 200ms + 999999ns, 15s);
  EXPECT_EQ(slow.event, "events_dropped");
  EXPECT_FALSE(slow.id);
  EXPECT_EQ(slow.data.find_first_of("\r\n"), std::string::npos);
  EXPECT_NE(slow.data.find("Your machine is answering slowly. Live updates will resume when it catches up."),
            std::string::npos);
  EXPECT_NE(slow.data.find("page_stream_slow; cause: sessions/head preparation timed out; waited: 15200 ms; "
                           "limit: 15000 ms; fix: keep the connection open while preparation resumes"),
            std::string::npos);
}

TEST(StreamWithoutRows, DropsRowsAndKeepsThePosition) {
  auto names_and_ids = [](const std::vector<Fragment>& list) {
    std::vector<std::pair<std::string, std::optional<std::uint64_t>>> out;
    for (const auto& f : list) out.emplace_back(std::string(f.event), f.id);
    return out;
  };
  using Seen = std::vector<std::pair<std::string, std::optional<std::uint64_t>>>;
  struct Row {
    const char* name;
    std::vector<Fragment> in;
    bool stamp;
    Seen out;
  };
  const std::vector<Row> rows = {
      {"row_and_cost", {fragment_of("stream", "r", 41), fragment_of("cost_update", "c")}, true, {{"cost_update", 42}}},
      {"cost_then_row",
       {fragment_of("cost_update", "c", 3), fragment_of("stream", "r", 41)},
       true,
       {{"cost_update", 42}}},
      {"lone_row", {fragment_of("stream", "r", 41)}, true, {{"drawn_already", 42}}},
      {"lone_row_unstamped", {fragment_of("stream", "r", 41)}, false, {}},
      {"empty_unstamped", {}, false, {}},
      {"empty_stamped", {}, true, {{"drawn_already", 42}}},
      {"kept_order_unstamped",
       {fragment_of("status_update", "s"), fragment_of("stream", "r"), fragment_of("status_dot_update", "d", 5)},
       false,
       {{"status_update", std::nullopt}, {"status_dot_update", 5}}},
  };
  for (auto row : rows) {
    SCOPED_TRACE(row.name);
    stream::without_rows(row.in, row.stamp, 42);
    EXPECT_EQ(names_and_ids(row.in), row.out);
  }
  std::vector<Fragment> lone = {fragment_of("stream", "r")};
  stream::without_rows(lone, true, 42);
  EXPECT_EQ(lone[0].data, "");
  EXPECT_FALSE(lone[0].typed);
}

}  // namespace
