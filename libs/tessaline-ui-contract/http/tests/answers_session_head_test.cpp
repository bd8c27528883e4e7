// The session head answer, read as a machine's answer, with every nested
// record read by its own reader.

#include <gtest/gtest.h>

#include "answer_table.hpp"
#include "tessaline_ui_contract/ops/sessions.hpp"

namespace {

using namespace tessaline_ui_contract;
using answer_table::check;
using answer_table::Table;

// The sample values mix the two forms a record may take: `session` comes as an object and the
// `family` row as an array, `["r0","c0"]`, which stands for id and channel in that order. The 1
// after the fields makes `channel` the one required key. The offset sample is negative, -18000
// seconds or five hours behind UTC, so a reader that took it as unsigned would fail on the plain
// case already.
TEST(SessionHeadAnswer, Table) {
  // The offset is a signed 32-bit integer: 2147483647 and -2147483648 read, and 2147483648 is
  // refused instead of wrapping to a negative. `1.0` and `"5"` fail because neither is an integer
  // in JSON form, and 1 does not stand in for true in `resumable`. In the nested cases the outer
  // channel is valid, so the refusal comes from inside: a row without its channel, a permission
  // without `request_id`, a cost without its channel. In the two-row `family` the first row is
  // good and the second alone fails the head.
  check<ops::sessions::SessionHead>(Table{"SessionHead",
                                          Op::SessionsHead,
                                          {{"channel", R"("c1")"},
                                           {"session", R"({"id":"r1","channel":"c1"})"},
                                           {"fork", R"({"transcript_bytes":10,"has_transcript":true})"},
                                           {"renamed_to", R"("c2")"},
                                           {"family", R"([["r0","c0"]])"},
                                           {"parent_id", R"("p1")"},
                                           {"resumable", "true"},
                                           {"permissions", R"([{"request_id":"q1","input":{"cmd":"ls"}}])"},
                                           {"can_answer", "false"},
                                           {"utc_offset_seconds", "-18000"},
                                           {"cost", R"({"channel":"c1","total_usd":1.5})"},
                                           {"context", R"({"channel":"c1","used":10,"window":200})"}},
                                          1,
                                          {{R"({"channel":"c","family":[]})", true},
                                           {R"({"channel":"c","utc_offset_seconds":2147483647})", true},
                                           {R"({"channel":"c","utc_offset_seconds":-2147483648})", true},
                                           {R"({"channel":"c","utc_offset_seconds":2147483648})", false},
                                           {R"({"channel":"c","utc_offset_seconds":"5"})", false},
                                           {R"({"channel":"c","utc_offset_seconds":1.0})", false},
                                           {R"({"channel":"c","resumable":1})", false},
                                           // Keys are matched exactly: a capital letter makes another key.
                                           {R"({"Channel":"c"})", false},
                                           // Each nested record refuses on its own rules, and so does the head.
                                           {R"({"channel":"c","session":{"id":"r1"}})", false},
                                           {R"({"channel":"c","family":[["r1","c1"],{"id":"r2"}]})", false},
                                           {R"({"channel":"c","fork":{"transcript_bytes":"x"}})", false},
                                           {R"({"channel":"c","permissions":[{"tool_name":"x"}]})", false},
                                           {R"({"channel":"c","cost":{"total_usd":1}})", false},
                                           {R"({"channel":"c","context":{"channel":5}})", false},
                                           {R"({"channel":"c","family":{}})", false}}});
}

}  // namespace
