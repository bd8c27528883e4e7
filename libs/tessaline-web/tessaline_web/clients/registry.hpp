#pragma once

// The platform's machine registry, as every request the web host sends it
// on a person's behalf reads it: `Registry` (the auth service's base
// address, the shared HTTP client and the answer byte limit), how a request
// is built and sent (`Registry::viewer`, `Registry::send`, `Registry::read`)
// and how an answer is read (`Registry::answer`, `bounded`, `retry_after`).
//
// - Every request runs under the client's one time limit (15 seconds in the
//   hosted core), the body's reading included; redirects are never followed
//   (a 3xx is read like any other status).
// - Bodies are read within the byte limit: an announced length over it is
//   refused before anything is read, a running total over it as soon as
//   the piece that would pass it arrives; 401, 404 and 429 are never read.
// - The answer is the record, a `Failure`, or `Busy` (429, with the wait
//   after which the registry may be asked again); callers decide what
//   `Busy` means for them.
// - The viewer's credential is sent only over https, or over plain http to
//   this computer; any other base address fails before anything is sent.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "net/client.hpp"
#include "json/record.hpp"
#include "tessaline_web/clients/failure.hpp"
#include "tessaline_web/clients/viewer.hpp"

namespace tessaline_web::clients {

namespace asio = boost::asio;

// The hosted core's configured answer byte limit.
inline constexpr std::size_t ANSWER_LIMIT = 10'485'760;
// The hosted core's configured time per request.
inline constexpr std::chrono::seconds REQUEST_TIME{15};

// An HTTP client and the one time limit each of its requests runs under,
// body included. Copies share the connection pool.
struct HttpClient {
  std::shared_ptr<net::Client> http;
  std::chrono::steady_clock::duration request_time = REQUEST_TIME;

  // A client whose connect limit is the request time, with the given proxy
  // settings (the environment's when none). Redirects are never followed.
  static HttpClient make(asio::any_io_executor executor, std::shared_ptr<runtime::Clock> clock,
                         std::chrono::steady_clock::duration request_time = REQUEST_TIME,
                         std::optional<net::ProxySettings> proxies = std::nullopt);

  // The deadline of a request that starts now.
  net::Instant deadline() const;
};

// The registry's "too many requests": the wait, 1 to 300 whole seconds.
struct Busy {
  std::chrono::seconds delay{20};
  bool operator==(const Busy&) const = default;
};

// The platform gave no answer at all (no HTTP status arrived).
struct Silence {
  bool operator==(const Silence&) const = default;
};

// What reading a registry answer gives.
template <class T>
using Answered = std::variant<T, Failure, Busy>;

// An answer whose head has come, with the deadline its body is read under.
struct Reply {
  net::ClientResponse response;
  net::Instant deadline{};
};

// The whole body, or `TooLarge` (announced or running length over the
// limit), `Slow` (the client's time limit ran out while reading) or
// `Unavailable` (any other reading failure).
asio::awaitable<std::expected<std::string, Failure>> bounded(Reply& reply, std::size_t limit);

// The wait of a 429: the first `Retry-After` read as whole seconds (an
// unsigned decimal number, one leading "+" allowed, white space trimmed);
// 0 gives 1, at most 300; 20 when the header is absent or not such a number.
std::chrono::seconds retry_after(const net::ClientHeaders& headers);
// The same reading of one header value.
std::chrono::seconds retry_after_value(std::optional<std::string_view> value);

// What the body of a registry answer gives before it is read as a record:
// the body of a 2xx, or the outcome of every other status.
using AnswerBody = std::variant<std::string, Failure, Busy>;

// The failure of a request that got no HTTP status: `Slow` for the
// client's time limit, else `Unavailable`.
Failure no_status_failure(const net::ClientError& error);

struct Registry {
  // The auth service's base address, without trailing "/".
  std::string base;
  // The hosted core's shared HTTP client.
  HttpClient client;
  // The answer byte limit.
  std::size_t limit = ANSWER_LIMIT;

  // A request on the viewer's behalf, not yet sent: the base followed by
  // `path` (which begins with "/" and may carry a query), `Authorization:
  // Bearer` and the viewer's credential, and `x-org-id` with the chosen
  // organisation exactly as the request carried it, when it had one.
  net::ClientRequest viewer(std::string_view method, std::string_view path, const Viewer& viewer) const;

  // Sends a request under the client's time limit, or the shorter
  // `within` when given (its deadline is set here). Fails before any status
  // with the client's error; a base address that would send a credential in
  // the clear fails as `invalid_request` without a connection being made.
  asio::awaitable<net::ClientResult<Reply>> send(
      net::ClientRequest request, std::optional<std::chrono::steady_clock::duration> within = std::nullopt) const;

  // Reads an answer by its status: 401 and 404 `NotFound`; 403 `Private`
  // when its refusal's code is exactly "TESSALINE_PRIVATE", else
  // `NotFound`; 429 `Busy`; 2xx the body within the limit; anything else
  // `Unavailable`.
  asio::awaitable<AnswerBody> answer_body(Reply reply) const;

  // `answer_body`, then the 2xx body read as one JSON value of the record
  // (only white space after it); a body that does not read is `Unavailable`.
  template <class T>
  asio::awaitable<Answered<T>> answer(Reply reply) const;

  // A GET on the viewer's behalf, read with `answer`. No status: `Slow` for
  // the client's time limit, else `Unavailable`.
  template <class T>
  asio::awaitable<Answered<T>> read(Viewer viewer, std::string path) const;
};

// The body read as the record, or `Unavailable`.
template <class T>
Answered<T> as_record(AnswerBody body) {
  if (auto* failure = std::get_if<Failure>(&body)) return std::move(*failure);
  if (auto* busy = std::get_if<Busy>(&body)) return *busy;
  auto record = json::from_text<T>(std::get<std::string>(body));
  if (!record) return Failure(Failure::Unavailable);
  return std::move(*record);
}

template <class T>
asio::awaitable<Answered<T>> Registry::answer(Reply reply) const {
  AnswerBody body = co_await answer_body(std::move(reply));
  co_return as_record<T>(std::move(body));
}

template <class T>
asio::awaitable<Answered<T>> Registry::read(Viewer who, std::string path) const {
  net::ClientRequest request = viewer("GET", path, who);
  auto sent = co_await send(std::move(request));
  if (!sent) co_return no_status_failure(sent.error());
  AnswerBody body = co_await answer_body(std::move(*sent));
  co_return as_record<T>(std::move(body));
}

// `Busy` taken as `Unavailable`, as the directory does: the record or a
// failure.
template <class T>
std::expected<T, Failure> busy_unavailable(Answered<T> answered) {
  if (auto* record = std::get_if<T>(&answered)) return std::move(*record);
  if (auto* failure = std::get_if<Failure>(&answered)) return std::unexpected(std::move(*failure));
  return std::unexpected(Failure(Failure::Unavailable));
}

// Whether a base address may carry a credential: https, or plain http to
// this computer.
bool carries_credential_safely(std::string_view base);

}  // namespace tessaline_web::clients
