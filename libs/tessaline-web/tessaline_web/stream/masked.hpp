#pragma once

// Masking a record before it leaves the web host: every secret of the
// request's mask (the viewer's credential, the machine pass, the route key,
// the link secret) is replaced in the record's JSON text, and the
// text is read back as a record of the same type. A masked text that no
// longer reads back (a secret that spanned a quote or an escape), or whose
// record still holds a secret (one with a character the JSON text escapes,
// so never found in it), is masked text by text instead; a record is never
// handed on unmasked.

#include <optional>
#include <string>

#include "json/record.hpp"
#include "json/secret_mask.hpp"
#include "json/value.hpp"

namespace tessaline_web::stream {

// The text with every secret of the mask replaced (where occurrences
// overlap, the stretch they cover is masked whole).
std::string masked_text(std::string text, const json::SecretMask& secrets);

// Every string and member name of the value masked one by one.
json::Value masked_texts(const json::Value& value, const json::SecretMask& secrets);

// Whether any string or member name of the value still holds a secret.
bool holds_secret(const json::Value& value, const json::SecretMask& secrets);

// A free JSON value masked; never fails.
json::Value masked(const json::Value& value, const json::SecretMask& secrets);

// A record masked through its JSON text, else text by text through its
// value form; none (the caller drops it) only when neither reads back.
template <class T>
std::optional<T> masked(const T& record, const json::SecretMask& secrets) {
  if (auto read = json::from_text<T>(masked_text(json::to_text(record), secrets));
      read && !holds_secret(json::to_value(*read), secrets)) {
    return std::move(*read);
  }
  if (auto read = json::from_value<T>(masked_texts(json::to_value(record), secrets));
      read && !holds_secret(json::to_value(*read), secrets)) {
    return std::move(*read);
  }
  return std::nullopt;
}

}  // namespace tessaline_web::stream
