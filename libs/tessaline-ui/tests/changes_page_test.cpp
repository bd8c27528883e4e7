// The session changes page: which missing fact refuses the page, the diff
// lines' classes, the scopes and their notes, the touched files with their
// recorded edits, escaping, and the route's reads and failures on a
// scripted machine.

#include <gtest/gtest.h>

#include "family_router.hpp"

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
#include "tessaline_ui/pages/changes/changes_module.hpp"
#include "tessaline_ui/pages/changes/changes.hpp"
#include "tessaline_ui/request.hpp"
#include "test_support/scripted_port.hpp"
#include "session_route_fixture.hpp"

namespace changes_page_test {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace sessions = contract::ops::sessions;
namespace changes = tessaline_ui::pages::changes;
using contract::Op;
using contract::PortError;
using test_support::ScriptedPort;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

using session_route_fixture::HEAD;
using session_route_fixture::SUMMARY;

// A text that does not parse fails the test but still returns an empty record, so the caller goes
// on without reading a missing value. Keys that are absent from the text do not make parsing fail;
// finding those is left to changes::facts.
template <class T>
T read(std::string_view text) {
  auto record = json::from_text<T>(text);
  EXPECT_TRUE(record.has_value()) << text;
  return record.value_or(T{});
}

// A readable tree; `extra` (",\"key\":value" pieces) replaces or adds
// keys.
std::string ok_answer(const std::string& extra = "") {
  // The plainest tree the page accepts: each fact it needs is present, the lists are empty and the
  // counts are mostly zero, so a test states only what it changes.
  auto base = json::value_of_text(
      R"({"channel":"c1","outcome":"ok","touched":[],"file_edits":1,"shell_commands":2,"cwd":"/w/c1",)"
      R"("staged":[],"unstaged":[],"untracked":[],"omitted":[0,0,0],"totals":[0,0,0],"diff_bytes_capped":false})");
  EXPECT_TRUE(base);
  if (!extra.empty()) {
    // Drops the leading comma and adds braces, so `,"outcome":"maybe"` is read as an object with
    // one member. The pieces must start with that comma, as the first character is removed
    // whatever it is.
    auto more = json::value_of_text("{" + extra.substr(1) + "}");
    EXPECT_TRUE(more) << extra;
    if (more) {
      for (const auto& member : *more->as_object()) base->set(member.key, member.value);
    }
  }
  return json::to_text(*base);
}

// The two steps the page takes: check the facts, then draw them. If the facts are refused the
// failure is recorded here and the text is empty, so a later check that something is absent may
// pass, but the test has already failed.
std::string drawn(const std::string& answer) {
  auto facts = changes::facts(read<sessions::SessionChanges>(answer));
  EXPECT_TRUE(facts) << answer;
  if (!facts) return "";
  return changes::body(*facts).str();
}

// The readable tree without `key`.
std::string without(const std::string& key) {
  // Builds a new object from the members that stay, in their old order. This makes the key truly
  // absent, which differs from setting it to null or to an empty value.
  auto base = json::value_of_text(ok_answer());
  std::vector<std::pair<std::string, json::Value>> kept;
  for (const auto& member : *base->as_object()) {
    if (member.key != key) kept.emplace_back(member.key, member.value);
  }
  return json::to_text(json::Value::object(std::move(kept)));
}

TEST(ChangesFacts, AMissingFactRefusesThePage) {
  // Each entry spoils one fact of an otherwise readable tree, so a refusal can come only from that
  // fact. Nested records count as well: one file without its omitted lines or one payload without
  // its tool refuses the whole page. An outcome other than "ok" also needs its explanation.
  const std::vector<std::pair<const char*, std::string>> refused = {
      {"no outcome", without("outcome")},
      {"an unknown outcome", ok_answer(R"(,"outcome":"maybe")")},
      {"no touched list", without("touched")},
      {"no edit count", without("file_edits")},
      {"no working folder", without("cwd")},
      {"no cap flag", without("diff_bytes_capped")},
      {"no totals", without("totals")},
      {"an unreadable tree without its explanation", ok_answer(R"(,"outcome":"not_a_repo")")},
      {"a file without its omitted lines", ok_answer(R"(,"staged":[{"path":"a","status":"M","adds":1,"dels":0}])")},
      {"a touched file without its shell writes", ok_answer(R"(,"touched":[{"path":"a","payloads":[]}])")},
      {"a payload without its tool", ok_answer(R"(,"touched":[{"path":"a","shell_writes":0,"payloads":[{}]}])")},
  };
  for (const auto& [name, text] : refused) {
    auto got = changes::facts(read<sessions::SessionChanges>(text));
    // Fatal, because the error may be read only when there is no value.
    ASSERT_FALSE(got) << name;
    // The refusal is the same for each of these facts; which one was missing is not told apart by
    // the error.
    EXPECT_EQ(got.error(), changes::missing_facts()) << name;
    EXPECT_EQ(got.error().http_status(), 403) << name;
  }
  // A touched file without `edits` is fine.
  EXPECT_TRUE(changes::facts(
      read<sessions::SessionChanges>(ok_answer(R"(,"touched":[{"path":"a","shell_writes":0,"payloads":[]}])"))));
}

TEST(ChangesDiff, LineClasses) {
  // The three-character file headers have to be tried before the single plus and minus, or "+++
  // b/x" would be marked as an added line. "++" and "--" are too short for a header and count as
  // changes. "diff --gi" and a bare "index" show that the longer words must match in full, up to
  // the space after "index".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "changes__l"},
      {"+++ b/x", "changes__l changes__l--meta"},
      {"--- a/x", "changes__l changes__l--meta"},
      {"++", "changes__l changes__l--add"},
      {"--", "changes__l changes__l--del"},
      {"diff --git a/x b/x", "changes__l changes__l--meta"},
      {"diff --gi", "changes__l"},
      {"index 1..2", "changes__l changes__l--meta"},
      {"index", "changes__l"},
      {"@@ -1 +1 @@", "changes__l changes__l--hunk"},
      {" context", "changes__l"},
  };
  for (const auto& [line, cls] : cases) EXPECT_EQ(changes::line_class(line), cls) << line;
}

TEST(ChangesDiff, ACrLfHunkGivesThreeLines) {
  // The first line ends in CR LF and the others in LF. The CR is dropped, each line keeps one
  // newline inside its span, and the newline at the end of the diff does not open an empty fourth
  // line.
  const std::string page = drawn(ok_answer(
      R"(,"unstaged":[{"path":"x","status":"M","adds":1,"dels":1,"omitted_lines":0,"diff":"@@ -1 +1 @@\r\n-a\n+b\n"}])"));
  EXPECT_TRUE(has(page,
                  R"(<pre class="changes__diff"><span class="changes__l changes__l--hunk">@@ -1 +1 @@)"
                  "\n"
                  R"(</span><span class="changes__l changes__l--del">-a)"
                  "\n"
                  R"(</span><span class="changes__l changes__l--add">+b)"
                  "\n"
                  R"(</span></pre>)"))
      << page;
}

TEST(ChangesBody, OnePathStagedAndUnstaged) {
  // SHA-256 of "src/a.c".
  const std::string digest = "4479ec46cfb4cdf8b855cd73e386c65a43af859c7016083da011a8b4dfd9f27a";
  const std::string page =
      drawn(ok_answer(R"(,"staged":[{"path":"src/a.c","status":"M","adds":7,"dels":0,"omitted_lines":0,"diff":""}],)"
                      R"("unstaged":[{"path":"src/a.c","status":"M","adds":0,"dels":0,"omitted_lines":3}])"));
  // The same path appears in two scopes and has the same digest in both, so it is the scope word
  // in the id that keeps the two link targets apart.
  const auto staged = page.find(R"(id="changes-staged-)");
  const auto unstaged = page.find(R"(id="changes-unstaged-)");
  ASSERT_NE(staged, std::string::npos);
  ASSERT_NE(unstaged, std::string::npos);
  // 19 is the length of the text searched for above and 64 the number of hex digits in a SHA-256
  // digest. The longer "unstaged" prefix makes the next offset 21.
  const std::string staged_digest = page.substr(staged + 19, 64);
  const std::string unstaged_digest = page.substr(unstaged + 21, 64);
  EXPECT_EQ(staged_digest, digest);
  EXPECT_EQ(unstaged_digest, digest);
  // The side that is zero is left out: 7 added and 0 deleted lines show only "+7".
  EXPECT_TRUE(has(page, R"(<span class="changes__stat"><span class="changes__adds">+7</span></span>)"));
  // An empty diff and an absent one differ: the staged file has an empty string and gets an empty
  // block, while the unstaged file has no diff key and gets the note checked below.
  EXPECT_TRUE(has(page, R"(<pre class="changes__diff"></pre>)"));
  // No diff: the note, and never the omitted lines' note.
  EXPECT_TRUE(has(page, "No diff body captured for this entry"));
  // The unstaged file does report 3 omitted lines, but a count of further lines makes sense only
  // below a diff that is shown.
  EXPECT_FALSE(has(page, "more lines not shown"));
}

TEST(ChangesBody, ScopesAndNotes) {
  std::string page = drawn(ok_answer(R"(,"omitted":[4,0,2],"totals":[4,0,2])"));
  // The lists decide this, not the numbers: nothing is listed in any scope, so the tree is called
  // clean even though the totals and omitted counts are not zero.
  EXPECT_TRUE(has(page, "Clean worktree — nothing staged, modified, or untracked."));
  EXPECT_FALSE(has(page, " open"));

  page = drawn(ok_answer(R"(,"untracked":["n"],"omitted":[4,0,2],"totals":[4,0,3],"ahead_behind":[2,5],)"
                         R"("branch":"main","upstream":"origin/main","diff_bytes_capped":true)"));
  // The three numbers run staged, unstaged, untracked. The staged scope lists no file but has 4
  // omitted ones, and that is enough for its heading, with a count of 0, and its note.
  EXPECT_TRUE(has(page, R"(<h2 class="changes__scope-title">Staged <span class="changes__scope-n">0</span></h2>)"));
  EXPECT_TRUE(
      has(page, "4 more files not shown — the view caps at 50 per scope; use git in the workspace for the full set"));
  EXPECT_TRUE(has(page, "2 more untracked paths not shown (50-per-scope cap)"));
  EXPECT_TRUE(has(page, R"(<span class="changes__ahead">↑2</span><span class="changes__behind">↓5</span>)"));
  // The summary takes its counts from the totals, here 4, 0 and 3, not from the length of the
  // lists, which hold 0, 0 and 1.
  EXPECT_TRUE(has(page, "<summary>Whole working tree · 4 staged · 0 unstaged · 3 untracked</summary>"));
  EXPECT_TRUE(has(page, R"(<span class="changes__upstream">→ origin/main</span>)"));
  EXPECT_TRUE(has(page, "Diff output hit the 256 KiB cap"));
  // The scope has neither files nor omitted ones, so it gets no section. The capital letter
  // matters: the summary line above does contain "unstaged" in lower case.
  EXPECT_FALSE(has(page, "Unstaged"));

  // The pair is ahead, then behind. Two zeros give the words "in sync"; with only one zero, as in
  // the next answer, that side's arrow is left out.
  page = drawn(ok_answer(R"(,"ahead_behind":[0,0])"));
  EXPECT_TRUE(has(page, R"(<span class="changes__insync">in sync</span>)"));
  page = drawn(ok_answer(R"(,"ahead_behind":[3,0])"));
  EXPECT_TRUE(has(page, R"(<span class="changes__ab"><span class="changes__ahead">↑3</span></span>)"));

  // An unreadable tree: the touched section and the explanation only.
  page = drawn(ok_answer(R"(,"outcome":"not_a_repo","explanation":"not a <git> repo")"));
  EXPECT_TRUE(has(page, R"(<p class="changes__empty-msg">not a &lt;git&gt; repo</p>)"));
  EXPECT_TRUE(has(page, "This session touched"));
  // The lists of the base answer are still there but empty; the outcome alone keeps the whole-tree
  // section off the page.
  EXPECT_FALSE(has(page, "changes__whole-tree"));
}

TEST(ChangesBody, TouchedFilesAndTheirEdits) {
  const std::string page = drawn(ok_answer(
      R"(,"file_edits":1,"touched":[)"
      R"({"path":"linked","shell_writes":2,"diff_anchor":"changes-unstaged-abc","payloads":[{"tool":"Edit"}]},)"
      R"({"path":"bare","shell_writes":0,"payloads":[]},)"
      R"({"path":"w","shell_writes":0,"payloads":[{"tool":"Write","input":{"content":"<b>&\""}}]},)"
      R"({"path":"m","shell_writes":0,"payloads":[{"tool":"MultiEdit","input":{"edits":[]}}]},)"
      R"({"path":"n","shell_writes":0,"payloads":[{"tool":"Edit"}]}])"));
  // Both numbers come straight from the answer's own counts. The touched files below carry more
  // payloads than one, and that does not change the line. The plural is fixed, also for 1.
  EXPECT_TRUE(has(page, "1 file edits · 2 shell commands"));
  // The anchor given with the file makes its name a link to the diff further down, and a shell
  // write count above zero adds "(via shell)".
  EXPECT_TRUE(has(page, R"(<a href="#changes-unstaged-abc" data-change-diff><code>linked</code></a> (via shell))"))
      << page;
  // An empty payload list means there is nothing to open, so a sentence takes the place of the
  // details element.
  EXPECT_TRUE(has(page,
                  "<code>bare</code><p class=\"muted\">Before and after content was not recorded in the "
                  "transcript.</p>"));
  // A Write records only the new content, so the earlier side is stated as not recorded and the
  // later side is shown, escaped.
  EXPECT_TRUE(has(page,
                  "<p class=\"muted\">The previous content was not recorded.</p><h4>After</h4><pre>&lt;b&gt;"
                  "&amp;&quot;</pre>"))
      << page;
  // An empty edit list is not the same as a missing input: the details element is drawn with no
  // before-and-after pair in it.
  EXPECT_TRUE(has(page,
                  R"(<code>m</code><details class="changes__payload"><summary>View the edits recorded in the )"
                  R"(transcript</summary></details>)"));
  // An Edit without any input still gets one pair, with both sides stated as not recorded.
  EXPECT_TRUE(has(page,
                  "<code>n</code><details class=\"changes__payload\"><summary>View the edits recorded in the "
                  "transcript</summary><div class=\"changes__before-after\"><h4>Before</h4><p "
                  "class=\"muted\">The previous content was not recorded.</p><h4>After</h4><p "
                  "class=\"muted\">The new content was not recorded.</p></div>"));
}

TEST(ChangesBody, MachineTextIsEscaped) {
  // Markup is put into the path, status, diff, untracked name and working folder, which all come
  // from the machine and all reach the page as text.
  const std::string page =
      drawn(ok_answer(R"(,"staged":[{"path":"<a href=\"x\">&","status":"<M>","adds":0,"dels":1,"omitted_lines":1,)"
                      R"("diff":"+<script>\n"}],"untracked":["<u>"],"cwd":"/w/\"q\"")"));
  EXPECT_FALSE(has(page, "<script>"));
  EXPECT_FALSE(has(page, "<a href=\"x\">"));
  EXPECT_TRUE(has(page, "&lt;a href=&quot;x&quot;&gt;&amp;"));
  EXPECT_TRUE(has(page, "+&lt;script&gt;"));
  // The sign in front of the deleted count is the minus character U+2212, not the hyphen from the
  // keyboard; a search for "-1" would not find it.
  EXPECT_TRUE(has(page, "<span class=\"changes__dels\">\u22121</span>"));
  // Here a diff is present, so the note on omitted lines does appear, unlike in the test of one
  // path in two scopes.
  EXPECT_TRUE(has(page, "1 more lines not shown"));
  // The folder stands in an attribute, where a bare quote would end the value early.
  EXPECT_TRUE(has(page, R"(title="/w/&quot;q&quot;")"));
}

class ChangesRoute : public session_route_fixture::SessionRoute {
 protected:
  // Builds the page state from the fixture's scripted port and mount, and runs one request through
  // the page's own routes. The state is a local that lives until the response is returned, so the
  // router may refer to it during the request.
  net::Response get(std::string target) {
    auto state = std::make_shared<const changes::PageState>(changes::PageState{port, mount()});
    return get_from(family_router(changes::MODULE, *state), std::move(target));
  }
};

TEST_F(ChangesRoute, DrawsTheViewInTheSessionShell) {
  // The fixture's opening script comes first, then the answer for the changes read; both have to
  // be in place before the request is sent.
  first_step();
  port->on<Op::SessionsChangesDetail>().answer(read<sessions::SessionChanges>(ok_answer()));
  const auto got = get("/sessions/c1/changes");
  EXPECT_EQ(got.status(), 200);
  EXPECT_TRUE(has(got.body(), R"(<div class="changes">)"));
  EXPECT_TRUE(has(got.body(), "detail__body"));
  const auto asked = port->requests<Op::SessionsChangesDetail>();
  // Fatal, because the next line reads the first request. The exact count also shows that the page
  // asks for the changes once, under the channel named in the path.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].channel, "c1");
}

TEST_F(ChangesRoute, Failures) {
  // Each request in this test is scripted afresh: the opening step, then how the changes read
  // ends. A missing session becomes 404 and a slow machine 504.
  first_step();
  port->on<Op::SessionsChangesDetail>().fail(PortError::not_found());
  EXPECT_EQ(get("/sessions/c1/changes").status(), 404);
  first_step();
  port->on<Op::SessionsChangesDetail>().fail(PortError::slow());
  EXPECT_EQ(get("/sessions/c1/changes").status(), 504);
  first_step();
  // The read succeeds but its outcome is unknown, so the refusal comes from the facts check, this
  // time through the route. The page then names the operation whose answer fell short.
  port->on<Op::SessionsChangesDetail>().answer(read<sessions::SessionChanges>(ok_answer(R"(,"outcome":"x")")));
  const auto refused = get("/sessions/c1/changes");
  EXPECT_EQ(refused.status(), 403);
  EXPECT_TRUE(has(refused.body(), "missing_facts; cause: sessions/changes_detail"));
}

// A renamed session's redirect keeps the request's query.
TEST_F(ChangesRoute, ARenameKeepsTheQuery) {
  // Scripts the opening reads itself, because the head has to answer with a new name. No changes
  // answer is set: the redirect is expected without one.
  port->on<Op::PrefsRead>().answer({});
  port->on<Op::SessionsSummary>().answer(read<contract::ops::slice::SessionsSummary>(SUMMARY));
  port->on<Op::SessionsHead>().answer(read<sessions::SessionHead>(R"({"channel":"c1","renamed_to":"c2"})"));
  const auto got = get("/sessions/c1/changes?tab=files");
  EXPECT_EQ(got.status(), 303);
  // The address is built from the mount "/m/x", the new name "c2", the same page and the query as
  // it was sent. A missing header becomes an empty text, which fails the comparison in the
  // ordinary way.
  EXPECT_EQ(std::string(got.header("location").value_or("")), "/m/x/sessions/c2/changes?tab=files");
}

}  // namespace changes_page_test
