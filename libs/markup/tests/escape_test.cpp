// The escapers, byte for byte.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "markup/markup.hpp"

namespace {

using markup::Markup;

// Rows are filled by position, so the field order must match the table. A view made from a literal
// stops at its first NUL, so a row written this way cannot hold that byte; the byte loop below
// covers it.
struct Case {
  std::string_view text;
  std::string_view four;         // escape
  std::string_view five;         // escape_with_apostrophe
  std::string_view with_breaks;  // text_with_breaks
  // Only the line feed is rewritten beyond the four: `\r\n` becomes `\r&#10;`, with the carriage
  // return and apostrophes left alone.
  std::string_view one_line;     // append_escaped_on_one_line
};

// One row per character class the escapers treat differently.
constexpr Case cases[] = {
    {"", "", "", "", ""},
    {"plain words", "plain words", "plain words", "plain words", "plain words"},
    {"&", "&amp;", "&amp;", "&amp;", "&amp;"},
    {"<", "&lt;", "&lt;", "&lt;", "&lt;"},
    {">", "&gt;", "&gt;", "&gt;", "&gt;"},
    {"\"", "&quot;", "&quot;", "&quot;", "&quot;"},
    {"'", "'", "&#39;", "&#39;", "'"},
    {"\n", "\n", "\n", "<br>", "&#10;"},
    {"\r", "\r", "\r", "", "\r"},
    {"\r\n", "\r\n", "\r\n", "<br>", "\r&#10;"},
    {"\t", "\t", "\t", "\t", "\t"},
    // An entity in the input is escaped once, never left as an entity.
    {"&amp;", "&amp;amp;", "&amp;amp;", "&amp;amp;", "&amp;amp;"},
    {"&#39;", "&amp;#39;", "&amp;#39;", "&amp;#39;", "&amp;#39;"},
    // Bytes of other scripts and stray bytes pass through untouched.
    {"\xC3\xA9\xE2\x80\xA6",
     "\xC3\xA9\xE2\x80\xA6",
     "\xC3\xA9\xE2\x80\xA6",
     "\xC3\xA9\xE2\x80\xA6",
     "\xC3\xA9\xE2\x80\xA6"},
    {"<script>alert('x')</script>",
     "&lt;script&gt;alert('x')&lt;/script&gt;",
     "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;",
     "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;",
     "&lt;script&gt;alert('x')&lt;/script&gt;"},
    {"a\" onmouseover=\"x",
     "a&quot; onmouseover=&quot;x",
     "a&quot; onmouseover=&quot;x",
     "a&quot; onmouseover=&quot;x",
     "a&quot; onmouseover=&quot;x"},
    {"one\ntwo\r\nthree", "one\ntwo\r\nthree", "one\ntwo\r\nthree", "one<br>two<br>three", "one&#10;two\r&#10;three"},
};

TEST(Escapers, GoldenTable) {
  for (const auto& c : cases) {
    EXPECT_EQ(markup::escape(c.text).view(), c.four) << c.text;
    EXPECT_EQ(markup::escape_with_apostrophe(c.text).view(), c.five) << c.text;
    EXPECT_EQ(markup::text_with_breaks(c.text).view(), c.with_breaks) << c.text;
    // The text already in the buffer shows that the function appends. One that assigned to `out`
    // would lose `kept `.
    std::string one_line = "kept ";
    markup::append_escaped_on_one_line(one_line, c.text);
    EXPECT_EQ(one_line, "kept " + std::string(c.one_line)) << c.text;
  }
}

TEST(Escapers, NulAndEveryOtherByteArePlain) {
  // Every byte but the six the escapers name comes out as it went in.
  std::string all;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
  // never end.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::string expected_four;
  for (char c : all) {
    // The expected text is built by this separate switch, not by the escapers. The apostrophe,
    // line feed and carriage return fall to the default, as `escape` changes only four characters.
    switch (c) {
      case '&': expected_four += "&amp;"; break;
      case '<': expected_four += "&lt;"; break;
      case '>': expected_four += "&gt;"; break;
      case '"': expected_four += "&quot;"; break;
      default: expected_four.push_back(c);
    }
  }
  // Both sides are compared as strings with their lengths, so the NUL at the very front does not
  // cut the comparison short.
  EXPECT_EQ(markup::escape(all).str(), expected_four);

  std::string appended = "kept ";
  markup::append_escaped(appended, std::string_view("a<b", 3));
  EXPECT_EQ(appended, "kept a&lt;b");
}

TEST(MarkupValue, LiteralsJoinAndCompare) {
  using namespace markup::literals;
  Markup a = "<hr>"_html;
  Markup b = markup::Literal("<br>");
  // `operator+` takes its left side by value, so `a` is still `<hr>` afterwards. The next check
  // relies on that: it expects `<hr>&lt;`, with no `<br>` between.
  EXPECT_EQ((a + b).view(), "<hr><br>");
  a += markup::escape("<");
  EXPECT_EQ(a.view(), "<hr>&lt;");
  EXPECT_EQ(Markup(), Markup(markup::Literal("")));
  // `into_string` moves the text out of `a`, so this has to be the last use of it.
  EXPECT_EQ(std::move(a).into_string(), "<hr>&lt;");
}

}  // namespace
