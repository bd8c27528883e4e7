#pragma once

// Percent-encoding and -decoding, and the form encoding and decoding of
// application/x-www-form-urlencoded names and values. The results are bytes: whether they must be UTF-8, and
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

// Appends "%" and the byte's two upper-case hex digits.
void append_percent_escape(std::string& out, unsigned char byte);

// Appends one name or value of a form: ASCII letters, digits and "*-._"
// stay, a space becomes "+", every other byte an escape.
void append_form_encoded(std::string& out, std::string_view text);
std::string form_encoded(std::string_view text);

// As `form_encoded`, but a space is "%20": the text reads the same in a
// query and in a path segment.
std::string component_encoded(std::string_view text);

// ASCII letters, digits and "-._~" (the characters a URI never reserves)
// stay; every other byte becomes an escape.
std::string unreserved_encoded(std::string_view text);

// "%" and two hex digits (either case) become that byte; every other byte, a
// lone "%" included, stays.
std::string percent_decode(std::string_view text);

// One name or value of a form: "+" is a space, then as `percent_decode`.
std::string form_decode(std::string_view text);

// The pairs of a form body or query (without "?"): split at "&", then at the
// first "=" (none: the value is empty), each side form-decoded; empty pieces
// are dropped.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view form);

// Whether a Content-Type value declares a form body: it begins with
// "application/x-www-form-urlencoded" in any letter case (a media type's
// name is case-insensitive), parameters such as a charset after it.
bool declares_form(std::string_view content_type);

// Every "%" must start an escape of two hex digits; nothing when one does
// not.
std::optional<std::string> percent_decode_strict(std::string_view text);

// A path segment: as `percent_decode_strict`, and nothing as well when an
// escape stands for the NUL byte or the bytes are not UTF-8, which no name
// of a route, file or session holds (ids are passed on as text).
std::optional<std::string> percent_decode_segment(std::string_view segment);

}  // namespace web_text
