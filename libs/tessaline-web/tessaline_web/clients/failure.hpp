#pragma once

// `Failure`: the one vocabulary in which the web host says why a machine or
// the platform's registry could not serve a page. Each kind has its HTTP
// status and a fixed sentence for the person; `Config` carries a short text
// naming the connection field that was not usable and is answered as the
// contract's `config` error.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/response.hpp"

namespace tessaline_web::clients {

class Failure {
 public:
  // In tag order (also the order of their names).
  enum Kind : std::uint8_t {
    Config,          // a connection field of a machine is not usable (500, the contract error)
    NotFound,        // the registry does not know the machine for this viewer (404)
    Offline,         // the machine does not answer (503)
    Slow,            // a time limit ran out (504)
    Refused,         // the machine or the platform refused the viewer's access (403)
    Unavailable,     // the platform could not be reached or answered unusably (502)
    TooLarge,        // an answer passed its byte limit (502)
    Private,         // another member's private machine (403)
    NotReachable,    // reachable only through the hosted web host (501)
    OfflineExpired,  // the platform is silent and the offline time ran out (503)
  };
  static constexpr std::size_t KIND_COUNT = 10;

  // Every kind but `Config` (which needs its text).
  Failure(Kind kind);  // NOLINT: a kind stands for its failure
  static Failure config(std::string field);

  Kind kind() const { return kind_; }
  // The connection field a `Config` failure names; empty for the others.
  const std::string& field() const { return field_; }

  // The HTTP status of the kind.
  std::uint16_t status() const;
  // The person's sentence, ending with one line feed; empty for `Config`.
  std::string_view sentence() const;

  // The kind's name ("NotFound"); `Config` as Config("field") with the
  // field as a quoted, escaped literal. Written into agent lines and logs.
  std::string debug() const;

  // The answer for the person's page: the status, `cache-control:
  // no-store` and the sentence as plain text; `Config` as the contract's
  // `config` error naming the field (500, its JSON body).
  net::Response response() const;

  bool operator==(const Failure&) const = default;

 private:
  Failure(Kind kind, std::string field) : kind_(kind), field_(std::move(field)) {}

  Kind kind_;
  std::string field_;
};

// The kind's name as the debug text writes it.
std::string_view kind_name(Failure::Kind kind);

}  // namespace tessaline_web::clients
