#pragma once

// `Op`: the 103 routed operations of the machine contract, with their
// contract name, path under the contract base and HTTP method.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "tessaline_ui_contract/op_table.hpp"

namespace tessaline_ui_contract {

enum class Op : std::uint8_t {
#define TESSALINE_OP_ENUM(variant, method, name, path, verb, request, answer) variant,
  TESSALINE_UI_OPS(TESSALINE_OP_ENUM)
#undef TESSALINE_OP_ENUM
};

inline constexpr std::size_t OP_COUNT = 0
#define TESSALINE_OP_COUNT(variant, method, name, path, verb, request, answer) +1
    TESSALINE_UI_OPS(TESSALINE_OP_COUNT)
#undef TESSALINE_OP_COUNT
    ;

enum class Verb : std::uint8_t { GET, POST };

namespace detail {
struct OpRow {
  std::string_view variant;
  std::string_view name;
  std::string_view path;
  Verb verb;
};
inline constexpr std::array<OpRow, OP_COUNT> OP_ROWS{{
#define TESSALINE_OP_ROW(variant, method, name, path, verb, request, answer) {#variant, name, path, Verb::verb},
    TESSALINE_UI_OPS(TESSALINE_OP_ROW)
#undef TESSALINE_OP_ROW
}};
}  // namespace detail

// Every operation in table order.
inline constexpr std::array<Op, OP_COUNT> ALL_OPS = [] {
  std::array<Op, OP_COUNT> ops{};
  for (std::size_t i = 0; i < OP_COUNT; ++i) ops[i] = static_cast<Op>(i);
  return ops;
}();

// The contract name ("sessions.summary", "store/tags.read").
constexpr std::string_view name(Op op) { return detail::OP_ROWS[static_cast<std::size_t>(op)].name; }
// The path under the contract base ("/sessions/summary", "/tags/read").
constexpr std::string_view path(Op op) { return detail::OP_ROWS[static_cast<std::size_t>(op)].path; }
// "GET" or "POST".
constexpr std::string_view verb(Op op) {
  return detail::OP_ROWS[static_cast<std::size_t>(op)].verb == Verb::GET ? "GET" : "POST";
}
constexpr bool is_get(Op op) { return detail::OP_ROWS[static_cast<std::size_t>(op)].verb == Verb::GET; }
// The debug text: the variant name ("SessionsSummary").
constexpr std::string_view variant_name(Op op) { return detail::OP_ROWS[static_cast<std::size_t>(op)].variant; }

// The operation at a table position, if there is one.
constexpr std::optional<Op> op_at(std::size_t index) {
  if (index >= OP_COUNT) return std::nullopt;
  return static_cast<Op>(index);
}

// The operation with exactly this contract name (byte for byte).
std::optional<Op> op_named(std::string_view contract_name);
// The operation served at exactly this path.
std::optional<Op> op_at_path(std::string_view op_path);

}  // namespace tessaline_ui_contract

template <>
struct fmt::formatter<tessaline_ui_contract::Op> : fmt::formatter<std::string_view> {
  auto format(tessaline_ui_contract::Op op, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(tessaline_ui_contract::variant_name(op), ctx);
  }
};
