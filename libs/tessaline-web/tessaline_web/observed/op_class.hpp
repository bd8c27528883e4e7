#pragma once

// What the observed port does around each operation of the machine
// contract: its class. The table is generated from the one operation list
// (`TESSALINE_UI_OPS`), so every row of the list has exactly one class and
// a row cannot be left out; the few operations with steps of their own are
// named once below and checked against the list at compile time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tessaline_ui_contract/op.hpp"

namespace tessaline_web::observed {

using tessaline_ui_contract::Op;
using tessaline_ui_contract::OP_COUNT;

enum class OpClass : std::uint8_t {
  read,         // asked and recorded; changes nothing the web host keeps
  write,        // caches dropped before and after, change marked after
  stream,       // an event stream: recorded when it opens
  cached_read,  // answered from a web-host cache while it holds the answer
  keeps_rows,   // a read whose session rows go to the kept session objects
  special,      // a write with steps of its own (the composer send)
};

namespace detail {

constexpr bool is_cached_read(Op op) {
  return op == Op::Capabilities || op == Op::AccountsRead || op == Op::PrefsRead || op == Op::RecapSettingsRead;
}
constexpr bool keeps_rows(Op op) {
  return op == Op::SessionsRail || op == Op::SessionsRegistry || op == Op::SessionsHead;
}
constexpr bool is_special(Op op) { return op == Op::SessionsComposerSend; }

// The class a row gets: the named operations first, then by the row's verb
// and whether it streams (every stream is a GET read of the list).
constexpr OpClass class_of_row(Op op, bool streams) {
  if (is_cached_read(op)) return OpClass::cached_read;
  if (keeps_rows(op)) return OpClass::keeps_rows;
  if (is_special(op)) return OpClass::special;
  if (streams) return OpClass::stream;
  return tessaline_ui_contract::is_get(op) ? OpClass::read : OpClass::write;
}

// Whether a row answers an event stream, read off the list's answer column
// by name so that this header needs no record header.
constexpr bool streams_by_name(std::string_view answer) { return answer == "ops::live::LiveEvents"; }

}  // namespace detail

// Every operation's class, in table order.
inline constexpr std::array<OpClass, OP_COUNT> OP_CLASSES{{
#define TESSALINE_OBSERVED_CLASS(variant, method, name, path, verb, request, answer) \
  detail::class_of_row(Op::variant, detail::streams_by_name(#answer)),
    TESSALINE_UI_OPS(TESSALINE_OBSERVED_CLASS)
#undef TESSALINE_OBSERVED_CLASS
}};

constexpr OpClass op_class(Op op) { return OP_CLASSES[static_cast<std::size_t>(op)]; }

// Whether the operation changes the machine: exactly the POST rows.
constexpr bool is_write(Op op) { return !tessaline_ui_contract::is_get(op); }

namespace detail {
constexpr std::size_t count_of(OpClass cls) {
  std::size_t n = 0;
  for (OpClass c : OP_CLASSES) n += c == cls ? 1 : 0;
  return n;
}
// A named operation must keep the verb its steps assume.
constexpr bool named_rows_fit() {
  for (std::size_t i = 0; i < OP_COUNT; ++i) {
    const Op op = static_cast<Op>(i);
    const bool get = tessaline_ui_contract::is_get(op);
    if ((is_cached_read(op) || keeps_rows(op)) && !get) return false;
    if (is_special(op) && get) return false;
    if (OP_CLASSES[i] == OpClass::write && get) return false;
    if (OP_CLASSES[i] != OpClass::write && OP_CLASSES[i] != OpClass::special && !get) return false;
  }
  return true;
}
}  // namespace detail

static_assert(detail::named_rows_fit(), "a named operation of the observed port changed its verb");
static_assert(detail::count_of(OpClass::cached_read) == 4 && detail::count_of(OpClass::keeps_rows) == 3 &&
                  detail::count_of(OpClass::special) == 1,
              "an operation named by the observed port left the operation list");
static_assert(detail::count_of(OpClass::stream) == 6, "the observed port expects six streams");
static_assert(detail::count_of(OpClass::write) + detail::count_of(OpClass::special) == 43,
              "the observed port expects 43 writes");

}  // namespace tessaline_web::observed
