/*
 * Screens phone requests before the router handles them and reshapes the answers on the way back.
 * `guard` ties the pieces together: path test, credential check, declared size and body read run
 * in that order, and a refusal leaves through `finish` without reaching the next layer. Two marks
 * on the response carry state between layers. `Answered` says a body is ready to send and is used
 * up by `json_only`; `BearerOnly` is set last and tells the two outer layers that the answer came
 * through the gate. Both outer layers therefore have to wrap `guard`, or they would find no mark.
 */
#include "tessaline_web/phone/gate.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "net/compression.hpp"
#include "tessaline_web/gates/compression.hpp"
#include "tessaline_web/phone/answers.hpp"
#include "web_text/ascii.hpp"
#include "web_text/integer.hpp"

namespace tessaline_web::phone {

namespace asio = boost::asio;

namespace {

// Matched with case by `is_relay`, while `is_door` ignores case: "/_API/v1/m1/ui-data" is still
// gated, but gets the smaller phone body limit.
constexpr std::string_view PHONE_BASE = "/_api/v1";

// An empty text passes, so a caller that needs at least one character has to test for that itself.
bool visible_ascii(std::string_view text, bool tab) {
  for (const unsigned char c : text) {
    if (tab && c == '\t') continue;
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

// A `Content-Length` of visible characters that reads as a decimal number:
// an optional leading "+", then digits only. None when it does not read;
// the largest value once its leading digits pass 64 bits, whatever follows
// them (that is over every limit anyway).
std::optional<std::uint64_t> declared_length(const net::Headers& headers) {
  auto value = headers.get("content-length");
  if (!value || !visible_ascii(*value, false)) return std::nullopt;
  const std::string_view digits = value->starts_with('+') ? value->substr(1) : *value;
  const std::size_t run = web_text::leading_decimal_digits(digits);
  // Tests all digits but the last: if that prefix is at most 1844674407370955160, ten times it
  // plus any digit still fits in 64 bits. The test is slightly coarse: 18446744073709551610 would
  // fit, yet its prefix ends in 161 and it is reported as the largest value. Both are far above
  // either body limit, so the outcome is the same. A prefix that does not fit at all counts as the
  // largest value too.
  if (run > 1 && web_text::decimal_magnitude(digits.substr(0, run - 1)).value_or(UINT64_MAX) > (UINT64_MAX - 9) / 10) {
    return UINT64_MAX;
  }
  return web_text::plus_decimal<std::uint64_t>(*value);
}

// The `Retry-After` of a refusal as whole seconds, when it reads as one.
std::optional<std::uint64_t> retry_seconds(std::string_view value) {
  // Eighteen digits stay below 10^18 and so cannot overflow 64 bits. A longer value gives none,
  // and the 429 answer then falls back to the wording without a number.
  if (value.size() > 18) return std::nullopt;
  return web_text::unsigned_decimal<std::uint64_t>(value);
}

// Builds a fresh phone error from the status; of the old headers only `Retry-After` is read, and
// nothing of the old body can leak into the new one.
net::Response rebuilt(std::uint16_t status, const net::Headers& old) {
  // A redirect is of no use to a bearer client, so a 302 is told as a 401 "signed_out", with the
  // 302 kept in the agent line.
  if (status == 401 || (status >= 300 && status <= 399)) {
    return error(401,
                 "signed_out",
                 "Your sign-in has ended. Sign in to the Morvane app again.",
                 fmt::format("signed_out; status: {}; cause: morvane-auth did not accept the credential (expired, "
                             "revoked or unknown); fix: run the device sign-in again",
                             status));
  }
  switch (status) {
    case 400:
      return error(400,
                   "bad_request",
                   UPDATE_APP,
                   "bad_request; cause: a header or query this route does not take; fix: send the documented request");
    case 403:
      return error(403,
                   "forbidden",
                   "Your sign-in may not open this.",
                   "forbidden; cause: the sign-in check refused this credential for this organization or app; fix: "
                   "sign in to the organization this address belongs to");
    case 404:
      return error(404,
                   "not_found",
                   "That was not found.",
                   "not_found; cause: no phone route or machine at this address; fix: check the path against "
                   "docs/phone-api-v1.md");
    case 405:
      return error(405,
                   "method_not_allowed",
                   UPDATE_APP,
                   "method_not_allowed; cause: this route does not take that method; fix: check docs/phone-api-v1.md");
    case 429: {
      const auto wait = retry_seconds(old.get("retry-after").value_or(""));
      auto answer =
          wait ? error(429,
                       "rate_limited",
                       fmt::format("Too many requests. Try again in {} seconds.", *wait),
                       fmt::format("rate_limited; cause: the request limit for this sign-in or address was reached; "
                                   "fix: wait {} seconds (Retry-After)",
                                   *wait))
               : error(429,
                       "rate_limited",
                       "Too many requests. Try again shortly.",
                       "rate_limited; cause: the request limit for this sign-in or address was reached; fix: wait a "
                       "minute");
      // The header is copied as it came, even when it did not read as seconds. An HTTP date, for
      // instance, gives the general text above but still reaches the client here.
      if (auto retry = old.get("retry-after")) answer.headers().set("retry-after", std::string(*retry));
      return answer;
    }
    case 502:
      return error(502,
                   "machine_error",
                   READ_FAILED,
                   "machine_error; cause: the machine or the registry answered with something unreadable; fix: "
                   "retry, then check the machine");
    case 503:
      return error(503,
                   "machine_offline",
                   "Your machine is not reachable right now. Try again shortly.",
                   "offline; cause: transport unavailable; fix: check the machine and tunnel, then retry");
    case 504:
      return error(504,
                   "machine_slow",
                   "Your machine took too long to answer. Try again shortly.",
                   "slow; cause: the call exceeded its deadline; fix: check machine load and retry");
    default: break;
  }
  // Every status without a case ends here, successes included: a handler that returns 200 without
  // the `Answered` mark is sent to the phone as a 500.
  return error(
      500,
      "server_error",
      "Something went wrong on our side. Try again shortly.",
      fmt::format("server_error; status: {}; cause: tessaline-web could not answer; fix: retry, then report it",
                  status));
}

}  // namespace

// The mount has to come without a trailing slash, since the rest must itself begin with "/". With
// the mount "/app", "/app/_api" and "/app/_API/v1" are doors, while "/app/_apis" is not, because
// its sixth byte is neither the end nor "/".
bool is_door(std::string_view mount, std::string_view path) {
  if (!path.starts_with(mount)) return false;
  const std::string_view rest = path.substr(mount.size());
  if (rest.size() < 5 || !web_text::ascii_iequals(rest.substr(0, 5), "/_api")) return false;
  return rest.size() == 5 || rest[5] == '/';
}

bool is_relay(std::string_view mount, std::string_view path) {
  if (!path.starts_with(mount)) return false;
  std::string_view rest = path.substr(mount.size());
  if (!rest.starts_with(PHONE_BASE)) return false;
  rest.remove_prefix(PHONE_BASE.size());
  // Pieces at "/": "", the machine, then "ui-data".
  for (int piece = 0; piece < 2; ++piece) {
    // Each turn drops everything up to and including the next slash. For "/m1/ui-data/_bundle" the
    // first turn leaves "m1/ui-data/_bundle" and the second "ui-data/_bundle", whose first piece
    // is then compared. A path that runs out of slashes is no relay path.
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return false;
    rest.remove_prefix(slash + 1);
  }
  return rest.substr(0, rest.find('/')) == "ui-data";
}

// The order of the checks decides which refusal is sent: a request with both a cookie and an API
// key is told about the cookie only.
std::optional<net::Response> bearer_only(const net::Headers& headers) {
  constexpr std::string_view MIXED_HUMAN = "This request could not be accepted. Sign in to the Morvane app again.";
  constexpr std::string_view MIXED_AGENT =
      "mixed_credentials; cause: the request carried X-Session-Token or X-Api-Key besides Authorization; fix: send "
      "Authorization only";
  if (headers.contains("cookie")) {
    return error(401,
                 "cookie_refused",
                 "This address is for the Morvane app only. Open Tessaline in your browser instead.",
                 "cookie_refused; cause: the request carried a Cookie header and the phone door takes only a bearer "
                 "credential; fix: send no cookies");
  }
  if (headers.contains("x-session-token") || headers.contains("x-api-key")) {
    return error(401, "mixed_credentials", MIXED_HUMAN, MIXED_AGENT);
  }
  const auto all = headers.get_all("authorization");
  if (all.empty()) {
    return error(401,
                 "bearer_required",
                 "Sign in to the Morvane app again to see your sessions.",
                 "bearer_required; cause: the request carried no Authorization header; fix: send the sign-in token as "
                 "an Authorization bearer credential");
  }
  // Two `Authorization` headers are refused even when both are well formed, so there is never a
  // choice of which one counts.
  bool good = all.size() == 1;
  if (good) {
    const std::string_view value = all.front();
    // The scheme is matched with case and exactly one space. Tabs get through this first test, but
    // the loop below admits only 0x21 to 0x7e, so a tab or a second space inside the credential
    // still refuses it.
    good = visible_ascii(value, true) && value.starts_with("Bearer ");
    if (good) {
      const std::string_view credential = value.substr(7);
      good = !credential.empty() && credential.size() <= 4096;
      for (const unsigned char c : credential) good = good && c >= 0x21 && c <= 0x7e;
    }
  }
  if (!good) {
    return error(401,
                 "bearer_malformed",
                 MIXED_HUMAN,
                 "bearer_malformed; cause: the Authorization header is not one bearer credential of at most 4096 "
                 "visible characters; fix: send exactly one Authorization header with the bearer scheme");
  }
  return std::nullopt;
}

net::Response json_only(net::Response answer) {
  if (answer.extensions().take<Answered>()) return answer;
  // `rebuilt` has no case for 413 and would turn it into a 500, so it is answered here first.
  if (answer.status() == 413) {
    net::Response refused = body_too_large(RELAY_BODY_LIMIT);
    // `json_only` hands its answers on without the mark on each path, whether or not the builder
    // of the error had set it.
    refused.extensions().take<Answered>();
    return refused;
  }
  net::Response rewritten = rebuilt(answer.status(), answer.headers());
  rewritten.extensions().take<Answered>();
  // Only these headers survive a rebuild. The others, such as the content type or length, may
  // describe the body that was just thrown away.
  for (std::string_view name :
       {"x-content-type-options", "content-security-policy", "referrer-policy", "x-frame-options", "x-vantry-fault"}) {
    if (auto value = answer.headers().get(name)) rewritten.headers().set(name, std::string(*value));
  }
  return rewritten;
}

net::Response finish(net::Response answer) {
  // Needed for the refusals of `guard`, which come here without passing `json_only`.
  answer.extensions().take<Answered>();
  answer.headers().set("cache-control", "no-store");
  answer.headers().remove("set-cookie");
  // A marked answer keeps its own headers through `json_only`, so this is the step that strips
  // them from relayed answers as well.
  answer.headers().remove("location");
  return answer;
}

std::size_t body_limit(std::string_view mount, std::string_view method, std::string_view path) {
  return method == "POST" && is_relay(mount, path) ? RELAY_BODY_LIMIT : PHONE_BODY_LIMIT;
}

net::Layer guard(std::string mount) {
  return [mount = std::move(mount)](net::Request request, net::Next next) -> asio::awaitable<net::Response> {
    // The decoded path, as the router routes it: "%5Fapi" is "_api" here too.
    const std::string& path = request.decoded_path().text();
    if (!is_door(mount, path)) co_return co_await next(std::move(request));
    // Credentials are checked before any of the body is read, so a refused request costs no body
    // memory.
    if (auto refused = bearer_only(request.headers())) co_return finish(std::move(*refused));

    const std::size_t limit = body_limit(mount, request.method_name(), path);
    // Refuses on the declared length alone, before reading. A missing or unreadable length is not
    // refused here; the limit set on the body below covers that case, and also a body longer than
    // it declared.
    if (auto length = declared_length(request.headers()); length && *length > limit) {
      co_return finish(body_too_large(limit));
    }
    request.body().set_limit(limit);
    auto bytes = co_await request.body().read_all();
    if (!bytes) co_return finish(body_too_large(limit));
    // Reading used up the request's body, so the bytes are wrapped again for the handlers, under
    // the same limit.
    net::Body read(std::move(*bytes));
    read.set_limit(limit);
    request.set_body(std::move(read));

    net::Response answer = finish(json_only(co_await next(std::move(request))));
    // The mark goes on after `json_only` and `finish`, because a rebuilt answer is a new response.
    // The early refusals above do not carry it, so they are neither compressed nor named by the
    // outer layers.
    answer.extensions().insert(BearerOnly{});
    co_return answer;
  };
}

bool compressible(const net::Response& answer) {
  return answer.extensions().contains<BearerOnly>() && gates::compressible_answer(answer.headers());
}

net::Layer json_compression() {
  net::CompressionOptions options;
  // Asked on the way out, once `guard` has marked the answer. Inside the gate this layer would see
  // no mark and compress nothing.
  options.admits = [](const net::Response& answer) { return compressible(answer); };
  options.encodings.assign(std::begin(gates::ROUTER_ENCODINGS), std::end(gates::ROUTER_ENCODINGS));
  options.level = net::CompressionLevel::fast();
  options.min_size = 256;
  return net::compression(std::move(options));
}

net::Layer name_encoding() {
  return [](net::Request request, net::Next next) -> asio::awaitable<net::Response> {
    net::Response answer = co_await next(std::move(request));
    if (answer.extensions().contains<BearerOnly>()) {
      // Read after the inner layers have returned, when the compression has set its header. An
      // answer sent uncompressed has no encoding to name and gets no extra header.
      if (auto encoding = answer.headers().get("content-encoding")) {
        answer.headers().set("x-tessaline-encoding", std::string(*encoding));
      }
    }
    co_return answer;
  };
}

}  // namespace tessaline_web::phone
