#include "tessaline_web/stream/piece_hold.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "json/secret_mask.hpp"
#include "web_text/utf8.hpp"

namespace tessaline_web::stream {
namespace {

bool continues(char c) { return web_text::is_utf8_continuation(static_cast<unsigned char>(c)); }

// Characters (Unicode scalar values) of UTF-8 text.
std::uint64_t characters(std::string_view text) { return web_text::utf8_count(text); }

// The longest proper prefix of `secret`, cut at a character boundary, that
// `pending` ends with; its length in bytes, 0 for none.
std::size_t held_prefix(std::string_view pending, std::string_view secret) {
  for (std::size_t length = std::min(pending.size(), secret.size() - 1); length > 0; --length) {
    if (continues(secret[length])) continue;  // not a character boundary
    if (pending.ends_with(secret.substr(0, length))) return length;
  }
  return 0;
}

// Where `pending` may be cut: before any tail that could still grow into a
// secret, and never inside an occurrence of one.
std::size_t cut_point(std::string_view pending, const json::SecretMask& secrets) {
  std::size_t hold = 0;
  for (const std::string& secret : secrets.secrets()) {
    if (!secret.empty()) hold = std::max(hold, held_prefix(pending, secret));
  }
  std::size_t cut = pending.size() - hold;
  for (bool moved = true; moved && cut > 0;) {
    moved = false;
    for (const std::string& secret : secrets.secrets()) {
      if (secret.empty()) continue;
      for (std::size_t at = pending.find(secret); at != std::string_view::npos && at < cut;
           at = pending.find(secret, at + secret.size())) {
        if (at + secret.size() > cut) {
          cut = at;
          moved = true;
          break;
        }
      }
    }
  }
  return cut;
}

// Every secret replaced by "[redacted]"; where occurrences overlap (one
// inside a longer one, or two that share bytes), the stretch they cover is
// masked whole, so no part of either is left behind.
std::string released_masked(std::string_view text, const json::SecretMask& secrets) { return secrets.text(text); }

}  // namespace

std::optional<tessaline_ui_contract::ops::live::LivePiece> PieceHold::pass(
    tessaline_ui_contract::ops::live::LivePiece piece, const json::SecretMask& secrets) {
  auto same_block = [&](const Entry& e) { return e.message_id == piece.message_id && e.index == piece.index; };

  if (piece.offset == 0) {
    std::erase_if(entries_, [&](const Entry& e) { return e.message_id != piece.message_id; });
    if (entries_.size() >= PIECE_HOLD_BLOCKS) entries_.erase(entries_.begin());
    std::erase_if(entries_, same_block);
    entries_.push_back(Entry{piece.message_id, piece.index, Held{}});
  }

  const auto found = std::find_if(entries_.begin(), entries_.end(), same_block);
  if (found == entries_.end()) return std::nullopt;
  Held& held = found->held;
  if (held.broken) return std::nullopt;
  if (piece.offset != held.received) {
    held.broken = true;
    return std::nullopt;
  }
  held.received += characters(piece.text);
  held.pending += piece.text;

  const std::size_t cut = cut_point(held.pending, secrets);
  if (cut == 0) return std::nullopt;
  std::string released = released_masked(held.pending.substr(0, cut), secrets);
  held.pending.erase(0, cut);

  piece.text = std::move(released);
  piece.offset = held.sent;
  held.sent += characters(piece.text);
  return piece;
}

}  // namespace tessaline_web::stream
