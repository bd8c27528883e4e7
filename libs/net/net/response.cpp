/*
 * Builds answers and turns a finished one into its HEAD form. The factories start from a bare
 * status, and those that carry a body put it in one of three places: an owned string, a view of
 * static bytes, or a stream source. `strip_for_head` later works on whichever of these is set, so
 * it belongs after the last change to the body. The rest is the default piece-keeping of
 * `StreamSource`, and the texts for statuses and for bodies that failed to arrive.
 */
#include "net/response.hpp"

#include <fmt/format.h>

namespace net {

// Only an empty optional ends the stream; a piece that is an empty string still answers true. At
// the end `kept_` is cleared, so `kept_piece()` does not go on showing the last piece.
asio::awaitable<bool> StreamSource::next_kept_piece() {
  std::optional<std::string> piece = co_await next_piece();
  if (!piece) {
    kept_.clear();
    co_return false;
  }
  // Replaces the previous piece, so a view taken from `kept_piece()` before this call no longer
  // holds.
  kept_ = std::move(*piece);
  co_return true;
}

Response Response::with_body(std::uint16_t status, std::string_view content_type, std::string body) {
  Response r(status);
  r.headers_.add("Content-Type", std::string(content_type));
  r.body_ = std::move(body);
  return r;
}

Response Response::with_static_body(std::uint16_t status, std::string_view content_type, std::string_view bytes) {
  Response r(status);
  r.headers_.add("Content-Type", std::string(content_type));
  // Stores the view, not the bytes; an empty view still counts as a static body, because the
  // optional is set.
  r.static_body_ = bytes;
  return r;
}

Response Response::text(std::uint16_t status, std::string body) {
  return with_body(status, "text/plain; charset=utf-8", std::move(body));
}

Response Response::html(std::uint16_t status, std::string body) {
  return with_body(status, "text/html; charset=utf-8", std::move(body));
}

Response Response::json(std::uint16_t status, std::string body) {
  return with_body(status, "application/json", std::move(body));
}

Response Response::stream(std::uint16_t status, std::string_view content_type, std::unique_ptr<StreamSource> source) {
  Response r(status);
  r.headers_.add("Content-Type", std::string(content_type));
  // With a null source `is_stream()` is false and the answer is one with an empty body.
  r.stream_ = std::move(source);
  return r;
}

// The default 303 makes the client follow with GET; pass 307 or 308 to have it repeat its method
// and body.
Response Response::redirect(std::string location, std::uint16_t status) {
  Response r(status);
  r.headers_.add("Location", std::move(location));
  return r;
}

void Response::strip_for_head() {
  // A second strip must do nothing: a stream's answer has lost its stream by then and would gain a
  // false "Content-Length: 0".
  if (stripped_for_head_) return;
  stripped_for_head_ = true;
  if (stream_) {
    // A stream has no length to announce; dropping it stops its producer.
    stream_.reset();
    headers_.remove("Content-Length");
    return;
  }
  // Measured before the body is dropped: "Not Found\n" gives 10. A length the handler set itself
  // is kept.
  if (!headers_.contains("Content-Length")) headers_.set("Content-Length", fmt::format("{}", body_bytes().size()));
  static_body_.reset();
  body_.clear();
  body_.shrink_to_fit();
}

// The views point at string literals, so they stay valid for the whole program.
std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
  }
}

Response body_error_answer(BodyError error) {
  switch (error) {
    case BodyError::too_large: return Response::text(413, "Request body is too large.\n");
    case BodyError::timed_out: return Response::text(408, "Request body did not arrive in time.\n");
    // These four share the 400 below; there is no default case, so a compiler can warn when a new
    // error is left out.
    case BodyError::incomplete:
    case BodyError::malformed:
    case BodyError::gone:
    case BodyError::cancelled: break;
  }
  return Response::text(400, "Request body could not be read.\n");
}

}  // namespace net
