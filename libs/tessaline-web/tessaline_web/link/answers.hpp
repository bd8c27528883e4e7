#pragma once

// What a page is told when a machine cannot serve a live chat: a stable
// code and one sentence. Made from a contract failure (`port_answer`, the
// request's secrets masked first), from a failure to reach the machine
// (`failure_answer`), or fixed (`not_found`). A page is never told whether
// a machine it may not use exists: missing, refused and private machines
// all answer "not_found".

#include <string>
#include <string_view>

#include "tessaline_ui_contract/error.hpp"

namespace json {
class SecretMask;
}  // namespace json

namespace tessaline_web::clients {
class Failure;
}

namespace tessaline_web::link {

// A refusal told to a page: `code` (snake_case) and `human`.
struct Refusal {
  std::string code;
  std::string human;

  bool operator==(const Refusal&) const = default;
};

Refusal port_answer(const tessaline_ui_contract::PortError& error, const json::SecretMask& secrets);
Refusal failure_answer(const clients::Failure& failure);
Refusal not_found();

// The reason word of a refused live request read from its agent line: the
// first ";"-piece, trimmed, when it is "live_streams" or "resume_gap";
// "transcript_too_large" for a "live_request" refusal whose later piece is
// the transcript-size cause; else "refused".
std::string refusal_code(std::string_view agent);

}  // namespace tessaline_web::link
