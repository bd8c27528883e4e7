#pragma once

// Masking of secrets (bearer tokens, machine keys, a member's credential) in
// text that leaves a host: a failure reason taken from a machine's answer, a
// record written for a phone answer or an event stream, a drawn page, a
// sign-in refusal. It sits in the JSON layer, the lowest library that both
// the machine contract and the sign-in libraries stand on, so that every
// masking of the program goes through this one class.
//
// Two ways of finding a secret:
// - `Forms::encoded` (the default): wherever the text spells it, whichever
//   of the usual encodings carries each byte: as it is, JSON-escaped
//   (\" \\ \/ \n \u00xx, \uXXXX and surrogate pairs for the others),
//   percent-encoded with upper- or lower-case hex digits, or with a space as
//   "+" (the form-encoded query value). One occurrence may mix them, as
//   encoders do.
// - `Forms::plain`: only its exact bytes (and whatever other forms the
//   caller adds as secrets of their own, such as `add_with_html_form`).
//
// Occurrences are found left to right without overlap; where several
// secrets match at one place, the longest stretch of text is masked, so a
// secret that holds another is masked whole whatever order they were added
// in (a list-order search would mask the shorter one first and leave the
// rest of the longer one visible). Empty secrets mask nothing.

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace json {

// The replacement of a masked secret wherever a host answers a viewer.
inline constexpr std::string_view REDACTED = "[redacted]";

class SecretMask {
 public:
  enum class Forms : unsigned char { encoded, plain };

  // No secret yet: "[redacted]", in every encoded form.
  SecretMask() : SecretMask(REDACTED, Forms::encoded) {}
  // The forms are always named, so that a mask of one secret cannot be
  // written as `SecretMask{secret}` and take the secret for its replacement.
  SecretMask(std::string_view replacement, Forms forms) : replacement_(replacement), forms_(forms) {}
  SecretMask(std::string_view replacement, std::initializer_list<std::string_view> secrets,
             Forms forms = Forms::encoded);
  // Every secret of the list (empty ones left out).
  static SecretMask of(std::span<const std::string> secrets, Forms forms, std::string_view replacement = REDACTED);

  // Adds one secret; an empty one is ignored.
  void add(std::string_view secret);
  // Adds a secret and the form HTML gives it where its text is escaped
  // (& < > " written as entities), for a drawn page.
  void add_with_html_form(std::string_view secret);
  bool empty() const { return secrets_.empty(); }
  // The secrets as added (empty ones left out), for a mask made from this
  // one with more forms of each.
  std::span<const std::string> secrets() const { return secrets_; }
  Forms forms() const { return forms_; }
  std::string_view replacement() const { return replacement_; }

  // Any text: every occurrence of a secret becomes the replacement.
  std::string text(std::string_view text) const;

  // Whether the text holds a secret (in the forms this mask finds).
  bool found_in(std::string_view text) const;

  // A JSON text: secrets are sought in the decoded content of each string
  // (keys included), and a string that held one is written again with the
  // contract's escaping, so that the result stays JSON of the same shape.
  // Outside strings, and in a string whose escapes do not decode, the text
  // is masked as plain text; that may leave a text that no longer reads,
  // which a caller that reads it back then refuses, never leaking the secret.
  std::string json(std::string_view json_text) const;

 private:
  // How many bytes of `text` from `at` the longest secret found there takes;
  // 0 when none is.
  std::size_t longest_at(std::string_view text, std::size_t at) const;

  std::vector<std::string> secrets_;
  std::string replacement_;
  Forms forms_;
};

}  // namespace json
