/*
 * Maps contract errors and client failures onto one small set of codes and sentences, so that the
 * same trouble reads alike whichever way it was met. Most sentences are fixed here; a few are
 * taken from the error or failure itself. What is not recognised ends as a plain refusal without
 * details.
 */
#include "tessaline_web/link/answers.hpp"

#include <vector>

#include "tessaline_web/clients/failure.hpp"
#include "tessaline_web/finishing/secure.hpp"
#include "tessaline_web/stream/failures.hpp"

namespace tessaline_web::link {
namespace {

constexpr std::string_view NOT_FOUND_HUMAN =
    "That chat is not available. Check the address or open a chat you started.";
constexpr std::string_view UNAVAILABLE_HUMAN = "The service could not answer. Try again shortly.";
constexpr std::string_view OFFLINE_HUMAN =
    "Offline: this machine isn't reachable. It may be asleep or restarting. Try again.";
constexpr std::string_view SLOW_HUMAN = "Slow: this machine took too long to answer. Try again.";

// Removes one line break at most and returns a copy.
std::string without_final_break(std::string_view sentence) {
  if (sentence.ends_with('\n')) sentence.remove_suffix(1);
  return std::string(sentence);
}

}  // namespace

std::string refusal_code(std::string_view agent) {
  // The stream:: prefix matters: without it the inner call would find this function and recurse.
  return std::string(stream::refusal_word(stream::refusal_code(agent)));
}

Refusal port_answer(const tessaline_ui_contract::PortError& error, const json::SecretMask& secrets) {
  using tessaline_ui_contract::ErrorCode;
  // Masking comes before any line is read, since the human line may be passed to the page below.
  const auto masked = finishing::redact_error(error, secrets);
  switch (masked.code) {
    case ErrorCode::config: return {"unavailable", std::string(UNAVAILABLE_HUMAN)};
    case ErrorCode::offline: return {"machine_offline", std::string(OFFLINE_HUMAN)};
    case ErrorCode::slow: return {"machine_slow", std::string(SLOW_HUMAN)};
    case ErrorCode::refused: {
      const auto reason = refusal_code(masked.lines.agent);
      // Only these two reasons pass on the error's own human line.
      if (reason == "transcript_too_large" || reason == "resume_gap") return {reason, masked.lines.human};
      if (reason == "live_streams") return {reason, "Too many open views. Close another view and try again."};
      // Any other reason, the general "refused" included, answers exactly as a missing chat does.
      return not_found();
    }
    case ErrorCode::not_found: return not_found();
    case ErrorCode::unknown_op:
      return {"machine_update", "This machine's Tessaline needs an update to show live chats here."};
  }
  // Reached only by a value outside the listed codes.
  return {"unavailable", std::string(UNAVAILABLE_HUMAN)};
}

Refusal failure_answer(const clients::Failure& failure) {
  using clients::Failure;
  switch (failure.kind()) {
    case Failure::NotFound:
    case Failure::Refused:
    case Failure::Private: return not_found();
    case Failure::Offline: return {"machine_offline", std::string(OFFLINE_HUMAN)};
    case Failure::Slow: return {"machine_slow", std::string(SLOW_HUMAN)};
    // This sentence and the next come from the failure itself, less their final line break.
    case Failure::NotReachable: return {"machine_not_reachable", without_final_break(failure.sentence())};
    case Failure::OfflineExpired: return {"offline_pass_expired", without_final_break(failure.sentence())};
    case Failure::Config:
    case Failure::Unavailable:
    case Failure::TooLarge: return {"unavailable", std::string(UNAVAILABLE_HUMAN)};
  }
  return {"unavailable", std::string(UNAVAILABLE_HUMAN)};
}

Refusal not_found() { return {"not_found", std::string(NOT_FOUND_HUMAN)}; }

}  // namespace tessaline_web::link
