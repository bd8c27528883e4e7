#include "tessaline_web/hub/records.hpp"

#include <array>

#include <openssl/sha.h>

#include "log_text/log.hpp"
#include "tessaline_web/session_objects/records.hpp"
#include "web_text/hex.hpp"

namespace tessaline_web::hub {

std::string_view UpstreamEnd::word() const {
  switch (kind) {
    case Kind::closed: return "closed";
    case Kind::failed: return "failed";
    case Kind::rotated: return "rotated";
  }
  return "closed";
}

std::string session_label(std::string_view session) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(session.data()), session.size(), digest.data());
  return web_text::lower_hex(digest.data(), 4);
}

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
    if (state.opened.absent()) {
      state.opened.failure = end.kind == UpstreamEnd::Kind::failed && end.error ? *end.error : PortError::not_found();
    }
    const std::string machine = session_objects::machine_text(key.machine);
    const std::string label = session_label(key.session);
    log_text::info(HUB_LOG,
                   "tessaline hub closed an upstream",
                   {{"upstream", id}, {"machine", machine}, {"session", label}, {"reason", end.word()}});
    state.ending = std::move(end);
  }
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
