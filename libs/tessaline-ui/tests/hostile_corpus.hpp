#pragma once

// Hostile texts shared by the tests of everything that puts outside text
// into a page: the sanitizer's HTML corpus, the Markdown corpus, and texts
// aimed at the event rows' own markup (attribute and element breakouts,
// controls, bytes that are not UTF-8). Each is a list a test runs through
// its renderer and then checks as a browser would parse the output.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline_ui::testing {

using namespace std::string_literals;

inline std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out.append(piece);
  return out;
}

// HTML that tries every way past an allow-list cleaner.
inline const std::vector<std::string>& hostile_html() {
  static const std::vector<std::string> corpus = {
      "<script>alert(1)</script>",
      "<SCRIPT SRC=//x.example/a.js></SCRIPT>",
      "<img src=x onerror=alert(1)>",
      "<a href=\"javascript:alert(1)\">x</a>",
      "<a href=\"JaVaScRiPt:alert(1)\">x</a>",
      "<a href=\"java\tscript:alert(1)\">x</a>",
      "<a href=\"java&#x09;script:alert(1)\">x</a>",
      "<a href=\"&#106;&#97;vascript:alert(1)\">x</a>",
      "<a href=\"javascript&colon;alert(1)\">x</a>",
      "<a href=\"&#x01;javascript:alert(1)\">x</a>",
      "<a href=\" \njavascript:alert(1)\">x</a>",
      "<a href=\"vbscript:msgbox\">x</a><a href=\"data:text/html,<script>alert(1)</script>\">y</a>",
      "<svg><script>alert(1)</script><a xlink:href=\"javascript:alert(1)\">t</a><style>*{}</style></svg>",
      "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>",
      "<math><mi><b>x</b></mi><annotation-xml encoding=\"text/html\"><p onclick=x>y</p></annotation-xml></math>",
      "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>",
      "<div style=\"x\" onclick=\"y\" class=\"language-mermaid\" id=\"z\">d</div>",
      "<p><b><i><u>unclosed <a href=/x><a href=/y>nested",
      "<table><tr><td><a href=x>cell<table><td>inner",
      "<iframe src=javascript:alert(1)></iframe><object data=x></object><embed src=x>",
      "<form action=javascript:x><input formaction=javascript:x type=image src=//evil/a><button>b</button></form>",
      "<base href=//evil/><meta http-equiv=refresh content=\"0;url=javascript:x\"><link rel=import href=//x>",
      "<template><script>alert(1)</script><img src=//evil/t></template>",
      "<img src=\"//evil/p\"><img src=\"\\\\evil\\p\"><img src=\"/\\evil\\p\"><img src=\"https://evil/p\">",
      "<a href=\"#\" target=\"_self\" rel=\"opener\">t</a><code class=\"language-js onload\">c</code>",
      "<!-- <script>alert(1)</script> --><p>after</p><!--->",
      "<xmp><img src=x onerror=alert(1)></xmp><textarea><script>x</script></textarea>",
      "<title><img src=x></title><plaintext><a href=javascript:x>",
      "<p>\x00<a\x00href=javascript:x>nul</a></p>"s,
      repeat("<div>", 100000) + "deep",
      repeat("<a href=javascript:x>", 100000),
      repeat("<svg>", 100000) + "<script>alert(1)</script>",
      repeat("<span><table><td>", 20000),
      repeat("<b><p>", 50000),
  };
  return corpus;
}

// Markdown that tries to smuggle addresses, raw HTML or runaway nesting.
inline const std::vector<std::string>& hostile_markdown() {
  static const std::vector<std::string> corpus = {
      "[x](javascript:alert(1)) [y](<java\tscript:x>) [z](JAVASCRIPT:x)",
      "![x](javascript:alert(1)) ![y](//evil/p.png) ![z](\\\\evil\\p.png)",
      "<javascript:alert(1)> <https://ok.example>",
      "[a]: javascript:x\n\n[a]",
      "<img src=x onerror=alert(1)> <svg onload=alert(1)>",
      "```\n</code></pre><script>alert(1)</script>\n```",
      "`<script>` https://a.example/\"onmouseover=alert(1)",
      "<div>\n<script>\nalert(1)\n</script>\n</div>",
      std::string(100000, '>') + " x",
      repeat("[", 100000) + "x" + repeat("](javascript:x)", 1000),
      repeat("<div>", 40000),
      repeat("*a ", 30000),
  };
  return corpus;
}

// Texts aimed at markup a program writes around outside text: breaking out
// of an attribute or an element, closing the row early, controls, line and
// paragraph separators, and bytes that are not UTF-8.
inline const std::vector<std::string>& hostile_row_text() {
  static const std::vector<std::string> corpus = {
      "\"><script>alert(1)</script>",
      "' onmouseover='alert(1)",
      "\" onmouseover=\"alert(1)\" x=\"",
      "</li><li data-meta=\"1\" onclick=\"x\">",
      "</pre></details></summary><img src=x onerror=alert(1)>",
      "</time><time datetime=\"x\">",
      "</span><a href=\"javascript:alert(1)\">x</a>",
      "</button><form action=\"//evil/\"><button>go</button></form>",
      "javascript:alert(1)",
      "https://evil.example/\"><img src=x onerror=alert(1)>",
      "../../_queued/x/_cancel",
      "..",
      "\x00\x01\x1b[31m\x7f"s,
      "\xff\xfe\xc0\xaf\xed\xa0\x80<b>x</b>",
      "line\u2028separator\u2029and\r\nbreaks\n",
      "&lt;script&gt; &amp; &#x3C;",
      "<!-- <li> --> <![CDATA[ ]]>",
      "[voice: <img src=x onerror=alert(1)>] hi",
  };
  return corpus;
}

}  // namespace tessaline_ui::testing
