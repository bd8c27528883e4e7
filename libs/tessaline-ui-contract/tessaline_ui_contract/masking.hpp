#pragma once

// Masking of secrets (bearer tokens, machine keys, a member's credential) in
// text that leaves this host: a failure reason taken from a machine's answer,
// a record written for a phone answer or an event stream.
//
// A secret is found wherever the text spells it, whichever of the usual
// encodings carries each byte: as it is, JSON-escaped (\" \\ \/ \n \u00xx,
// \uXXXX and surrogate pairs for other characters), percent-encoded with
// upper- or lower-case hex digits, or with a space as "+" (the form-encoded
// query value). One occurrence may mix them, as encoders do. Occurrences are
// found left to right without overlap; where several secrets match at one
// place, the longest stretch of text is masked. Empty secrets mask nothing.

#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.hpp"
#include "json/record.hpp"

namespace tessaline_ui_contract {

// The replacement texts in use: the machine client's failure lines, and the
// phone answers and event streams.
inline constexpr std::string_view MASKED = "[masked]";
inline constexpr std::string_view REDACTED = "[redacted]";

class SecretMask {
 public:
  explicit SecretMask(std::string_view replacement) : replacement_(replacement) {}
  SecretMask(std::string_view replacement, std::initializer_list<std::string_view> secrets);

  // Adds one secret; an empty one is ignored.
  void add(std::string_view secret);
  bool empty() const { return secrets_.empty(); }

  // Any text: every occurrence of a secret becomes the replacement.
  std::string text(std::string_view text) const;

  // A JSON text: secrets are sought in the decoded content of each string
  // (keys included), and a string that held one is written again with the
  // contract's escaping, so that the result stays JSON of the same shape.
  // Outside strings, and in a string whose escapes do not decode, the text
  // is masked as plain text; that may leave a text that no longer reads,
  // which a caller that reads it back then refuses, never leaking the secret.
  std::string json(std::string_view json_text) const;

 private:
  std::vector<std::string> secrets_;
  std::string replacement_;
};

// Writes `record` as JSON, masks the text and reads it back as the same
// record type: the masked copy that may be answered, or the reading failure
// (a record must then not be answered at all).
template <class T>
std::expected<T, json::ReadError> masked_copy(const T& record, const SecretMask& mask) {
  return json::from_text<T>(mask.json(json::to_text(record)));
}

}  // namespace tessaline_ui_contract
