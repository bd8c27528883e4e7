#pragma once

// The one error body of the phone API and of the hosted door: `PhoneError`,
// the object with the single key "error" whose `PhoneErrorBody` holds a code,
// a sentence for the person and a line for agents and logs. The phone
// routes build it and answer it over HTTP; the door client and the machine
// client's failure mapping read it from failed answers.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tessaline_ui_contract/error.hpp"
#include "json/record.hpp"

namespace tessaline_ui_contract::ops::phone {

// The code, the person's sentence and the agent's line of one failure. The
// agent line has the shape of `ErrorLines::agent`: the code, then "; cause: "
// and "; fix: ". All three are always written.
struct PhoneErrorBody {
  std::string code;
  std::string human;
  std::string agent;

  bool operator==(const PhoneErrorBody&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = PhoneErrorBody;
    return json::record<R>("PhoneErrorBody",
                           json::array_with_all_fields,
                           json::field("code", &R::code),
                           json::field("human", &R::human),
                           json::field("agent", &R::agent));
  }
};

// Every phone and door failure: {"error":{"code","human","agent"}}. Keys
// beside "error" are skipped when read.
struct PhoneError {
  PhoneErrorBody error;

  bool operator==(const PhoneError&) const = default;

  // The HTTP answer: the compact JSON body as "application/json" under the
  // given status. The status is the caller's; the record holds none.
  HttpAnswer http_answer(std::uint16_t status) const;

  template <class = void>
  static constexpr auto json_record() {
    using R = PhoneError;
    return json::record<R>("PhoneError", json::array_with_all_fields, json::field("error", &R::error));
  }
};

// A phone failure code and the HTTP status it is answered with.
struct PhoneErrorCode {
  std::string_view code;
  std::uint16_t status;
};

// The codes the phone API answers. "machine_error" is 502, or 503 when it
// stands for a refusal that the machine itself gave with a 5xx status.
inline constexpr std::array<PhoneErrorCode, 22> PHONE_ERROR_CODES{{
    {"bad_request", 400},
    {"signed_out", 401},
    {"mixed_credentials", 401},
    {"bearer_required", 401},
    {"bearer_malformed", 401},
    {"cookie_refused", 401},
    {"forbidden", 403},
    {"machine_private", 403},
    {"prompt_not_allowed", 403},
    {"approval_not_allowed", 403},
    {"approval_needs_admin", 403},
    {"not_found", 404},
    {"method_not_allowed", 405},
    {"body_too_large", 413},
    {"needs_update", 426},
    {"rate_limited", 429},
    {"server_error", 500},
    {"machine_not_reachable", 501},
    {"machine_error", 502},
    {"machine_offline", 503},
    {"offline_pass_expired", 503},
    {"machine_slow", 504},
}};

// The usual status of a phone failure code, byte for byte; none for a code
// the phone API does not answer.
constexpr std::optional<std::uint16_t> phone_error_status(std::string_view code) {
  for (const PhoneErrorCode& c : PHONE_ERROR_CODES) {
    if (c.code == code) return c.status;
  }
  return std::nullopt;
}

// The HTTP answer of any phone record: 200 unless told otherwise, the
// record as compact JSON, "application/json". Phone records are texts,
// numbers, flags and JSON values, so writing them cannot fail.
template <class T>
HttpAnswer phone_answer(const T& record, std::uint16_t status = 200) {
  return HttpAnswer{status, "application/json", json::to_text(record)};
}

}  // namespace tessaline_ui_contract::ops::phone

// Compiled once, in phone_error.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::phone::PhoneErrorBody);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::phone::PhoneError);
