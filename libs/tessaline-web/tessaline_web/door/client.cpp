/*
 * Turns a viewer, an organisation slug and a machine id into a GET at the hosted door, and the
 * door's answer into typed data or a typed failure. Both reads take the same path: `base` fills in
 * the address, `get` sends under a deadline, the body is read up to `limit_`, the status is
 * judged, and only a 200 is parsed as JSON. They differ in how they fail: `sessions` answers a
 * `PortError` whose lines can be shown, `access` a `Failure` kind. The reads change no member; the
 * one thing they share and write is the flag in `get` that keeps a log line from repeating.
 */
#include "tessaline_web/door/client.hpp"

#include <array>
#include <atomic>
#include <utility>

#include <fmt/format.h>

#include "json/record.hpp"
#include "log_text/log.hpp"
#include "net/client.hpp"
#include "net/client_url.hpp"
#include "runtime/clock.hpp"
#include "tessaline_web/clients/directory.hpp"
#include "tessaline_web/door/answers.hpp"
#include "platform_words/words.hpp"

namespace tessaline_web::door {

namespace {

using clients::Failure;
using tessaline_ui_contract::ErrorCode;
using tessaline_ui_contract::PortError;
using tessaline_ui_contract::ops::phone::PhoneAccess;
using tessaline_ui_contract::ops::phone::PhoneSessions;

PortError port_error(ErrorCode code, std::string human, std::string agent) {
  PortError error;
  error.code = code;
  error.lines.human = std::move(human);
  error.lines.agent = std::move(agent);
  return error;
}

// The host of an address alone; empty when it has none or does not read.
std::string host_of(std::string_view url) {
  // The result feeds only log and failure lines; the request itself uses the full address. An
  // address that does not parse therefore just leaves the host blank in those lines.
  auto parsed = net::parse_client_url(url);
  return parsed ? parsed->host : std::string();
}

// GET with the viewer's credential and `accept: application/json`, under
// the client's time limit; the reply with the deadline its body is read
// under. A credential is never sent in the clear to another computer.
asio::awaitable<net::ClientResult<clients::Reply>> get(const clients::HttpClient& client, std::string url,
                                                       const std::string& credential) {
  // Checked before the request is built, so the credential is never put into a header for a
  // refused address. An address that does not parse is refused the same way, but without the log
  // line.
  if (!clients::carries_credential_safely(url)) {
    if (net::parse_client_url(url)) {
      // Said once: every later request meets the same setting.
      static std::atomic<bool> said{false};
      // `exchange` hands back the earlier value, so of several reads running at once exactly one
      // sees false and logs. The flag is one for the process, shared by every `DoorClient`.
      if (!said.exchange(true)) {
        log_text::error(LOG_TARGET,
                        "the hosted door's address is neither https nor this computer, so no request that carries "
                        "the viewer's credential is sent to it; fix: give the door template an https address");
      }
    }
    // The kind is not `timeout`, so `sessions` turns this into `door_unreachable` with
    // timeout=false and `access` into `Offline`.
    co_return std::unexpected(
        net::ClientError{net::ClientErrorKind::invalid_request,
                         "the door's address is not https to another computer; no credential is sent in the clear"});
  }
  net::ClientRequest request;
  request.method = "GET";
  request.url = std::move(url);
  request.headers.add("Authorization", "Bearer " + credential, true);
  request.headers.add("accept", "application/json");
  // Taken once and used for both the request and the reply: the body gets the time the headers
  // left over, not a fresh allowance.
  const net::Instant deadline = client.deadline();
  request.deadline = deadline;
  auto sent = co_await client.http->send(std::move(request));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_return clients::Reply{std::move(*sent), deadline};
}

PortError masked(PortError error, std::span<const std::string> secrets) {
  error.lines.human = mask(error.lines.human, secrets);
  error.lines.agent = mask(error.lines.agent, secrets);
  return error;
}

}  // namespace

namespace failures {

// `sessions` answers this before any request is made. The door page answers it too, after its own
// `plain_org` check.
PortError org_invalid() {
  return port_error(ErrorCode::config,
                    "This " TESSALINE_WORD_APP_KIND
                    " could not tell which organisation you are signed in to. Sign out and sign in again.",
                    "door_org_invalid; cause: the signed-in session's org slug is missing or not a plain org name, so "
                    "no Morvane address was built from it; fix: sign out from the Morvane bar and sign in again");
}

// Covers a request without an answer and also a body that failed after the headers came, unless it
// failed for its size.
PortError unreachable(std::string_view host, bool timed_out) {
  return port_error(timed_out ? ErrorCode::slow : ErrorCode::offline,
                    "Could not reach Morvane to read this machine\u2019s sessions. Check " TESSALINE_WORD_THIS_COMPUTER
                    "\u2019s connection; "
                    "this page tries again by itself.",
                    fmt::format("door_unreachable; cause: the request to https://{}/tessalines/_api/v1 got no answer "
                                "(timeout={}); fix: check the network, then that {} answers",
                                host,
                                timed_out,
                                host));
}

// `limit` is the bound that was passed, not the size of the body.
PortError too_large(std::string_view host, std::string_view path, std::size_t limit) {
  return port_error(ErrorCode::offline,
                    "This machine\u2019s session list was too large to read. Open it in your browser.",
                    fmt::format("door_too_large; cause: GET {}{} answered more than {} bytes; fix: open the machine at "
                                "https://{}/tessalines/",
                                host,
                                path,
                                limit,
                                host));
}

// The agent line states a 200, so this fits only after the status has been checked.
PortError unreadable(std::string_view host, std::string_view path) {
  return port_error(ErrorCode::offline,
                    "Morvane answered with a session list this app cannot read. Update " TESSALINE_WORD_PRODUCT_HERE
                    ", then try "
                    "again.",
                    fmt::format("door_unreadable; cause: GET {}{} answered 200 with a body that is not PhoneSessions "
                                "v1; fix: update the app to match the hosted door",
                                host,
                                path));
}

}  // namespace failures

DoorClient::DoorClient(std::string address_template, clients::HttpClient client, std::size_t limit)
    : template_(std::move(address_template)), client_(std::move(client)), limit_(limit) {}

std::optional<std::string> DoorClient::base(std::string_view slug) const {
  // The slug is pasted into the address unescaped, so this test must come before the replacement.
  if (!plain_org(slug)) return std::nullopt;
  constexpr std::string_view PLACE = "{org}";
  std::string out;
  std::size_t from = 0;
  // The search moves through the template, never through `out`, so inserted text is not scanned
  // again. With slug "acme", "a{org}b{org}/" gives "a", "acme", "b", "acme", and then the tail
  // "/".
  for (std::size_t at = template_.find(PLACE); at != std::string::npos; at = template_.find(PLACE, from)) {
    out.append(template_, from, at - from);
    out.append(slug);
    from = at + PLACE.size();
  }
  // Copies what follows the last placeholder, or the whole template when it has none, as `from` is
  // then still 0. Trailing slashes go next because both reads add their own "/" before the machine
  // id.
  out.append(template_, from, std::string::npos);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

asio::awaitable<std::expected<Listed, PortError>> DoorClient::sessions(clients::Viewer viewer, std::string slug,
                                                                       clients::Uuid machine) const {
  const std::array<std::string, 1> secrets{viewer.credential};
  // Every failure of this read leaves through `fail`, which masks both lines; a new exit must use
  // it too.
  auto fail = [&](PortError error) { return std::unexpected(masked(std::move(error), secrets)); };

  auto address = base(slug);
  if (!address) co_return fail(failures::org_invalid());
  const std::string id = clients::id_text(machine);
  std::string url = *address + "/" + id + "/sessions";
  // Read before `url` is moved into the request below.
  const std::string host = host_of(url);
  const std::string path = std::string(DOOR_PATH) + id + "/sessions";

  auto sent = co_await get(client_, std::move(url), viewer.credential);
  if (!sent) {
    const bool timed_out = sent.error().kind == net::ClientErrorKind::timeout;
    log_text::warn(LOG_TARGET, fmt::format("GET {}{} failed before an answer (timeout={})", host, path, timed_out));
    co_return fail(failures::unreachable(host, timed_out));
  }
  const auto status = static_cast<std::uint16_t>(sent->response.status);
  // Logged before the body is read, so an answer whose body then fails still leaves its status in
  // the log.
  log_text::info(
      LOG_TARGET, fmt::format("GET {}{} {}", host, path, status), {{"encoding", encoding(sent->response.headers)}});
  // The body is read before the status is judged because `refusal` needs its text. A 500 with a
  // body over the limit is thus reported as `door_too_large`, not as a refusal.
  auto body = co_await clients::bounded(*sent, limit_);
  if (!body) {
    if (body.error().kind() == Failure::TooLarge) co_return fail(failures::too_large(host, path, limit_));
    co_return fail(failures::unreachable(host, body.error().kind() == Failure::Slow));
  }
  if (status != 200) co_return fail(refusal(status, *body, host, path, secrets));
  auto read = json::from_text<PhoneSessions>(*body);
  if (!read) co_return fail(failures::unreadable(host, path));

  Listed listed;
  // Not compared with the number of rows here; the Sessions overview takes the larger of the two.
  listed.total = read->total;
  listed.sessions = std::move(read->sessions);
  for (auto& row : listed.sessions) {
    row.channel = mask(row.channel, secrets);
    // An absent model stays absent and does not become an empty text.
    if (row.model) row.model = mask(*row.model, secrets);
  }
  co_return listed;
}

asio::awaitable<std::expected<DoorAccess, Failure>> DoorClient::access(clients::Viewer viewer, std::string slug,
                                                                       clients::Uuid machine) const {
  auto address = base(slug);
  if (!address) co_return std::unexpected(Failure(Failure::NotReachable));
  const std::string id = clients::id_text(machine);
  std::string url = *address + "/" + id + "/access";
  const std::string host = host_of(url);

  auto sent = co_await get(client_, std::move(url), viewer.credential);
  if (!sent) {
    const bool timed_out = sent.error().kind == net::ClientErrorKind::timeout;
    log_text::warn(
        LOG_TARGET,
        fmt::format("GET {}/tessalines/_api/v1/{}/access failed before an answer (timeout={})", host, id, timed_out));
    co_return std::unexpected(Failure(timed_out ? Failure::Slow : Failure::Offline));
  }
  const auto status = static_cast<std::uint16_t>(sent->response.status);
  log_text::info(LOG_TARGET,
                 fmt::format("GET {}/tessalines/_api/v1/{}/access {}", host, id, status),
                 {{"encoding", encoding(sent->response.headers)}});
  auto body = co_await clients::bounded(*sent, limit_);
  // Passed on with its own kind, where `sessions` folds every kind but `TooLarge` into
  // `door_unreachable`.
  if (!body) co_return std::unexpected(std::move(body.error()));
  if (status != 200) co_return std::unexpected(access_failure(status, *body));
  auto read = json::from_text<PhoneAccess>(*body);
  if (!read) co_return std::unexpected(Failure(Failure::Unavailable));
  auto expires = clients::UtcTime::parse(read->expires_at);
  // An exact text comparison, so an id in upper case counts as another machine. `expires_at` was
  // parsed first because the record is moved out below.
  if (!expires || read->machine != id) co_return std::unexpected(Failure(Failure::Unavailable));
  co_return DoorAccess{std::move(*read), *expires};
}

}  // namespace tessaline_web::door
