// Internally and externally tagged unions.

#include <variant>

#include <gtest/gtest.h>

#include "test_records.hpp"

namespace {

using json::ErrorKind;

// The array holds bare words, so position alone ties a word to its enumerator: "seen" at index 0
// goes with seen, "unknown" at index 1 with unknown. Reordering one list means reordering the
// other.
enum class TaggedState : std::uint8_t { seen, unknown };
constexpr auto json_words(TaggedState) { return std::to_array<std::string_view>({"seen", "unknown"}); }

struct Seen {
  std::string path;
  std::optional<std::uint32_t> line;
  bool operator==(const Seen&) const = default;
  static constexpr auto json_record() {
    using R = Seen;
    return json::record<R>(
        "Seen", json::no_array, json::field("path", &R::path), json::field("line", &R::line, json::omit_if_absent));
  }
};

struct Unknown {
  std::string reason;
  bool operator==(const Unknown&) const = default;
  static constexpr auto json_record() {
    using R = Unknown;
    return json::record<R>("Unknown", json::no_array, json::field("reason", &R::reason));
  }
};

// {"state": "seen", "path": ...} or {"state": "unknown", "reason": ...}
struct Page {
  std::variant<Seen, Unknown> page;
  bool operator==(const Page&) const = default;

  static void json_read(json::Reader& r, Page& out) {
    // The callback runs once the tag has been decoded, and it reads the record through the reader
    // it is handed, not through r. That reader has to offer the keys standing before the tag as
    // well, as the test with "path" ahead of "state" shows.
    json::read_internal<TaggedState>(r, "Page", "state", [&](TaggedState state, json::Reader& object) {
      if (state == TaggedState::seen) {
        // The record is read into a local, so out.page takes on this alternative only after the
        // read has returned.
        Seen s;
        json::read(object, s);
        out.page = s;
      } else {
        Unknown u;
        json::read(object, u);
        out.page = u;
      }
    });
  }
  static void json_write(json::Writer& w, const Page& p) {
    // The tag belongs in the same object as the record's own keys, so the record first becomes a
    // Value that can take one more member. Members of a Value are sorted by key, so the tag lands
    // by its name, not in front: "reason" comes before "state".
    json::Value v = std::visit([](const auto& x) { return json::to_value(x); }, p.page);
    // These literals must agree with json_words(TaggedState), or written text no longer reads
    // back.
    v.set("state", json::Value(std::holds_alternative<Seen>(p.page) ? "seen" : "unknown"));
    json::write(w, v);
  }
};

// The third text also gives the tag as a single-key object with null, which counts the same as the
// bare word, and carries a key "zz" that no record knows, which is skipped.
TEST(InternalTag, TheTagMayStandAnywhereAmongTheVariantsKeys) {
  for (const char* text : {R"({"state":"seen","path":"/a","line":3})",
                           R"({"path":"/a","line":3,"state":"seen"})",
                           R"({"path":"/a","state":{"seen":null},"line":3,"zz":[1]})"}) {
    auto got = json::from_text<Page>(text);
    ASSERT_TRUE(got.has_value()) << text << ": " << got.error().to_string();
    EXPECT_EQ(std::get<Seen>(got->page), (Seen{"/a", 3})) << text;
  }
  auto unknown = json::from_text<Page>(R"({"reason":"too_large","state":"unknown"})");
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(std::get<Unknown>(unknown->page).reason, "too_large");
  EXPECT_EQ(json::to_text(*unknown), R"({"reason":"too_large","state":"unknown"})");
  EXPECT_EQ(json::from_text<Page>(json::to_text(*unknown)), unknown);
}

TEST(InternalTag, FramingFailures) {
  struct Row {
    const char* text;
    ErrorKind kind;
    // Rows that leave this out expect the error to carry an empty field name.
    std::string field = {};
  };
  const Row rows[] = {
      {R"({"path":"/a"})", ErrorKind::missing_field, "state"},
      {R"({"state":"seen","state":"seen","path":"/a"})", ErrorKind::duplicate_field, "state"},
      {R"({"state":"lost","path":"/a"})", ErrorKind::unknown_variant},
      {R"({"state":"seen"})", ErrorKind::missing_field, "path"},
      {R"({"state":"unknown","path":"/a"})", ErrorKind::missing_field, "reason"},
      {R"(["seen","/a"])", ErrorKind::invalid_type},
      {R"({"state":"seen","path":"/a")", ErrorKind::syntax},
  };
  for (const auto& row : rows) {
    auto got = json::from_text<Page>(row.text);
    ASSERT_FALSE(got.has_value()) << row.text;
    EXPECT_EQ(got.error().kind, row.kind) << row.text << ": " << got.error().to_string();
    EXPECT_EQ(got.error().field, row.field) << row.text;
  }
}

// {"word": content} or the bare word for a variant without content.
struct Choice {
  test_records::Colour colour = test_records::Colour::red;
  std::optional<std::string> shade;
  bool operator==(const Choice&) const = default;

  static void json_read(json::Reader& r, Choice& out) {
    // The content pointer is null for a bare word such as "red" and points at the value's reader
    // for {"green":null}.
    json::read_external<test_records::Colour>(r, "Choice", [&](test_records::Colour c, json::Reader* content) {
      out.colour = c;
      if (c == test_records::Colour::dark_blue) {
        // The lines below dereference content, so this relies on fail_type not returning.
        if (content == nullptr) r.fail_type("struct variant Choice::dark_blue");
        out.shade.emplace();
        json::read(*content, *out.shade);
      } else if (content != nullptr) {
        content->read_null();
      }
    });
  }
  static void json_write(json::Writer& w, const Choice&) { w.null(); }
};

TEST(ExternalTag, WordOrSingleKeyObject) {
  struct Row {
    const char* text;
    // Empty means that the read has to fail.
    std::optional<Choice> want;
  };
  const Row rows[] = {
      {R"("red")", Choice{test_records::Colour::red, {}}},
      {R"({"green":null})", Choice{test_records::Colour::green, {}}},
      {R"({"dark_blue":"navy"})", Choice{test_records::Colour::dark_blue, "navy"}},
      {R"("dark_blue")", {}},
      {R"({"dark_blue":"navy","red":null})", {}},
      {R"({"purple":null})", {}},
      {R"({})", {}},
      {R"(3)", {}},
  };
  for (const auto& row : rows) {
    auto got = json::from_text<Choice>(row.text);
    EXPECT_EQ(got.has_value(), row.want.has_value()) << row.text;
    // EXPECT_EQ above does not stop the test on a mismatch, so both sides are checked again before
    // they are dereferenced.
    if (got && row.want) {
      EXPECT_EQ(*got, *row.want) << row.text;
    }
  }
}

}  // namespace
