// The reply notes' text format as the server reads it, against the vectors
// the chat page's notes script is tested with (tests/data/
// reply_notes_format.json): every text the script may read must be read the
// same here, and every text it writes must read back as the notes it wrote.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "json/record.hpp"
#include "json/value.hpp"
#include "source_tree/source_tree.hpp"
#include "tessaline_ui/pages/reply_notes/reply_notes.hpp"

namespace reply_notes_format_tests {

namespace reply_notes = tessaline_ui::pages::reply_notes;

json::Value vectors() {
  std::ifstream in(test_support::in_source_tree("libs/tessaline-ui/tests/data/reply_notes_format.json"),
                   std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto value = json::from_text<json::Value>(text.str());
  EXPECT_TRUE(value.has_value()) << "the vectors file does not read as JSON";
  return value ? *value : json::Value{};
}

std::string text_of(const json::Value& v, std::string_view key) {
  const json::Value* member = v.find(key);
  const std::string* s = member ? member->as_string() : nullptr;
  EXPECT_NE(s, nullptr) << "vector member " << key << " is not a text";
  return s ? *s : std::string();
}

// The vector's expected reading, or none for a text that is not notes.
std::optional<reply_notes::Sent> expected(const json::Value& vector) {
  const json::Value* sent = vector.find("sent");
  if (sent == nullptr || sent->is_null()) return std::nullopt;
  reply_notes::Sent out;
  out.message = text_of(*sent, "message");
  for (const json::Value& group : *sent->find("groups")->as_array()) {
    reply_notes::Group g{text_of(group, "head"), {}};
    for (const json::Value& note : *group.find("notes")->as_array()) {
      g.notes.push_back(reply_notes::Note{text_of(note, "quote"), text_of(note, "note")});
    }
    out.groups.push_back(std::move(g));
  }
  return out;
}

TEST(ReplyNotesFormat, ParseVectorsReadAsTheScriptReadsThem) {
  const json::Value all = vectors();
  const json::Value::Array* cases = all.find("parse") ? all.find("parse")->as_array() : nullptr;
  ASSERT_NE(cases, nullptr);
  ASSERT_GE(cases->size(), 10u);
  for (const json::Value& c : *cases) {
    const std::string text = text_of(c, "text");
    EXPECT_EQ(reply_notes::parse(text), expected(c)) << text;
  }
}

TEST(ReplyNotesFormat, ComposedTextsReadBackAsTheirNotes) {
  const json::Value all = vectors();
  const json::Value::Array* cases = all.find("compose") ? all.find("compose")->as_array() : nullptr;
  ASSERT_NE(cases, nullptr);
  ASSERT_FALSE(cases->empty());
  for (const json::Value& c : *cases) {
    const std::string text = text_of(c, "text");
    const std::optional<reply_notes::Sent> sent = expected(c);
    ASSERT_TRUE(sent.has_value()) << text;
    EXPECT_EQ(reply_notes::parse(text), sent) << text;
    // The same notes ahead of a typed message, as the script sends them.
    reply_notes::Sent with_message = *sent;
    with_message.message = "and the message\n\nin two paragraphs";
    EXPECT_EQ(reply_notes::parse(text + "\n\n---\n\n" + with_message.message), with_message) << text;
  }
}

}  // namespace reply_notes_format_tests
