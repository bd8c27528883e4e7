#pragma once

// An HTML tokenizer that stays in the data state throughout and builds no
// tree: the contents of script, style and the like arrive as ordinary tags
// and text. It follows the tokenization rules of the HTML standard
// otherwise: input stream preprocessing (CR LF and lone CR become LF, a
// leading byte order mark goes), every character reference decoded in text
// and attribute values (the full named table), tag and attribute names
// lower-cased, a repeated attribute dropped (the first stays). Comments and
// doctypes are read and not handed on; parse errors are absorbed.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessaline_web::inert::html {

struct Attribute {
  std::string name;  // lower-cased (ASCII)
  std::string value;
  bool operator==(const Attribute&) const = default;
};

// A start or end tag.
struct Tag {
  bool end = false;
  std::string name;  // lower-cased (ASCII)
  std::vector<Attribute> attributes;
  bool self_closing = false;
  bool operator==(const Tag&) const = default;
};

// A run of text (UTF-8); runs next to each other are handed on as one.
struct Characters {
  std::string text;
  bool operator==(const Characters&) const = default;
};

// A NUL character in text.
struct NullCharacter {
  bool operator==(const NullCharacter&) const = default;
};

using Token = std::variant<Tag, Characters, NullCharacter>;

// Receives the tokens in input order.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void token(Token token) = 0;
};

// A sink that keeps every token.
struct Collect final : Sink {
  std::vector<Token> tokens;
  void token(Token t) override;
};

// Tokenizes the whole input (UTF-8; ill-formed bytes read as U+FFFD) and
// ends it.
void tokenize(std::string_view input, Sink& sink);

// The named character references: the longest name of the table that the
// text begins with (the name with its ";" when it has one), or empty.
struct NamedMatch {
  std::size_t length = 0;  // bytes of the name matched; 0 for none
  std::string_view text;   // the characters it stands for (UTF-8)
};
NamedMatch match_named_reference(std::string_view text);

}  // namespace tessaline_web::inert::html
