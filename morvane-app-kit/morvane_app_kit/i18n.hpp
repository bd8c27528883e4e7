#pragma once

// The kit's text catalogue: every sentence the sign-in kit shows a person,
// keyed by stable dotted ids, in English (the source) and French. The two
// catalogue files are built into the program and read once into the
// process-wide catalogue (`kit()`); `t` looks a key up in the calling
// thread's language. A language that lacks a key falls back to English, and
// English that lacks it gives the empty text; each gap is logged once.
//
// "{product}" in a text is always the install's product name (brand.hpp);
// the other placeholders ("{org}", "{app}", ...) are filled by the caller
// through `Catalog::format` or `fill`.

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane_app_kit::i18n {

enum class Locale { en, fr };

// "en" or "fr".
std::string_view code(Locale locale);

using Strings = std::map<std::string, std::string, std::less<>>;
using Pair = std::pair<std::string_view, std::string_view>;

// Reads one catalogue file: one JSON object of "id": "text". Members whose
// name begins with "@" are notes and are skipped; every other value must be a
// string that is not blank. Texts are kept as written. Each error names
// `source_name` and says what is wrong.
std::expected<Strings, std::string> parse_strings(std::string_view text, std::string_view source_name);

// Replaces, pair by pair in order, every "{name}" with its value; no
// escaping; placeholders without a pair stay.
std::string fill(std::string_view template_text, const std::vector<Pair>& pairs);

class Catalog {
 public:
  // Builds a catalogue from the English file and the other languages' files;
  // the first file that does not read ends it with that file's error.
  static std::expected<Catalog, std::string> parse_for(std::string_view product, std::string_view english,
                                                       const std::vector<std::pair<Locale, std::string_view>>& others);

  // The text with "{product}" filled; the English text when the language
  // lacks the key; empty when English lacks it too. Never fails.
  std::string_view get(Locale locale, std::string_view key) const;

  // The template of the key (the language's, else English, else empty) with
  // its placeholders filled from `pairs`; "product" is the product name
  // unless a pair names it.
  std::string format(Locale locale, std::string_view key, const std::vector<Pair>& pairs) const;

  // Logs, once per language and key in the process, that the language lacks
  // the key.
  void missing(Locale locale, std::string_view key) const;

  const std::string& product() const { return product_; }
  // The texts as written in a language's file (an empty map for a language
  // the catalogue was not given).
  const Strings& templates(Locale locale) const;

 private:
  struct Reported;

  Catalog();

  std::string product_;
  Strings english_;
  std::map<Locale, Strings> others_;
  Strings english_templates_;
  std::map<Locale, Strings> other_templates_;
  std::shared_ptr<Reported> reported_;
};

// The process-wide catalogue, built on first use from the built-in files for
// the install's product name. A built-in file that does not read is a
// programming error and stops the process.
const Catalog& kit();

// The calling thread's language; unset means English.
std::optional<Locale> current();

// Sets the calling thread's language for the life of the scope and puts the
// previous one back. Never open one across a `co_await`.
class LocaleScope {
 public:
  explicit LocaleScope(std::optional<Locale> locale);
  ~LocaleScope();
  LocaleScope(const LocaleScope&) = delete;
  LocaleScope& operator=(const LocaleScope&) = delete;

 private:
  std::optional<Locale> previous_;
};

// The text of `key` in the calling thread's language, valid for the process.
std::string_view t(std::string_view key);

// `kit().format` in the calling thread's language.
std::string format(std::string_view key, const std::vector<Pair>& pairs);

}  // namespace morvane_app_kit::i18n
