// The permission cards byte for byte: each tool's body, the answer forms,
// the Write preview's lines, and the section around the cards.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/record.hpp"
#include "tessaline_ui/pages/session_head/session_head.hpp"
#include "tessaline_ui/request.hpp"

namespace session_cards_test {

namespace session_head = tessaline_ui::pages::session_head;
using tessaline_ui::HeaderList;
using tessaline_ui::request::Context;
using tessaline_ui::request::Frame;

// Builds the scope a render runs in. The base `/m/x` is what puts `/m/x/sessions/...` at the front
// of the addresses expected below, and `embed` is false unless a test asks for the embedded frame.
// The render functions take no context argument, so each call to one that builds markup sits
// inside `sync_scope`.
Context context(bool embed = false) {
  Frame frame;
  frame.base = tessaline_ui::base::LinkBase::constant("/m/x");
  frame.embed = embed;
  return Context::make(frame, HeaderList{}, "/m/x/", {});
}

// Every card starts with the id `r1` and the given tool and input; tests set further members
// afterwards. The parse result is dereferenced unchecked, so `input` must be valid JSON text. Any
// JSON value will do, not just an object: one case below passes a bare string.
session_head::Permission card(std::string tool, std::string_view input) {
  session_head::Permission p;
  p.request_id = "r1";
  p.tool_name = std::move(tool);
  p.input = *json::value_of_text(input);
  return p;
}

// The card's fields block, between its opening and the actions.
std::string fields(const session_head::Permission& p) {
  // Rendered with `false` for the right to answer, because the end marker searched for below is
  // the paragraph that takes the place of the forms. With `true` that marker would not be there.
  const std::string all = context().sync_scope([&] { return session_head::permission_cards("c1", {p}, false).str(); });
  const std::string open = "<div class=\"permission-card__fields\">";
  const auto start = all.find(open);
  const auto end = all.find("</div><p class=\"permission-card__not-yours\">");
  EXPECT_NE(start, std::string::npos);
  EXPECT_NE(end, std::string::npos);
  // Both markers are left out of the result: the cut starts after the opening tag and stops before
  // the `</div>` that closes the block.
  return all.substr(start + open.size(), end - start - open.size());
}

TEST(PermissionCards, OneCardWithItsFormsByteForByte) {
  // The input lists `timeout` before `description`, yet the card prints `description` first. The
  // command gets the code block and the remaining keys follow as labelled paragraphs, with `<all>`
  // escaped.
  session_head::Permission p = card("Bash", R"({"command":"ls -l","timeout":600,"description":"List <all>"})");
  p.request_id = "a/b c";
  p.description = "List <b>";
  p.decision_reason = "Asks first";
  p.blocked_path = "/etc";
  p.agent_id = "ag-1";
  // With this flag set, the expected card carries the notice about an unsupported interaction and
  // a disabled Allow button, while Deny stays usable.
  p.requires_user_interaction = true;
  const std::string got =
      context().sync_scope([&] { return session_head::permission_cards("my chan", {p}, true).str(); });
  // The slash in the request id must become `%2F`, or `a/b c` would split into two path segments.
  // The same address serves as both `action` and `hx-post`, so the form also posts without htmx.
  const std::string address = "/m/x/sessions/my%20chan/permissions/a%2Fb%20c";
  const std::string form_tail =
      "\" hx-target=\"#permission-feedback\" hx-swap=\"innerHTML\" hx-disabled-elt=\"find button\">";
  const std::string want =
      "<article class=\"xkr-card permission-card\"><div class=\"permission-card__fields\">"
      "<h3>Bash needs permission</h3><p>List &lt;b&gt;</p>"
      "<pre class=\"permission__code\"><code>ls -l</code></pre>"
      "<p><strong>description: </strong>List &lt;all&gt;</p><p><strong>timeout: </strong>600</p>"
      "<p>Asks first</p><p>Blocked path: <code class=\"permission__path\">/etc</code></p><p>Agent: ag-1</p>"
      "<p>This tool needs an interaction this view cannot provide. Deny it and continue in a supported "
      "interface.</p></div>"
      "<div class=\"permission-card__actions permission-card__actions--sticky\">"
      "<form class=\"permission-card__allow\" method=\"post\" action=\"" +
      address + "\" hx-post=\"" + address + form_tail +
      "<button class=\"xkr-btn\" type=\"submit\" name=\"behavior\" value=\"allow\" disabled>Allow once</button></form>"
      "<form class=\"permission-card__deny\" method=\"post\" action=\"" +
      address + "\" hx-post=\"" + address + form_tail +
      "<label class=\"permission__reason\">Reason (sent to the agent)<input type=\"text\" name=\"message\" "
      "autocomplete=\"off\" id=\"permission-reason-a%2Fb%20c\" placeholder=\"Optional\"></label>"
      "<button class=\"xkr-btn xkr-btn--secondary\" type=\"submit\" name=\"behavior\" value=\"deny\">Deny</button>"
      "</form></div></article>";
  EXPECT_EQ(got, want);
}

TEST(PermissionCards, EachToolsBody) {
  struct Case {
    const char* name;
    std::string tool;
    std::string input;
    std::string body;
  };
  // The diff for replacing `a` with `b`, shared by the Edit cases and the MultiEdit case with a
  // single edit. Both header lines sit in one meta span, and each newline falls inside its span.
  const std::string diff_ab =
      "<pre class=\"changes__diff permission__code\"><span class=\"changes__l changes__l--meta\">--- before\n"
      "+++ after\n</span><span class=\"changes__l changes__l--del\">-a\n</span>"
      "<span class=\"changes__l changes__l--add\">+b\n</span></pre>";
  // The path is read from `file_path` or `path`, and `replace_all` counts only as a JSON boolean.
  // MultiEdit is all or nothing: the second edit lacks `new_string`, so even the valid first one
  // is shown as JSON. That fallback prints sorted keys with a two-space indent, and is also what
  // `bash` gets, since tool names are case-sensitive. A bare string input appears without its
  // quotes.
  const std::vector<Case> cases = {
      {"Edit with a path",
       "Edit",
       R"({"file_path":"x.c","old_string":"a","new_string":"b"})",
       "<p><code class=\"permission__path\">x.c</code></p>" + diff_ab},
      {"Edit without a path",
       "Edit",
       R"({"old_string":"a","new_string":"b","replace_all":true})",
       "<p><code class=\"permission__path\">Unspecified path</code></p>" + diff_ab +
           "<p>All matching occurrences will be replaced.</p>"},
      {"replace_all as a string is no flag",
       "Edit",
       R"({"path":"p","old_string":"a","new_string":"b","replace_all":"true"})",
       "<p><code class=\"permission__path\">p</code></p>" + diff_ab},
      {"MultiEdit",
       "MultiEdit",
       R"({"file_path":"m","edits":[{"old_string":"a","new_string":"b"}]})",
       "<p><code class=\"permission__path\">m</code></p>" + diff_ab},
      {"MultiEdit with a broken edit falls back",
       "MultiEdit",
       R"({"edits":[{"old_string":"a","new_string":"b"},{"old_string":"c"}]})",
       "<pre class=\"permission__code\"><code>{\n  &quot;edits&quot;: [\n    {\n      &quot;new_string&quot;: "
       "&quot;b&quot;,\n      &quot;old_string&quot;: &quot;a&quot;\n    },\n    {\n      &quot;old_string&quot;: "
       "&quot;c&quot;\n    }\n  ]\n}</code></pre>"},
      {"Write drops CR LF",
       "Write",
       "{\"file_path\":\"w\",\"content\":\"a\\r\\nb\\n\"}",
       "<p><code class=\"permission__path\">w</code></p><pre class=\"permission__code\"><code>a\nb</code></pre>"},
      {"Read", "Read", R"({"file_path":"r.txt"})", "<p class=\"permission__path\"><code>r.txt</code></p>"},
      {"Read without a path",
       "Read",
       R"({"offset":1})",
       "<pre class=\"permission__code\"><code>{\n  &quot;offset&quot;: 1\n}</code></pre>"},
      {"Grep with a path",
       "Grep",
       R"({"pattern":"foo","path":"src"})",
       "<p class=\"permission__path\"><code>foo</code> in <code>src</code></p>"},
      {"Glob alone", "Glob", R"({"pattern":"*.c"})", "<p class=\"permission__path\"><code>*.c</code></p>"},
      {"bash in lower case",
       "bash",
       R"({"command":"ls"})",
       "<pre class=\"permission__code\"><code>{\n  &quot;command&quot;: &quot;ls&quot;\n}</code></pre>"},
      {"a string input", "Other", R"("just text")", "<pre class=\"permission__code\"><code>just text</code></pre>"},
  };
  for (const auto& c : cases) {
    // These cards have no description or reason, so the body follows the heading directly. The
    // case name tells which row failed, and the loop goes on to the rest.
    EXPECT_EQ(fields(card(c.tool, c.input)), "<h3>" + c.tool + " needs permission</h3>" + c.body) << c.name;
  }
}

TEST(PermissionCards, TheWritePreviewKeepsTwentyLines) {
  std::string twenty;
  // The text ends in a newline, which must not count as a 21st line; otherwise the check for no
  // notice would fail.
  for (int i = 1; i <= 20; ++i) twenty += "l" + std::to_string(i) + "\n";
  json::Value input = json::Value::object({{"content", twenty}});
  session_head::Permission p = card("Write", "{}");
  p.input = input;
  EXPECT_EQ(fields(p).find("more lines will be written"), std::string::npos);
  // Now 22 lines: `l1` to `l20` are shown and 22 - 20 = 2 are reported as remaining.
  p.input = json::Value::object({{"content", twenty + "l21\nl22"}});
  const std::string got = fields(p);
  EXPECT_NE(got.find("l20</code></pre><p>The preview shows the first 20 lines; 2 more lines will be written.</p>"),
            std::string::npos)
      << got;
  // The notice alone would not prove the cut, so this checks that the text past the limit is
  // absent.
  EXPECT_EQ(got.find("l21"), std::string::npos);
}

TEST(PermissionCards, WhoMayAnswer) {
  const auto p = card("Read", R"({"file_path":"r"})");
  const std::string theirs =
      context().sync_scope([&] { return session_head::permission_cards("c", {p}, false).str(); });
  EXPECT_NE(theirs.find("<p class=\"permission-card__not-yours\">Only this session's owner or an organization admin "
                        "can answer this.</p></article>"),
            std::string::npos);
  EXPECT_EQ(theirs.find("<form"), std::string::npos);
  // No cards means an empty string, not an empty wrapper, even for someone who may answer.
  EXPECT_EQ(context().sync_scope([&] { return session_head::permission_cards("c", {}, true).str(); }), "");
}

TEST(PermissionCards, PathSegmentKeepsTheDot) {
  // Letters, `.`, `~`, `_` and `-` pass through; the slash and the space are escaped.
  EXPECT_EQ(session_head::permission_path_segment("a/b c.d~_-"), "a%2Fb%20c.d~_-");
  EXPECT_EQ(session_head::permission_path_segment(""), "");
  // Escaping works on bytes, so the two UTF-8 bytes of one character give two upper-case escapes,
  // `%C3%A9`.
  EXPECT_EQ(session_head::permission_path_segment("\xC3\xA9?"), "%C3%A9%3F");
}

TEST(PermissionPanel, TheSectionAndItsTrigger) {
  session_head::Head head;
  // Left unescaped, the question mark would start a query string and cut the channel short.
  head.channel = "a?b";
  const std::string plain = context().sync_scope([&] { return session_head::permission_panel(head).str(); });
  // `permission-feedback` is the target the card forms name in `hx-target`. It stands beside the
  // list and not inside it, so reloading the list leaves the answer's message in place. The list
  // starts empty and is fetched when `permissions-changed` reaches the body.
  EXPECT_EQ(plain,
            "<section class=\"permission-panel\" aria-label=\"Tool permissions\"><div id=\"permission-feedback\" "
            "role=\"status\" aria-live=\"polite\"></div><div id=\"pending-permissions\" "
            "hx-get=\"/m/x/sessions/a%3Fb/permissions\" hx-trigger=\"permissions-changed from:body\" "
            "hx-swap=\"innerHTML\"></div></section>");
  const std::string embedded = context(true).sync_scope([&] { return session_head::permission_panel(head).str(); });
  // The embedded frame adds a 60-second poll to the event and carries `embed=1` in the address, so
  // the request for the cards says it comes from an embedded view.
  EXPECT_NE(embedded.find("hx-get=\"/m/x/sessions/a%3Fb/permissions?embed=1\" hx-trigger=\"every 60s, "
                          "permissions-changed from:body\""),
            std::string::npos)
      << embedded;
}

}  // namespace session_cards_test
