#pragma once

// `HttpPort`: the `UiPort` that talks to one machine's contract endpoint over
// HTTP. It holds the machine's contract base (its root address followed by
// "/ui-data/v1/"), the bearer credential, the optional machine key and the
// optional connection label, and two HTTP clients: the caller's, for every
// contract call, and its own stream client, for the six event streams.
//
// - Every routed operation is the one generic call path: the request record
//   as URL query pairs (GET) or as a compact JSON body (POST), `k` first in
//   the query when the port has a key, one `Authorization` header, at most
//   10,485,760 bytes of answer within 15 seconds on the client's clock.
//   The 15 seconds run from the call's start and cover everything it waits
//   for: the page bundle first, then its own request when it needs one.
// - Every failure is a `PortError`; texts taken from a machine's answer are
//   masked (token and key in any spelling) before they reach an error line.
// - Copies are cheap and share the clients, the stream-format flag and the
//   refusal hook. Building a port makes no request.
// - A machine that answers 401 to the port's credential itself (not the
//   tunnel's "unauthorized tunnel request") calls the refusal hook once per
//   such answer, before the failure is returned: the owner of the
//   credential learns that the machine no longer takes it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/client_types.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "json/json.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"

namespace net {
class Client;
}

namespace tessaline_ui_contract::http {

// The page bundle (bundle.hpp).
struct BundleRead;
struct Prefetch;
class Prefetched;
struct Bundled;

// The most bytes of answer body a machine call reads, after content decoding.
inline constexpr std::size_t ANSWER_LIMIT = 10'485'760;

// An answer as the transport delivered it: status and whole body.
struct MachineReply {
  std::uint16_t status = 0;
  std::string body;
};

// What a failure of the HTTP exchange itself becomes: `slow` for a time-out
// of the client, `offline` for anything else. The client's text is dropped.
PortError transport_error(const net::ClientError& error);

// The short reason a failed answer's body gives (before cleaning).
std::string answer_reason(std::string_view body);

// The field a `config` refusal names when a base address would send the
// bearer credential in the clear: plain http to a host that is not this
// computer.
inline constexpr std::string_view PLAIN_HTTP_FIELD = "machine base address (plain http is for this computer only)";

class HttpPort final : public UiPort {
 public:
  // Checks and takes the machine's root address, the bearer token and the
  // key (empty for none). `client` carries every contract call; its clock
  // times the calls. Refusals are `config` errors naming the field. The
  // address is http or https; plain http only to this computer (a loopback
  // address or "localhost"), so the credential never crosses a network in
  // the clear: another host over http is refused for `PLAIN_HTTP_FIELD`.
  static Result<HttpPort> with_client(std::shared_ptr<net::Client> client, std::string_view base,
                                      std::string_view token, std::string_view key);
  // Sets the connection label sent on stream requests: 1 to 64 bytes of
  // letters, digits, "-", ".", "_" and ":".
  static Result<HttpPort> with_connection(HttpPort port, std::string_view label);

  HttpPort(const HttpPort&) = default;
  HttpPort(HttpPort&&) noexcept = default;
  HttpPort& operator=(const HttpPort&) = default;
  HttpPort& operator=(HttpPort&&) noexcept = default;
  ~HttpPort() override;

#define TESSALINE_HTTP_PORT_METHOD(variant, method, name, path, verb, Request, Answer) \
  Pending<Answer> method(Request request) const override;
  TESSALINE_UI_OPS(TESSALINE_HTTP_PORT_METHOD)
#undef TESSALINE_HTTP_PORT_METHOD

  // The generic call path of every operation that answers a record.
  template <Op op>
  Pending<typename OpTypes<op>::Answer> call(const typename OpTypes<op>::Request& request) const;

  // The page bundle (bundle.hpp). `prefetch` installs a bundle of up to 12
  // offered reads on this port (clones taken afterwards share it) and starts
  // its task on the client's executor; the wait is capped at 15 seconds.
  Prefetched prefetch(std::vector<BundleRead> reads, std::chrono::milliseconds wait);
  // For a GET whose read the installed bundle carries: claims the read and
  // waits for the bundle, no later than the call's `deadline`, answering the
  // status and body that stand for the machine's answer; nothing when the
  // call must send its own request (or has run out of time).
  asio::awaitable<std::optional<MachineReply>> prefetched(Op op, const json::Value& request,
                                                          std::chrono::steady_clock::time_point deadline) const;
  // Posts the reads to `_bundle` and reads the answer, within `deadline`.
  asio::awaitable<Bundled> bundle(std::vector<BundleRead> reads, std::chrono::milliseconds wait,
                                  std::chrono::steady_clock::time_point deadline) const;

  // Opens one of the six event streams and reads its first frames.
  template <class Request>
  Pending<ops::live::LiveEvents> stream_call(Op op, const Request& request) const;

  // Reads a machine's answer to `op` as the answer record: the size cap,
  // the machine's own `PortError` or `answer_error` for a failure status,
  // the stream-format learning for "capabilities", then the record.
  template <class Answer>
  Result<Answer> answer(Op op, std::uint16_t status, std::string_view body) const;

  // A failed answer whose body is not a `PortError`, as a `PortError`.
  PortError answer_error(std::uint16_t status, std::string_view body) const;

  // The contract base ("http://host:port/.../ui-data/v1/").
  const std::string& base() const { return base_; }
  const std::string& key() const { return key_; }
  const std::optional<std::string>& connection_label() const { return connection_label_; }
  bool ndjson_sse_ready() const { return ndjson_sse_ready_->load(std::memory_order_relaxed); }
  // Sets the stream format learnt from capabilities read elsewhere (a
  // cache); clones of this port share the flag.
  void set_ndjson_sse_ready(bool ready) const { ndjson_sse_ready_->store(ready, std::memory_order_relaxed); }
  // Whether the stream client skips every proxy (a loopback address literal).
  bool stream_direct() const { return stream_direct_; }
  // Sets what is called when the machine refuses the credential (above);
  // this port and the clones taken afterwards share it.
  void on_refused(std::function<void()> hook) {
    refused_ = std::make_shared<const std::function<void()>>(std::move(hook));
  }

 private:
  HttpPort() = default;

  // When a call started now must end: 15 seconds on the client's clock.
  std::chrono::steady_clock::time_point call_deadline() const;
  // Whether `deadline` has come on the client's clock.
  bool passed(std::chrono::steady_clock::time_point deadline) const;
  // The transport part of a call: sends the request (query text for a GET,
  // JSON text for a POST) and reads the whole answer, by `deadline`.
  asio::awaitable<Result<MachineReply>> exchange(Op op, std::string payload,
                                                 std::chrono::steady_clock::time_point deadline) const;
  // The transport part of a stream opening; the reading of the first frames
  // happens here too. `channel` and `after` come from the request record.
  asio::awaitable<Result<ops::live::LiveEvents>> open_stream(Op op, std::string query, json::Value request) const;
  // The bundle's answer for a call, when one is installed and the call is a GET.
  template <Op op>
  asio::awaitable<std::optional<MachineReply>> bundled_reply(const typename OpTypes<op>::Request& request,
                                                             std::chrono::steady_clock::time_point deadline) const;

  // Shared path of `answer` before the record is read: a failure, or
  // nothing to go on. Stores the stream-format flag for "capabilities".
  std::optional<PortError> answer_prelude(Op op, std::uint16_t status, std::string_view body) const;
  // The failure of an answer with `status`, after the refusal hook has been
  // told of a 401 that is the machine's own.
  PortError refusal(std::uint16_t status, PortError error) const;

  std::shared_ptr<net::Client> client_;
  std::shared_ptr<net::Client> stream_client_;
  std::string base_;
  std::string authorization_;
  std::string key_;
  std::shared_ptr<std::atomic<bool>> ndjson_sse_ready_;
  std::optional<std::string> connection_label_;
  bool stream_direct_ = false;
  std::shared_ptr<Prefetch> prefetch_;
  std::shared_ptr<const std::function<void()>> refused_;
};

template <class Answer>
Result<Answer> HttpPort::answer(Op op, std::uint16_t status, std::string_view body) const {
  if (auto failure = answer_prelude(op, status, body)) return std::unexpected(std::move(*failure));
  auto read = json::from_text<Answer>(body);
  if (!read) return std::unexpected(PortError::invalid_response());
  return std::move(*read);
}

template <Op op>
asio::awaitable<std::optional<MachineReply>> HttpPort::bundled_reply(
    const typename OpTypes<op>::Request& request, std::chrono::steady_clock::time_point deadline) const {
  if constexpr (is_get(op)) {
    if (prefetch_) {
      const json::Value value = json::to_value(request);
      co_return co_await prefetched(op, value, deadline);
    }
  }
  co_return std::nullopt;
}

template <Op op>
Pending<typename OpTypes<op>::Answer> HttpPort::call(const typename OpTypes<op>::Request& request) const {
  // One deadline for the whole call, set when it starts: waiting for a page
  // bundle spends it, and what is left is all its own request gets.
  const auto deadline = call_deadline();
  // A page bundle may already carry this read's answer. An answer that came
  // as the time ran out is still taken; nothing by then is a slow call.
  if (auto bundled = co_await bundled_reply<op>(request, deadline)) {
    co_return answer<typename OpTypes<op>::Answer>(op, bundled->status, bundled->body);
  }
  if (passed(deadline)) co_return std::unexpected(PortError::slow());
  // The method comes from the operation table: a GET's record travels as URL
  // query pairs, a POST's as a compact JSON body.
  std::string payload;
  if constexpr (is_get(op)) {
    payload = json::to_query(request);
  } else {
    payload = json::to_text(request);
  }
  Result<MachineReply> reply = co_await exchange(op, std::move(payload), deadline);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return answer<typename OpTypes<op>::Answer>(op, reply->status, reply->body);
}

template <class Request>
Pending<ops::live::LiveEvents> HttpPort::stream_call(Op op, const Request& request) const {
  co_return co_await open_stream(op, json::to_query(request), json::to_value(request));
}

}  // namespace tessaline_ui_contract::http
