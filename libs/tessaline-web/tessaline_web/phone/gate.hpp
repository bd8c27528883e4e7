#pragma once

// The phone API's three request layers, outermost first: `name_encoding`,
// the phone JSON compression (`json_compression`) and the gate (`guard`).
//
// The gate runs for every request of the router but acts only on phone
// requests (`is_door`: the mount's "/_api", its five bytes read without
// ASCII case, alone or followed by "/"). For those it admits one bearer
// credential and nothing else (`bearer_only`), reads the body within the
// phone limit (65,536 bytes; 10,485,760 for a POST to the relay), hands the
// read bytes on, and on the way back turns every answer that is not in the
// phone's form into a `PhoneError` by its status (`json_only`), forbids
// caching, cookies and redirects (`finish`), and marks the answer
// `BearerOnly`. Page answers pass untouched.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "net/layer.hpp"
#include "net/request.hpp"
#include "net/response.hpp"

namespace tessaline_web::phone {

// Path tests of the gate, given the request's decoded path (the form the
// router routes, `net::Request::decoded_path`), never the raw one.
// Whether the path is under the mount's "/_api".
bool is_door(std::string_view mount, std::string_view path);
// Whether the path is under the relay: "{mount}/_api/v1/{machine}/ui-data...".
bool is_relay(std::string_view mount, std::string_view path);

// Nothing when the request carries exactly one bearer credential and no
// other credential; else the 401 refusal.
std::optional<net::Response> bearer_only(const net::Headers& headers);

// The answer in the phone's form: a marked answer as it is (the mark
// removed), any other rebuilt as a `PhoneError` by its status alone.
net::Response json_only(net::Response answer);

// The phone's cache and cookie rules: "no-store", no `Set-Cookie`, no
// `Location`; the `Answered` mark removed.
net::Response finish(net::Response answer);

// The body limit of a request: the relay's for a POST to it, else the
// phone's.
std::size_t body_limit(std::string_view mount, std::string_view method, std::string_view path);

// The gate.
net::Layer guard(std::string mount);

// Whether the phone compression may compress the answer: it carries
// `BearerOnly` and its content type is JSON.
bool compressible(const net::Response& answer);

// The phone JSON compression: gzip, deflate, br and zstd at level 4 for
// compressible answers of 256 bytes or more (or of unknown size).
net::Layer json_compression();

// Names the encoding of a gated answer in `x-tessaline-encoding`.
net::Layer name_encoding();

}  // namespace tessaline_web::phone
