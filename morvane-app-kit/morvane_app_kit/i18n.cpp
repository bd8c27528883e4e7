/*
 * Reads the message files and serves their texts by key, falling back from the asked language to
 * English. Catalog keeps each text twice: as written, for format to fill on each call, and with
 * the product name already in place, so that get can return a view without building a string.
 * kit() owns the one process-wide catalogue, and the free functions t and format ask it in the
 * language LocaleScope has set for the calling thread. Gaps found on the way are recorded in a set
 * under a mutex, which keeps the const lookups usable from several threads.
 */
#include "morvane_app_kit/i18n.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <fmt/format.h>

#include "morvane_app_kit/brand.hpp"
#include "morvane_app_kit/embedded.hpp"
#include "log_text/log.hpp"
#include "morvane_app_kit/text.hpp"

namespace morvane_app_kit::i18n {

std::string_view code(Locale locale) { return locale == Locale::fr ? "fr" : "en"; }

std::expected<Strings, std::string> parse_strings(std::string_view text, std::string_view source_name) {
  boost::system::error_code ec;
  // This overload reports malformed JSON through ec instead of throwing, so the error can be
  // returned with the file's name.
  boost::json::value value = boost::json::parse(boost::json::string_view(text.data(), text.size()), ec);
  if (ec) {
    return std::unexpected(
        fmt::format("{} is not valid JSON ({}): fix the file, it must be one object of \"id\": \"text\"",
                    source_name,
                    ec.message()));
  }
  const boost::json::object* object = value.if_object();
  if (object == nullptr) {
    return std::unexpected(fmt::format("{} must be one JSON object of \"id\": \"text\"", source_name));
  }
  Strings out;
  for (const auto& member : *object) {
    std::string_view key(member.key().data(), member.key().size());
    // The note check comes before the type check, so a note may hold any JSON value, not just a
    // string.
    if (key.starts_with('@')) continue;
    const boost::json::string* s = member.value().if_string();
    if (s == nullptr) {
      return std::unexpected(
          fmt::format("{}: \"{}\" is not a string; every value must be the text to show", source_name, key));
    }
    std::string_view value_text(s->data(), s->size());
    // Trimming serves only this test; the text is stored with its outer spaces.
    if (text::trim(value_text).empty()) {
      return std::unexpected(fmt::format(
          "{}: \"{}\" is empty; remove the key to fall back to English, or write the text", source_name, key));
    }
    out.insert_or_assign(std::string(key), std::string(value_text));
  }
  return out;
}

// Each pair works on the result of the one before, so order matters: "{a}{b}" with a = "{b}" and b
// = "x" becomes "{b}{b}" and then "xx".
std::string fill(std::string_view template_text, const std::vector<Pair>& pairs) {
  std::string out(template_text);
  for (const auto& [name, value] : pairs) {
    // Appended in place: g++ 12 at -O3 takes `"{" + std::string(name)` for an
    // overlapping copy (a false -Wrestrict) and the build keeps -Werror.
    std::string marker;
    marker.reserve(name.size() + 2);
    marker += '{';
    marker += name;
    marker += '}';
    std::string next;
    next.reserve(out.size());
    std::size_t from = 0;
    // The search runs over the old text while the result grows in next, so a value that contains
    // its own marker is not filled again and cannot loop. For "Hi {x}!" with x = "Bo", the marker
    // is found at 3, "Hi " and "Bo" are appended, from becomes 6, and the tail "!" follows after
    // the loop.
    for (std::size_t at = out.find(marker); at != std::string::npos; at = out.find(marker, from)) {
      next.append(out, from, at - from);
      next.append(value);
      from = at + marker.size();
    }
    next.append(out, from);
    out = std::move(next);
  }
  return out;
}

// Kept behind a shared_ptr because a mutex can be neither copied nor moved, while a Catalog is
// moved out of parse_for. Copies of a catalogue share one record, and const methods can still add
// to it.
struct Catalog::Reported {
  std::mutex mutex;
  std::set<std::pair<Locale, std::string>, std::less<>> keys;
};

Catalog::Catalog() : reported_(std::make_shared<Reported>()) {}

namespace {

Strings with_product(const Strings& templates, std::string_view product) {
  Strings out;
  for (const auto& [key, value] : templates) out.emplace(key, fill(value, {{"product", product}}));
  return out;
}

const Strings& empty_strings() {
  static const Strings none;
  return none;
}

}  // namespace

std::expected<Catalog, std::string> Catalog::parse_for(std::string_view product, std::string_view english,
                                                       const std::vector<std::pair<Locale, std::string_view>>& others) {
  Catalog catalog;
  catalog.product_ = std::string(product);
  auto en = parse_strings(english, "en.json");
  if (!en) return std::unexpected(std::move(en.error()));
  catalog.english_templates_ = std::move(*en);
  for (const auto& [locale, file] : others) {
    auto read = parse_strings(file, std::string(code(locale)) + ".json");
    if (!read) return std::unexpected(std::move(read.error()));
    catalog.other_templates_[locale] = std::move(*read);
  }
  // The filled copies are made only after every file has been read, so a failing file returns
  // before this work starts.
  catalog.english_ = with_product(catalog.english_templates_, product);
  for (const auto& [locale, templates] : catalog.other_templates_) {
    catalog.others_[locale] = with_product(templates, product);
  }
  return catalog;
}

// The view points into the catalogue's own maps and is valid as long as the catalogue lives. A key
// that both French and English lack is reported twice, once for each language.
std::string_view Catalog::get(Locale locale, std::string_view key) const {
  if (locale != Locale::en) {
    auto language = others_.find(locale);
    if (language != others_.end()) {
      auto found = language->second.find(key);
      if (found != language->second.end()) return found->second;
    }
    missing(locale, key);
  }
  auto found = english_.find(key);
  if (found != english_.end()) return found->second;
  missing(Locale::en, key);
  return {};
}

// The opening call to get is there for its side effect of logging a gap. Its text is of no use
// here, since "{product}" is already filled in it and a pair may want to set that placeholder
// itself.
std::string Catalog::format(Locale locale, std::string_view key, const std::vector<Pair>& pairs) const {
  (void)get(locale, key);
  std::string_view template_text;
  bool found = false;
  if (locale != Locale::en) {
    auto language = other_templates_.find(locale);
    if (language != other_templates_.end()) {
      auto at = language->second.find(key);
      if (at != language->second.end()) {
        template_text = at->second;
        found = true;
      }
    }
  }
  if (!found) {
    auto at = english_templates_.find(key);
    if (at != english_templates_.end()) template_text = at->second;
  }
  // The default product pair goes first, so it would use up the "{product}" markers before a
  // caller's own pair was reached. It is therefore left out when the caller names "product".
  bool names_product = false;
  for (const auto& pair : pairs) names_product = names_product || pair.first == "product";
  if (names_product) return fill(template_text, pairs);
  std::vector<Pair> all;
  all.reserve(pairs.size() + 1);
  all.emplace_back("product", product_);
  all.insert(all.end(), pairs.begin(), pairs.end());
  return fill(template_text, all);
}

void Catalog::missing(Locale locale, std::string_view key) const {
  {
    // The set only grows; a lookup from any thread may add to it.
    std::lock_guard lock(reported_->mutex);
    // The insert is both test and record: second is false when this language and key were seen
    // before. The lock ends with this block, so it is not held while the line is logged.
    if (!reported_->keys.emplace(locale, std::string(key)).second) return;
  }
  if (locale == Locale::en) {
    log_text::warn("morvane_app_kit::i18n",
                   "i18n: key missing from en.json, showing nothing; add it to the English catalogue",
                   {{"key", key}});
  } else {
    log_text::warn(
        "morvane_app_kit::i18n",
        fmt::format("i18n: key missing from the {}.json catalogue, showing English; add the translation", code(locale)),
        {{"key", key}, {"locale", code(locale)}});
  }
}

// Returns a reference, so an absent language needs a map that outlives the call; empty_strings
// holds one for the whole process.
const Strings& Catalog::templates(Locale locale) const {
  if (locale == Locale::en) return english_templates_;
  auto found = other_templates_.find(locale);
  return found == other_templates_.end() ? empty_strings() : found->second;
}

// The product name is read when this first runs and is then fixed in the filled texts.
const Catalog& kit() {
  static const Catalog built = [] {
    auto made = Catalog::parse_for(brand::name(), embedded::en_json(), {{Locale::fr, embedded::fr_json()}});
    if (!made) {
      // The built-in files are part of the program: one that does not read
      // is a build fault, not something a person can fix at run time.
      std::fprintf(stderr, "the kit's own catalogues must read: %s\n", made.error().c_str());
      std::abort();
    }
    return std::move(*made);
  }();
  return built;
}

namespace {
// Every thread starts unset. Code that resumes on another thread reads that thread's value, not
// the one set where it began.
thread_local std::optional<Locale> thread_locale;
}

std::optional<Locale> current() { return thread_locale; }

// The old value is saved in the initialiser, before the body overwrites it. Nested scopes
// therefore unwind correctly, and an empty locale can be set to return to the default for a while.
LocaleScope::LocaleScope(std::optional<Locale> locale) : previous_(thread_locale) { thread_locale = locale; }
LocaleScope::~LocaleScope() { thread_locale = previous_; }

std::string_view t(std::string_view key) { return kit().get(current().value_or(Locale::en), key); }

std::string format(std::string_view key, const std::vector<Pair>& pairs) {
  return kit().format(current().value_or(Locale::en), key, pairs);
}

}  // namespace morvane_app_kit::i18n
