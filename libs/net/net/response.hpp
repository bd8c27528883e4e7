#pragma once

// The answer a handler gives: status, headers and one of three bodies: bytes
// in memory, a stream written piece by piece as it is produced, or a
// WebSocket hand-off. The server owns framing (Content-Length, chunked
// transfer, Connection); a handler sets only what the answer means.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "net/request.hpp"

namespace net {

// A body produced piece by piece. The server asks for the next piece only
// after the previous one was written, so a slow reader slows the producer.
// When the client goes away the server stops asking (the waiting call is
// cancelled) and destroys the source.
//
// A source may instead keep each piece itself, as bytes it holds read-only
// and may share with other answers (one line written once for every stream
// that follows it): it says so in `keeps_pieces`, and the server then asks
// `next_kept_piece` and writes `kept_piece()` as it lies, without a copy
// for this answer. Either way of asking reads the same pieces.
class StreamSource {
 public:
  virtual ~StreamSource() = default;
  // The next bytes to send, or nothing at the end.
  virtual asio::awaitable<std::optional<std::string>> next_piece() = 0;

  // Whether the server should ask `next_kept_piece` rather than `next_piece`.
  virtual bool keeps_pieces() const { return false; }
  // Waits for the next piece and keeps it: true then, false at the end. This
  // default keeps what `next_piece` answers.
  virtual asio::awaitable<bool> next_kept_piece();
  // The bytes of the piece kept by the last `next_kept_piece`, valid until
  // the next call of either or the source's end.
  virtual std::string_view kept_piece() const { return kept_; }

 private:
  std::string kept_;
};

class WebSocketUpgrade;  // net/websocket.hpp

class Response {
 public:
  Response() = default;
  explicit Response(std::uint16_t status) : status_(status) {}
  Response(Response&&) noexcept = default;
  Response& operator=(Response&&) noexcept = default;

  // A body in memory with its content type.
  static Response with_body(std::uint16_t status, std::string_view content_type, std::string body);
  // A body of bytes that live as long as the program, one of a fixed set
  // (its embedded files), sent from where they lie without a copy. The
  // server sends a large one with `sendfile` from an in-memory file of the
  // same bytes, made on its first answer (the answer's bytes and headers
  // stay the same).
  static Response with_static_body(std::uint16_t status, std::string_view content_type, std::string_view bytes);
  // "text/plain; charset=utf-8".
  static Response text(std::uint16_t status, std::string body);
  // "text/html; charset=utf-8".
  static Response html(std::uint16_t status, std::string body);
  // "application/json".
  static Response json(std::uint16_t status, std::string body);
  // A streaming body with its content type; no length is known.
  static Response stream(std::uint16_t status, std::string_view content_type, std::unique_ptr<StreamSource> source);
  // A redirect to `location` (303 unless told).
  static Response redirect(std::string location, std::uint16_t status = 303);

  std::uint16_t status() const { return status_; }
  void set_status(std::uint16_t status) { status_ = status; }

  Headers& headers() { return headers_; }
  const Headers& headers() const { return headers_; }
  std::optional<std::string_view> header(std::string_view name) const { return headers_.get(name); }

  // Typed records that travel with the answer back out through the layers
  // (what a refusal refused, for an outer logging layer); never sent.
  Extensions& extensions() { return extensions_; }
  const Extensions& extensions() const { return extensions_; }

  // The in-memory body (empty for a stream or an upgrade). A static body is
  // copied into an owned one the first time a layer asks for it, so layers
  // that read or rewrite bodies work on either kind.
  const std::string& body() const {
    own_static_body();
    return body_;
  }
  std::string& body() {
    own_static_body();
    return body_;
  }
  void set_body(std::string body) {
    body_ = std::move(body);
    static_body_.reset();
    stream_.reset();
  }
  // Bytes that outlive the answer (see `with_static_body`).
  void set_static_body(std::string_view bytes) {
    body_.clear();
    static_body_ = bytes;
    stream_.reset();
  }
  // Whether the body is a static one (see `with_static_body`).
  bool has_static_body() const { return static_body_.has_value(); }
  // The bytes the server sends, of either kind, without a copy.
  std::string_view body_bytes() const { return static_body_ ? *static_body_ : std::string_view(body_); }

  bool is_stream() const { return stream_ != nullptr; }
  StreamSource* stream_source() { return stream_.get(); }
  std::unique_ptr<StreamSource> take_stream() { return std::move(stream_); }
  void set_stream(std::unique_ptr<StreamSource> source) {
    stream_ = std::move(source);
    body_.clear();
    static_body_.reset();
  }

  // A WebSocket hand-off (see net/websocket.hpp); the server upgrades the
  // connection after the layers have passed this answer.
  bool is_upgrade() const { return upgrade_ != nullptr; }
  const std::shared_ptr<WebSocketUpgrade>& upgrade() const { return upgrade_; }
  void set_upgrade(std::shared_ptr<WebSocketUpgrade> upgrade) { upgrade_ = std::move(upgrade); }

  // The answer of a HEAD request: the body is dropped and the length GET
  // would have sent, when known, stays in Content-Length.
  void strip_for_head();
  // True once `strip_for_head` ran: the server sends the headers as they are.
  bool stripped_for_head() const { return stripped_for_head_; }

  // The answer turns the client away (a request this server serves to no
  // one from where it came): the server closes the connection once the
  // answer is written, so a refused client keeps nothing of the server.
  void end_connection() { ends_connection_ = true; }
  bool ends_connection() const { return ends_connection_; }
  // The client proved itself to the handler (its credential was checked):
  // on a server whose clients prove themselves, a full server's newest
  // connection takes the place of one whose client has not, never of its
  // (see `ServerOptions::clients_prove_themselves`).
  void mark_client_proven() { client_proven_ = true; }
  bool client_proven() const { return client_proven_; }

 private:
  std::uint16_t status_ = 200;
  Headers headers_;
  Extensions extensions_;
  // Mutable so that a const read of `body()` can take its own copy of a
  // static body; the bytes a reader sees never change.
  void own_static_body() const {
    if (!static_body_) return;
    body_.assign(*static_body_);
    static_body_.reset();
  }

  mutable std::string body_;
  mutable std::optional<std::string_view> static_body_;
  std::unique_ptr<StreamSource> stream_;
  std::shared_ptr<WebSocketUpgrade> upgrade_;
  bool stripped_for_head_ = false;
  bool ends_connection_ = false;
  bool client_proven_ = false;
};

// The reason phrase of a status ("Not Found"); "Unknown" for a code without one.
std::string_view reason_phrase(std::uint16_t status);

// The answer for a body that could not be read: 413, 408 or 400 with a
// short plain-text line.
Response body_error_answer(BodyError error);

}  // namespace net
