#include "tessaline_ui_contract/attention.hpp"
#include "web_text/unicode_text.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tessaline_ui_contract::attention {

namespace {

// Words that make a text weighty when they stand as a whole word.
constexpr auto WEIGHTY_WORDS = std::to_array<std::string_view>({
    "secret", "secrets", "password", "passwords", "token",   "tokens", "key",    "keys",    "login", "access",
    "role",   "roles",   "auth",     "leak",      "privacy", "money",  "price",  "prices",  "bill",  "pay",
    "paid",   "charge",  "charges",  "cost",      "costs",   "spend",  "budget", "revenue",
});

// Beginnings that make a word weighty whatever follows them.
constexpr auto WEIGHTY_PREFIXES = std::to_array<std::string_view>({
    "secur",
    "credential",
    "vulnerab",
    "authent",
    "authori",
    "permission",
    "billing",
    "invoice",
    "refund",
    "subscription",
    "payment",
    "pricing",
});

// Texts that make a text weighty wherever they stand: sign-in and the
// dollar, euro and pound signs.
constexpr auto WEIGHTY_SUBSTRINGS = std::to_array<std::string_view>({
    "sign-in",
    "sign in",
    "$",
    "\xE2\x82\xAC",
    "\xC2\xA3",
});

// A letter or digit by the Unicode alphabetic and numeric properties.
bool word_character(UChar32 c) {
  if (c < 0) return false;  // an ill-formed byte separates words
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

bool weighty_word(std::string_view word) {
  if (std::find(WEIGHTY_WORDS.begin(), WEIGHTY_WORDS.end(), word) != WEIGHTY_WORDS.end()) return true;
  return std::any_of(WEIGHTY_PREFIXES.begin(), WEIGHTY_PREFIXES.end(), [&](std::string_view prefix) {
    return word.starts_with(prefix);
  });
}

// The text lower-cased by the root locale's full case mapping (one letter
// may become several). Should ICU refuse, the text is matched as it stands.
std::string lower_case(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return std::string(text);
  std::string lowered;
  icu::StringByteSink<std::string> sink(&lowered, static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower(
      "", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr, status);
  if (U_FAILURE(status)) return std::string(text);
  return lowered;
}

}  // namespace

bool blank(std::string_view text) { return web_text::unicode_blank(text); }

Standing Standing::judge(bool needs_you, std::optional<std::string_view> attention, std::optional<std::string_view> ask,
                         std::optional<std::string_view> ask_kind) {
  if (needs_you) return approval;
  if (!attention) return nothing;
  // An approval that `needs_you` does not confirm is no longer waiting.
  if (*attention == "none" || *attention == "approval") return nothing;
  if (*attention == "limit") return limit;
  if (*attention == "error") return error;
  if (*attention == "replied") {
    if (!ask || blank(*ask) || !ask_kind) return other;
    if (*ask_kind == "decision") return decision;
    if (*ask_kind == "question") return question;
    return other;
  }
  return other;
}

bool weighty(std::string_view text) {
  const std::string lowered = lower_case(text);
  const std::string_view view(lowered);
  for (std::string_view needle : WEIGHTY_SUBSTRINGS) {
    if (view.find(needle) != std::string_view::npos) return true;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(lowered.data());
  const auto length = static_cast<int32_t>(lowered.size());
  int32_t i = 0;
  int32_t word_start = -1;
  while (i < length) {
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (word_character(c)) {
      if (word_start < 0) word_start = at;
      continue;
    }
    if (word_start >= 0) {
      if (weighty_word(view.substr(static_cast<std::size_t>(word_start), static_cast<std::size_t>(at - word_start))))
        return true;
      word_start = -1;
    }
  }
  return word_start >= 0 && weighty_word(view.substr(static_cast<std::size_t>(word_start)));
}

std::optional<std::uint8_t> attention_rank(Standing standing, std::optional<std::string_view> ask) {
  switch (standing) {
    case Standing::approval: return 0;
    case Standing::decision: return ask && weighty(*ask) ? 1 : 4;
    case Standing::limit: return 2;
    case Standing::error: return 3;
    case Standing::question: return 4;
    case Standing::other:
    case Standing::nothing: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace tessaline_ui_contract::attention
