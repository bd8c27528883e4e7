#pragma once

// Integer ranges: whether a sign and a magnitude read from text fit a type.
// The JSON reader and the query form must agree on them.

#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

namespace web_text {

// The integer of type T with this sign and magnitude, or nothing when it
// does not fit (a negative value never fits an unsigned type; -0 is 0).
template <class T>
constexpr std::optional<T> integer_from(bool negative, std::uint64_t magnitude) {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
  using U = std::make_unsigned_t<T>;
  const auto max = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
  if (!negative || magnitude == 0) {
    if (magnitude > max) return std::nullopt;
    return static_cast<T>(magnitude);
  }
  if constexpr (std::is_unsigned_v<T>) {
    return std::nullopt;
  } else {
    // The magnitude of the smallest value is max + 1.
    if (magnitude > max + 1u) return std::nullopt;
    return static_cast<T>(static_cast<U>(0u - static_cast<U>(magnitude)));
  }
}

}  // namespace web_text
