#pragma once

// The sign-in layer: the request layer that lets a request through only with
// a validated sign-in, and everything it answers when it does not.
//
// For each request the layer finds the credential (a header credential, or
// the sealed sign-in cookie of the host's organisation), refuses
// cookie-authenticated writes from another origin, has the credential
// checked by `wq8_auth::require_auth_detailed`, refuses a sign-in of another
// organisation than the one the host name belongs to, optionally asks the
// platform whether the member may open this platform app, and then puts
// `OrgOverridden` and the `AuthContext` into the request for the handlers
// behind it. Every refusal is answered for its audience: the refusal page
// (or a redirect to the sign-in or agreement page) for a browser, the
// refusal's JSON body for any other caller; always `Cache-Control: no-store`
// and a `LoggedError` record, one WARN line per refusal, and the request id
// that the request-id layer drew (mount that layer outside this one).
//
// The layer has no list of public paths: every request that reaches it is
// checked. Where the router mounts it decides what it guards.
//
// Forwarded headers (x-original-host, x-forwarded-host, x-forwarded-proto)
// decide the host, the organisation and the origin here. They are trusted
// only because every request reaches this layer through the desktop guard,
// which strips them first; a server that mounts this layer without that
// guard must strip them itself.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "morvane_app_kit/auth.hpp"
#include "net/layer.hpp"
#include "wq8_auth/auth_context.hpp"
#include "wq8_auth/composed_cache.hpp"
#include "wq8_auth/cookie.hpp"
#include "wq8_auth/error.hpp"
#include "wq8_auth/headers.hpp"

namespace wq8_auth {
class AuthState;
}

namespace morvane_app_kit::auth {

// The server's request headers as the credential library reads them.
class NetHeaderView final : public wq8_auth::HeaderView {
 public:
  explicit NetHeaderView(const net::Headers& headers) : headers_(headers) {}
  std::vector<std::string_view> values(std::string_view name) const override { return headers_.get_all(name); }
  std::optional<std::string_view> first(std::string_view name) const override { return headers_.get(name); }

 private:
  const net::Headers& headers_;
};

// ---------------------------------------------------------------------------
// Remembered app-check answers

// The key of one positive app-check answer. The credential is kept only as
// its SHA-256 digest.
struct AppKey {
  std::string app;
  std::string org_id;  // lower-case hyphenated UUID text
  std::string validate_url;
  std::optional<std::string> host;
  wq8_auth::composed_cache::Digest credential_sha256{};

  bool operator==(const AppKey&) const = default;
};

struct AppKeyHash {
  std::size_t operator()(const AppKey& key) const;
};

// The positive app-check answers and when each was received, behind one
// mutex that is never held across a wait. Bounded: an insert that finds the
// table full first drops every expired entry, and empties the table when
// that was not enough.
class AppAnswers {
 public:
  using Instant = wq8_auth::composed_cache::Instant;
  static constexpr std::size_t CAPACITY = 4096;

  explicit AppAnswers(std::size_t capacity = CAPACITY) : capacity_(capacity == 0 ? 1 : capacity) {}

  // Whether an answer younger than `ttl` is held for the key; an older one
  // is removed. An instant earlier than the stored one counts as age 0.
  bool fresh(const AppKey& key, Instant now, std::chrono::seconds ttl);
  // Remembers a positive answer received at `now`.
  void store(AppKey key, Instant now, std::chrono::seconds ttl);

  std::size_t size() const;

 private:
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::unordered_map<AppKey, Instant, AppKeyHash> entries_;
};

// ---------------------------------------------------------------------------
// Configuration

struct AuthConfig {
  // The pages' path prefix, every trailing "/" removed ("/tessalines").
  std::string mount;
  // Opens the sealed sign-in cookie.
  wq8_auth::cookie::PrivateCookieKey key;
  // Tried when the cookie does not open with `key`.
  std::optional<wq8_auth::cookie::PrivateCookieKey> previous_key;
  // The platform app this host serves; when set, the app check runs.
  std::optional<std::string> platform_app;
  // Draws the refusal page a browser gets; the kit's own page when empty.
  RefusalPage refusal_page;
  // Shared by every request through the configuration.
  std::shared_ptr<AppAnswers> app_answers;

  // Removes every trailing "/" from the mount, leaves the platform app
  // unset and starts an empty table of app answers. Reads no environment.
  static AuthConfig create(std::string_view mount, wq8_auth::cookie::PrivateCookieKey key,
                           std::optional<wq8_auth::cookie::PrivateCookieKey> previous_key, RefusalPage refusal_page);
};

// The request extension that tells whether the validated organisation was
// chosen by an organisation override rather than being the credential's own.
struct OrgOverridden {
  bool value = false;
};

// ---------------------------------------------------------------------------
// The layer

// The sign-in layer over the shared configuration and the credential
// check's shared state. On success the request carries `OrgOverridden` and
// `wq8_auth::AuthContext`; handlers read the sign-in only from there.
net::Layer layer(std::shared_ptr<const AuthConfig> config, std::shared_ptr<wq8_auth::AuthState> state);

// ---------------------------------------------------------------------------
// What the layer reads

// The mount's API: the path begins with the mount (trailing "/" removed)
// followed by "/api/".
bool is_api(std::string_view mount, std::string_view path);

// Whether a refusal is answered with a page: the first Accept value is
// visible ASCII and names "text/html", and the path is not under the API.
bool wants_page(const net::Headers& headers, std::string_view mount, std::string_view path);

// The credential sealed in the host organisation's sign-in cookie, opened
// with the jar's key and, failing that, with `previous_key`. Nothing when
// the request carries an authorization, x-api-key or x-session-token header:
// a header credential always wins over the cookie.
std::optional<std::string> cookie_token(const wq8_auth::HeaderView& headers, const wq8_auth::cookie::PrivateJar& jar,
                                        const std::optional<wq8_auth::cookie::PrivateCookieKey>& previous_key);

// The x-org-id value for an identity-service session credential: the
// organisation slug the host names, when it is a valid header value.
// Nothing for every other credential or host.
std::optional<std::string> org_header_value(std::string_view credential, const wq8_auth::HeaderView& headers);

// Whether a text is a valid header value: no byte below 0x20 other than tab,
// no 0x7F.
bool valid_header_value(std::string_view value);

// ---------------------------------------------------------------------------
// Refusals and redirects

// 303 to "/auth/login?next=" (or "/auth/agreement?next=") and the target
// percent-encoded: `next` as it came when, decoded once, it is a safe path
// on this site; else the mount followed by "/".
net::Response login_redirect(std::string_view mount, std::string_view next);
net::Response agreement_redirect(std::string_view mount, std::string_view next);

// The answer to a refused credential check.
net::Response refusal(const AuthConfig& config, const wq8_auth::AuthError& error, bool wants_page,
                      std::string_view path_and_query, std::string_view request_id);

// Why the app check refused.
struct AppRefusal {
  enum class Kind : std::uint8_t { denied, not_registered, failed };
  Kind kind = Kind::failed;
  std::string message;              // the platform's message, or what failed
  std::optional<std::string> code;  // only for `failed`: the platform's error code
  std::uint16_t status = 500;       // only for `failed`: the status to answer with

  static AppRefusal denied(std::string message) { return {Kind::denied, std::move(message), std::nullopt, 403}; }
  static AppRefusal not_registered(std::string message) {
    return {Kind::not_registered, std::move(message), std::nullopt, 403};
  }
  static AppRefusal failed(std::string message, std::optional<std::string> code, std::uint16_t status) {
    return {Kind::failed, std::move(message), std::move(code), status};
  }

  bool operator==(const AppRefusal&) const = default;
};

// The answer to a refused app check.
net::Response app_refusal(const AuthConfig& config, const AppRefusal& refused, std::string_view credential,
                          bool wants_page, std::string_view path_and_query, std::string_view request_id);

// The answer to a sign-in of another organisation than the host's: the
// refusal page for a browser (never a redirect), else the JSON body, 403.
net::Response wrong_organization_refusal(const AuthConfig& config, std::string_view credential_org_slug,
                                         std::string_view credential_org_id, std::string_view host_org_slug,
                                         bool wants_page, std::string_view request_id);

// ---------------------------------------------------------------------------
// The app check

// The auth service's base address for the app check: AUTH_VALIDATE_URL when
// it is set, UTF-8 and not empty (as it stands), else the local default. The
// error is the text of `check_auth_validate_url`.
std::expected<std::string, std::string> auth_validate_url_from_env();

// Refuses an address that names the local proxy's port (":3101") without a
// service path under "/proxy/": that port answers every sign-in check with
// 404, so everyone would read as signed out.
std::optional<std::string> check_auth_validate_url(std::string_view value);

// How long a positive app-check answer is reused: WQ8_AUTH_COMPOSE_TTL_SECS,
// 30 seconds by default, at most 300; 0 turns the reuse off.
std::chrono::seconds app_answer_ttl();

// The time one app-check call may take, body included.
inline constexpr std::chrono::seconds APP_CHECK_LIMIT{10};

// Asks the platform whether the member of this sign-in may open the
// configured platform app; nothing when they may. Any failure refuses.
// Calls go through the credential check's one client (never follows a
// redirect; times on its clock).
boost::asio::awaitable<std::optional<AppRefusal>> app_check(const AuthConfig& config, wq8_auth::AuthState& state,
                                                            const net::Headers& headers, std::string_view credential,
                                                            std::string_view org_id);

}  // namespace morvane_app_kit::auth
