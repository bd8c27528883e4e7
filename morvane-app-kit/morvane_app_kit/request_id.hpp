#pragma once

// Request ids. The request-id layer draws a fresh random id for every
// request, keeps it in the request's extensions (`RequestId`), names it in
// the server's own log lines about that request, and writes it to every
// answer as `x-request-id`, so that a person can quote the id a refusal page
// shows and an operator can find the matching log lines. The sign-in layer
// reads the id with `of` and attaches to each refusal the record of what was
// refused (`LoggedError`) with `attach`.
//
// An id a client sends in its own `x-request-id` is never taken over: ids are
// always drawn here, so a client cannot put words of its choosing into the
// log lines or make two requests share an id.

#include <optional>
#include <string>
#include <string_view>

#include "net/layer.hpp"
#include "json/value.hpp"

namespace morvane_app_kit::request_id {

inline constexpr std::string_view HEADER = "x-request-id";

// The id of one request, as the request-id layer drew it.
struct RequestId {
  std::string value;
};

// The record of one refusal, carried by the refusal answer for an outer
// logging layer. An answer holds at most one.
struct LoggedError {
  std::string code;
  std::string message;
  std::optional<json::Value> details;
};

// The request's id, copied; the empty text when it carries none. Reads the
// extension only, never a header.
std::string of(const net::Request& request);

// Puts the record into the answer's extensions, replacing one already there;
// status, headers and body are untouched.
net::Response attach(net::Response answer, LoggedError record);

// A fresh id: 128 random bits as a lower-case hyphenated UUID (version 4).
std::string draw();

// The layer: draws the id, stores it as `RequestId` (replacing any), adds the
// field `request_id` to the server's log lines of the request, and sets
// `x-request-id` on the answer, replacing what the inner handlers set.
// Mount it outermost, before the sign-in layer.
net::Layer layer();

}  // namespace morvane_app_kit::request_id
