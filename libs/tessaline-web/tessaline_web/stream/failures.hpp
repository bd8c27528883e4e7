#pragma once

// The three small failure helpers every live stream shares: the resume
// position of a stream request (`last_position`), the short code of a
// refused stream read from its agent line (`refusal_code`), and the failure
// of a stream whose metadata is missing or inconsistent (`invalid`).

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "net/response.hpp"
#include "tessaline_ui_contract/error.hpp"

namespace net {
class Headers;
}

namespace tessaline_web::stream {

// The failure of a live stream that cannot be read: code `refused`.
tessaline_ui_contract::PortError invalid();

// Why a stream was refused, as the page is told.
enum class RefusalCode : std::uint8_t {
  live_streams,          // the hub holds its most live sessions
  transcript_too_large,  // the machine will not replay the transcript
  resume_gap,            // the resume position is no longer held
  refused,               // any other refusal
};

// "live_streams", "transcript_too_large", "resume_gap" or "refused".
std::string_view refusal_word(RefusalCode code);

// The code of a refusal from its agent line: the line is split at every
// ";" and each piece trimmed; the first piece names the code, and a
// "live_request" refusal is too large only when a later piece is exactly
// the transcript-size cause. Never fails: anything else is `refused`.
RefusalCode refusal_code(std::string_view agent);

// The plain-text body of the refused resume header.
inline constexpr std::string_view BAD_LAST_EVENT_ID = "Last-Event-ID must be an unsigned journal position.\n";

// Where a stream request resumes: the first `Last-Event-ID` header when the
// request has one (it wins over `after`), else the query's `after`, else
// nowhere. The header must be an unsigned 64-bit decimal (digits, one
// optional leading "+"); any other value gives the ready 400 answer.
std::expected<std::optional<std::uint64_t>, net::Response> last_position(const net::Headers& headers,
                                                                         std::optional<std::uint64_t> after);

}  // namespace tessaline_web::stream
