/*
 * Checks the embedded English and French texts against each other and against the keys the code
 * uses, then the rules for reading, filling and looking up texts with small files written in the
 * test. A file goes through parse_strings into a Catalog, which picks the language, falls back to
 * English and fills in the product name. The free functions t and format do the same for the
 * process catalogue in the language of the current thread. One test scans the kit's source folder,
 * so the sources must be present when it runs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "morvane_app_kit/brand.hpp"
#include "morvane_app_kit/embedded.hpp"
#include "morvane_app_kit/i18n.hpp"
#include "morvane_app_kit/signin.hpp"
#include "support.hpp"

namespace i18n = morvane_app_kit::i18n;
using i18n::Catalog;
using i18n::Locale;

namespace {

// The "{name}" markers of a text, in order, repeats kept.
std::multiset<std::string> placeholders(std::string_view text) {
  // A multiset sorts its names, so a translation may place its markers in another order and still
  // compare equal. Repeats count: "{org} {app} {org}" gives app, org, org, which differs from a
  // text that uses {org} once.
  std::multiset<std::string> out;
  // The search goes on one character after the opening brace, not after the closing one. In "{x
  // {org}" the first try reads "x {org", which is no word, and the second still finds org.
  for (std::size_t at = text.find('{'); at != std::string_view::npos; at = text.find('{', at + 1)) {
    const auto end = text.find('}', at);
    // If no closing brace follows this opening one, none follows a later one either, so the search
    // can end.
    if (end == std::string_view::npos) break;
    const std::string_view name = text.substr(at + 1, end - at - 1);
    bool word = !name.empty();
    // Only lower-case letters and underscores make a marker. Other text between braces, such as
    // "{}" or "{A1}", is ignored.
    for (char c : name) word = word && ((c >= 'a' && c <= 'z') || c == '_');
    if (word) out.insert(std::string(name));
  }
  return out;
}

// The keys of a catalogue file in file order, read with Boost.JSON.
std::vector<std::string> keys_in_order(std::string_view file) {
  std::vector<std::string> out;
  // The parsed value is kept in a named variable because the loop below walks an object inside it.
  // Invalid JSON throws here, which fails the calling test.
  const boost::json::value parsed = boost::json::parse(boost::json::string_view(file.data(), file.size()));
  for (const auto& member : parsed.as_object()) {
    std::string key(member.key());
    // Keys that begin with @ are notes for people and are left out, as parse_strings leaves them
    // out.
    if (!key.starts_with("@")) out.push_back(key);
  }
  return out;
}

// Builds a catalogue for the product "Acme" from two small files. English is passed on its own
// because it is the language the other one falls back to.
Catalog catalog(std::string_view english, std::string_view french) {
  auto made = Catalog::parse_for("Acme", english, {{Locale::fr, french}});
  EXPECT_TRUE(made.has_value()) << made.error();
  return std::move(*made);
}

}  // namespace

// ---------------------------------------------------------------------------
// The built-in files

TEST(Catalogue, BothFilesHoldTheSame182KeysInOrderWithTheSamePlaceholders) {
  const auto en = i18n::parse_strings(morvane_app_kit::embedded::en_json(), "en.json");
  const auto fr = i18n::parse_strings(morvane_app_kit::embedded::fr_json(), "fr.json");
  ASSERT_TRUE(en.has_value()) << en.error();
  ASSERT_TRUE(fr.has_value()) << fr.error();
  // The count is fixed, so adding or removing a key means changing this number as well as both
  // language files.
  EXPECT_EQ(en->size(), 182u);
  // Order is taken from the raw file texts, since the parsed result is only used here to look up
  // keys.
  EXPECT_EQ(keys_in_order(morvane_app_kit::embedded::en_json()), keys_in_order(morvane_app_kit::embedded::fr_json()));

  // The marker names that texts may use. Both files could share the same misspelt marker and still
  // match each other, so each name is also checked against this list.
  const std::set<std::string> known = {"product",
                                       "org",
                                       "app",
                                       "admin",
                                       "count",
                                       "who",
                                       "title",
                                       "limit",
                                       "id",
                                       "audience",
                                       "team",
                                       "char",
                                       "chars",
                                       "over",
                                       "max",
                                       "label",
                                       "name",
                                       "query"};
  // Walking the English keys is enough, because the comparison above already shows a French key
  // with no English partner.
  for (const auto& [key, english] : *en) {
    auto french = fr->find(key);
    ASSERT_NE(french, fr->end()) << key;
    EXPECT_EQ(placeholders(english), placeholders(french->second)) << key;
    for (const auto& name : placeholders(english)) EXPECT_TRUE(known.contains(name)) << key << " {" << name << "}";
    // A translation, not a copy: only texts made of a placeholder alone or
    // of words both languages share may read the same.
    if (english == french->second) {
      EXPECT_TRUE(english == "{product}" || english == "Agent") << key << " is not translated";
    }
  }
  // Each file carries its note, which the reader skips.
  EXPECT_NE(morvane_app_kit::embedded::en_json().find("\"@about\""), std::string_view::npos);
  EXPECT_NE(morvane_app_kit::embedded::fr_json().find("\"@about\""), std::string_view::npos);
}

TEST(Catalogue, EveryKeyTheCodeAsksForExistsWithTheTextsTheSignInShows) {
  const auto en = i18n::parse_strings(morvane_app_kit::embedded::en_json(), "en.json");
  const auto fr = i18n::parse_strings(morvane_app_kit::embedded::fr_json(), "fr.json");
  // Both results are tested before either is dereferenced below.
  ASSERT_TRUE(en && fr);
  for (std::string_view key : morvane_app_kit::signin::KEYS_USED) {
    EXPECT_TRUE(en->contains(key)) << key;
    EXPECT_TRUE(fr->contains(key)) << key;
  }
  EXPECT_EQ(en->at("signin.cross_site"),
            "This request came from another site, so it was refused. Reload this page and try again.");
  EXPECT_EQ(en->at("signin.app_access_denied"),
            "{org} has not given you access to {app}. Ask an admin of {org}, for example {admin}.");
  EXPECT_EQ(en->at("signin.page.home"), "Go to your desktop");
}

TEST(Catalogue, EveryKeyQuotedInTheKitsSourcesExists) {
  const auto en = i18n::parse_strings(morvane_app_kit::embedded::en_json(), "en.json");
  const auto fr = i18n::parse_strings(morvane_app_kit::embedded::fr_json(), "fr.json");
  ASSERT_TRUE(en && fr);
  // Counts the keys seen, so that a scan which reads nothing cannot pass unnoticed.
  std::size_t found = 0;
  // The iterator does not go into subfolders, so only files directly in this folder are scanned.
  for (const auto& entry : std::filesystem::directory_iterator(kit_test::source_folder() / "morvane_app_kit")) {
    const std::string name = entry.path().filename().string();
    const std::string source = kit_test::read_source_file("morvane_app_kit/" + name);
    // Each prefix starts with the opening quote, so a match is the start of a quoted text and not
    // a word in the middle of one.
    for (std::string_view group : {"\"signin.", "\"picker.", "\"access.", "\"tags.", "\"consent.", "\"ui."}) {
      for (auto at = source.find(group); at != std::string::npos; at = source.find(group, at + 1)) {
        const auto end = source.find('"', at + 1);
        // The search position is the opening quote and end is the closing one, so the key lies
        // between them: for "ui.x" in quotes, end - at - 1 is 4.
        const std::string key = source.substr(at + 1, end - at - 1);
        if (key.ends_with(".")) continue;  // a prefix, not a key
        ++found;
        EXPECT_TRUE(en->contains(key)) << name << ": " << key;
        EXPECT_TRUE(fr->contains(key)) << name << ": " << key;
      }
    }
  }
  // The scan should meet at least as many quoted keys as KEYS_USED lists. Repeats count too, so
  // this is a lower bound and not an exact number.
  EXPECT_GE(found, morvane_app_kit::signin::KEYS_USED.size());
}

TEST(Catalogue, ProcessCatalogueFillsTheProductAndFollowsTheThreadLanguage) {
  // The name is asked for rather than written out, so the test also holds when the environment
  // sets another brand.
  const std::string product = morvane_app_kit::brand::name();
  EXPECT_EQ(i18n::t("signin.app_session"),
            "This sign-in belongs to another app, so it can't be used here. Sign in "
            "to " +
                product + ", then try again.");
  {
    // The scope changes the language until the end of this block. The check after the block shows
    // that English is back.
    i18n::LocaleScope french(Locale::fr);
    EXPECT_EQ(i18n::t("signin.page.details"), "Détails");
    EXPECT_EQ(i18n::format("signin.app_access_denied_no_admin", {{"org", "Acme"}, {"app", "Board"}}),
              "Acme ne vous a pas donné accès à Board. Demandez à un administrateur de Acme.");
  }
  EXPECT_EQ(i18n::t("signin.page.details"), "Details");
  kit_test::LogCapture logs;
  EXPECT_EQ(i18n::t("signin.no_such_key_anywhere"), "");
}

// ---------------------------------------------------------------------------
// Reading files

TEST(Catalogue, ParseStringsNamesTheFileAndTheFault) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Each error is given only as a beginning, because in the first row the JSON parser's own
  // wording follows the bracket.
  const Case cases[] = {
      {"{\"a\": ", "x.json is not valid JSON ("},
      {"[]", "x.json must be one JSON object of \"id\": \"text\""},
      {"{\"a.b\": 3}", "x.json: \"a.b\" is not a string; every value must be the text to show"},
      {"{\"a.b\": \"  \"}", "x.json: \"a.b\" is empty; remove the key to fall back to English, or write the text"},
  };
  for (const Case& c : cases) {
    const auto read = i18n::parse_strings(c.text, "x.json");
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_TRUE(read.error().starts_with(c.error)) << read.error();
  }
  // The end of that message is checked separately, which leaves only the parser's wording in the
  // middle open.
  const auto bad_json = i18n::parse_strings("{\"a\": ", "x.json");
  EXPECT_TRUE(bad_json.error().ends_with("): fix the file, it must be one object of \"id\": \"text\""));

  // The note holds a number and still causes no error, because keys with @ are skipped before
  // values are checked. Blanks around a text are kept, and for a repeated key the last value wins,
  // so b is "2".
  const auto read =
      i18n::parse_strings("{\"@note\": 7, \"a\": \" kept as written \", \"b\": \"1\", \"b\": \"2\"}", "x.json");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, (i18n::Strings{{"a", " kept as written "}, {"b", "2"}}));

  // A catalogue whose French file does not read is no catalogue.
  const auto made = Catalog::parse_for("Acme", "{\"a\": \"A\"}", {{Locale::fr, "{\"a\": 1}"}});
  ASSERT_FALSE(made.has_value());
  // The message names fr.json although no file name was passed in, so the name is made from the
  // locale.
  EXPECT_EQ(made.error(), "fr.json: \"a\" is not a string; every value must be the text to show");
}

TEST(Catalogue, FillReplacesInPairOrder) {
  EXPECT_EQ(i18n::fill("{a} and {a}", {{"a", "x"}}), "x and x");
  // Pairs are applied one after another to the whole text: {a} becomes {b}, and the second pair
  // then turns that into y. A filled value that contains a marker can therefore be filled again.
  EXPECT_EQ(i18n::fill("{a}", {{"a", "{b}"}, {"b", "y"}}), "y");
  EXPECT_EQ(i18n::fill("{b}", {{"a", "y"}, {"b", "{a}"}}), "{a}");  // an earlier pair is not asked again
  // A marker without a pair stays visible, and markup is neither removed nor escaped.
  EXPECT_EQ(i18n::fill("{unknown} <b>", {{"a", "x"}}), "{unknown} <b>");
  EXPECT_EQ(i18n::fill("same", {}), "same");
}

// ---------------------------------------------------------------------------
// Lookups

TEST(Catalogue, FallsBackToEnglishAndReportsEachGapOnce) {
  const Catalog c = catalog(R"({"a": "A for {product}", "only.en": "English only"})", R"({"a": "A pour {product}"})");
  EXPECT_EQ(c.get(Locale::fr, "a"), "A pour Acme");
  EXPECT_EQ(c.get(Locale::en, "a"), "A for Acme");

  kit_test::LogCapture logs;
  EXPECT_EQ(c.get(Locale::fr, "only.en"), "English only");
  // The second lookup gives the same text without a second warning, so the catalogue remembers
  // reported gaps even though it is const here.
  EXPECT_EQ(c.get(Locale::fr, "only.en"), "English only");
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_EQ(logs.lines()[0],
            "warning i18n: key missing from the fr.json catalogue, showing English; add the translation "
            "key=only.en locale=fr");

  EXPECT_EQ(c.get(Locale::en, "nowhere"), "");
  EXPECT_EQ(c.get(Locale::fr, "nowhere"), "");
  // These three lookups add two lines. The first reports the gap in en.json, the second the gap in
  // fr.json without naming English again, and the third is a repeat, which makes three lines with
  // the earlier one.
  EXPECT_EQ(c.get(Locale::fr, "nowhere"), "");
  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1],
            "warning i18n: key missing from en.json, showing nothing; add it to the English catalogue "
            "key=nowhere");
  EXPECT_NE(lines[2].find("fr.json catalogue"), std::string::npos);
}

TEST(Catalogue, FormatFillsPlaceholdersAndTheProduct) {
  const Catalog c = catalog(
      R"({"signin.app_access_denied": "{org} has not given you access to {app}. Ask an admin of {org}, for example {admin}.", "p": "Use {product}."})",
      R"({"p": "Utilisez {product}."})");
  EXPECT_EQ(c.format(Locale::en, "signin.app_access_denied", {{"org", "Acme"}, {"app", "Board"}, {"admin", "Ana"}}),
            "Acme has not given you access to Board. Ask an admin of Acme, for example Ana.");
  EXPECT_EQ(c.format(Locale::en, "p", {}), "Use Acme.");
  // A product given by the caller wins over the catalogue's own "Acme".
  EXPECT_EQ(c.format(Locale::fr, "p", {{"product", "Other"}}), "Utilisez Other.");
  kit_test::LogCapture logs;
  // A missing key gives an empty text even when pairs are passed, and it is reported once.
  EXPECT_EQ(c.format(Locale::en, "missing", {{"org", "Acme"}}), "");
  EXPECT_EQ(logs.lines().size(), 1u);
}
