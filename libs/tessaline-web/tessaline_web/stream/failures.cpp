/*
 * Turns the text around a live stream's request and refusal into typed answers. Both directions
 * are strict: a resume header is either a whole number or a 400 answer, and an agent line that
 * matches no known form counts as a plain refusal.
 */
#include "tessaline_web/stream/failures.hpp"

#include <string>
#include <vector>

#include "net/request.hpp"
#include "tessaline_web/hub/records.hpp"
#include "web_text/integer.hpp"
#include "web_text/space.hpp"

namespace tessaline_web::stream {
namespace {

constexpr std::string_view TRANSCRIPT_TOO_LARGE_CAUSE = "cause: transcript exceeds 10 MiB or is not a file";

// Digits only, one optional leading "+", no overflow; nothing for anything
// else (a sign alone, an empty text, "-0" included).
std::optional<std::uint64_t> journal_position(std::string_view text) {
  // Lets through only tabs and visible ASCII, so a space, a control byte or a byte above 0x7e
  // gives nothing before the number is parsed. " 42" fails here, while "4x" passes the loop and is
  // left to the parser.
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x21 || byte > 0x7e)) return std::nullopt;
  }
  return web_text::plus_decimal<std::uint64_t>(text);
}

}  // namespace

tessaline_ui_contract::PortError invalid() { return hub::invalid_stream(); }

std::string_view refusal_word(RefusalCode code) {
  switch (code) {
    case RefusalCode::live_streams: return "live_streams";
    case RefusalCode::transcript_too_large: return "transcript_too_large";
    case RefusalCode::resume_gap: return "resume_gap";
    case RefusalCode::refused: break;
  }
  // Reached for `refused` and for a value outside the enumerators.
  return "refused";
}

RefusalCode refusal_code(std::string_view agent) {
  std::vector<std::string_view> pieces;
  for (;;) {
    // Without a further ";" `semi` is npos and `substr` takes the whole rest, so at least one
    // piece is stored and `front()` below is valid even for an empty line. The pieces are views
    // into the caller's text.
    const std::size_t semi = agent.find(';');
    pieces.push_back(web_text::trim_ascii_space(agent.substr(0, semi)));
    if (semi == std::string_view::npos) break;
    agent.remove_prefix(semi + 1);
  }
  if (pieces.front() == "live_streams") return RefusalCode::live_streams;
  if (pieces.front() == "resume_gap") return RefusalCode::resume_gap;
  if (pieces.front() == "live_request") {
    // Starts at 1 because piece 0 is the code. "live_request; x; cause: transcript exceeds 10 MiB
    // or is not a file" matches at piece 2; the same cause after another code is not looked at.
    for (std::size_t i = 1; i < pieces.size(); ++i) {
      if (pieces[i] == TRANSCRIPT_TOO_LARGE_CAUSE) return RefusalCode::transcript_too_large;
    }
  }
  return RefusalCode::refused;
}

std::expected<std::optional<std::uint64_t>, net::Response> last_position(const net::Headers& headers,
                                                                         std::optional<std::uint64_t> after) {
  const std::optional<std::string_view> header = headers.get("Last-Event-ID");
  if (!header) return after;
  // A header that does not parse never falls back to `after`: with `after` 7, "42" resumes at 42
  // and "abc" is answered with 400.
  if (auto position = journal_position(*header)) return std::optional<std::uint64_t>(*position);
  return std::unexpected(net::Response::text(400, std::string(BAD_LAST_EVENT_ID)));
}

}  // namespace tessaline_web::stream
