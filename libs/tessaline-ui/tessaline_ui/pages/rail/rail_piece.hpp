#pragma once

// How the rail is drawn in pieces (a row, a family, a group, an account
// badge), each with a version taken over its text, so that a page can name
// the pieces it holds and an answer can send a kept placeholder for each.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tessaline_ui::pages::rail {

// How much of the rail one answer draws.
enum class Mode : std::uint8_t {
  Whole,       // everything, rows with their clock words
  Difference,  // a part whose version the page holds is sent as a placeholder
  FirstPaint,  // what the first screen does not show is left out
};

// The piece versions a page says it holds (empty outside the difference
// mode).
using Have = std::unordered_set<std::string>;

// A fragment of rail markup drawn for one request.
struct Piece {
  std::string full;              // every part drawn, clock-free, with every version
  std::string sent;              // what the answer carries
  std::vector<std::string> ids;  // sessions whose own row `sent` carries or keeps
  bool partial = false;          // `sent` leaves something out

  bool operator==(const Piece&) const = default;

  // Appends `other`: texts, ids, and `partial` or-ed.
  void push(Piece other);
};

// Twelve lower-case hex digits: the first 6 bytes of the SHA-256 of `text`.
std::string version(std::string_view text);
// The kept placeholder of a version: an empty `template` with
// `data-rail-keep`.
std::string kept(std::string_view v);

// The piece version of the parts written one after the other (the text is
// not put together to be hashed).
std::string version_of(std::initializer_list<std::string_view> parts);

// A versioned part (a family fold, a group block) drawn around an inner
// piece by the rail's four steps: the part is `open` (which appends the
// part's start to `out`, with `data-rail-v` when `version` is not null),
// the inner text, then `close`.
//   1. The part without a version over the inner `full`: its version `v`.
//   2. `full`: the part with `v` over the inner `full`.
//   3. `sent`: in the difference mode with `v` held, the placeholder (and no
//      ids); in the first-paint mode over a partial inner piece, the part
//      without a version over the inner `sent`; else the part with `v`
//      over the inner `sent`.
//   4. `ids` and `partial`: the inner piece's.
template <class Open>
Piece versioned(Piece inner, Mode mode, const Have& have, Open&& open, std::string_view close) {
  std::string start;
  open(start, static_cast<const std::string*>(nullptr));
  const std::string v = version_of({start, inner.full, close});
  const auto around = [&](std::string& out, const std::string* version, const std::string& text) {
    out.reserve(start.size() + text.size() + close.size() + 32);
    open(out, version);
    out += text;
    out += close;
  };
  Piece out;
  around(out.full, &v, inner.full);
  out.partial = inner.partial;
  if (mode == Mode::Difference && have.contains(v)) {
    out.sent = kept(v);
    return out;
  }
  around(out.sent, mode == Mode::FirstPaint && inner.partial ? nullptr : &v, inner.sent);
  out.ids = std::move(inner.ids);
  return out;
}

}  // namespace tessaline_ui::pages::rail
