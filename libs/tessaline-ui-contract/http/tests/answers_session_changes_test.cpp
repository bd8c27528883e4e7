// The working-tree changes of a session, read as a machine's answer: fixed
// pairs and triples of counts, git files and touched files by their own
// readers.

#include <gtest/gtest.h>

#include "answer_table.hpp"
#include "tessaline_ui_contract/ops/sessions.hpp"

namespace {

using namespace tessaline_ui_contract;
using answer_table::check;
using answer_table::Table;

// The table gives one valid value for each key, then the number of leading fields that must be
// present, here 1 for `channel`, then further bodies with whether each must read. Those bodies
// carry a valid channel, so a refusal can only come from the other value in them.
TEST(SessionChangesAnswer, Table) {
  // Both operations answer with the same record, so the whole table runs once for each and a
  // difference between their readers would show.
  for (Op op : {Op::SessionsChanges, Op::SessionsChangesDetail}) {
    // `ahead_behind` holds signed 64-bit numbers: both ends of the range read, and
    // 9223372036854775808, one past the top, is refused. `totals` takes the unsigned maximum,
    // while `omitted` refuses -1 and 1.5. Lengths are exact: a pair fails with one or three
    // numbers, a triple with two or four. An unknown `outcome` such as `weird` still reads,
    // because it is plain text. `shell_commands` refuses `1e2` although it equals 100, and a good
    // `staged` list does not save an answer whose `unstaged` file has no path.
    check<ops::sessions::SessionChanges>(
        Table{"SessionChanges",
              op,
              {{"channel", R"("c1")"},
               {"branch", R"("main")"},
               {"upstream", R"("origin/main")"},
               {"ahead_behind", "[2,-1]"},
               {"staged", R"([{"path":"a.txt","status":"M","adds":1}])"},
               {"unstaged", R"([["b.txt"]])"},
               {"untracked", R"(["c.txt"])"},
               {"omitted", "[0,1,2]"},
               {"totals", "[3,4,5]"},
               {"diff_bytes_capped", "true"},
               {"explanation", R"("why")"},
               {"cwd", R"("/w")"},
               {"touched", R"([{"path":"d.txt","edits":2}])"},
               {"file_edits", "7"},
               {"shell_commands", "8"},
               {"outcome", R"("ok")"}},
              1,
              {{R"({"channel":"c","ahead_behind":[-9223372036854775808,9223372036854775807]})", true},
               {R"({"channel":"c","totals":[18446744073709551615,0,0]})", true},
               {R"({"channel":"c","diff_bytes_capped":false,"outcome":"weird"})", true},
               {R"({"channel":"c","ahead_behind":[1]})", false},
               {R"({"channel":"c","ahead_behind":[1,2,3]})", false},
               {R"({"channel":"c","ahead_behind":[1,9223372036854775808]})", false},
               {R"({"channel":"c","ahead_behind":{"ahead":1,"behind":2}})", false},
               {R"({"channel":"c","omitted":[1,2]})", false},
               {R"({"channel":"c","omitted":[1,-1,2]})", false},
               {R"({"channel":"c","omitted":[1,1.5,2]})", false},
               {R"({"channel":"c","totals":[1,2,3,4]})", false},
               {R"({"channel":"c","totals":[1,null,3]})", false},
               {R"({"channel":"c","diff_bytes_capped":"true"})", false},
               {R"({"channel":"c","untracked":[1]})", false},
               {R"({"channel":"c","file_edits":-1})", false},
               {R"({"channel":"c","shell_commands":1e2})", false},
               {R"({"channel":"c","staged":[{"path":"a"}],"unstaged":[{"status":"M"}]})", false},
               {R"({"channel":"c","touched":[{"edits":1}]})", false}}});
  }
}

}  // namespace
