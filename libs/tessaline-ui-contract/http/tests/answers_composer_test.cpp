// The composer facts, fork turns, prompt history, recap setting and
// discovery answers, read as a machine's answers.

#include <gtest/gtest.h>

#include "answer_table.hpp"
#include "tessaline_ui_contract/ops/sessions.hpp"

namespace {

using namespace tessaline_ui_contract;
using answer_table::check;
using answer_table::Table;
namespace sessions = ops::sessions;

// Each call to `check` builds its own port and stands alone: a failed ASSERT inside it returns
// from that call only, so the tables after it still run.
TEST(ComposerAnswers, Table) {
  // The order of the keys is the order of the array form, so a new field must be entered here at
  // its place in the record, not at the end for convenience. Neighbours of one type hold different
  // values, such as `interactive_permissions` true beside `seat` false, because two equal values
  // would hide a swap of positions. With 19 keys and one required, arrays of 1 and 19 values read
  // and one of 20 fails. The extra bodies show that white space may follow the object but other
  // text may not. The newline and tab stand in an ordinary literal, since a raw one would keep the
  // backslashes.
  check<sessions::ComposerFacts>(Table{"ComposerFacts",
                                       Op::SessionsComposerFacts,
                                       {{"channel", R"("c1")"},
                                        {"harness", R"("claude")"},
                                        {"model", R"("opus")"},
                                        {"effort", R"("high")"},
                                        {"permission_mode", R"("plan")"},
                                        {"interactive_permissions", "true"},
                                        {"seat", "false"},
                                        {"account", R"("work")"},
                                        {"idle_timeout_secs", "600"},
                                        {"record_model", R"("sonnet")"},
                                        {"project_dir", R"("/p")"},
                                        {"picker_rows", R"([{"id":"opus"}])"},
                                        {"picker_own", R"(["mine"])"},
                                        {"model_note", R"("note")"},
                                        {"default_model", R"("haiku")"},
                                        {"default_effort", R"("low")"},
                                        {"default_idle_secs", "900"},
                                        {"accounts", R"(["work","home"])"},
                                        {"account_labels", R"({"work":"Work"})"}},
                                       1,
                                       {{R"({"channel":"c"} )"
                                         "\n\t",
                                         true},
                                        {R"({"channel":"c"} x)", false},
                                        {R"({"channel":"c"}{})", false},
                                        {R"({"channel":"c","idle_timeout_secs":-1})", false},
                                        {R"({"channel":"c","accounts":[1]})", false}}});

  // The second turn, `[2]`, is itself in array form, so the nested reader must take both forms
  // within one list. An empty list reads, but a null element or a negative number fails the whole
  // answer.
  check<sessions::ForkTurnsRead>(Table{"ForkTurnsRead",
                                       Op::SessionsForkTurns,
                                       {{"channel", R"("c1")"}, {"turns", R"([{"number":1,"prompt":"p"},[2]])"}},
                                       1,
                                       {{R"({"channel":"c","turns":[]})", true},
                                        {R"({"channel":"c","turns":[{"number":-1}]})", false},
                                        {R"({"channel":"c","turns":[null]})", false}}});

  // The repeated "a" is a repeated list element, not a repeated key, so it must read. One element
  // of another type, as in `["a",1]`, fails the answer instead of being skipped.
  check<sessions::SessionPrompts>(Table{"SessionPrompts",
                                        Op::SessionsPrompts,
                                        {{"channel", R"("c1")"}, {"prompts", R"(["a","b","a"])"}},
                                        1,
                                        {{R"({"channel":"c","prompts":[]})", true},
                                         {R"({"channel":"c","prompts":["a",1]})", false},
                                         {R"({"channel":"c","prompts":[null]})", false}}});

  // Both operations answer with the same record, so each must accept and refuse the same bodies.
  for (Op op : {Op::RecapSettingsRead, Op::RecapSettingsWrite}) {
    // With no required key, `{}` and `[]` must both read, and as equal records. Neither the text
    // "false" nor the number 0 is turned into a boolean.
    check<sessions::RecapSettings>(
        Table{"RecapSettings",
              op,
              {{"enabled", "true"}},
              0,
              {{R"({"enabled":false})", true}, {R"({"enabled":"false"})", false}, {R"({"enabled":0})", false}}});
  }

  // The count takes only a whole number from zero up: 0 reads, while -1, 1.5 and the text "2"
  // fail. A session without its `session_id` fails the answer even though `dropped` is optional
  // and absent there.
  check<sessions::SessionDiscovery>(Table{"SessionDiscovery",
                                          Op::SessionsDiscover,
                                          {{"sessions", R"([{"session_id":"s1","live":true}])"}, {"dropped", "2"}},
                                          0,
                                          {{R"({"dropped":0})", true},
                                           {R"({"dropped":-1})", false},
                                           {R"({"dropped":1.5})", false},
                                           {R"({"dropped":"2"})", false},
                                           {R"({"sessions":[{"live":true}]})", false},
                                           {R"({"sessions":[null]})", false}}});
}

// The tables check only that bodies holding false, 0 or an empty list are read, not what they
// become. A reader that turned them into none would pass there, so the values themselves are
// compared here.
TEST(ComposerAnswers, FalseAndZeroAreValues) {
  const answer_table::Port port;
  auto off = port.read<sessions::RecapSettings>(Op::RecapSettingsWrite, R"({"enabled":false})");
  ASSERT_TRUE(off);
  // An empty optional does not equal false, so this fails if the value was lost as none.
  EXPECT_EQ(off->enabled, false);
  auto none = port.read<sessions::SessionDiscovery>(Op::SessionsDiscover, R"({"dropped":0,"sessions":[]})");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->dropped, 0u);
  // The list must be known to be present before the next line looks inside it.
  ASSERT_TRUE(none->sessions);
  EXPECT_TRUE(none->sessions->empty());
}

}  // namespace
