#pragma once

// The per-view buffer of streamed reply pieces. A piece may hold a secret
// of the request, or only its first part with the rest in the next piece;
// masking each piece alone would let such a split secret through. For
// every content block the hold collects the pieces' text in order, keeps
// back the tail that could still grow into a secret, never cuts through a
// secret, masks every whole secret in what it releases, and numbers the
// released text in characters of the masked text. Pieces out of order, or
// of a block it no longer holds, are dropped; held text is never flushed
// (the finished reply reaches the page as a journal event).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tessaline_ui_contract/ops/live.hpp"

namespace json {
class SecretMask;
}  // namespace json

namespace tessaline_web::stream {

// The most blocks a hold keeps at once.
inline constexpr std::size_t PIECE_HOLD_BLOCKS = 8;

class PieceHold {
 public:
  // The piece to send for `piece` (same turn, message and block; the
  // released, masked text; its offset in characters of the masked text
  // released before it), or nothing when it is held back or dropped. Empty
  // secrets are ignored.
  std::optional<tessaline_ui_contract::ops::live::LivePiece> pass(tessaline_ui_contract::ops::live::LivePiece piece,
                                                                  const json::SecretMask& secrets);

  // Blocks held now.
  std::size_t blocks() const { return entries_.size(); }

 private:
  // One block's text.
  struct Held {
    // Text received and not yet released.
    std::string pending;
    // Characters received so far: the offset the next piece must have.
    std::uint64_t received = 0;
    // Characters released so far, counted in the masked text.
    std::uint64_t sent = 0;
    // A piece came out of order: the block releases nothing more.
    bool broken = false;
  };
  struct Entry {
    std::string message_id;
    std::uint64_t index = 0;
    Held held;
  };

  // Oldest first; all of one message; at most `PIECE_HOLD_BLOCKS`.
  std::vector<Entry> entries_;
};

}  // namespace tessaline_web::stream
