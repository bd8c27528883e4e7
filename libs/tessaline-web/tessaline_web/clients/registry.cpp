/*
 * Builds, sends and reads the requests to the platform's auth service. `Registry::viewer` prepares
 * a request, `send` checks its address and fixes one deadline, and the resulting `Reply` carries
 * that deadline on to `answer_body`, which judges the status and reads a body only for 403 and
 * 2xx. Bodies go through `bounded`, which holds both the byte limit and the deadline. A request
 * without a status is turned into a failure by `no_status_failure`.
 */
#include "tessaline_web/clients/registry.hpp"

#include <algorithm>
#include <atomic>

#include "net/client_url.hpp"
#include "runtime/clock.hpp"
#include "tessaline_web/clients/records.hpp"
#include "log_text/log.hpp"
#include "web_text/space.hpp"
#include "web_text/ascii.hpp"
#include "web_text/integer.hpp"

namespace tessaline_web::clients {

namespace {

constexpr std::string_view PRIVATE_CODE = "TESSALINE_PRIVATE";
constexpr std::chrono::seconds DEFAULT_WAIT{20};
constexpr std::chrono::seconds LONGEST_WAIT{300};

}  // namespace

HttpClient HttpClient::make(asio::any_io_executor executor, std::shared_ptr<runtime::Clock> clock,
                            std::chrono::steady_clock::duration request_time,
                            std::optional<net::ProxySettings> proxies) {
  // The request time serves twice: here as the connect limit, and again in `send`, where it sets
  // the deadline for the whole exchange.
  net::ClientOptions options;
  options.clock = std::move(clock);
  options.connect_limit = request_time;
  options.proxies = std::move(proxies);
  return HttpClient{std::make_shared<net::Client>(std::move(executor), std::move(options)), request_time};
}

net::Instant HttpClient::deadline() const { return http->clock()->now() + request_time; }

// Takes the reply by reference and consumes its body, so it can be called once per reply. Every
// early return abandons the body first, since the rest of it will not be read.
asio::awaitable<std::expected<std::string, Failure>> bounded(Reply& reply, std::size_t limit) {
  net::ClientBody& body = reply.response.body;
  if (auto announced = body.announced_length(); announced && *announced > limit) {
    body.abandon();
    co_return std::unexpected(Failure(Failure::TooLarge));
  }
  std::string held;
  for (;;) {
    // The deadline is a fixed instant, not a time per piece, so a body that trickles in can't
    // extend it.
    auto piece = co_await body.next_piece(reply.deadline);
    if (!piece) {
      const bool timed_out = piece.error().kind == net::ClientErrorKind::timeout;
      body.abandon();
      co_return std::unexpected(Failure(timed_out ? Failure::Slow : Failure::Unavailable));
    }
    // An empty optional marks the end of the body; a body with no pieces gives an empty string.
    if (!*piece) co_return held;
    // The size is compared before appending, so `held` never passes the limit: with a limit of 10
    // and 7 bytes held, room is 3, so a piece of 3 is taken and one of 4 gives `TooLarge`. The
    // guard keeps the unsigned subtraction from wrapping.
    const std::size_t room = held.size() < limit ? limit - held.size() : 0;
    if ((*piece)->size() > room) {
      body.abandon();
      co_return std::unexpected(Failure(Failure::TooLarge));
    }
    held.append(**piece);
  }
}

// For example, "+7" gives 7 seconds, "0" gives 1, "900" gives 300, and an HTTP date gives the
// default 20.
std::chrono::seconds retry_after_value(std::optional<std::string_view> value) {
  if (!value) return DEFAULT_WAIT;
  std::string_view v = *value;
  if (!web_text::all_tab_or_visible_ascii(v)) return DEFAULT_WAIT;
  v = web_text::trim_ows(v);
  const auto seconds = web_text::plus_decimal<std::uint64_t>(v);
  if (!seconds) return DEFAULT_WAIT;
  const std::uint64_t n = *seconds;
  if (n == 0) return std::chrono::seconds(1);
  // Compared while still unsigned, so a huge number is capped here and can't turn negative in the
  // cast below.
  if (n > static_cast<std::uint64_t>(LONGEST_WAIT.count())) return LONGEST_WAIT;
  return std::chrono::seconds(static_cast<std::int64_t>(n));
}

std::chrono::seconds retry_after(const net::ClientHeaders& headers) {
  return retry_after_value(headers.get("retry-after"));
}

Failure no_status_failure(const net::ClientError& error) {
  return error.kind == net::ClientErrorKind::timeout ? Failure(Failure::Slow) : Failure(Failure::Unavailable);
}

// An address that does not parse counts as unfit, so `send` refuses it too.
bool carries_credential_safely(std::string_view base) {
  auto url = net::parse_client_url(base);
  return url && (url->tls || net::is_loopback_host(url->host));
}

net::ClientRequest Registry::viewer(std::string_view method, std::string_view path, const Viewer& who) const {
  net::ClientRequest request;
  request.method = std::string(method);
  request.url = base + std::string(path);
  request.headers.add("Authorization", "Bearer " + who.credential, true);
  if (who.chosen_org) request.headers.add("x-org-id", *who.chosen_org);
  return request;
}

asio::awaitable<net::ClientResult<Reply>> Registry::send(
    net::ClientRequest request, std::optional<std::chrono::steady_clock::duration> within) const {
  // Checked here rather than where requests are built, so it also covers the route lookup, which
  // adds its own credential without `viewer`.
  if (!carries_credential_safely(request.url)) {
    // Said once: every later request meets the same setting.
    static std::atomic<bool> said{false};
    // The exchange lets exactly one caller see false, even when several requests fail at the same
    // moment on different threads.
    if (!said.exchange(true)) {
      log_text::error("tessaline_web::clients",
                      "the auth service's address is neither https nor this computer, so no request that carries a "
                      "credential is sent to it; fix: set the auth service's https address and restart");
    }
    co_return std::unexpected(net::ClientError{
        net::ClientErrorKind::invalid_request,
        "the auth service's address is neither https nor this computer; no credential is sent in the clear"});
  }
  // `within` can only shorten the time: with a 15-second client limit, 3 seconds stays 3 and 60
  // becomes 15.
  const auto time = within ? std::min(*within, client.request_time) : client.request_time;
  const net::Instant deadline = client.http->clock()->now() + time;
  request.deadline = deadline;
  auto sent = co_await client.http->send(std::move(request));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  // The body is read under the same deadline as the head: if the head took 12 of 15 seconds, 3
  // remain for the body.
  co_return Reply{std::move(*sent), deadline};
}

asio::awaitable<AnswerBody> Registry::answer_body(Reply reply) const {
  const unsigned status = reply.response.status;
  if (status == 401 || status == 404) co_return Failure(Failure::NotFound);
  if (status == 403) {
    auto body = co_await bounded(reply, limit);
    if (body) {
      auto refusal = json::from_text<Refusal>(*body);
      if (refusal && refusal->error.code && *refusal->error.code == PRIVATE_CODE) co_return Failure(Failure::Private);
    }
    // A 403 whose body is too large, late or unreadable also ends here, so the reading failure
    // itself is not reported.
    co_return Failure(Failure::NotFound);
  }
  if (status == 429) co_return Busy{retry_after(reply.response.headers)};
  if (status >= 200 && status <= 299) {
    auto body = co_await bounded(reply, limit);
    if (!body) co_return std::move(body.error());
    co_return std::move(*body);
  }
  // Redirects and server errors land here, as does any other status not handled above, with the
  // body left unread.
  co_return Failure(Failure::Unavailable);
}

}  // namespace tessaline_web::clients
