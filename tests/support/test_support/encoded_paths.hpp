#pragma once

// The encoded forms of a path, for tables that check a gate judges a path
// as the router routes it: for each segment, and for all segments at once,
// every byte written "%XX" with upper-case hex digits, with lower-case ones,
// and mixed (every other byte escaped, the escapes alternating the case of
// their hex letters). Each form decodes to the same path.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

enum class Escapes { upper, lower, mixed };

inline std::string escaped_segment(std::string_view segment, Escapes how) {
  static constexpr char UPPER[] = "0123456789ABCDEF";
  static constexpr char LOWER[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    const auto byte = static_cast<unsigned char>(segment[i]);
    if (how == Escapes::mixed && i % 2 == 1) {
      out.push_back(segment[i]);
      continue;
    }
    const bool lower = how == Escapes::lower || (how == Escapes::mixed && i % 4 == 2);
    const char* digits = lower ? LOWER : UPPER;
    out.push_back('%');
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0x0f]);
  }
  return out;
}

// Every encoded form of `path` (which starts with "/"; a query after "?"
// is kept as it is), without the plain one.
inline std::vector<std::string> encoded_forms(std::string_view path) {
  std::string_view query;
  if (const auto q = path.find('?'); q != std::string_view::npos) {
    query = path.substr(q);
    path = path.substr(0, q);
  }
  std::vector<std::string_view> segments;
  std::string_view rest = path.substr(1);
  for (;;) {
    const auto slash = rest.find('/');
    segments.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  const auto form = [&](std::size_t only, Escapes how) {
    std::string out;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      out.push_back('/');
      out += (only == segments.size() || only == i) ? escaped_segment(segments[i], how) : std::string(segments[i]);
    }
    out += query;
    return out;
  };
  std::vector<std::string> out;
  for (const Escapes how : {Escapes::upper, Escapes::lower, Escapes::mixed}) {
    for (std::size_t i = 0; i <= segments.size(); ++i) {
      if (i < segments.size() && segments[i].empty()) continue;
      auto encoded = form(i, how);
      bool seen = encoded == std::string(path) + std::string(query);
      for (const auto& o : out) seen = seen || o == encoded;
      if (!seen) out.push_back(std::move(encoded));
    }
  }
  return out;
}

}  // namespace test_support
