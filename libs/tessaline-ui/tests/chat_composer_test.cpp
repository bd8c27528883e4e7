// The composer facts record: the machine's answer re-read and checked into
// the message box's facts, the harness forms, and each missing fact.

#include <gtest/gtest.h>

#include <string>

#include "json/record.hpp"
#include "tessaline_ui/pages/chat_view/chat_composer.hpp"
#include "tessaline_ui/pages/chat_view/chat_window.hpp"

namespace chat_composer_test {

using namespace tessaline_ui::pages::chat_view;
using tessaline_ui::pages::composer_bar::ComposerFacts;
using tessaline_ui::pages::composer_bar::Harness;
using tessaline_ui::pages::composer_bar::PickerRow;
using Kind = Harness::Kind;

// Every required fact, in the contract's JSON form.
const std::string FULL =
    R"({"channel":"c1","harness":"claude-code","interactive_permissions":true,"seat":false,)"
    R"("project_dir":"/w/p","picker_rows":[{"id":"m1","label":"Model one","note":"n","x":1},{"id":"m2","label":"Two"}],)"
    R"("picker_own":[],"default_idle_secs":600,"accounts":[]})";

// Gives FULL with one key's value swapped, or with the key added when FULL lacks it. For example,
// with("seat", "null") turns "seat":false into "seat":null and leaves the other facts alone. The
// search takes the first match at any depth, so the key should be a top-level name that no earlier
// nested object uses.
std::string with(std::string_view key, std::string_view value) {
  std::string text = FULL;
  const auto at = text.find("\"" + std::string(key) + "\":");
  // A key that FULL does not hold, such as account_labels, goes in just before the closing brace,
  // which must therefore stay the last character of FULL.
  if (at == std::string::npos)
    return text.insert(text.size() - 1, ",\"" + std::string(key) + "\":" + std::string(value));
  // The 3 covers the key's two quotes and its colon, so start is the first character of the value.
  const auto start = at + key.size() + 3;
  // the value ends at the next top-level comma or the closing brace
  int depth = 0;
  // The scan counts brackets but does not track quotes, so the value being replaced must hold no
  // comma or bracket inside a string at its top level.
  std::size_t end = start;
  for (; end < text.size(); ++end) {
    const char c = text[end];
    if (c == '[' || c == '{') ++depth;
    if (c == ']' || c == '}') {
      // A closing bracket at depth 0 belongs to the record itself, which is how the last value,
      // accounts, finds its end.
      if (depth == 0) break;
      --depth;
    }
    if (c == ',' && depth == 0) break;
  }
  return text.replace(start, end - start, value);
}

// Runs the whole path from text to facts: parse the record, turn it into the wire form, then read
// the facts from that. Either of the last two steps may give the error a test looks for.
tessaline_ui_contract::Result<ComposerFacts> facts_of(const std::string& text) {
  auto record = json::from_text<tessaline_ui_contract::ops::sessions::ComposerFacts>(text);
  // Text that does not parse is recorded as a test failure here. Without this check it would look
  // like the missing-facts answer returned below, and the failing cases could pass for the wrong
  // reason.
  EXPECT_TRUE(record.has_value()) << text;
  if (!record) return std::unexpected(tessaline_ui::pages::composer_bar::missing_facts());
  auto wire = composer_wire(std::move(*record));
  if (!wire) return std::unexpected(wire.error());
  return std::move(*wire).facts();
}

// FULL carries an extra "x" in its first picker row, so this also shows that an unknown key in a
// row does not make the facts fail.
TEST(ChatComposer, TheRequiredFactsAndTheOptionalOnes) {
  auto facts = facts_of(FULL);
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->harness, (Harness{Kind::ClaudeCode, ""}));
  EXPECT_EQ(facts->project_dir, "/w/p");
  ASSERT_EQ(facts->picker_rows.size(), 2u);
  EXPECT_EQ(facts->picker_rows[0], (PickerRow{"m1", "Model one", "n", std::nullopt}));
  EXPECT_EQ(facts->picker_rows[1], (PickerRow{"m2", "Two", std::nullopt, std::nullopt}));
  EXPECT_EQ(facts->default_idle_secs, 600u);
  EXPECT_TRUE(facts->interactive_permissions);
  EXPECT_FALSE(facts->seat);
  EXPECT_TRUE(facts->account_labels.empty());
  EXPECT_FALSE(facts->idle_timeout_secs.has_value());
  EXPECT_FALSE(facts->model.has_value());

  // The insert at position 1 lands just after the opening brace, so the added text has to end with
  // its own comma.
  auto more = facts_of(with("account_labels", R"({"a@x":"Work"})").insert(1, R"("model":"m1","idle_timeout_secs":0,)"));
  ASSERT_TRUE(more.has_value());
  EXPECT_EQ(more->model, "m1");
  // Zero is a value of its own: an absent timeout would be an empty optional, which does not
  // compare equal to 0.
  EXPECT_EQ(more->idle_timeout_secs, 0u);
  EXPECT_EQ(more->account_labels.at("a@x"), "Work");
}

TEST(ChatComposer, HarnessForms) {
  struct Case {
    std::string text;
    std::optional<Harness> harness;
  };
  // Built-in names match without regard to case or outer spaces, as "  Codex " shows. The
  // "custom:" prefix must be lower case with its colon, and what follows is kept exactly, spaces
  // included, even when it is empty.
  const Case cases[] = {
      {"custom:", Harness{Kind::Custom, ""}},
      {"custom: My Tool ", Harness{Kind::Custom, " My Tool "}},
      {"  Codex ", Harness{Kind::Codex, ""}},
      {"sol", Harness{Kind::Codex, ""}},
      {"GEMINI", Harness{Kind::Agy, ""}},
      {"morvane", Harness{Kind::MorvaneAgent, ""}},
      {"open-code", Harness{Kind::OpenCode, ""}},
      {"api-direct", Harness{Kind::ApiDirect, ""}},
      {"k3", Harness{Kind::Kimi, ""}},
      {"Custom:tool", std::nullopt},
      {"custom", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"vim", std::nullopt},
  };
  for (const Case& c : cases) {
    // The name is written through the JSON writer so that it arrives as a properly quoted string,
    // whatever the case holds.
    auto facts = facts_of(with("harness", json::to_text(json::Value(c.text))));
    if (c.harness) {
      ASSERT_TRUE(facts.has_value()) << c.text;
      EXPECT_EQ(facts->harness, *c.harness) << c.text;
    } else {
      ASSERT_FALSE(facts.has_value()) << c.text;
      EXPECT_EQ(facts.error(), tessaline_ui::pages::composer_bar::missing_facts()) << c.text;
    }
  }
}

TEST(ChatComposer, EachMissingFactFails) {
  // Each text must still parse as a record, since facts_of reports a parse failure by itself. The
  // picker_rows cases show that one bad row fails the whole answer: a row must be an object with
  // an id and a label that is a string.
  const std::string cases[] = {
      with("harness", "null"),
      with("interactive_permissions", "null"),
      with("seat", "null"),
      with("project_dir", "null"),
      with("picker_rows", "null"),
      with("picker_rows", R"([{"id":"m1"}])"),
      with("picker_rows", R"([{"label":"x"}])"),
      with("picker_rows", R"([{"id":"m1","label":null}])"),
      with("picker_rows", R"([{"id":"m1","label":5}])"),
      with("picker_rows", R"([3])"),
      with("picker_rows", R"(["m1"])"),
      with("picker_own", "null"),
      with("default_idle_secs", "null"),
      with("accounts", "null"),
  };
  for (const std::string& text : cases) {
    auto facts = facts_of(text);
    ASSERT_FALSE(facts.has_value()) << text;
    EXPECT_EQ(facts.error(), tessaline_ui::pages::composer_bar::missing_facts()) << text;
  }
}

}  // namespace chat_composer_test
