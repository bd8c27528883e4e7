#pragma once

// `PortError`: the one error value of the machine contract, with its two
// texts (`ErrorLines`), its HTTP answer and its JSON forms.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "json/record.hpp"

namespace tessaline_ui_contract {

// The kinds of failure, in their wire order (also their order numbers).
enum class ErrorCode : std::uint8_t { config, offline, slow, refused, not_found, unknown_op };

constexpr auto json_words(ErrorCode) {
  return std::to_array<std::string_view>({"config", "offline", "slow", "refused", "not_found", "unknown_op"});
}

// The HTTP status a failure of this code is served with.
std::uint16_t http_status(ErrorCode code);

// The two texts of a failure: one sentence for a person, and one line for
// agents and logs ("reason; cause: ...; fix: ...").
struct ErrorLines {
  std::string human;
  std::string agent;

  bool operator==(const ErrorLines&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = ErrorLines;
    return json::record<R>(
        "ErrorLines", json::array_with_all_fields, json::field("human", &R::human), json::field("agent", &R::agent));
  }
};

// An HTTP answer in plain terms, for whichever server library serves it.
struct HttpAnswer {
  std::uint16_t status = 200;
  std::string content_type;
  std::string body;
};

struct PortError {
  ErrorCode code = ErrorCode::config;
  ErrorLines lines;

  bool operator==(const PortError&) const = default;

  // The failures this side makes, with their fixed texts.
  static PortError offline();
  static PortError slow();
  static PortError unknown_op();
  static PortError invalid_request();
  static PortError invalid_response();
  static PortError response_body_limit();
  static PortError not_found();
  // `field` names the connection setting that was not usable.
  static PortError config(std::string_view field);
  // The platform's tunnel refused the machine key with this HTTP status.
  static PortError tunnel_refused(std::uint16_t status);

  std::uint16_t http_status() const { return tessaline_ui_contract::http_status(code); }

  // The answer: the code's status, JSON content type, compact JSON body.
  HttpAnswer http_answer() const;
  // The same answer under another status; the body keeps this error's code.
  HttpAnswer http_answer_with_status(std::uint16_t status) const;

  // JSON: {"code": word, "lines": {"human", "agent"}}; "lines" may come
  // first, other keys are skipped, or the array [code, lines].
  static void json_read(json::Reader& r, PortError& out);
  static void json_write(json::Writer& w, const PortError& e);
};

template <class T>
using Result = std::expected<T, PortError>;

}  // namespace tessaline_ui_contract

// Compiled once, in error.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ErrorLines);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::PortError);
