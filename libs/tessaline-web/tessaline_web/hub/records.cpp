/*
 * Keeps the running text of the message being written and carries an upstream from its making to
 * its single recorded end. Pieces rebuild each block by character offset, so a view that joins
 * late can be given the words so far. State changes and sent pieces wake views through one change
 * count, while a second count moves only for state. Ending an upstream also settles an opening
 * still undecided, then wakes the views.
 */
#include "tessaline_web/hub/records.hpp"

#include <algorithm>
#include <array>

#include <openssl/sha.h>

#include "log_text/log.hpp"
#include "tessaline_web/session_objects/records.hpp"
#include "web_text/hex.hpp"
#include "web_text/utf8.hpp"

namespace tessaline_web::hub {

std::string_view UpstreamEnd::word() const {
  switch (kind) {
    case Kind::closed: return "closed";
    case Kind::failed: return "failed";
    case Kind::rotated: return "rotated";
  }
  return "closed";
}

void Writing::take(const LivePiece& piece, std::size_t kept) {
  // A piece from the middle of another message is ignored, and the words held for the current
  // message stay.
  if (piece.message_id != message_id) {
    // Only the start of a block begins a message the hub can hand on whole.
    if (piece.offset != 0) return;
    clear();
    message_id = piece.message_id;
  }
  turn = piece.turn;
  count = kept;
  auto block = std::find_if(blocks.begin(), blocks.end(), [&](const Block& b) { return b.index == piece.index; });
  if (piece.offset == 0) {
    // Offset 0 starts the block afresh, so a block sent again replaces its old text instead of
    // doubling it.
    if (block == blocks.end()) block = blocks.insert(blocks.end(), Block{piece.index, {}, 0});
    block->text.clear();
    block->chars = 0;
  } else if (block == blocks.end()) {
    return;
  } else if (block->chars != piece.offset) {
    // With 5 characters held, offset 5 appends but offset 8 erases the block; its later pieces are
    // then ignored until one arrives at offset 0.
    blocks.erase(block);
    return;
  }
  block->text += piece.text;
  block->chars += web_text::utf8_count(piece.text);
}

std::string session_label(std::string_view session) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(session.data()), session.size(), digest.data());
  return web_text::lower_hex(digest.data(), 4);
}

// The watches and the fanout copy the executor parameter before it is moved from, because members
// initialise in declaration order; keep `executor` declared after them.
Upstream::Upstream(HubKey key, ReadApprovals read_approvals, std::uint64_t id, asio::any_io_executor executor,
                   std::shared_ptr<runtime::Clock> clock)
    : key(std::move(key)),
      changes(executor, 0),
      stop(executor, false),
      approvals(executor, nullptr),
      read_approvals(std::move(read_approvals)),
      pieces(executor, PIECE_SLOTS),
      id(id),
      executor(std::move(executor)),
      clock(std::move(clock)) {}

bool Upstream::ended() const {
  std::lock_guard lock(state_mutex);
  return state.ending.has_value();
}

void Upstream::changed() {
  // Pairs with the acquire load in `Subscription::ready_item`.
  state_changes.fetch_add(1, std::memory_order_release);
  piece_sent();
}

void Upstream::piece_sent() {
  changes.modify([](std::uint64_t& count) {
    ++count;
    return true;
  });
}

void Upstream::request_stop() { stop.send(true); }

void Upstream::finish(UpstreamEnd end) {
  {
    std::lock_guard lock(state_mutex);
    if (state.ending) return;  // the first reason wins
    // An upstream closed before its stream opened answers not found.
    if (state.opened.absent()) {
      state.opened.failure = end.kind == UpstreamEnd::Kind::failed && end.error ? *end.error : PortError::not_found();
    }
    const std::string machine = session_objects::machine_text(key.machine);
    const std::string label = session_label(key.session);
    if (end.kind == UpstreamEnd::Kind::failed && end.error) {
      // The machine failed the session's live stream: said where a person
      // reading the log looks, with what failed.
      log_text::warn(HUB_LOG,
                     "tessaline hub closed an upstream",
                     {{"upstream", id},
                      {"machine", machine},
                      {"session", label},
                      {"reason", end.word()},
                      {"error", end.error->lines.agent}});
    } else {
      log_text::info(HUB_LOG,
                     "tessaline hub closed an upstream",
                     {{"upstream", id}, {"machine", machine}, {"session", label}, {"reason", end.word()}});
    }
    // Moved last, since the log lines above still read `end`.
    state.ending = std::move(end);
  }
  // Called once the lock is released, because a woken view takes `state_mutex` to read the ending.
  changed();
}

tessaline_ui_contract::PortError invalid_stream() {
  return tessaline_ui_contract::PortError{
      tessaline_ui_contract::ErrorCode::refused,
      tessaline_ui_contract::ErrorLines{
          "This live stream could not be read. Reload the session and try again.",
          "page_stream_invalid; cause: incomplete page stream metadata; fix: reload or update the machine"}};
}

}  // namespace tessaline_web::hub
