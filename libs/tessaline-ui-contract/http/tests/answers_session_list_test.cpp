// The session list answers: the sessions summary, a page of session rows
// and the seen mark, read as a machine's answers.

#include <gtest/gtest.h>

#include "answer_table.hpp"
#include "tessaline_ui_contract/ops/sessions.hpp"
#include "tessaline_ui_contract/ops/slice.hpp"

namespace {

using namespace tessaline_ui_contract;
using answer_table::check;
using answer_table::Table;

// The first two records have no required field, so their extra bodies can hold a single key and
// still test just that value. `SessionSeen` requires its channel, and its bodies carry one.
TEST(SessionListAnswers, Table) {
  // The two sample rows cover the object and the array form within one list. `now` is signed, as
  // the sample -5 shows, but it must be an integer: 1.5 and the text `"5"` are refused. `asleep`
  // inside the window is a count and refuses -1.
  check<ops::slice::SessionsSummary>(Table{"SessionsSummary",
                                           Op::SessionsSummary,
                                           {{"sessions", R"([{"id":"s1","channel":"c1"},["s2","c2"]])"},
                                            {"now", "-5"},
                                            {"cache_ttl_secs", "300"},
                                            {"cache_alert_lead_secs", "60"},
                                            {"print", R"("p1")"},
                                            {"window", R"({"sessions":3,"asleep":1})"}},
                                           0,
                                           {{R"({"sessions":[]})", true},
                                            {R"({"sessions":[{"id":"s1"}]})", false},  // a row without its channel
                                            {R"({"sessions":[null]})", false},
                                            {R"({"sessions":{}})", false},
                                            {R"({"now":1.5})", false},
                                            {R"({"now":"5"})", false},
                                            {R"({"window":[1,2,3,4]})", false},
                                            {R"({"window":{"asleep":-1}})", false}}});

  // The two operations return the same page of rows, so they must accept and refuse the same
  // bodies.
  for (Op op : {Op::SessionsRail, Op::SessionsRegistry}) {
    // `total` spans the full unsigned 64-bit range: 18446744073709551615 reads, and the next
    // number up is refused instead of wrapping to 0. A row needs a text as its channel, so 5 there
    // fails the page.
    check<ops::sessions::SessionRows>(Table{"SessionRows",
                                            op,
                                            {{"sessions", R"([{"id":"r1","channel":"c1"}])"},
                                             {"total", "7"},
                                             {"next_offset", "50"},
                                             {"activity_bytes_read", "1024"}},
                                            0,
                                            {{R"({"sessions":[]})", true},
                                             {R"({"total":18446744073709551615})", true},
                                             {R"({"total":-1})", false},
                                             {R"({"total":18446744073709551616})", false},
                                             {R"({"sessions":[{"id":"r1","channel":5}]})", false},
                                             {R"({"sessions":[null]})", false}}});
  }

  // The channel must be present and must be a text, but it may be empty: `{"channel":""}` reads. A
  // caller that needs a real channel has to check for the empty string itself.
  check<ops::sessions::SessionSeen>(
      Table{"SessionSeen",
            Op::SessionsSeen,
            {{"channel", R"("c1")"}, {"seen_at", R"("2026-12-16T10:00:00Z")"}},
            1,
            {{R"({"channel":""})", true}, {R"({"channel":"c","seen_at":5})", false}, {R"({"channel":7})", false}}});
}

}  // namespace
