#pragma once

// Percent-decoding and the form decoding of application/x-www-form-urlencoded
// names and values. The results are bytes: whether they must be UTF-8, and
// what becomes of them when they are not, is the caller's rule.
//
// Two readings of a "%" that starts no escape (not followed by two hex
// digits): the lenient one of the URL Standard keeps it as it is; the strict
// one refuses the whole text (a proxy's credentials, a path segment).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace web_text {

// "%" and two hex digits (either case) become that byte; every other byte, a
// lone "%" included, stays.
std::string percent_decode(std::string_view text);

// One name or value of a form: "+" is a space, then as `percent_decode`.
std::string form_decode(std::string_view text);

// The pairs of a form body or query (without "?"): split at "&", then at the
// first "=" (none: the value is empty), each side form-decoded; empty pieces
// are dropped.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view form);

// Every "%" must start an escape of two hex digits; nothing when one does
// not.
std::optional<std::string> percent_decode_strict(std::string_view text);

// A path segment: as `percent_decode_strict`, and nothing as well when an
// escape stands for the NUL byte, which no name of a route or file holds.
std::optional<std::string> percent_decode_segment(std::string_view segment);

// One name or value in the form encoding: ASCII letters, digits and "*-._"
// kept, a space as "+", every other byte as "%" and two upper-case hex
// digits.
std::string form_encode(std::string_view text);

}  // namespace web_text
