/*
 * Lower-cases, capitalises and trims UTF-8 text by Unicode rules, with ICU doing the character
 * work. ICU takes 32-bit lengths, so each function that hands it text first deals with anything
 * longer than INT32_MAX bytes, giving it back unchanged. The trimming functions share two
 * scanners, one forward and one backward, and return views that live only as long as the caller's
 * bytes.
 */
#include "web_text/unicode_text.hpp"

#include <cstdint>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "web_text/ascii.hpp"

namespace web_text {

std::string unicode_lowered(std::string_view text) {
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  // Pure ASCII needs no ICU call, and this path has no length limit.
  if (ascii) {
    return ascii_lowered(text);
  }
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return std::string(text);
  std::string lowered;
  icu::StringByteSink<std::string> sink(&lowered, static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower(
      "", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr, status);
  // Whatever the sink had received by then is dropped, so a caller never sees a half-mapped text.
  if (U_FAILURE(status)) return std::string(text);
  return lowered;
}

std::string unicode_first_upper(std::string_view text) {
  if (text.empty() || text.size() > static_cast<std::size_t>(INT32_MAX)) return std::string(text);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t next = 0;
  UChar32 c;
  // Moves `next` past the first character and sets `c` negative when the bytes are ill-formed.
  // `next` is then that character's byte length: 2 for "é".
  U8_NEXT(bytes, next, length, c);
  if (c < 0) return std::string(text);
  std::string upper;
  icu::StringByteSink<std::string> sink(&upper, next);
  UErrorCode status = U_ZERO_ERROR;
  // Only the first `next` bytes are mapped. The result may differ from them in length, so the rest
  // is appended after it instead of being written over in place.
  icu::CaseMap::utf8ToUpper("", 0, icu::StringPiece(text.data(), next), sink, nullptr, status);
  if (U_FAILURE(status)) return std::string(text);
  upper.append(text.substr(static_cast<std::size_t>(next)));
  return upper;
}

bool is_unicode_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

namespace {

// Where the text's leading white space ends.
std::int32_t white_space_end(const std::uint8_t* bytes, std::int32_t length) {
  std::int32_t start = 0;
  while (start < length) {
    std::int32_t next = start;
    UChar32 c;
    // Reads ahead through `next`, so `start` moves only once the character is known to be white
    // space.
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  return start;
}

// Where the text's trailing white space starts, looking no further back
// than `start`.
std::int32_t white_space_start(const std::uint8_t* bytes, std::int32_t start, std::int32_t length) {
  std::int32_t end = length;
  while (end > start) {
    std::int32_t before = end;
    UChar32 c;
    // Steps back over one whole character but never before `start`, so the scan cannot split a
    // character or run into bytes the forward scan took.
    U8_PREV(bytes, start, before, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = before;
  }
  return end;
}

}  // namespace

std::string_view unicode_trimmed(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return text;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  // The forward scan goes first and its end bounds the backward one. For text of white space alone
  // both meet at the length, so the size below is 0 and never negative.
  const std::int32_t start = white_space_end(bytes, length);
  const std::int32_t end = white_space_start(bytes, start, length);
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

std::string_view unicode_trimmed_start(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return text;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return text.substr(static_cast<std::size_t>(white_space_end(bytes, static_cast<std::int32_t>(text.size()))));
}

std::string_view unicode_trimmed_end(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return text;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return text.substr(0, static_cast<std::size_t>(white_space_start(bytes, 0, static_cast<std::int32_t>(text.size()))));
}

// A text past the length limit comes back untrimmed, so it counts as not blank.
bool unicode_blank(std::string_view text) { return unicode_trimmed_start(text).empty(); }

}  // namespace web_text
