#include "tessaline_ui_contract/http/http_port.hpp"

#include <algorithm>
#include <chrono>
#include <variant>

#include "net/client.hpp"
#include "net/client_url.hpp"
#include "runtime/clock.hpp"
#include "json/query.hpp"
#include "tessaline_ui_contract/masking.hpp"
#include "tessaline_ui_contract/together.hpp"
#include "tessaline_ui_contract/ui_port.hpp"
#include "web_text/web_url.hpp"
#include "web_text/space.hpp"

namespace tessaline_ui_contract::http {

namespace {

using namespace std::chrono_literals;
namespace together = tessaline_ui_contract::together;

constexpr std::chrono::seconds CALL_LIMIT{15};

std::shared_ptr<runtime::Clock> clock_of(const net::Client& client) {
  if (client.clock()) return client.clock();
  return std::make_shared<runtime::SystemClock>();
}

bool header_value_ok(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 32 && c != '\t') || c == 127) return false;
  }
  return true;
}

bool label_ok(std::string_view label) {
  if (label.empty() || label.size() > 64) return false;
  for (char c : label) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == ':';
    if (!ok) return false;
  }
  return true;
}

// Whether the first byte after JSON white space opens an object.
bool opens_object(std::string_view body) {
  const std::size_t at = body.find_first_not_of(" \t\n\r");
  return at != std::string_view::npos && body[at] == '{';
}

// A machine's own error, read from a failed answer, with the port's token
// and key masked in its lines: the machine may repeat what it was sent, and
// these lines reach pages and log lines. The error is the machine's text,
// which the host masks of the request's other secrets with "[redacted]":
// the port writes the same word, so that one line never shows two. (A
// reason the port takes from any other body is its own text, "[masked]".)
PortError masked_error(PortError error, std::string_view authorization, std::string_view key) {
  SecretMask mask(REDACTED, SecretMask::Forms::encoded);
  mask.add(authorization.substr(std::min(authorization.size(), std::string_view("Bearer ").size())));
  mask.add(key);
  if (mask.empty()) return error;
  error.lines.human = mask.text(error.lines.human);
  error.lines.agent = mask.text(error.lines.agent);
  return error;
}

// The operation's address under the base: its path without leading "/",
// then `k` and the request's own pairs. No "?" when the query is empty.
std::optional<std::string> operation_address(const std::string& base, Op op, const std::string& key,
                                             std::string_view pairs) {
  std::string_view rest = path(op);
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  // The table's paths are plain segments; anything that would leave the
  // contract base or carry its own query cannot be formed.
  if (rest.find_first_of("?#\\") != std::string_view::npos || rest.find("..") != std::string_view::npos) {
    return std::nullopt;
  }
  std::string url = base;
  url += rest;
  std::string query;
  if (!key.empty()) {
    query += "k=";
    json::append_form_encoded(query, key);
  }
  if (!pairs.empty()) {
    if (!query.empty()) query += '&';
    query += pairs;
  }
  if (!query.empty()) {
    url += '?';
    url += query;
  }
  return url;
}

// Reads a failed or whole answer body within the cap.
asio::awaitable<Result<std::string>> read_capped(net::ClientBody& body, std::optional<net::Instant> deadline) {
  auto all = co_await body.read_all(ANSWER_LIMIT, deadline);
  if (!all) {
    if (all.error().kind == net::ClientErrorKind::too_large) {
      co_return std::unexpected(PortError::response_body_limit());
    }
    co_return std::unexpected(transport_error(all.error()));
  }
  co_return std::move(*all);
}

// The stream's body as `LiveEvents` reads it.
class ClientBodySource final : public ops::live::BodySource {
 public:
  explicit ClientBodySource(net::ClientBody body) : body_(std::move(body)) {}

  asio::awaitable<ops::live::BodyChunk> next_chunk() override {
    if (done_) co_return finished();
    co_return chunk_of(co_await body_.next_piece());
  }
  // The pull the stream's idle watch makes: one receive bound to `cancel`.
  asio::awaitable<ops::live::BodyChunk> next_chunk_with(asio::cancellation_slot cancel) override {
    if (done_) co_return finished();
    co_return chunk_of(co_await body_.next_piece_with(cancel));
  }

 private:
  ops::live::BodyChunk finished() const {
    return done_->kind == ops::live::BodyChunk::Kind::end ? ops::live::BodyChunk::ended()
                                                          : ops::live::BodyChunk::failed();
  }
  ops::live::BodyChunk chunk_of(net::ClientResult<std::optional<std::string>> piece) {
    if (!piece) {
      // A cancelled wait leaves the body readable; its answer is ignored.
      if (piece.error().kind == net::ClientErrorKind::cancelled) return ops::live::BodyChunk::failed();
      done_ = ops::live::BodyChunk::failed();
      return ops::live::BodyChunk::failed();
    }
    if (!*piece) {
      done_ = ops::live::BodyChunk::ended();
      return ops::live::BodyChunk::ended();
    }
    return ops::live::BodyChunk::data(std::move(**piece));
  }

  net::ClientBody body_;
  std::optional<ops::live::BodyChunk> done_;
};

// The content type of an opened stream, judged byte for byte.
bool stream_content_type_ok(const net::ClientHeaders& headers) {
  auto value = headers.get("Content-Type");
  if (!value) return false;
  for (unsigned char c : *value) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  std::string_view type = value->substr(0, value->find(';'));
  type = web_text::trim_ows(type);
  return type == "text/event-stream" || type == "application/x-ndjson";
}

// The stream's channel: by operation, from the request's JSON form.
const json::Value* stream_channel(Op op, const json::Value& request, const json::Value& sessions) {
  switch (op) {
    case Op::FlowRunStream: return request.find("run_id");
    case Op::FlowCanvasStream: return request.find("id");
    case Op::SessionsWatch: return &sessions;
    default:
      if (const json::Value* channel = request.find("channel")) return channel;
      return request.find("session_id");
  }
}

template <Op op>
Pending<typename OpTypes<op>::Answer> run(const HttpPort& port, typename OpTypes<op>::Request request) {
  if constexpr (is_stream<op>) {
    co_return co_await port.stream_call(op, request);
  } else {
    co_return co_await port.call<op>(request);
  }
}

}  // namespace

HttpPort::~HttpPort() = default;

Result<HttpPort> HttpPort::with_client(std::shared_ptr<net::Client> client, std::string_view base,
                                       std::string_view token, std::string_view key) {
  auto url = web_text::web_url::parse(base);
  if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host || !url->username.empty() ||
      url->password_given || !url->password.empty() || url->query || url->fragment) {
    return std::unexpected(PortError::config("machine base address"));
  }
  // The bearer credential goes with every request; over plain http it would
  // cross the network readable by anyone on the way. Plain http is taken
  // only for an address of this computer (a daemon on this Mac, a test).
  if (url->scheme == "http" && !net::is_loopback_host(web_text::url_host::serialize(*url->host))) {
    return std::unexpected(PortError::config(PLAIN_HTTP_FIELD));
  }
  auto* segments = std::get_if<std::vector<std::string>>(&url->path);
  if (!segments) return std::unexpected(PortError::config("machine base address"));
  while (!segments->empty() && segments->back().empty()) segments->pop_back();
  segments->insert(segments->end(), {"ui-data", "v1", ""});

  std::string authorization = "Bearer ";
  authorization += token;
  if (!header_value_ok(authorization)) return std::unexpected(PortError::config("Authorization header"));
  if (!client) return std::unexpected(PortError::config("stream HTTP client"));

  HttpPort port;
  port.stream_direct_ = net::is_loopback_literal(web_text::url_host::serialize(*url->host));
  net::ClientOptions options;
  options.clock = clock_of(*client);
  options.connect_limit = CALL_LIMIT;
  // A loopback literal goes direct whatever the environment says; the
  // client itself also never sends a host naming this computer through one.
  if (port.stream_direct_) options.proxies = net::ProxySettings{};
  port.stream_client_ = std::make_shared<net::Client>(client->executor(), std::move(options));
  port.client_ = std::move(client);
  port.base_ = url->href();
  port.authorization_ = std::move(authorization);
  port.key_ = std::string(key);
  port.ndjson_sse_ready_ = std::make_shared<std::atomic<bool>>(false);
  return port;
}

Result<HttpPort> HttpPort::with_connection(HttpPort port, std::string_view label) {
  if (!label_ok(label)) return std::unexpected(PortError::config("connection label"));
  port.connection_label_ = std::string(label);
  return port;
}

#define TESSALINE_HTTP_PORT_BODY(variant, method, name, path, verb, Request, Answer) \
  Pending<Answer> HttpPort::method(Request request) const { return run<Op::variant>(*this, std::move(request)); }
TESSALINE_UI_OPS(TESSALINE_HTTP_PORT_BODY)
#undef TESSALINE_HTTP_PORT_BODY

net::Instant HttpPort::call_deadline() const { return clock_of(*client_)->now() + CALL_LIMIT; }

bool HttpPort::passed(net::Instant deadline) const { return clock_of(*client_)->now() >= deadline; }

asio::awaitable<Result<MachineReply>> HttpPort::exchange(Op op, std::string payload, net::Instant deadline) const {
  const bool get = is_get(op);
  auto url = operation_address(base_, op, key_, get ? std::string_view(payload) : std::string_view());
  if (!url) co_return std::unexpected(PortError::config("operation address"));

  net::ClientRequest request;
  request.method = get ? "GET" : "POST";
  request.url = std::move(*url);
  request.headers.add("Authorization", authorization_, true);
  if (!get) {
    request.headers.add("Content-Type", "application/json");
    request.body = std::move(payload);
  }
  request.deadline = deadline;

  auto sent = co_await client_->send(std::move(request));
  if (!sent) co_return std::unexpected(transport_error(sent.error()));
  auto body = co_await read_capped(sent->body, deadline);
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return MachineReply{static_cast<std::uint16_t>(sent->status), std::move(*body)};
}

asio::awaitable<Result<ops::live::LiveEvents>> HttpPort::open_stream(Op op, std::string query,
                                                                     json::Value request_value) const {
  const auto clock = clock_of(*stream_client_);
  const net::Instant deadline = clock->now() + CALL_LIMIT;
  auto url = operation_address(base_, op, key_, query);
  if (!url) co_return std::unexpected(PortError::config("operation address"));

  net::ClientRequest request;
  request.url = std::move(*url);
  request.headers.add("Authorization", authorization_, true);
  if (ndjson_sse_ready_->load(std::memory_order_relaxed)) {
    request.headers.add("x-tessaline-stream-format", "ndjson-sse");
  }
  if (connection_label_) request.headers.add("x-tessaline-connection", *connection_label_);
  request.deadline = deadline;

  auto sent = co_await stream_client_->send(std::move(request));
  if (!sent) co_return std::unexpected(transport_error(sent.error()));
  net::ClientResponse& response = *sent;

  if (response.status < 200 || response.status > 299) {
    auto body = co_await read_capped(response.body, deadline);
    if (!body) co_return std::unexpected(std::move(body.error()));
    // As on the call path: only a whole JSON object is the machine's own
    // error; any other body goes to the status mapping.
    const auto status = static_cast<std::uint16_t>(response.status);
    if (opens_object(*body)) {
      if (auto error = json::from_text<PortError>(*body)) {
        co_return std::unexpected(refusal(status, masked_error(std::move(*error), authorization_, key_)));
      }
    }
    co_return std::unexpected(refusal(status, answer_error(status, *body)));
  }
  if (!stream_content_type_ok(response.headers)) co_return std::unexpected(PortError::invalid_response());

  const json::Value sessions("sessions");
  const json::Value* channel = stream_channel(op, request_value, sessions);
  if (!channel || !channel->as_string()) co_return std::unexpected(PortError::invalid_request());
  std::optional<std::uint64_t> after;
  if (const json::Value* a = request_value.find("after")) after = a->as_u64();

  auto events = ops::live::LiveEvents::upstream(
      *channel->as_string(), after, std::make_unique<ClientBodySource>(std::move(response.body)), clock);
  auto opening = events.read_opening();
  auto sleep = clock->sleep_until(deadline);
  auto race = together::unless(std::move(opening), std::move(sleep));
  auto opened = co_await std::move(race);
  if (!opened) co_return std::unexpected(PortError::slow());
  auto& first = *opened;
  if (!first) co_return std::unexpected(std::move(first.error()));
  co_return std::move(events);
}

PortError HttpPort::refusal(std::uint16_t status, PortError error) const {
  // The tunnel's own 401 says no tunnel is connected, not that the machine
  // refused the credential.
  if (status == 401 && error.code != ErrorCode::offline && refused_ && *refused_) (*refused_)();
  return error;
}

std::optional<PortError> HttpPort::answer_prelude(Op op, std::uint16_t status, std::string_view body) const {
  if (body.size() > ANSWER_LIMIT) return PortError::response_body_limit();
  if (status < 200 || status > 299) {
    // Only a whole JSON object is the machine's own error; the record's
    // array form is not taken from a failure answer, whose status decides.
    if (opens_object(body)) {
      if (auto error = json::from_text<PortError>(body)) {
        return refusal(status, masked_error(std::move(*error), authorization_, key_));
      }
    }
    return refusal(status, answer_error(status, body));
  }
  if (op == Op::Capabilities) {
    auto caps = json::from_text<ops::slice::Capabilities>(body);
    if (!caps) return PortError::invalid_response();
    const bool ready = caps->contract_major == 1u && caps->stream_ndjson_sse == true;
    ndjson_sse_ready_->store(ready, std::memory_order_relaxed);
  }
  return std::nullopt;
}

PortError transport_error(const net::ClientError& error) {
  return error.kind == net::ClientErrorKind::timeout ? PortError::slow() : PortError::offline();
}

}  // namespace tessaline_ui_contract::http
