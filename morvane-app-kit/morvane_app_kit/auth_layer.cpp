/*
 * Decides for each request whether it goes on to the handlers or is answered with a refusal.
 * layer() hands requests to run_layer, which settles on one credential, rewrites the headers that
 * the credential check will read, and then runs the credential, host organisation and platform app
 * checks in that order; the first failure ends the request. refusal, app_refusal and
 * wrong_organization_refusal each turn a failure into a SignInRefusal, log it and meet in
 * answer_refusal, which picks redirect, page or JSON. app_check returns an empty optional for
 * "allowed", otherwise an AppRefusal whose kind and status app_refusal reads. Requests share the
 * AuthConfig, with its mutex-guarded AppAnswers table, and the AuthState.
 */
#include "morvane_app_kit/auth_layer.hpp"

#include <algorithm>

#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include "log_text/quoted.hpp"
#include "log_text/log.hpp"
#include "morvane_app_kit/request_id.hpp"
#include "morvane_app_kit/signin.hpp"
#include "morvane_app_kit/text.hpp"
#include "net/client.hpp"
#include "runtime/clock.hpp"
#include "json/record.hpp"
#include "wq8_auth/check.hpp"
#include "wq8_auth/credentials.hpp"
#include "wq8_auth/refusal.hpp"
#include "wq8_auth/settings.hpp"
#include "wq8_auth/text.hpp"
#include "wq8_auth/validation.hpp"

namespace morvane_app_kit::auth {

namespace asio = boost::asio;
using signin::SignInRefusal;

namespace {

// The result is a view into the caller's text, so it must not outlive it. "/tessalines//" gives
// "/tessalines"; "/" gives an empty text, which the callers turn back into "/" or "/api/" by
// appending.
std::string_view without_trailing_slashes(std::string_view mount) {
  while (mount.ends_with('/')) mount.remove_suffix(1);
  return mount;
}

// A text from a service for a log line or an error text: the credential that
// was sent masked out, then cut to a short excerpt.
std::string bounded(std::string_view value, std::string_view credential) {
  // Masking has to come before cutting: a credential cut in half by the excerpt would no longer
  // match the text that mask looks for.
  return wq8_auth::log_excerpt(wq8_auth::text::mask(value, credential));
}

// run_layer lets a cookie-authenticated request with one of these methods through without an
// origin check, so handlers behind the layer must not change anything on them. Any method not
// listed counts as a write.
bool safe_method(net::Method method) {
  return method == net::Method::get || method == net::Method::head || method == net::Method::options ||
         method == net::Method::trace;
}

// The `details` member of a refusal's JSON body (its fix and reason).
std::optional<json::Value> body_details(const SignInRefusal& refused) {
  // The pointers below point into this local body, so the details are returned as a copy. A body
  // without "error" or without "details" gives nothing rather than a JSON null.
  const json::Value body = refused.body();
  const json::Value* error = body.find("error");
  const json::Value* details = error ? error->find("details") : nullptr;
  if (details == nullptr) return std::nullopt;
  return *details;
}

enum class Redirects : bool { no, yes };

// The answer every refusal shares: a redirect, the refusal page or the JSON
// body, never cached, with its record attached.
net::Response answer_refusal(const AuthConfig& config, const SignInRefusal& refused, bool page, Redirects redirects,
                             std::string_view path_and_query, std::string_view request_id,
                             std::uint16_t fallback_status, request_id::LoggedError record) {
  net::Response answer;
  // The two redirect cases are tested before the general page case, which would otherwise take
  // them. A JSON caller has page false and so never gets a redirect, even for these two codes.
  if (page && redirects == Redirects::yes && refused.code == signin::SESSION_ENDED) {
    answer = login_redirect(config.mount, path_and_query);
  } else if (page && redirects == Redirects::yes && refused.code == signin::AGREEMENT_REQUIRED) {
    answer = agreement_redirect(config.mount, path_and_query);
  } else if (page) {
    answer = config.refusal_page ? config.refusal_page(refused, request_id) : kit_refusal_page(refused, request_id);
  } else {
    // Only the JSON branch replaces an unusable status. A refused.status of 0, for example, is
    // answered as 401 from refusal and as 403 from the other two callers.
    const std::uint16_t status = refused.status >= 100 && refused.status <= 999 ? refused.status : fallback_status;
    answer = net::Response::json(status, refused.body_text());
  }
  // Set after the branches so that it covers redirects and pages drawn by the configured
  // refusal_page as well as JSON.
  answer.headers().set("cache-control", "no-store");
  return request_id::attach(std::move(answer), std::move(record));
}

net::Response redirect_to(std::string_view page, std::string_view mount, std::string_view next) {
  // An empty mount, or a mount of "/", gives the fallback "/".
  const std::string fallback = std::string(without_trailing_slashes(mount)) + "/";
  const std::string decoded = percent_decode_once(next);
  // The decoded form is only judged, never sent: "/%2Fhost" is judged as "//host". When it passes,
  // next goes out as it came, and the encoding below wraps it once more so that it survives as a
  // single query value. The 303 status makes the browser follow with GET, whatever method was
  // refused.
  const std::string target = is_safe_same_site_path(decoded) ? std::string(next) : fallback;
  return net::Response::redirect(std::string(page) + percent_encode(target), 303);
}

}  // namespace

// ---------------------------------------------------------------------------
// Remembered app-check answers

std::size_t AppKeyHash::operator()(const AppKey& key) const {
  // Every field that operator== compares is mixed in, and nothing else, so equal keys hash alike.
  // A field added to AppKey belongs here too; leaving it out would still be correct but would put
  // more keys in one bucket.
  std::size_t h = std::hash<std::string>{}(key.app);
  auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(std::hash<std::string>{}(key.org_id));
  mix(std::hash<std::string>{}(key.validate_url));
  // A missing host mixes in a fixed number. Should a real host hash to the same number, the map
  // still tells the two keys apart, because equality compares the optional itself.
  mix(key.host ? std::hash<std::string>{}(*key.host) : 0x51ed2701u);
  // The view is given the digest's length, so zero bytes inside the digest are hashed like any
  // others and do not end the text.
  mix(std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(key.credential_sha256.data()), key.credential_sha256.size())));
  return h;
}

namespace {

// Callers read the clock before they wait for the mutex, so another request may have stored a
// later instant in the meantime. With now at 5 s and then at 7 s the age is 0, not -2 s.
std::chrono::steady_clock::duration age(AppAnswers::Instant now, AppAnswers::Instant then) {
  return now > then ? now - then : std::chrono::steady_clock::duration::zero();
}

}  // namespace

// The table holds only the time of the answer, not its lifetime, so the ttl passed in now decides,
// also for entries stored under another ttl. The limit is strict: with a ttl of 30 s an answer
// aged 29 s is fresh, and one aged exactly 30 s is removed.
bool AppAnswers::fresh(const AppKey& key, Instant now, std::chrono::seconds ttl) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(key);
  if (found == entries_.end()) return false;
  if (age(now, found->second) < ttl) return true;
  entries_.erase(found);
  return false;
}

// The capacity test comes before the insert, so the table never holds more than capacity_ entries.
// With 4096 fresh entries the next store clears them all and leaves one; the price is that the
// cleared sign-ins ask the platform again. Storing a key that is already held restarts its age.
void AppAnswers::store(AppKey key, Instant now, std::chrono::seconds ttl) {
  std::lock_guard lock(mutex_);
  if (entries_.size() >= capacity_) {
    // This is the exact negation of the test in fresh, so the sweep keeps just those entries that
    // fresh would still accept for the same now and ttl. Change the two together.
    std::erase_if(entries_, [&](const auto& entry) { return !(age(now, entry.second) < ttl); });
    if (entries_.size() >= capacity_) entries_.clear();
  }
  entries_.insert_or_assign(std::move(key), now);
}

// Counts expired entries too, since they leave the table only on a lookup of their key or when a
// store finds it full.
std::size_t AppAnswers::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// ---------------------------------------------------------------------------
// Configuration

AuthConfig AuthConfig::create(std::string_view mount, wq8_auth::cookie::PrivateCookieKey key,
                              std::optional<wq8_auth::cookie::PrivateCookieKey> previous_key,
                              RefusalPage refusal_page) {
  // The values are matched to the fields by position, so their order must follow the declaration
  // in AuthConfig. The table sits behind a shared_ptr, which means that a copy of the
  // configuration goes on using the same remembered answers.
  return AuthConfig{std::string(without_trailing_slashes(mount)),
                    std::move(key),
                    std::move(previous_key),
                    std::nullopt,
                    std::move(refusal_page),
                    std::make_shared<AppAnswers>()};
}

// ---------------------------------------------------------------------------
// What the layer reads

bool is_api(std::string_view mount, std::string_view path) {
  // The closing "/" is part of the prefix: with the mount "/tessalines", the path
  // "/tessalines/api/x" is API, while "/tessalines/apiary" and the bare "/tessalines/api" are not.
  const std::string prefix = std::string(without_trailing_slashes(mount)) + "/api/";
  return path.starts_with(prefix);
}

bool wants_page(const net::Headers& headers, std::string_view mount, std::string_view path) {
  const auto accept = headers.get("accept");
  if (!accept || !text::visible_ascii(*accept)) return false;
  return accept->find("text/html") != std::string_view::npos && !is_api(mount, path);
}

std::optional<std::string> cookie_token(const wq8_auth::HeaderView& headers, const wq8_auth::cookie::PrivateJar& jar,
                                        const std::optional<wq8_auth::cookie::PrivateCookieKey>& previous_key) {
  // The mere presence of one of these headers is enough, whatever its value. A bad header
  // credential is therefore refused by the later check and does not fall back to a good cookie.
  if (headers.first("authorization") || headers.first("x-api-key") || headers.first("x-session-token")) {
    return std::nullopt;
  }
  // The cookie belongs to the organisation the host names; the host comes
  // from the forwarded headers, trusted only behind the desktop guard.
  if (auto token = wq8_auth::cookie::get_session_token(jar, headers)) return token;
  // A cookie sealed with the former key still opens while previous_key is configured, so a key
  // change does not sign its holder out. The given jar is bound to the current key, hence a second
  // jar over the same headers.
  if (!previous_key) return std::nullopt;
  const wq8_auth::cookie::CookieJar cookies = wq8_auth::cookie::CookieJar::from_headers(headers);
  const wq8_auth::cookie::PrivateJar previous(cookies, *previous_key);
  return wq8_auth::cookie::get_session_token(previous, headers);
}

bool valid_header_value(std::string_view value) {
  for (char ch : value) {
    // char may be signed; without the cast, bytes from 0x80 up would be negative, fall below 0x20
    // and be refused. CR, LF and NUL are refused, so a value cannot end its header line early. An
    // empty value passes.
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

std::optional<std::string> org_header_value(std::string_view credential, const wq8_auth::HeaderView& headers) {
  // Nothing here means that run_layer sends no x-org-id at all, because it has already removed the
  // one the client sent.
  if (!wq8_auth::is_tollen_session(credential)) return std::nullopt;
  // The slug comes from the host the client addressed (x-original-host,
  // x-forwarded-host, host): trusted only behind the desktop guard, which
  // strips the forwarded ones.
  auto slug = wq8_auth::cookie::extract_org_slug_from_host(headers);
  if (!slug || !valid_header_value(*slug)) return std::nullopt;
  return slug;
}

// ---------------------------------------------------------------------------
// Refusals and redirects

net::Response login_redirect(std::string_view mount, std::string_view next) {
  return redirect_to("/auth/login?next=", mount, next);
}

net::Response agreement_redirect(std::string_view mount, std::string_view next) {
  return redirect_to("/auth/agreement?next=", mount, next);
}

net::Response refusal(const AuthConfig& config, const wq8_auth::AuthError& error, bool wants_page,
                      std::string_view path_and_query, std::string_view request_id) {
  using Kind = wq8_auth::AuthError::Kind;
  using signin::Reading;
  SignInRefusal refused;
  std::string upstream_code;
  switch (error.kind()) {
    case Kind::unauthorized:
      refused = signin::classify(Reading::unauthorized(error.message()));
      upstream_code = "UNAUTHORIZED";
      break;
    case Kind::forbidden:
      // The error's code takes precedence; the message is read by classify only when
      // forbidden_typed does not know the code. The code is logged either way.
      if (auto typed = signin::forbidden_typed(error.code())) {
        refused = std::move(*typed);
      } else {
        refused = signin::classify(Reading::forbidden(error.message()));
      }
      upstream_code = error.code();
      break;
    case Kind::unauthorized_code:
      refused = signin::classify(Reading::unauthorized_with_code(error.code(), error.message()));
      upstream_code = error.code();
      break;
    case Kind::service_unavailable:
      refused = signin::classify(Reading::service_unavailable(error.message()));
      upstream_code = "SERVICE_UNAVAILABLE";
      break;
    case Kind::internal:
      refused = signin::classify(Reading::internal(error.message()));
      upstream_code = "INTERNAL_ERROR";
      break;
  }
  // This is the status of the classified refusal. The answer itself may differ where
  // answer_refusal puts in its fallback.
  const std::string status = std::to_string(refused.status);
  log_text::warn("morvane_app_kit::auth_layer",
                 "sign-in refused",
                 {{"request_id", request_id},
                  {"status", status},
                  {"code", refused.code},
                  {"upstream_code", upstream_code},
                  {"upstream_message", error.message()}});
  std::optional<json::Value> details;
  // Only these two kinds pass on the upstream error's own details; for the other kinds the record
  // has none.
  if (error.kind() == Kind::forbidden || error.kind() == Kind::unauthorized_code) details = error.details();
  request_id::LoggedError record{refused.code,
                                 fmt::format("sign-in refused upstream: {}: {}", upstream_code, error.message()),
                                 std::move(details)};
  return answer_refusal(
      config, refused, wants_page, Redirects::yes, path_and_query, request_id, 401, std::move(record));
}

net::Response app_refusal(const AuthConfig& config, const AppRefusal& refused, std::string_view credential,
                          bool wants_page, std::string_view path_and_query, std::string_view request_id) {
  using signin::Reading;
  const std::string app = config.platform_app.value_or("");
  // What the platform said may repeat what it was sent: it reaches the log
  // and the record only with the credential masked. The texts of a failure
  // were bounded where the platform's parts were taken in (app_check); a
  // refusal's message is the platform's own and is cut short here.
  const std::string upstream_message = refused.kind == AppRefusal::Kind::failed
                                           ? wq8_auth::text::mask(refused.message, credential)
                                           : bounded(refused.message, credential);
  SignInRefusal answer;
  std::string upstream_code;
  switch (refused.kind) {
    case AppRefusal::Kind::denied:
      // The raw message goes in together with the credential, while the log and the record below
      // use the masked upstream_message.
      answer = signin::app_access_denied(refused.message, credential, app);
      upstream_code = "app_access_denied";
      break;
    case AppRefusal::Kind::not_registered:
      answer = signin::platform_app_not_registered(app);
      upstream_code = "platform_app_not_registered";
      break;
    case AppRefusal::Kind::failed: {
      const std::uint16_t s = refused.status;
      // These statuses are read as a temporary outage, not as a verdict on the member. app_check's
      // own 503, for a failed call or an unreadable answer, arrives here, while the 500 it uses
      // for a bad address, a redirect or a mismatched answer falls through to the internal reading
      // at the end.
      if (s == 429 || s == 502 || s == 503 || s == 504) {
        answer = signin::classify(Reading::service_unavailable(refused.message));
        upstream_code = "SERVICE_UNAVAILABLE";
      } else if (s == 401 && refused.code) {
        answer = signin::classify(Reading::unauthorized_with_code(*refused.code, refused.message));
        upstream_code = bounded(*refused.code, credential);
      } else if (s == 401) {
        answer = signin::classify(Reading::unauthorized(refused.message));
        upstream_code = "UNAUTHORIZED";
      } else if (s == 403) {
        std::optional<SignInRefusal> typed;
        // A 403 with an unknown code, or none, is classified by its message and logged as
        // "FORBIDDEN". The codes app_access_denied and platform_app_not_registered do not arrive
        // in this branch from app_check, which has already given them kinds of their own.
        if (refused.code) typed = signin::forbidden_typed(*refused.code);
        if (typed) {
          answer = std::move(*typed);
          upstream_code = bounded(*refused.code, credential);
        } else {
          answer = signin::classify(Reading::forbidden(refused.message));
          upstream_code = "FORBIDDEN";
        }
      } else {
        answer = signin::classify(Reading::internal(refused.message));
        upstream_code = "INTERNAL_ERROR";
      }
      break;
    }
  }
  const std::string status = std::to_string(answer.status);
  log_text::warn("morvane_app_kit::auth_layer",
                 "platform app check refused",
                 {{"request_id", request_id},
                  {"status", status},
                  {"code", answer.code},
                  {"platform_app", app},
                  {"upstream_code", upstream_code},
                  {"upstream_message", upstream_message}});
  // The details are read back from the answer's own body, so the record holds the same details
  // that a JSON caller receives.
  request_id::LoggedError record{
      answer.code,
      fmt::format("platform app '{}' check refused upstream: {}: {}", app, upstream_code, upstream_message),
      body_details(answer)};
  return answer_refusal(config, answer, wants_page, Redirects::yes, path_and_query, request_id, 403, std::move(record));
}

net::Response wrong_organization_refusal(const AuthConfig& config, std::string_view credential_org_slug,
                                         std::string_view credential_org_id, std::string_view host_org_slug,
                                         bool wants_page, std::string_view request_id) {
  const SignInRefusal refused = signin::wrong_organization(credential_org_slug, credential_org_id, host_org_slug);
  log_text::warn("morvane_app_kit::auth_layer",
                 "sign-in belongs to another organization",
                 {{"request_id", request_id},
                  {"credential_org_id", credential_org_id},
                  {"credential_org_slug", credential_org_slug},
                  {"host_org_slug", host_org_slug}});
  request_id::LoggedError record{
      refused.code,
      fmt::format("sign-in belongs to another organization: credential org {} ({}), host org {}",
                  credential_org_slug,
                  credential_org_id,
                  host_org_slug),
      body_details(refused)};
  // With redirects off, the browser gets the page even if the code were one that normally
  // redirects. The empty path is harmless here because only the redirect branches read it.
  return answer_refusal(config, refused, wants_page, Redirects::no, "", request_id, 403, std::move(record));
}

// ---------------------------------------------------------------------------
// The app check

namespace {

constexpr std::string_view DEFAULT_AUTH_BASE = "http://localhost:3800";

// The value as a quoted literal (quotes, backslashes and control characters
// escaped, so it cannot break the line it is written into). User
// information in the address (a name and password before "@") is left out:
// it is a secret and never reaches an error text.
std::string quoted_address(std::string_view value) {
  std::string shown(value);
  const auto scheme_end = shown.find("://");
  const std::size_t start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  const std::size_t authority_end = std::min(shown.find('/', start), shown.size());
  // The search runs backwards from the end of the authority, so a password that itself contains
  // "@" is covered whole and an "@" in the path is left alone. The test for 0 keeps the
  // subtraction from wrapping around when the text is empty or starts with "/".
  const auto at = shown.rfind('@', authority_end == 0 ? 0 : authority_end - 1);
  if (at != std::string::npos && at >= start && at < authority_end) shown.replace(start, at - start, "[redacted]");
  return log_text::quoted(shown);
}

}  // namespace

std::optional<std::string> check_auth_validate_url(std::string_view value) {
  std::string_view rest = value;
  if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  }
  const auto slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  // The colon is part of the comparison, so port 13101 does not match. Addresses on other ports
  // are not judged here at all.
  if (!authority.ends_with(":3101")) return std::nullopt;
  if (path.size() >= 7 && path.starts_with("/proxy/")) return std::nullopt;
  return fmt::format(
      "AUTH_VALIDATE_URL is {}, vantry-proxy's port without a service path, which answers every sign-in check with "
      "404 so everyone reads as signed out; set it to {}",
      quoted_address(value),
      wq8_auth::settings::example_auth_base());
}

std::expected<std::string, std::string> auth_validate_url_from_env() {
  // An empty value counts as unset: the local default, as for the
  // credential check's own address.
  auto value = text::env("AUTH_VALIDATE_URL");
  // Runs anew for each app check, and the default passes through the same test as a configured
  // address.
  std::string address = value && !value->empty() ? std::move(*value) : std::string(DEFAULT_AUTH_BASE);
  if (auto refused = check_auth_validate_url(address)) return std::unexpected(std::move(*refused));
  return address;
}

std::chrono::seconds app_answer_ttl() { return wq8_auth::composed_cache::compose_ttl(); }

asio::awaitable<std::optional<AppRefusal>> app_check(const AuthConfig& config, wq8_auth::AuthState& state,
                                                     const net::Headers& headers, std::string_view credential,
                                                     std::string_view org_id) {
  // The parameters are references and views, so the caller must keep them alive until the
  // coroutine ends; run_layer does so by awaiting it while its own frame holds them. The checks on
  // the address come first, before the credential is sent anywhere.
  const std::string app = config.platform_app.value_or("");
  auto base = auth_validate_url_from_env();
  if (!base) co_return AppRefusal::failed(std::move(base.error()), std::nullopt, 500);
  // The credential travels only over https or to this computer.
  if (auto refused = wq8_auth::refuse_insecure_address(*base, "AUTH_VALIDATE_URL")) {
    co_return AppRefusal::failed(refused->message(), std::nullopt, 500);
  }

  const std::chrono::seconds ttl = app_answer_ttl();
  // The host comes from the forwarded headers (request_host), trusted only
  // behind the desktop guard, which strips them.
  const std::optional<std::string> host = request_host(headers);
  // The key holds everything that shapes the call below (app, address, host, credential) plus the
  // organisation the answer is compared with. Anything added to the call that can change the
  // answer must be added to the key, or one request would reuse an answer given to a different
  // question.
  AppKey key{app, std::string(org_id), *base, host, wq8_auth::composed_cache::sha256(credential)};
  const auto now = state.now();
  // A ttl of 0 skips the lookup here and the store further down, so each request then asks the
  // platform.
  if (ttl.count() > 0 && config.app_answers->fresh(key, now, ttl)) co_return std::nullopt;

  net::ClientRequest call;
  call.method = "POST";
  call.url = *base + "/v1/auth/validate";
  call.headers.set("content-type", "application/json");
  call.headers.set("x-platform-app", app);
  if (host) call.headers.set("x-original-host", *host, true);
  call.body = json::to_text(json::Value::object({{"token", std::string(credential)}}));
  // One deadline serves both the send and the body read: if the headers arrive after 8 s, 2 s are
  // left for the body.
  const net::Instant deadline = now + APP_CHECK_LIMIT;
  call.deadline = deadline;

  auto sent = co_await state.client().send(std::move(call));
  if (!sent) {
    co_return AppRefusal::failed("platform app check call failed: " + sent.error().describe(), std::nullopt, 503);
  }
  const unsigned status = sent->status;
  if (status >= 300 && status <= 399) {
    // The body of a redirect is not needed, so it is given up unread before the coroutine returns.
    sent->body.abandon();
    const auto location = sent->headers.get("location");
    const std::string target = location && text::visible_ascii(*location)
                                   ? wq8_auth::text::mask(location->substr(0, 200), credential)
                                   : std::string("no Location header");
    co_return AppRefusal::failed(
        fmt::format("platform app check: AUTH_VALIDATE_URL answered HTTP {} with a redirect to {}; the kit never "
                    "follows a redirect on a call that carries a credential, so the request is refused. Fix: set "
                    "AUTH_VALIDATE_URL to the BASE url of morvane-auth that answers /v1/auth/validate directly (for "
                    "example {}), with no path, and restart the app",
                    status,
                    target,
                    wq8_auth::settings::example_auth_base()),
        std::nullopt,
        500);
  }
  auto read = co_await sent->body.read_all(wq8_auth::PLATFORM_ANSWER_LIMIT, deadline);
  if (!read) {
    co_return AppRefusal::failed("platform app check call failed: " + read.error().describe(), std::nullopt, 503);
  }
  // Text that is not JSON does not end the check here; it is replaced by a default value, and the
  // status still decides what follows.
  json::Value body = json::value_of_text(*read).value_or(json::Value());

  const json::Value* valid = body.find("valid");
  const json::Value* org = body.find("org_id");
  if (status >= 200 && status <= 299) {
    // A success status alone does not allow anything. The pointers are tested before they are
    // followed, so a missing member refuses, and the organisation must match character for
    // character.
    const bool allowed =
        valid && valid->as_bool() && *valid->as_bool() && org && org->as_string() && *org->as_string() == org_id;
    if (allowed) {
      // The clock is read again because the call may have taken seconds: the age counts from the
      // arrival of the answer. Only this positive outcome is remembered, so after a refusal the
      // next request asks again and a newly granted member gets in at once.
      if (ttl.count() > 0) config.app_answers->store(std::move(key), state.now(), ttl);
      co_return std::nullopt;
    }
    const std::string valid_text = valid ? bounded(json::to_text(*valid), credential) : std::string("null");
    const std::string org_text = org && org->as_string() ? bounded(*org->as_string(), credential) : "none";
    // A success status with the wrong content is reported as a failure with status 500, not as
    // denied, since the platform did not say that the member lacks access.
    co_return AppRefusal::failed(
        fmt::format("platform app check answered valid={} for org {} where the sign-in check validated org {}",
                    valid_text,
                    org_text,
                    org_id),
        std::nullopt,
        500);
  }
  const json::Value* code_value = body.find("code");
  const json::Value* message_value = body.find("message");
  std::optional<std::string> code;
  if (code_value && code_value->as_string()) code = *code_value->as_string();
  std::string message = message_value && message_value->as_string() ? *message_value->as_string() : std::string();
  // Comparing an empty optional with a text is false, so an answer without a code goes on to the
  // last line. The message may be passed on raw in these two cases because app_refusal masks and
  // shortens it for every kind but failed.
  if (status == 403 && code == "platform_app_not_registered") co_return AppRefusal::not_registered(std::move(message));
  if (status == 403 && code == "app_access_denied") co_return AppRefusal::denied(std::move(message));
  // The platform's status and code are kept so that app_refusal can tell, say, a 401 with a code
  // from a plain 401. The code is masked there before it is logged.
  co_return AppRefusal::failed(bounded(message, credential), std::move(code), static_cast<std::uint16_t>(status));
}

// ---------------------------------------------------------------------------
// The layer

namespace {

// Everything is taken by value, so the coroutine's frame owns it across each co_await.
asio::awaitable<net::Response> run_layer(std::shared_ptr<const AuthConfig> config,
                                         std::shared_ptr<wq8_auth::AuthState> state, net::Request request,
                                         net::Next next) {
  const std::string path = request.path().empty() ? std::string("/") : std::string(request.path());
  const std::string pq = path_and_query(request);

  // The organisation is never the client's choice here; an identity-service
  // session gets the host's organisation below.
  request.headers().remove("x-org-id");
  const bool page = wants_page(request.headers(), config->mount, path);

  std::optional<std::string> from_cookie;
  {
    // The view refers to the request's headers, which are changed further down. The block ends its
    // use before that, and from_cookie keeps a text of its own.
    const NetHeaderView view(request.headers());
    const wq8_auth::cookie::CookieJar cookies = wq8_auth::cookie::CookieJar::from_headers(view);
    const wq8_auth::cookie::PrivateJar jar(cookies, config->key);
    from_cookie = cookie_token(view, jar, config->previous_key);
  }

  std::string credential;
  if (from_cookie) {
    // A browser sends the cookie with any request, whichever site made it:
    // a write it authenticates must come from this app's own pages.
    // comes_from_this_origin reads the forwarded host and scheme, trusted
    // only behind the desktop guard, which strips them.
    if (!safe_method(request.method()) && !comes_from_this_origin(request.headers())) {
      co_return cross_site_refusal(config->refusal_page, request, page, request_id::of(request));
    }
    std::string bearer = "Bearer " + *from_cookie;
    // The credential check is given only the headers, so the cookie's token is put where a header
    // credential would be. The handlers receive the request with this header too.
    if (valid_header_value(bearer)) request.headers().set("authorization", std::move(bearer));
    credential = std::move(*from_cookie);
  } else {
    // A request without any credential goes on with an empty text; the refusal is left to
    // require_auth_detailed, so it is logged and answered like other failed sign-ins.
    credential = wq8_auth::extract_token(NetHeaderView(request.headers())).value_or(std::string());
  }

  if (auto org = org_header_value(credential, NetHeaderView(request.headers()))) {
    request.headers().set("x-org-id", std::move(*org));
  }

  std::expected<wq8_auth::AuthDetail, wq8_auth::AuthError> checked;
  {
    const NetHeaderView view(request.headers());
    checked = co_await wq8_auth::require_auth_detailed(*state, view);
  }
  if (!checked) co_return refusal(*config, checked.error(), page, pq, request_id::of(request));

  // Lower-case hyphenated text. app_check compares the platform's org_id with it character by
  // character and uses it in the cache key.
  const std::string org_id = boost::uuids::to_string(checked->context.org_id);
  // The host's organisation comes from the forwarded host headers, trusted
  // only behind the desktop guard, which strips them.
  if (auto host_slug = wq8_auth::cookie::extract_org_slug_from_host(NetHeaderView(request.headers()))) {
    std::optional<std::string_view> sign_in_slug;
    if (checked->org_slug) sign_in_slug = *checked->org_slug;
    if (refuses_host(sign_in_slug, checked->org_overridden, org_id, *host_slug)) {
      co_return wrong_organization_refusal(
          *config, checked->org_slug.value_or(std::string()), org_id, *host_slug, page, request_id::of(request));
    }
  }

  // A sign-in without a member id is not asked about, even when a platform app is configured.
  if (config->platform_app && checked->context.member_id) {
    std::optional<AppRefusal> refused = co_await app_check(*config, *state, request.headers(), credential, org_id);
    if (refused) co_return app_refusal(*config, *refused, credential, page, pq, request_id::of(request));
  }

  request.extensions().insert(OrgOverridden{checked->org_overridden});
  // The context is moved out, so checked->context must not be read after this; org_id was copied
  // to a text earlier. This point is reached only when the checks that apply have passed.
  request.extensions().insert(std::move(checked->context));
  co_return co_await next(std::move(request));
}

}  // namespace

net::Layer layer(std::shared_ptr<const AuthConfig> config, std::shared_ptr<wq8_auth::AuthState> state) {
  return [config = std::move(config), state = std::move(state)](net::Request request,
                                                                net::Next next) -> asio::awaitable<net::Response> {
    // This lambda is not itself a coroutine: it copies both pointers into run_layer's frame and
    // returns the awaitable. Were it one, its captures would stay in the closure object, which
    // would then have to outlive every running request.
    return run_layer(config, state, std::move(request), std::move(next));
  };
}

}  // namespace morvane_app_kit::auth
