// The answers of the session writes: the one action answer that twelve
// writes share, and the cleanup result.

#include <gtest/gtest.h>

#include "answer_table.hpp"
#include "tessaline_ui_contract/ops/sessions.hpp"

namespace {

using namespace tessaline_ui_contract;
using answer_table::check;
using answer_table::Table;

// Required means present, not filled: an empty `channel` and an empty `outcome` both read.
TEST(SessionWriteAnswers, Table) {
  // A null `session` counts as none, but `[]` is an attempt at a row and fails, since the row's id
  // and channel are both required. The sample `["r1","c1"]` gives them by position.
  check<ops::sessions::SessionAction>(
      Table{"SessionAction",
            Op::SessionsCreate,
            {{"channel", R"("c1")"}, {"session", R"(["r1","c1"])"}, {"outcome", R"("sent")"}},
            1,
            {{R"({"outcome":"held","channel":"c","session":null})", true},
             {R"({"channel":"","outcome":""})", true},
             {R"({"channel":5})", false},
             {R"({"channel":"c","outcome":5})", false},
             {R"({"channel":"c","session":{"id":"r1"}})", false},
             {R"({"channel":"c","session":[]})", false}}});

  // `done` is a plain list of texts and is not checked for duplicates, so `["c1","c1"]` reads. A
  // skipped entry must name its channel; a reason alone fails the answer even when `done` is good.
  check<ops::sessions::SessionCleanup>(
      Table{"SessionCleanup",
            Op::SessionsCleanup,
            {{"done", R"(["c1","c2"])"}, {"skipped", R"([{"channel":"c3","reason":"busy"}])"}},
            0,
            {{R"({"done":[]})", true},
             {R"({"done":["c1","c1"]})", true},
             {R"({"done":["c1",5]})", false},
             {R"({"done":[null]})", false},
             {R"({"done":"c1"})", false},
             {R"({"done":["c1"],"skipped":[{"reason":"busy"}]})", false},
             {R"({"skipped":[null]})", false}}});
}

// The answer for `SessionsCreate` is the yardstick, and the table above already covers that
// operation in detail. The other eleven then need one body each to show that they read into an
// equal record.
TEST(SessionWriteAnswers, EveryWriteReadsTheActionAlike) {
  const answer_table::Port port;
  const std::string body = R"({"channel":"c1","session":["r1","c1"],"outcome":"queued"})";
  auto first = port.read<ops::sessions::SessionAction>(Op::SessionsCreate, body);
  // This stops the test if the first read failed, because the loop dereferences `first` on each
  // pass.
  ASSERT_TRUE(first);
  for (Op op : {Op::SessionsAdopt,
                Op::SessionsDelete,
                Op::SessionsWake,
                Op::SessionsSleep,
                Op::SessionsFork,
                Op::SessionsRename,
                Op::SessionsPin,
                Op::SessionsTagsEdit,
                Op::LiveHeldCancel,
                Op::SessionsComposerSend,
                Op::SessionsInterrupt}) {
    // A write that gets its own answer record must leave this list, and a new one that shares the
    // action belongs in it.
    auto got = port.read<ops::sessions::SessionAction>(op, body);
    ASSERT_TRUE(got) << name(op);
    EXPECT_TRUE(*got == *first) << name(op);
  }
}

}  // namespace
