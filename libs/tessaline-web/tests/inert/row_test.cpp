// The inert row writer: rows from a machine rewritten so that they run
// nothing and load nothing from another origin. Each case is an exact
// output; every output is also parsed again as a browser would and checked
// for scripts, handlers and outside addresses.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "inert_check.hpp"
#include "json/record.hpp"
#include "tessaline_web/inert/row.hpp"
#include "tessaline_web/inert/tokenizer.hpp"

namespace {

namespace inert = tessaline_web::inert;
namespace html = tessaline_web::inert::html;

// Dereferenced without a check while statics are set up, so the literal must stay a valid UUID. It
// is spelled again in CHAT and in several expected outputs, which must change with it.
const auto ROW_MACHINE = *json::parse_uuid("0f8c3a52-1b7e-4c1d-9a2e-5d6f7a8b9c0d");
// The address relative values resolve against: `#top` is appended to it, and `pic.png` replaces
// its last segment, `chat`.
constexpr std::string_view CHAT =
    "http://127.0.0.1:8080/tessalines/0f8c3a52-1b7e-4c1d-9a2e-5d6f7a8b9c0d/sessions/main/chat";

// The four parts must add up to CHAT: origin, path prefix, machine and session `main`.
inert::RowAddress row_page() {
  return *inert::RowAddress::make("http://127.0.0.1:8080/", "/tessalines", ROW_MACHINE, "main");
}

// Builds the note expected for an outside address: `image` and `pics.example` give the text "image
// from pics.example, not loaded". The host goes in unescaped, in the attribute and in the text, so
// pass plain host names.
std::string note_of(std::string_view label, std::string_view host) {
  return "<span class=\"tessaline-outside-note\" data-outside-host=\"" + std::string(host) + "\">" +
         std::string(label) + " from " + std::string(host) + ", not loaded</span>";
}

struct Case {
  // Printed when an expectation fails, to tell the cases of a table apart.
  std::string_view name;
  // A view with its own length, so a row can hold a NUL byte; the text behind it must outlive the
  // case.
  std::string_view row;
  std::string expected;
};

// Runs a table of cases on one page address. The expectations do not stop the loop, so one run
// shows every failing case.
void check(const std::vector<Case>& cases) {
  const auto page = row_page();
  for (const auto& c : cases) {
    const auto out = inert::row(c.row, page);
    EXPECT_EQ(out, c.expected) << c.name;
    // Compared with an empty list rather than tested for emptiness, so a failure prints the
    // findings themselves.
    EXPECT_EQ(inert::testing::violations(out, page), std::vector<std::string>{}) << c.name;
  }
}

// An outside address is replaced by a note placed where the element stood or just before it. An
// `img` goes entirely, while `video`, `use` and `table` stay without the address, since they may
// hold content or controls of their own.
TEST(InertRow, ReplacesOutsidePicturesAndMediaWithNotes) {
  // `mailto:` and `gopher:` pictures vanish without a note. `srcset` is also dropped without one,
  // even with an outside host, while its `src` stays. `//pics.example/t.png` takes the page's
  // scheme and still counts as outside.
  check({
      {"outside img", R"(<img src="https://pics.example/a.png" alt="a">)", note_of("image", "pics.example")},
      {"outside video",
       R"(<video src="https://pics.example/v.mp4" controls></video>)",
       note_of("media", "pics.example") + "<video controls=\"\"></video>"},
      {"mailto img", R"(<img src="mailto:a@b.example">x)", "x"},
      {"gopher img", R"(<img src="gopher://h/x">x)", "x"},
      {"data img", R"(<img src="data:image/png;base64,AAAA">)", R"(<img src="data:image/png;base64,AAAA">)"},
      {"relative img",
       R"(<img src="pic.png">)",
       R"(<img src="http://127.0.0.1:8080/tessalines/0f8c3a52-1b7e-4c1d-9a2e-5d6f7a8b9c0d/sessions/main/pic.png">)"},
      {"svg use",
       R"(<svg><use href="https://pics.example/s.svg#a"/></svg>)",
       "<svg>" + note_of("drawing", "pics.example") + "<use /></svg>"},
      {"srcset",
       R"(<img src="/a.png" srcset="https://pics.example/b.png 2x">)",
       R"(<img src="http://127.0.0.1:8080/a.png">)"},
      {"table background",
       R"(<table background="//pics.example/t.png"></table>)",
       note_of("table", "pics.example") + "<table></table>"},
  });
}

// A refused link loses its `href` but keeps its element and text. Addresses that stay are written
// out in full, so they no longer depend on where the row is shown.
TEST(InertRow, JudgesLinksAndOwnAddresses) {
  // `hx-target` and `hx-swap` survive only beside an `hx-get` that was kept. `../other/rows`
  // climbs from `sessions/main/` to `sessions/`, giving `sessions/other/rows`. A `data-` value is
  // judged but not rewritten: the outside one is dropped, and `/rel` stays as it came.
  check({
      {"outside link", R"(<a href="https://docs.example/x">d</a>)", R"(<a href="https://docs.example/x">d</a>)"},
      {"javascript link", R"x(<a href="javascript:alert(1)">d</a>)x", "<a>d</a>"},
      {"data link", R"(<a href="data:text/html,x">d</a>)", "<a>d</a>"},
      {"fragment link", R"(<a href="#top">t</a>)", "<a href=\"" + std::string(CHAT) + "#top\">t</a>"},
      {"contact link", R"(<a href="mailto:a@b.example">m</a>)", R"(<a href="mailto:a@b.example">m</a>)"},
      {"outside hx-get", R"(<div hx-get="https://evil.example/x">a</div>)", "<div>a</div>"},
      {"swap of an outside hx-get",
       R"(<div hx-get="https://evil.example/x" hx-target="body" hx-swap="outerHTML">a</div>)",
       "<div>a</div>"},
      {"swap without hx-get", R"(<div hx-target="body" hx-swap="outerHTML">a</div>)", "<div>a</div>"},
      {"swap beside a dropped load",
       R"(<div hx-post="/x" data-hx-get="/y" hx-target="body" hx-swap="outerHTML">a</div>)",
       "<div>a</div>"},
      {"relative hx-get",
       R"(<div hx-get="../other/rows" hx-target="#log" hx-swap="beforeend">a</div>)",
       R"(<div hx-get="http://127.0.0.1:8080/tessalines/0f8c3a52-1b7e-4c1d-9a2e-5d6f7a8b9c0d/sessions/other/rows" hx-target="#log" hx-swap="beforeend">a</div>)"},
      {"acting htmx",
       R"(<div hx-post="_delete" hx-trigger="load" hx-vals='{"a":1}' data-hx-get="x" sse-connect="s" ws-connect="w" hx-swap-oob="true">a</div>)",
       "<div>a</div>"},
      {"form actions",
       R"(<form action="/x"><button formaction="/y">b</button></form>)",
       "<form><button>b</button></form>"},
      {"data- address",
       R"(<p data-src="//evil.example/x" data-n="5" data-ok="/rel">p</p>)",
       R"(<p data-n="5" data-ok="/rel">p</p>)"},
      {"cite",
       R"(<q cite="https://evil.example/">q</q><q cite="/here">r</q>)",
       R"(<q>q</q><q cite="http://127.0.0.1:8080/here">r</q>)"},
  });
}

// A style with a refused part is dropped whole rather than trimmed, and a plain attribute such as
// `title` is dropped when its value is an outside address. Running elements go together with their
// content, but the text after them stays.
TEST(InertRow, DropsHandlersStylesThatLoadAndRunningElements) {
  // In the "line breaks and nul" row the length of 8 counts the NUL, which a plain literal would
  // stop at. `\r\n` becomes one `&#10;` and the NUL becomes U+FFFD. The expected string is split
  // before `d` because `d` is a hex digit and would be read as part of the `\xBD` escape.
  check({
      {"handler", R"x(<p onclick="x()" title="t">p</p>)x", R"x(<p title="t">p</p>)x"},
      {"plain style", R"(<p style="color: red">p</p>)", R"(<p style="color: red">p</p>)"},
      {"url style", R"x(<p style="background: URL(x)">p</p>)x", "<p>p</p>"},
      {"escape style", R"(<p style="b\61ckground: red">p</p>)", "<p>p</p>"},
      {"outside plain", R"(<p title="https://evil.example/">p</p>)", "<p>p</p>"},
      {"script", "<script>alert('<b>x</b>')</script>after", "after"},
      {"self-closing script", "<script src=\"x\"/>after", "after"},
      {"style element", "<style>p{}</style><iframe src=x></iframe><object data=x></object>z", "z"},
      {"svg animate", R"(<svg><animate attributeName="href" to="javascript:x"/><set to="x"/></svg>)", "<svg></svg>"},
      {"odd names", R"(<p a"b="1" c=2><x!y>t</x!y>)", R"(<p c="2">t)"},
      {"case", R"(<B CLASS="k">b</B><br/>)", R"(<b class="k">b</b><br />)"},
      {"line breaks and nul",
       std::string_view("a\r\nb\nc\0d", 8),
       "a&#10;b&#10;c\xEF\xBF\xBD"
       "d"},
      {"comment and doctype", "<!doctype html><!-- <img src=//evil.example/x> -->t", "t"},
      {"first attribute wins",
       R"(<a href="/one" href="javascript:x">a</a>)",
       R"(<a href="http://127.0.0.1:8080/one">a</a>)"},
      {"references in attributes",
       R"(<a href="&#106;avascript:x">a</a><p title="&lt;&amp">p</p>)",
       R"(<a>a</a><p title="&lt;&amp;">p</p>)"},
  });
}

// SVG presentation attributes are read as CSS, and inside svg or math any
// attribute may be: those values get every test a style gets.
TEST(InertRow, JudgesValuesReadAsCssAsStyles) {
  // The refused attribute goes and its neighbours stay, as `width` does beside `mask`. The
  // stricter test goes on after `</svg>`: `title="a@b"` is dropped there, yet a row without SVG
  // keeps it. An `href` is judged as an address instead, so the `@` in `/x@y` is allowed.
  check({
      {"image-set mask",
       R"x(<svg><rect mask="image-set('https://evil.example/m.png' 1x)" width="2"/></svg>)x",
       R"x(<svg><rect width="2" /></svg>)x"},
      {"escaped fill", R"x(<svg><rect fill="\75 rl(//evil.example/p)"/></svg>)x", "<svg><rect /></svg>"},
      {"image cursor",
       R"x(<svg><g cursor="image(x.png)" filter="a@b" clip-path="c"/></svg>)x",
       R"x(<svg><g clip-path="c" /></svg>)x"},
      {"marker",
       R"x(<svg><path marker-end="-webkit-image-set(x 1x)" d="M0 0"/></svg>)x",
       R"x(<svg><path d="M0 0" /></svg>)x"},
      {"plain paint",
       R"x(<svg><rect fill="red" stroke="#00f"/></svg>)x",
       R"x(<svg><rect fill="red" stroke="#00f" /></svg>)x"},
      {"presentation name outside svg", R"x(<rect filter="image(x)">r)x", "<rect>r"},
      {"math attribute", R"x(<math><mi mathbackground="image-set(x 1x)">x</mi></math>)x", "<math><mi>x</mi></math>"},
      {"svg title", R"x(<svg><text id="a\b" lang="en">t</text></svg>)x", R"x(<svg><text lang="en">t</text></svg>)x"},
      {"after svg", R"x(<svg></svg><p title="a@b">p</p>)x", "<svg></svg><p>p</p>"},
      {"html title", R"x(<p title="a@b \o/">p</p>)x", R"x(<p title="a@b \o/">p</p>)x"},
      {"svg link", R"x(<svg><a href="/x@y">a</a></svg>)x", R"x(<svg><a href="http://127.0.0.1:8080/x@y">a</a></svg>)x"},
  });
}

// A doubtful block keeps its text but loses its class, so the page has nothing to draw from, and a
// note goes before it. Outside addresses in the text are replaced by a bracketed host name.
TEST(InertRow, CodeBlocksAreScrubbedAndShownAsTextWhenDoubtful) {
  // Bare `<i>` passes in a diagram, but a `<b>` with an attribute does not. A nested `code` tag is
  // removed and an unclosed block is closed at the end of the row, giving `ABC`. Widget JSON that
  // had an address replaced is written anew, so `b, a` comes out as `a, b`; untouched JSON keeps
  // its spacing and key order.
  check({
      {"clean diagram",
       R"(<pre><code class="language-mermaid">A--&gt;B</code></pre>)",
       R"(<pre><code class="language-mermaid">A--&gt;B</code></pre>)"},
      {"init diagram",
       R"(<code class="language-mermaid">%%{init: {}}%%
A</code>)",
       R"(<span class="tessaline-outside-note">diagram shown as text, not drawn</span><code>%%{init: {}}%%&#10;A</code>)"},
      {"italic diagram",
       R"(<code class="mermaid">A[&lt;i&gt;x&lt;/i&gt;]</code>)",
       R"(<code class="mermaid">A[&lt;i&gt;x&lt;/i&gt;]</code>)"},
      {"bold with attribute",
       R"(<code class="mermaid">A[&lt;b style=x&gt;x&lt;/b&gt;]</code>)",
       R"(<span class="tessaline-outside-note">diagram shown as text, not drawn</span><code>A[&lt;b style=x&gt;x&lt;/b&gt;]</code>)"},
      {"outside diagram",
       R"(<code class="language-mermaid">click A "https://evil.example/"</code>)",
       note_of("diagram image", "evil.example") + R"(<code>click A "[outside address: evil.example]"</code>)"},
      {"open block", R"(<code class="mermaid">A<code>B</code>C)", R"(<code class="mermaid">ABC</code>)"},
      {"widget",
       R"(<code class="language-widget:chart">{"b":"https://evil.example/x","a":1}</code>)",
       note_of("widget data", "evil.example") +
           R"(<code class="language-widget:chart">{"a":1,"b":"[outside address: evil.example]"}</code>)"},
      {"clean widget",
       R"(<code class="language-widget:chart">{"b": 2, "a": 1}</code>)",
       R"(<code class="language-widget:chart">{"b": 2, "a": 1}</code>)"},
      {"text widget",
       R"(<code class="language-widget:chart">not json https://evil.example</code>)",
       note_of("widget data", "evil.example") + R"(<code>not json [outside address: evil.example]</code>)"},
      {"plain code", R"(<code class="language-rust">a&lt;b</code>)", R"(<code class="language-rust">a&lt;b</code>)"},
  });
}

// A page script takes `language-widget:` anywhere in a class, splits the
// class on any script white space and drops quotes from the kind: every
// spelling it would draw as a diagram gets the diagram checks, and widget
// text that is no data gets them too.
TEST(InertRow, EveryClassThePageDrawsFromOpensACheckedBlock) {
  // Which note is expected shows which check ran: the diagram one when the class yields `mermaid`,
  // the widget one for another or an empty kind.
  const std::string diagram_note = R"(<span class="tessaline-outside-note">diagram shown as text, not drawn</span>)";
  const std::string widget_note = R"(<span class="tessaline-outside-note">widget shown as text, not drawn</span>)";
  // No class is left on the element, whatever spelling came in.
  const std::string shown = "<code>%%{init: {}}%%</code>";
  struct ClassCase {
    // Put into the attribute as written, so references such as `&nbsp;` reach the writer undecoded
    // and must be decoded before the class is split.
    std::string_view cls;
    std::string expected;
  };
  // When `chart` and `mermaid` both appear, the diagram check wins. `language-rust` is the
  // control: the same text under a class the page does not draw from keeps its class and gets no
  // note.
  const ClassCase cases[] = {
      {"language-widget:mermaid", diagram_note + shown},
      {"x&nbsp;language-widget:mermaid", diagram_note + shown},
      {"x&#x2028;language-widget:mermaid", diagram_note + shown},
      {"x&#11;language-widget:mermaid", diagram_note + shown},
      {"x&#xFEFF;LANGUAGE-WIDGET:Mermaid", diagram_note + shown},
      {"language-widget:&quot;mermaid&quot;", diagram_note + shown},
      {"language-widget:'mermaid'", diagram_note + shown},
      {"language-widget:&#96;mermaid&#96;", diagram_note + shown},
      {"language-widget:&#x201C;mermaid&#x201D;", diagram_note + shown},
      {"language-widget:chart&#xA0;mermaid", diagram_note + shown},
      {"xlanguage-widget:chart", widget_note + shown},
      {"language-widget:", widget_note + shown},
      {"language-widget:chart", widget_note + shown},
      {"a&#x3000;mermaid", diagram_note + shown},
      {"language-rust", R"(<code class="language-rust">%%{init: {}}%%</code>)"},
  };
  const auto page = row_page();
  for (const auto& c : cases) {
    // The text is chosen to fail both ways: it holds an init directive, which a diagram may not,
    // and it is not JSON, which a widget must be.
    const std::string row = "<code class=\"" + std::string(c.cls) + "\">%%{init: {}}%%</code>";
    const auto out = inert::row(row, page);
    EXPECT_EQ(out, c.expected) << c.cls;
    EXPECT_EQ(inert::testing::violations(out, page), std::vector<std::string>{}) << c.cls;
  }
  // A clean diagram keeps its class, spelled as it came, so the page draws it.
  EXPECT_EQ(inert::row("<code class=\"x&nbsp;language-widget:mermaid\">A--&gt;B</code>", page),
            "<code class=\"x\u00A0language-widget:mermaid\">A--&gt;B</code>");
}

// Checks character data only. In text a reference may lack its semicolon, unlike in attributes,
// where the next character can keep it literal.
TEST(HtmlTokenizer, DecodesEveryReferenceAsABrowserDoes) {
  struct Tokens {
    std::string_view input;
    std::string text;
  };
  // `&notit;` matches its longest known prefix, `&not`, and leaves `it;` as text. `&#x80;` maps to
  // the euro sign, while zero, a surrogate and a number above 0x10FFFF become U+FFFD. A leading
  // byte order mark is dropped. In the last input `</ ` opens a comment that runs to the first
  // `>`, so ` c<!--` disappears and `d` remains, while `<3` opens no tag.
  const Tokens cases[] = {
      {"&notit; &amp &ampx &AElig &CounterClockwiseContourIntegral; &#x80; &#0; &#x110000; &#65 &#xD800;",
       "\u00acit; & &x \u00c6 \u2233 \u20ac \uFFFD \uFFFD A \uFFFD"},
      {"&bogus; & &# &#x &lt", "&bogus; & &# &#x <"},
      {"\xEF\xBB\xBFx\r\ny\rz", "x\ny\nz"},
      {"a<3 b</ c<!-->d", "a<3 bd"},
  };
  for (const auto& c : cases) {
    html::Collect collect;
    html::tokenize(c.input, collect);
    std::string text;
    // Text may arrive in several tokens, so the pieces are joined before comparing; tokens of
    // other types are passed over.
    for (const auto& t : collect.tokens) {
      if (const auto* chars = std::get_if<html::Characters>(&t)) text += chars->text;
    }
    EXPECT_EQ(text, c.text) << c.input;
  }
}

// Covers the three value forms (single-quoted, unquoted, missing), a repeated name and a stray
// slash in one tag.
TEST(HtmlTokenizer, ReadsAttributesAsABrowserDoes) {
  html::Collect collect;
  html::tokenize(R"(<A HREF='x&amp=y&copy=z&copy;' Title=a&ltb id=one ID=two checked/ data-x=>)", collect);
  // Must stop the test on failure, because the next line reads the first token.
  ASSERT_EQ(collect.tokens.size(), 1u);
  const auto& tag = std::get<html::Tag>(collect.tokens[0]);
  EXPECT_EQ(tag.name, "a");
  // `&amp=` and `&copy=` stay literal because `=` follows a name without a semicolon, and `&ltb`
  // because a letter does; `&copy;` is decoded. `ID=two` is lost to the earlier `id`, and
  // `data-x=` gives an empty value. Order is that of the source.
  EXPECT_EQ(tag.attributes,
            (std::vector<html::Attribute>{
                {"href", "x&amp=y&copy=z\u00a9"}, {"title", "a&ltb"}, {"id", "one"}, {"checked", ""}, {"data-x", ""}}));
}

TEST(HtmlTokenizer, ATagOfManyAttributesKeepsTheFirstOfEachName) {
  // A tag of a few hundred thousand attributes, each name also repeated:
  // read in one pass, not by comparing every name with every other.
  constexpr int COUNT = 200000;
  // The second run repeats the names in upper case with the value 2, so the repeats are found only
  // if names are lowered before they are compared, and a wrong winner shows in the value.
  std::string input = "<p";
  for (int k = 0; k < COUNT; ++k) input += " a" + std::to_string(k) + "=1";
  for (int k = 0; k < COUNT; ++k) input += " A" + std::to_string(k) + "=2";
  input += ">";
  html::Collect collect;
  html::tokenize(input, collect);
  ASSERT_EQ(collect.tokens.size(), 1u);
  const auto& tag = std::get<html::Tag>(collect.tokens[0]);
  // Half of the 400000 attributes written remain. This stops the test on failure, so `front` and
  // `back` below are not called on an empty list.
  ASSERT_EQ(tag.attributes.size(), static_cast<std::size_t>(COUNT));
  EXPECT_EQ(tag.attributes.front(), (html::Attribute{"a0", "1"}));
  // The last name with the value 1 shows that source order was kept and that the later `A199999=2`
  // did not overwrite it.
  EXPECT_EQ(tag.attributes.back(), (html::Attribute{"a199999", "1"}));
}

}  // namespace
