// Agent and person Markdown as page HTML: the address search, the plain-text
// writers, both Markdown profiles, and the sanitizer against hostile HTML
// (its output is parsed again, as a browser would, and checked against the
// allow-list).

#include <gtest/gtest.h>
#include <gumbo.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tessaline_ui/events/render.hpp"
#include "tessaline_ui/sanitize/markup.hpp"
#include "hostile_corpus.hpp"
#include "sanitized_tree.hpp"

namespace {

using namespace tessaline_ui::events::render;
using tessaline_ui::sanitize::markup::allowed_address;
using tessaline_ui::sanitize::markup::markdown_keeping;
using tessaline_ui::testing::violations;

std::vector<std::string> urls_of(std::string_view text) {
  std::vector<std::string> out;
  for (const UrlRange& r : find_urls(text)) out.emplace_back(text.substr(r.start, r.end - r.start));
  return out;
}

TEST(FindUrls, Table) {
  using V = std::vector<std::string>;
  const std::pair<std::string_view, V> cases[] = {
      {"see https://a.com.", {"https://a.com"}},
      {"(https://x.org/y)", {"https://x.org/y"}},
      {"https://w.org/Foo_(bar)", {"https://w.org/Foo_(bar)"}},
      {"(https://w.org/Foo_(bar)).", {"https://w.org/Foo_(bar)"}},
      {"https://a.com/x).", {"https://a.com/x"}},
      {"https://a.com/[x]]", {"https://a.com/[x]"}},
      {"{https://a.com/x}", {"https://a.com/x"}},
      {"xhttps://a.com and https://b.com", {"https://b.com"}},
      {"/https://a.com 9http://b.com", {}},
      {"\xC3\xA9https://a.com", {}},  // a letter outside ASCII glued on
      // Unicode alphanumeric is the Alphabetic property or any number: a
      // superscript two, a circled letter and a vowel sign glue on too.
      {"x\xC2\xB2https://a.com", {}},
      {"\xE2\x92\xB6https://a.com", {}},
      {"\xE0\xA4\x95\xE0\xA4\xBEhttps://a.com", {}},
      {"\xE2\x82\xAChttps://a.com", {"https://a.com"}},  // a currency sign does not
      {"HTTPS://A.COM/X", {"HTTPS://A.COM/X"}},
      {"Http://a.b", {"Http://a.b"}},
      {"https://", {}},
      {"https://...!?", {}},
      {"https://)", {}},
      {"say \xE2\x80\x9Chttps://a.com/x\xE2\x80\x9D", {"https://a.com/x"}},
      {"https://a.com/x\xE2\x80\xA6", {"https://a.com/x"}},
      {"https://a.com/x\xC2\xBB", {"https://a.com/x"}},
      {"https://a.com?x=1!';:,", {"https://a.com?x=1"}},
      {"https://a.com\"b https://c.com<d https://e.com`f https://g.com>h",
       {"https://a.com", "https://c.com", "https://e.com", "https://g.com"}},
      {"https://a.com\xC2\xA0next", {"https://a.com"}},  // no-break space
      {"https://a.com\x01next", {"https://a.com"}},
      {"http://a https://b", {"http://a", "https://b"}},
      {"http://https://a.com", {"http://https://a.com"}},
      {"ftp://a.com www.a.com", {}},
      // Either case in any letter of the scheme; a letter glued on before
      // it, even another 'h', keeps it from being an address.
      {"hTtPs://a.b HtTp://c.d", {"hTtPs://a.b", "HtTp://c.d"}},
      {"Hhttp://a.b hHTTPS://c.d", {}},
      {"HHHH hhhh https://a.b", {"https://a.b"}},
      {"HTTP:/a http:a httpx://a https//a", {}},
      {"http://", {}},
      {"x http:/", {}},
      {"https:/", {}},
      {"h", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(urls_of(text), expected) << text;
}

TEST(FindUrls, RangesAreBytes) { EXPECT_EQ(find_urls("\xC3\xA9 http://a.b"), (std::vector<UrlRange>{{3, 13}})); }

TEST(LinkifyEvents, FlushSplitsAtAddressesAndEmpties) {
  using namespace linkify_events;
  std::vector<Piece> pieces;
  std::string pending = "go https://a.com/x. then http://b.c";
  flush(pending, pieces);
  EXPECT_TRUE(pending.empty());
  EXPECT_EQ(pieces,
            (std::vector<Piece>{
                TextPiece{"go "}, LinkPiece{"https://a.com/x"}, TextPiece{". then "}, LinkPiece{"http://b.c"}}));
  flush(pending, pieces);
  EXPECT_EQ(pieces.size(), 4U);
}

TEST(PlainText, PreTextWithBreaks) {
  EXPECT_EQ(pre_text_with_breaks("a\r\nb'c\"<d>&\n").str(), "a<br>b&#39;c&quot;&lt;d&gt;&amp;<br>");
}

TEST(PlainText, LinkifyPlain) {
  EXPECT_EQ(linkify_plain("go https://a.com/x?a=1&b='2'.\nnext <b>").str(),
            "go <a href=\"https://a.com/x?a=1&amp;b=&#39;2\" target=\"_blank\" rel=\"noopener noreferrer\">"
            "https://a.com/x?a=1&amp;b=&#39;2</a>&#39;.<br>next &lt;b&gt;");
  EXPECT_EQ(linkify_plain("").str(), "");
}

constexpr std::string_view LINK_ATTRS = R"( rel="noopener noreferrer" target="_blank")";

std::string link(std::string_view address) {
  return std::string("<a href=\"")
      .append(address)
      .append("\"")
      .append(LINK_ATTRS)
      .append(">")
      .append(address)
      .append("</a>");
}

TEST(Markdown, ReplyGoldens) {
  const std::pair<std::string_view, std::string> cases[] = {
      {"See https://example.com/a_b_c.", "<p>See " + link("https://example.com/a_b_c") + ".</p>&#10;"},
      // Split by the parser at "*" and "_", found whole.
      {"x https://a.com/p_q*r_s", "<p>x " + link("https://a.com/p_q*r_s") + "</p>&#10;"},
      {"one\ntwo", "<p>one<br>&#10;two</p>&#10;"},
      {"*see https://a.com* ~~http://b.c~~",
       "<p><em>see " + link("https://a.com") + "</em> <del>" + link("http://b.c") + "</del></p>&#10;"},
      {"| h |\n|-|\n| https://a.com |",
       "<table>&#10;<thead>&#10;<tr>&#10;<th>h</th>&#10;</tr>&#10;</thead>&#10;<tbody>&#10;<tr>&#10;<td>" +
           link("https://a.com") + "</td>&#10;</tr>&#10;</tbody>&#10;</table>&#10;"},
      {"`https://a.com` [https://b.com](/x) ![https://c.com](/i.png)",
       "<p><code>https://a.com</code> <a href=\"/x\"" + std::string(LINK_ATTRS) +
           ">https://b.com</a> <img src=\"/i.png\" alt=\"https://c.com\"></p>&#10;"},
      {"```\nhttps://a.com\n```", "<pre><code>https://a.com&#10;</code></pre>&#10;"},
      {"<strong>x</strong> <b>y</b>", "<p><strong>x</strong> y</p>&#10;"},
      {"```widget:chart\n{}\n```", "<pre><code class=\"language-widget:chart\">{}&#10;</code></pre>&#10;"},
      {"```mermaid\ng\n```", "<pre><code class=\"language-mermaid\">g&#10;</code></pre>&#10;"},
      {"```rust\nfn\n```", "<pre><code>fn&#10;</code></pre>&#10;"},
      {"```\na\nb\nc\n```", "<pre><code>a&#10;b&#10;c&#10;</code></pre>&#10;"},
      {"[f](ftp://a/b) [d](data:text/html,x) [r](../r) [m](mailto:a@b.c)",
       "<p><a" + std::string(LINK_ATTRS) + ">f</a> <a" + std::string(LINK_ATTRS) + ">d</a> <a href=\"../r\"" +
           std::string(LINK_ATTRS) + ">r</a> <a href=\"mailto:a@b.c\"" + std::string(LINK_ATTRS) + ">m</a></p>&#10;"},
      {"a <script>alert(1)</script> <u>kept</u>", "<p>a  kept</p>&#10;"},
      {"\"quoted\" -- it's...", "<p>\xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x80\x93 it\xE2\x80\x99s\xE2\x80\xA6</p>&#10;"},
      {"~~gone~~", "<p><del>gone</del></p>&#10;"},
      {"- [x] done\n- [ ] open", "<ul>&#10;<li><input> done</li>&#10;<li><input> open</li>&#10;</ul>&#10;"},
      {"| a | b |\n|:-|-:|\n| 1 | 2 |",
       "<table>&#10;<thead>&#10;<tr>&#10;<th align=\"left\">a</th>&#10;<th align=\"right\">b</th>&#10;</tr>&#10;"
       "</thead>&#10;<tbody>&#10;<tr>&#10;<td align=\"left\">1</td>&#10;<td align=\"right\">2</td>&#10;</tr>&#10;"
       "</tbody>&#10;</table>&#10;"},
      // No footnotes: the definition is an ordinary link reference.
      {"[^1]\n\n[^1]: note", "<p><a href=\"note\"" + std::string(LINK_ATTRS) + ">^1</a></p>&#10;"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(markdown_html(text).str(), expected) << text;
}

TEST(Markdown, PromptGoldens) {
  const std::pair<std::string_view, std::string> cases[] = {
      {"A <strong>x</strong> https://a.b", "<p>A &lt;strong&gt;x&lt;/strong&gt; " + link("https://a.b") + "</p>&#10;"},
      {"<div>\n<b>hi</b>\n</div>", "<p>&lt;div&gt;<br>&#10;&lt;b&gt;hi&lt;/b&gt;<br>&#10;&lt;/div&gt;</p>&#10;"},
      {"```mermaid\ng\n```", "<pre><code class=\"language-mermaid\">g&#10;</code></pre>&#10;"},
      {"```widget:chart\n{}\n```", "<pre><code>{}&#10;</code></pre>&#10;"},
      {"\"plain\" -- quotes", "<p>&quot;plain&quot; -- quotes</p>&#10;"},
      {"one\ntwo", "<p>one<br>&#10;two</p>&#10;"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(prompt_markdown_html(text).str(), expected) << text;
}

TEST(Markdown, RenderMarkdownLeavesCleaningToTheCaller) {
  const std::string html = render_markdown("<b>x</b>");
  EXPECT_NE(html.find("<b>x</b>"), std::string::npos);
}

TEST(Markdown, OversizedAndDeepTextsAreShownWhole) {
  std::string big = "**bold** <b>";
  big.append(MARKDOWN_CAP_BYTES, 'x');
  const std::string out = markdown_html(big).str();
  EXPECT_TRUE(out.starts_with("<p>**bold** &lt;b&gt;xxx"));
  EXPECT_EQ(out.size(), big.size() + 3 + 3 + 4 + 3);

  const std::string deep = std::string(100000, '>') + " x";
  const std::string shown = markdown_html(deep).str();
  EXPECT_TRUE(shown.starts_with("<p>&gt;&gt;"));
  EXPECT_TRUE(shown.ends_with(" x</p>"));
  const std::string lists = [] {
    std::string s;
    for (int i = 0; i < 50000; ++i) s.append("- ");
    return s + "x";
  }();
  EXPECT_TRUE(markdown_html(lists).str().starts_with("<p>- - -"));
}

// The depth limit counts the tree as parsed: the document, one level per
// quote, the paragraph, then its text. What the rewrite adds (an address's
// link, a prompt's raw HTML block read as a paragraph of text) does not
// count against it.
TEST(Markdown, TheDepthLimitCountsTheParsedTree) {
  const auto quotes = [](std::size_t n, std::string_view rest) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.append("> ");
    return s.append(rest);
  };
  const std::size_t most = MARKDOWN_DEPTH_LIMIT - 2;  // the text at the limit
  struct Row {
    const char* name;
    bool prompt;
    std::string text;
    bool parsed;  // false: shown whole as text
  };
  const Row rows[] = {
      {"text_at_the_limit", false, quotes(most, "x"), true},
      {"text_past_the_limit", false, quotes(most + 1, "x"), false},
      {"address_at_the_limit", false, quotes(most, "x https://a.b"), true},
      {"address_past_the_limit", false, quotes(most + 1, "https://a.b"), false},
      {"emphasis_past_the_limit", false, quotes(most, "*x*"), false},
      {"prompt_html_block_at_the_limit", true, quotes(most + 1, "<div>https://a.b</div>"), true},
      {"prompt_html_block_past_the_limit", true, quotes(most + 2, "<div>"), false},
  };
  for (const Row& row : rows) {
    const std::string html = (row.prompt ? prompt_markdown_html(row.text) : markdown_html(row.text)).str();
    EXPECT_EQ(html.starts_with("<blockquote>"), row.parsed) << row.name << ": " << html.substr(0, 80);
    if (row.parsed && row.text.find("https://a.b") != std::string::npos) {
      EXPECT_NE(html.find(">https://a.b</a>"), std::string::npos) << row.name;
    }
  }
}

// A text over the cap is escaped directly rather than parsed as HTML and
// written again; both ways give the same bytes, and what the direct way
// does not handle (invalid UTF-8, controls, noncharacters) still goes through the sanitizer.
TEST(Markdown, OversizedTextsEscapedDirectlyMatchTheSanitizedForm) {
  std::vector<std::string> pieces = {
      "plain",
      "quotes \" and ' and & and <b>bold</b> and &amp; &#39; &lt;",
      "lines\nand\r\ncarriage\rreturns\n\n",
      "\xE2\x80\xAE bidi \xE2\x80\xA8 separators \xEF\xBB\xBF bom \t tab \xC2\xA0 no-break",
      "controls \x01 \x0C \x1F \x7F \xC2\x80 \xC2\x85 \xC2\x9F",
      "emoji \xF0\x9F\x98\x80 and noncharacters \xEF\xBF\xBF \xEF\xB7\x90 \xF4\x8F\xBF\xBE",
      "not UTF-8 \xC3\x28 \xFF",
      std::string("a NUL \0 inside", 15),
      "<script>alert(1)</script><img src=x onerror=alert(1)>",
  };
  for (const auto& text : tessaline_ui::testing::hostile_html()) pieces.push_back(text);
  for (const auto& text : tessaline_ui::testing::hostile_markdown()) pieces.push_back(text);
  for (const std::string& piece : pieces) {
    std::string big = piece;
    while (big.size() <= MARKDOWN_CAP_BYTES) big.append("x ");
    big.append(piece);
    const std::string through_parser = markdown_keeping("<p>" + markup::text_with_breaks(big).str() + "</p>", {}).str();
    EXPECT_EQ(markdown_html(big).str(), through_parser) << piece;
  }
}

TEST(Sanitizer, AllowListGoldens) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"(<a href="/x" target="_self" rel="opener" id="i" hreflang="en" title="t" lang="de" onclick="y">a</a>)",
       R"(<a href="/x" hreflang="en" title="t" lang="de" rel="noopener noreferrer" target="_blank">a</a>)"},
      {R"(<code class="language-rust language-mermaid x">c</code>)", R"(<code class="language-mermaid">c</code>)"},
      {R"(<code class="language-rust">c</code><p class="language-mermaid">p</p>)", "<code>c</code><p>p</p>"},
      {R"(<td colspan="2" style="color:red">x</td>)", "x"},  // a cell outside a table is dropped by the parser
      {R"(<table summary="s" style="x"><tr><th scope="row" align="left">h</th><td rowspan="2">d</td></tr></table>)",
       R"(<table summary="s"><tbody><tr><th scope="row" align="left">h</th><td rowspan="2">d</td></tr></tbody></table>)"},
      {R"(<ol start="3" type="a"><li value="9">x</li></ol>)", R"(<ol start="3"><li>x</li></ol>)"},
      {R"(<blockquote cite="https://a">q</blockquote><del cite="/c" datetime="2020">d</del>)",
       R"(<blockquote cite="https://a">q</blockquote><del cite="/c" datetime="2020">d</del>)"},
      {R"(<hr size="2" noshade><br clear="all"><input type="checkbox" checked disabled>)",
       R"(<hr size="2"><br><input>)"},
      {"<!-- note --><p>a<!-- b -->c</p>", "<p>ac</p>"},
      {"<style>p{}</style><script>x()</script><noscript>n</noscript><section>s</section>", "ns"},
      {"<p>a\nb</p><pre>\n\nx</pre>", "<p>a&#10;b</p><pre>&#10;&#10;x</pre>"},
      {"<p title='a\"b&lt;'>&amp;&lt;\"'</p>", "<p title=\"a&quot;b&lt;\">&amp;&lt;&quot;'</p>"},
      // A list item stays only inside a kept list: a stray one would end the
      // list item (a log row) the cleaned HTML is drawn in.
      {"</li><li>x</li>y", "xy"},
      {"<div><li>a</li></div><ul><li>b<div><li>c</li></div></li></ul>",
       "<div>a</div><ul><li>b<div></div></li><li>c</li></ul>"},
      {"<menu><li>m</li></menu><ol><section><li>s</li></section></ol>", "m<ol><li>s</li></ol>"},
  };
  for (const auto& [html, expected] : cases) {
    EXPECT_EQ(markdown_keeping(html, REPLY_CODE_CLASSES).str(), expected) << html;
  }
}

TEST(Sanitizer, ImagesLoadOnlyFromThisOrigin) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"(<img src="/p.png" alt="a" onerror="x" width="3">)", R"(<img src="/p.png" alt="a" width="3">)"},
      {R"(<img src="p.png">)", R"(<img src="p.png">)"},
      {R"(<img src="https://evil.example/p.png" alt="pic">)",
       R"(<a href="https://evil.example/p.png" rel="noopener noreferrer" target="_blank">pic</a>)"},
      {R"(<img src="//evil.example/p.png">)",
       R"(<a href="//evil.example/p.png" rel="noopener noreferrer" target="_blank">//evil.example/p.png</a>)"},
      {R"(<img src="\\evil\p.png" alt="x">)",
       R"(<a href="\\evil\p.png" rel="noopener noreferrer" target="_blank">x</a>)"},
      {R"(<img src="/\evil/p.png" alt="x">)",
       R"(<a href="/\evil/p.png" rel="noopener noreferrer" target="_blank">x</a>)"},
      {"<img src=\" \t//evil/p\" alt=\"x\">",
       "<a href=\" \t//evil/p\" rel=\"noopener noreferrer\" target=\"_blank\">x</a>"},
      {R"(<img src="HTTP://evil/p" alt="x">)",
       R"(<a href="HTTP://evil/p" rel="noopener noreferrer" target="_blank">x</a>)"},
      {R"(<img src="javascript:x" alt="a">)", R"(<img alt="a">)"},
      {R"(<img src="data:image/png;base64,AAAA" alt="a">)", R"(<img alt="a">)"},
  };
  for (const auto& [html, expected] : cases) {
    EXPECT_EQ(markdown_keeping(html, REPLY_CODE_CLASSES).str(), expected) << html;
  }
  EXPECT_EQ(markdown_html("![x](https://evil.example/t.gif)").str(),
            R"(<p><a href="https://evil.example/t.gif" rel="noopener noreferrer" target="_blank">x</a></p>&#10;)");
}

TEST(Sanitizer, AddressSchemesAsABrowserReadsThem) {
  const std::string_view kept[] = {"/a",
                                   "a/b",
                                   "#f",
                                   "?q",
                                   "",
                                   "https://a",
                                   "HTTP://a",
                                   "mailto:a@b",
                                   " https://a",
                                   "a/b:c",
                                   "1x:y",
                                   "//host/x",
                                   "\\\\host"};
  for (std::string_view v : kept) EXPECT_TRUE(allowed_address(v)) << v;
  const std::string_view dropped[] = {"javascript:x",
                                      "JaVaScRiPt:x",
                                      "java\tscript:x",
                                      "java\nscript:x",
                                      "\x01javascript:x",
                                      " \x0Bjavascript:x",
                                      "vbscript:x",
                                      "data:text/html,x",
                                      "ftp://a",
                                      "file:///etc",
                                      "jar:x",
                                      "x-y+z.w:q"};
  for (std::string_view v : dropped) EXPECT_FALSE(allowed_address(v)) << v;
}

// The nesting estimate reads tag names in any ASCII case: start tags open a
// level, end tags close the innermost when they name it, void elements,
// comments and the raw text of script, style, title, textarea and xmp open
// none. Past the limit the HTML is shown whole as text, line feeds as
// references.
TEST(Sanitizer, HtmlNestedPastTheLimitIsShownAsText) {
  using tessaline_ui::sanitize::markup::NESTING_LIMIT;
  const auto times = [](std::string_view piece, std::size_t n) { return tessaline_ui::testing::repeat(piece, n); };
  struct Row {
    const char* name;
    std::string html;
    std::string_view starts;  // what the output starts with
  };
  const Row rows[] = {
      {"at_the_limit", times("<div>", NESTING_LIMIT) + "x", "<div><div>"},
      {"past_the_limit", times("<div>", NESTING_LIMIT + 1) + "x\ny", "&lt;div&gt;&lt;div&gt;"},
      {"past_the_limit_in_capitals", times("<DiV>", NESTING_LIMIT + 1) + "x", "&lt;DiV&gt;"},
      {"closed_in_capitals", times("<div></DIV>", 2 * NESTING_LIMIT) + "x", "<div></div><div></div>"},
      {"void_in_capitals", times("<BR>", 2 * NESTING_LIMIT) + "x", "<br><br>"},
      {"script_in_mixed_case", "<ScRiPt>" + times("<div>", 2 * NESTING_LIMIT) + "</sCrIpT>x", "x"},
      {"comment", "<!--" + times("<div>", 2 * NESTING_LIMIT) + "-->x", "x"},
      {"title_in_capitals", "<TITLE>" + times("<div>", 2 * NESTING_LIMIT) + "</title>x", "&lt;div&gt;&lt;div&gt;"},
  };
  for (const Row& row : rows) {
    const std::string out = markdown_keeping(row.html, REPLY_CODE_CLASSES).str();
    EXPECT_TRUE(out.starts_with(row.starts)) << row.name << ": " << out.substr(0, 80);
    EXPECT_EQ(out.find('\n'), std::string::npos) << row.name;
  }
  EXPECT_TRUE(markdown_keeping(rows[1].html, {}).str().ends_with("x&#10;y")) << "line feeds as references";
}

// The HTML is parsed as the content of a page in standards mode, the same
// on every run: a table closes an open paragraph. (The HTML parser leaves
// its fragment document's quirks mode unset; it used to be read from
// whatever the allocator's memory held, so a table sometimes stayed inside
// the paragraph.)
TEST(Sanitizer, FragmentsAreParsedInStandardsModeOnEveryRun) {
  std::string churn;
  for (int i = 0; i < 200; ++i) {
    churn.append("<p title='x").append(std::to_string(i)).append("'><em>w</em><table><tr><td>c</td></tr></table>");
  }
  for (int round = 0; round < 10; ++round) {
    (void)markdown_keeping(churn, {});
    EXPECT_EQ(markdown_keeping("<p>a<table><tr><td>b</td></tr></table>c", {}).str(),
              "<p>a</p><table><tbody><tr><td>b</td></tr></tbody></table>c");
    EXPECT_EQ(markdown_html("'><table><i").str(), "<p>\u2019&gt;</p>&lt;i<p></p><table>&#10;</table>");
  }
}

// Each pass draws its parsers' memory from its own arena and hands the
// chunks on to later passes of any thread: passes on several threads at
// once give what one pass alone gives.
TEST(Markdown, PassesOnSeveralThreadsAtOnceGiveTheSameHtml) {
  std::string reply;
  for (int i = 0; i < 60; ++i) {
    reply.append("## Step ").append(std::to_string(i)).append("\n\nSee https://a.example/").append(std::to_string(i));
    reply.append(" and **bold** <em>raw</em> `code`.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] done\n\n");
  }
  const std::string expected = markdown_html(reply).str();
  const std::string expected_prompt = prompt_markdown_html(reply).str();
  std::atomic<int> mismatches = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 15; ++i) {
        if (markdown_html(reply).str() != expected) ++mismatches;
        if (prompt_markdown_html(reply).str() != expected_prompt) ++mismatches;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_NE(expected.find(R"(<a href="https://a.example/59")"), std::string::npos);
}

// A link the cleaner would write inside a kept link (an image from elsewhere
// becomes one) is a link in a link, which a browser's parser closes and then
// rebuilds the elements around: here the list item left its list. The inner
// one keeps only its text.
TEST(Sanitizer, NoLinkIsWrittenInsideALink) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"(<a href="/x">see <img src="//evil/p.png" alt="pic"> now</a>)",
       R"(<a href="/x" rel="noopener noreferrer" target="_blank">see pic now</a>)"},
      {R"(<a>go <img src="https://evil/p.png"></a> <img src="https://evil/q.png" alt="q">)",
       R"(<a rel="noopener noreferrer" target="_blank">go https://evil/p.png</a> )"
       R"(<a href="https://evil/q.png" rel="noopener noreferrer" target="_blank">q</a>)"},
      {R"(<a href="/x"><img src="/own.png" alt="own"></a>)",
       R"(<a href="/x" rel="noopener noreferrer" target="_blank"><img src="/own.png" alt="own"></a>)"},
  };
  for (const auto& [html, expected] : cases) {
    EXPECT_EQ(markdown_keeping(html, REPLY_CODE_CLASSES).str(), expected) << html;
  }
  // What the fuzzer found: a raw link left open across a list, with an image
  // from elsewhere inside an item.
  const std::string found = "<a href=\"java\tscript:x\">~ `a`\n\n- [x</a href=\"ja><img src=//evil/a.png><svg``rc";
  for (const std::string& out : {markdown_html(found).str(), prompt_markdown_html(found).str()}) {
    EXPECT_EQ(violations(out), std::vector<std::string>{}) << out;
  }
}

// ---------------------------------------------------------------------------
// Hostile input: whatever goes in, the output parsed as a browser would
// holds only allowed elements (HTML namespace), attributes and schemes.

TEST(Sanitizer, HostileHtmlLeavesOnlyAllowedMarkup) {
  const std::vector<std::string>& hostile = tessaline_ui::testing::hostile_html();
  for (const std::string& html : hostile) {
    const std::string out = markdown_keeping(html, REPLY_CODE_CLASSES).str();
    EXPECT_EQ(out.find('\n'), std::string::npos) << html.substr(0, 120);
    EXPECT_EQ(violations(out), std::vector<std::string>{}) << html.substr(0, 120) << "\n=> " << out.substr(0, 400);
    EXPECT_EQ(out.find("<script"), std::string::npos);
  }
}

TEST(Sanitizer, ScriptAndStyleLoseTheirContent) {
  EXPECT_EQ(
      markdown_keeping("<script>alert(1)</script><style>p{}</style><svg><style>q</style></svg>ok", REPLY_CODE_CLASSES)
          .str(),
      "ok");
}

TEST(Markdown, HostileMarkdownLeavesOnlyAllowedMarkup) {
  const std::vector<std::string>& hostile = tessaline_ui::testing::hostile_markdown();
  for (const std::string& text : hostile) {
    for (const std::string& out : {markdown_html(text).str(), prompt_markdown_html(text).str()}) {
      EXPECT_EQ(out.find('\n'), std::string::npos) << text.substr(0, 120);
      EXPECT_EQ(violations(out), std::vector<std::string>{}) << text.substr(0, 120) << "\n=> " << out.substr(0, 400);
    }
  }
}

}  // namespace
