// Page blocks in prompt texts, byte for byte: opening lines, closing lines,
// the three body lines that are read, and the texts around blocks.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tessaline_ui_contract/ops/link_fences.hpp"

namespace {

using namespace tessaline_ui_contract::ops::link;

const std::string T = "0123456789abcdef0123456789ABCDEF";  // a token in mixed case
const std::string U = "fedcba9876543210fedcba9876543210";

std::string open_line(const std::string& token) { return "<<<PAGE " + token + "\n"; }
std::string closing(const std::string& token) { return "\nPAGE " + token + ">>>"; }
std::string block(const std::string& body, const std::string& token = T) {
  return open_line(token) + body + closing(token);
}

SeenFrom known(std::string app, std::optional<std::string> title = {}) {
  return SeenFrom{SeenFrom::Known{std::move(app), std::move(title)}};
}
const SeenFrom UNKNOWN{SeenFrom::Unknown{}};

// Parts described as texts, so that expectations own what they compare and
// failures print readably: "text:<bytes>", "page:<app>|<title>", "page:?".
std::string describe(const SeenFrom& seen) {
  const SeenFrom::Known* known = seen.known();
  if (known == nullptr) return "page:?";
  return "page:" + known->app + (known->title ? "|" + *known->title : "");
}
std::vector<std::string> describe(const std::vector<PromptPart>& parts) {
  std::vector<std::string> out;
  for (const PromptPart& part : parts) {
    if (const auto* text = std::get_if<PromptPart::Text>(&part.part)) {
      out.push_back("text:" + std::string(text->text));
    } else {
      out.push_back(describe(std::get<PromptPart::Page>(part.part).seen));
    }
  }
  return out;
}
std::string text_part(const std::string& text) { return "text:" + text; }
std::string page_part(const SeenFrom& seen) { return describe(seen); }

// How one block's body reads.
TEST(PageFences, BodyLines) {
  struct Row {
    std::string body;
    SeenFrom seen;
  };
  const std::vector<Row> rows = {
      {"heading\napp: Chat\ntitle: Main", known("Chat", "Main")},
      {"heading\napp: Chat", known("Chat")},
      {"heading\napp: Chat\nsomething else", known("Chat")},
      {"heading\napp: Chat\ntitle:Main", known("Chat")},
      {"heading\napp: \ntitle: ", known("", "")},
      {"heading\napp:  spaced \ntitle:  T ", known(" spaced ", " T ")},
      {"heading\napp: Chat\r\ntitle: Main\r", known("Chat\r", "Main\r")},
      {"heading\napp: Chat\n\ntitle: Fourth", known("Chat")},  // a title on the fourth line is not read
      {"page unknown: no page\napp: Chat\ntitle: Main", UNKNOWN},
      {"page unknown:", UNKNOWN},
      {"heading\napp:Chat", UNKNOWN},
      {"heading\nApp: Chat", UNKNOWN},
      {"heading only", UNKNOWN},
      {"", UNKNOWN},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(seen_from(block(row.body)), std::optional<SeenFrom>(row.seen)) << row.body;
  }
}

TEST(PageFences, OpeningLines) {
  struct Row {
    std::string text;
    std::optional<PageOpen> open;
  };
  const std::string good = open_line(T);
  const std::vector<Row> rows = {
      {good, PageOpen{0, T}},
      {"hello\n" + good, PageOpen{6, T}},
      {"hello " + good, std::nullopt},                   // not at a line start
      {" " + good, std::nullopt},                        // indented
      {"<<<PAGE " + T.substr(1) + "\n", std::nullopt},   // 31 digits
      {"<<<PAGE " + T + "0\n", std::nullopt},            // 33 digits
      {"<<<PAGE " + T.substr(1) + "g\n", std::nullopt},  // a letter beyond f
      {"<<<PAGE " + T + "\r\n", std::nullopt},           // a carriage return before the line feed
      {"<<<PAGE " + T + " \n", std::nullopt},
      {"<<<PAGE " + T, std::nullopt},  // no line feed at all
      {"<<<PAGE  " + T + "\n", std::nullopt},
      {"<<<page " + T + "\n", std::nullopt},
      // Broken candidates are skipped and the search goes on.
      {"<<<PAGE xyz\n<<<PAGE " + U + "\n", PageOpen{12, U}},
      {"a <<<PAGE " + T + "\n<<<PAGE " + U + "\n", PageOpen{43, U}},
      {"", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(next_open(row.text), row.open) << row.text;
  // The token is a view into the text.
  const std::string text = "x\n" + good;
  EXPECT_EQ(next_open(text)->token.data(), text.data() + 10);
}

TEST(PageFences, SplitsTextsAtTheirBlocks) {
  struct Row {
    std::string name;
    std::string text;
    std::vector<std::string> parts;
  };
  const std::string page = block("h\napp: Chat\ntitle: Main");
  const std::vector<Row> rows = {
      {"no block", "just words\n", {text_part("just words\n")}},
      {"empty", "", {}},
      {"a block alone", page, {page_part(known("Chat", "Main"))}},
      {"text, block, text",
       "before\n\n" + page + "\n\nafter",
       {text_part("before"), page_part(known("Chat", "Main")), text_part("after")}},
      // Only line feeds are dropped around a block, never carriage returns.
      {"carriage returns stay",
       "before\r\n" + page + "\r\nafter",
       {text_part("before\r"), page_part(known("Chat", "Main")), text_part("\r\nafter")}},
      {"text after >>> on the closing line", page + " tail", {page_part(known("Chat", "Main")), text_part(" tail")}},
      {"preceded by blank lines", "\n\n" + page, {page_part(known("Chat", "Main"))}},
      {"indented: no block", "  " + page, {text_part("  " + page)}},
      {"two blocks, only line feeds between",
       page + "\n\n\n" + block("page unknown:", U),
       {page_part(known("Chat", "Main")), page_part(UNKNOWN)}},
      // Unterminated: the opening has no closing line of its token.
      {"unterminated", "hi\n" + open_line(T) + "h\napp: Chat", {text_part("hi\n" + open_line(T) + "h\napp: Chat")}},
      {"closed by another token",
       open_line(T) + "h\napp: x" + closing(U),
       {text_part(open_line(T) + "h\napp: x" + closing(U))}},
      {"closing token in other letter case",
       open_line(T) + "h\napp: x\nPAGE 0123456789ABCDEF0123456789abcdef>>>",
       {text_part(open_line(T) + "h\napp: x\nPAGE 0123456789ABCDEF0123456789abcdef>>>")}},
      {"closing line split",
       open_line(T) + "h\napp: x\nPAGE " + T + "\n>>>",
       {text_part(open_line(T) + "h\napp: x\nPAGE " + T + "\n>>>")}},
      {"closing not at a line start",
       open_line(T) + "h\napp: x PAGE " + T + ">>>",
       {text_part(open_line(T) + "h\napp: x PAGE " + T + ">>>")}},
      // Nested: an opening inside a body is body text; the first closing of
      // the outer token ends the block.
      {"nested",
       open_line(T) + "h\napp: outer\n" + open_line(U) + "x\napp: inner" + closing(U) + closing(T) + "\nrest",
       {page_part(known("outer")), text_part("rest")}},
      {"inner opening as heading",
       open_line(T) + open_line(U) + "app: inner" + closing(T),
       {page_part(known("inner"))}},
      // An empty body: the closing line shares the opening's line feed, which
      // this split does not count, so without a later closing it is all text.
      {"empty body", open_line(T) + "PAGE " + T + ">>>rest", {text_part(open_line(T) + "PAGE " + T + ">>>rest")}},
      {"empty body line", open_line(T) + closing(T), {page_part(UNKNOWN)}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(describe(page_fences(row.text)), row.parts) << row.name;
  }
  // Text parts are views into the given text, not copies.
  const std::string text = "before\n" + page;
  const auto parts = page_fences(text);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(std::get<PromptPart::Text>(parts[0].part).text.data(), text.data());
}

TEST(PageFences, SeenFromTakesTheFirstClosedBlock) {
  EXPECT_EQ(seen_from("no blocks here"), std::nullopt);
  EXPECT_EQ(seen_from(open_line(T) + "h\napp: x"), std::nullopt);
  EXPECT_EQ(seen_from(block("page unknown: x") + "\n" + block("h\napp: later", U)), UNKNOWN);
  EXPECT_EQ(seen_from("text first\n" + block("h\napp: later", U)), known("later"));
  ASSERT_TRUE(seen_from(block("h\napp: Chat\ntitle: ")));
  EXPECT_EQ(seen_from(block("h\napp: Chat\ntitle: "))->known()->title, "");
}

TEST(PageFences, AfterPageFenceCutsOnlyALeadingBlock) {
  const std::string page = block("h\napp: Chat");
  struct Row {
    std::string name;
    std::string text;
    std::string after;
  };
  const std::vector<Row> rows = {
      {"no block", "plain text", "plain text"},
      {"empty", "", ""},
      {"leading block", page + "\nmessage", "message"},
      {"line ends after it", page + "\r\n\r\n\nmessage\n", "message\n"},
      {"text on the closing line stays", page + " same line\nnext", " same line\nnext"},
      {"white space before it", " \t\n\n" + page + "\nmessage", "message"},
      {"Unicode white space before it", "\xc2\xa0\xe3\x80\x80\xe2\x80\xa8" + page + "\nmessage", "message"},
      {"indented by spaces", "    " + page + "\nmessage", "message"},
      {"only the block", page, ""},
      {"a later block stays", "hello\n" + page + "\nmessage", "hello\n" + page + "\nmessage"},
      {"text before it", "x" + page, "x" + page},
      {"unterminated", open_line(T) + "h\napp: Chat\nmessage", open_line(T) + "h\napp: Chat\nmessage"},
      {"wrong hex",
       "<<<PAGE " + T.substr(2) + "zz\nh" + closing(T) + "\nmessage",
       "<<<PAGE " + T.substr(2) + "zz\nh" + closing(T) + "\nmessage"},
      // The closing sequence is sought from the opening line itself, so a
      // closing line right after the opening line closes an empty block.
      {"empty body", open_line(T) + "PAGE " + T + ">>>\nmessage", "message"},
      // The first opening found must stand right after the white space.
      {"a broken opening first", "<<<PAGE nothex\n" + page + "\nmessage", "<<<PAGE nothex\n" + page + "\nmessage"},
      // Blocks are not nested: the first closing of the token ends the block.
      {"nested", open_line(T) + block("x", U) + closing(T) + "\nmessage", "message"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(after_page_fence(row.text), row.after) << row.name;
  }
  // The answer is a view into the given text.
  const std::string text = page + "\nmessage";
  EXPECT_EQ(after_page_fence(text).data(), text.data() + page.size() + 1);
  // Bytes that are not UTF-8 end the white space without harm.
  const std::string invalid = "\xff" + page;
  EXPECT_EQ(after_page_fence(invalid), invalid);
}

}  // namespace
