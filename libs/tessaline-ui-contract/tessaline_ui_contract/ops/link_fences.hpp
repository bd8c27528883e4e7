#pragma once

// Page blocks in the text of a prompt as a machine gives it back: a fenced
// stretch of lines saying on which page the person wrote the message. This
// system never writes them; it finds and reads them, byte for byte:
//
//   <<<PAGE 0123456789abcdef0123456789ABCDEF      opening line, at a line start
//   <heading>                                      "page unknown:..." or anything
//   app: <app>                                     second line
//   title: <title>                                 third line, optional
//   PAGE 0123456789abcdef0123456789ABCDEF>>>      closing line, same token
//
// The token is exactly 32 ASCII hex digits in either case, followed directly
// by a line feed. The closing sequence is a line feed, "PAGE ", the same
// token byte for byte, and ">>>". Blocks do not nest, and an opening without
// its closing opens nothing.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessaline_ui_contract::ops::link {

// The page a block names.
struct SeenFrom {
  struct Known {
    std::string app;                   // may be empty
    std::optional<std::string> title;  // may be present and empty

    bool operator==(const Known&) const = default;
  };
  // The block does not name a page.
  struct Unknown {
    bool operator==(const Unknown&) const = default;
  };

  std::variant<Known, Unknown> page;

  bool operator==(const SeenFrom&) const = default;

  const Known* known() const { return std::get_if<Known>(&page); }
};

// One piece of a message text split at its page blocks.
struct PromptPart {
  // A stretch outside the blocks: a view into the message text.
  struct Text {
    std::string_view text;

    bool operator==(const Text&) const = default;
  };
  // One closed block.
  struct Page {
    SeenFrom seen;

    bool operator==(const Page&) const = default;
  };

  std::variant<Text, Page> part;

  bool operator==(const PromptPart&) const = default;
};

// The first opening line of a text: where its "<<<PAGE " stands and its
// token (a view into the text).
struct PageOpen {
  std::size_t offset = 0;
  std::string_view token;

  bool operator==(const PageOpen&) const = default;
};

// Finds the first opening line, skipping every candidate that breaks a rule
// of the opening line.
std::optional<PageOpen> next_open(std::string_view text);

// The text split into its stretches and closed blocks, in text order. Line
// feeds around a block are dropped; an empty text gives no part.
std::vector<PromptPart> page_fences(std::string_view text);

// The page of the first closed block, even when that one is unknown and a
// later block names a page; none when the text has no closed block.
std::optional<SeenFrom> seen_from(std::string_view text);

// The text without a leading page block (after leading white space), and
// without the line ends after it; the whole text when it has none.
std::string_view after_page_fence(std::string_view text);

}  // namespace tessaline_ui_contract::ops::link
