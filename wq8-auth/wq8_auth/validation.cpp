/*
 * Turns a presented credential into a validated sign-in by asking a remote service about it, then
 * decides whether an organisation override may move the request elsewhere.
 * validate_token_detailed_uncached ties the steps together: the credential's prefix sends it to
 * the auth service, or to the identity service, whose answer compose_tollen_validate merges with a
 * platform-context call. Calls go out through post_json, after the configured address has been
 * checked. Failures travel back as AuthError values, with outages kept apart from refusals of the
 * credential, and answer bodies are masked before they are logged.
 */
#include "wq8_auth/validation.hpp"

#include <fmt/format.h>

#include "log_text/quoted.hpp"
#include "net/client.hpp"
#include "net/client_url.hpp"
#include "runtime/clock.hpp"
#include "json/writer.hpp"
#include "wq8_auth/credentials.hpp"
#include "log_text/log.hpp"
#include "wq8_auth/refusal.hpp"
#include "wq8_auth/settings.hpp"
#include "wq8_auth/text.hpp"

namespace wq8_auth {

namespace {

constexpr std::string_view UNREACHABLE = "the platform could not be reached; retry the request";
constexpr std::string_view AUTH_URL_SETTING = "AUTH_VALIDATE_URL (or AUTH_INTERNAL_URL, AUTH_URL)";
constexpr std::string_view TOLLEN_URL_SETTING = "TOLLEN_VALIDATE_URL";

// The answer's headers as the refusal readers see them.
class AnswerHeaders final : public HeaderView {
 public:
  // Keeps a reference, so the headers must outlive this view. The callers build it as a temporary
  // inside the redirect_refusal call, while the answer is still alive.
  explicit AnswerHeaders(const net::ClientHeaders& headers) : headers_(headers) {}
  std::vector<std::string_view> values(std::string_view name) const override { return headers_.get_all(name); }

 private:
  const net::ClientHeaders& headers_;
};

// One platform answer. The body of a redirect is never read; a body that
// could not be read leaves `body_error` set.
struct Answer {
  unsigned status = 0;
  net::ClientHeaders headers;
  std::string body;
  std::optional<net::ClientError> body_error;

  // Callers treat a timeout while reading the body like a call that never got an answer, whatever
  // the status was. Other read errors are judged after the status.
  bool body_timed_out() const { return body_error && body_error->kind == net::ClientErrorKind::timeout; }
};

// POSTs a JSON body and reads the answer, the whole exchange within the
// platform call limit on the client's clock.
asio::awaitable<std::expected<Answer, net::ClientError>> post_json(const net::Client& client, std::string url,
                                                                   net::ClientHeaders headers, std::string body) {
  // Takes the strings and headers by value, so the request owns them across the suspensions. An
  // error result means that no answer head arrived; once a status is known the result is an
  // Answer, even if its body could not be read.
  net::ClientRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.headers.set("content-type", "application/json");
  request.body = std::move(body);
  // One deadline is computed before sending and used again for the body read, so a slow head
  // leaves less time for the body. Each call gets its own limit: a staff override that needs three
  // calls can take up to three times this long.
  const net::Instant deadline = client.clock()->now() + PLATFORM_CALL_LIMIT;
  request.deadline = deadline;
  auto sent = co_await client.send(std::move(request));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  Answer answer;
  answer.status = sent->status;
  answer.headers = std::move(sent->headers);
  if (answer.status >= 300 && answer.status <= 399) {
    // Redirects are not followed, and their bodies are of no use to the callers, which look at the
    // status and the headers. The body is therefore given up unread.
    sent->body.abandon();
    co_return answer;
  }
  auto read = co_await sent->body.read_all(PLATFORM_ANSWER_LIMIT, deadline);
  if (read) {
    answer.body = std::move(*read);
  } else {
    // The error is stored instead of returned because the status still matters: a 401 whose body
    // broke off is still handled as a 401.
    answer.body_error = std::move(read.error());
  }
  co_return answer;
}

bool is_success(unsigned status) { return status >= 200 && status <= 299; }

// A validate call that the service could not serve (its own failure, 5xx, or
// its rate limit, 429) says nothing about the credential: it is an outage,
// never a refusal, so that nobody is signed out while the platform is down.
// The saturation refusal stays as it was classified.
AuthError outage_or(AuthError refusal, unsigned status, std::string_view service) {
  // A refusal that is already an outage keeps its own text, even for a status such as 503 that
  // would otherwise get the general one below.
  if (refusal.kind() == AuthError::Kind::service_unavailable) return refusal;
  // For example, 401 and 404 pass through as classified, while 429, 500 and 599 become an outage.
  if (status != 429 && (status < 500 || status > 599)) return refusal;
  return AuthError::service_unavailable(
      fmt::format("{} answered HTTP {}; the credential was not checked, retry with bounded backoff", service, status));
}
bool is_redirect(unsigned status) { return status >= 300 && status <= 399; }

// A refused body as a log field: the secrets that were sent masked out,
// then cut to the excerpt length. The log writer escapes what it holds.
std::string body_excerpt(std::string_view body, std::string_view secret) {
  // Masking must come before cutting. Cut first, a secret lying across the 200-byte limit would
  // leave its beginning in the excerpt, where the mask no longer matches it.
  return log_excerpt(text::mask(body, secret));
}

void write_optional_uuid(json::Writer& w, const std::optional<Uuid>& id) {
  if (id) {
    w.string(text::uuid_text(*id));
  } else {
    w.null();
  }
}

// The credential goes through the JSON writer, so quotes or backslashes in it are escaped and
// cannot break out of the string.
std::string token_body(std::string_view credential) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("token");
  w.string(credential);
  w.end_object();
  return out;
}

// The first x-workspace-id value when it is usable text.
std::optional<std::string_view> workspace_header(const HeaderView& headers) {
  auto v = headers.first("x-workspace-id");
  if (v && is_visible_ascii(*v)) return v;
  return std::nullopt;
}

// The reader's fault about an answer, for a refusal text. The reader quotes
// a value it could not take (a UUID field holding other text), so a service
// that echoes what it was sent into such a field would carry the secret into
// the refusal and its log line: the secret is masked first.
std::string parse_fault(const json::ReadError& fault, std::string_view secret) {
  return text::mask(fault.to_string(), secret);
}

std::string debug_uuid(const std::optional<Uuid>& id) { return id ? "Some(" + text::uuid_text(*id) + ")" : "None"; }

}  // namespace

// An empty result means the address may be used. The refusal names the setting and leaves out the
// address itself, since a configured URL can carry a user name or password.
std::optional<AuthError> refuse_insecure_address(std::string_view url, std::string_view setting) {
  auto parsed = net::parse_client_url(url);
  if (!parsed) {
    return AuthError::internal(fmt::format(
        "{} is not a usable http:// or https:// address; set it to the service's base address and restart the "
        "service",
        setting));
  }
  // Plain http is accepted for loopback hosts alone, where the traffic stays on this computer; for
  // any other host the secret would cross the network unencrypted.
  if (!parsed->tls && !net::is_loopback_host(parsed->host)) {
    return AuthError::internal(fmt::format(
        "{} names a plain http:// address on another computer; credentials and the callback token are sent only "
        "over https:// or to this computer. Use the service's https:// address and restart the service",
        setting));
  }
  return std::nullopt;
}

// Asks the platform what it knows about an identity within `org`, which need not be the identity's
// own organisation: the staff override passes the target here. The client, headers, identity and
// `org` are held by reference or view, so the caller must keep them alive until the awaitable
// finishes.
asio::awaitable<std::expected<PlatformContextResponse, AuthError>> fetch_platform_context(
    const net::Client& client, const HeaderView& headers, const ValidateResponse& identity, std::string_view org,
    std::optional<CredentialBinding> binding) {
  const std::string base = auth_url();
  if (auto refused = refuse_insecure_address(base, AUTH_URL_SETTING)) co_return std::unexpected(std::move(*refused));

  const bool person = identity.member_id.has_value() && !binding;
  const bool machine = !identity.member_id.has_value() && binding.has_value();
  // Exactly one of the two shapes must hold: a member without a binding, or a binding without a
  // member. Having both or neither is refused before anything is sent; a machine identity that
  // came without scopes ends here, as no binding was read for it.
  if (!person && !machine) {
    co_return std::unexpected(AuthError::unauthorized(
        "the Tollen identity did not supply the member-or-credential facts required to build a platform-context "
        "request — revalidate the credential with a compatible Tollen deployment"));
  }
  // The token type is written as the credential's `kind` below, where the optional is dereferenced
  // without a further test.
  if (machine && !identity.token_type) {
    co_return std::unexpected(AuthError::unauthorized(
        "the Tollen machine credential identity did not state its token_type, so wq8-auth cannot describe its "
        "credential class to morvane-auth; fix Tollen compat validate to return token_type"));
  }

  // Keys in alphabetical order; absent values written as null.
  std::string body;
  {
    json::Writer w(body);
    w.begin_object();
    if (machine) {
      w.key("credential");
      w.begin_object();
      w.key("declared_role");
      w.string(identity.role);
      // Unlike the project and the workspace, which are written as null when absent, `grant_id` is
      // left out altogether.
      if (binding->grant) {
        w.key("grant_id");
        w.string(text::uuid_text(*binding->grant));
      }
      w.key("kind");
      w.string(*identity.token_type);
      w.key("project_id");
      write_optional_uuid(w, binding->project);
      w.key("workspace_id");
      write_optional_uuid(w, binding->workspace);
      w.end_object();
    }
    w.key("member_id");
    if (person) {
      w.string(*identity.member_id);
    } else {
      w.null();
    }
    w.key("org_id");
    w.string(org);
    w.key("workspace_id");
    // This is the workspace the caller's request asks for; the one the machine credential is bound
    // to is written separately, inside `credential`.
    if (auto ws = workspace_header(headers)) {
      w.string(*ws);
    } else {
      w.null();
    }
    w.end_object();
  }

  net::ClientHeaders out;
  const auto internal_token = text::env("WQ8_AUTH_INTERNAL_TOKEN");
  // Unset, not UTF-8 and empty all end as an empty secret: no header is sent, and the later
  // masking calls change nothing.
  const std::string secret = internal_token ? *internal_token : std::string();
  if (!secret.empty()) {
    out.add("x-callback-token", secret, true);
  } else {
    log_text::debug(
        "wq8_auth::validation",
        "WQ8_AUTH_INTERNAL_TOKEN not set — the platform-context call carries no X-Callback-Token; morvane-auth's "
        "require_callback_token gate decides whether to serve it, and its refusal fails this request closed");
  }

  auto answer = co_await post_json(client, base + "/v1/internal/platform-context", std::move(out), std::move(body));
  // Two failures meet here: the exchange failed, or the head arrived and the body timed out. The
  // cause goes to the log alone, while the refusal carries the fixed retry text.
  if (!answer || answer->body_timed_out()) {
    const std::string why = answer ? answer->body_error->describe() : answer.error().describe();
    log_text::warn("wq8_auth::validation", "platform-context call failed", {{"error", why}});
    co_return std::unexpected(AuthError::service_unavailable(std::string(UNREACHABLE)));
  }
  const unsigned status = answer->status;
  if (is_redirect(status)) {
    co_return std::unexpected(
        redirect_refusal(status, AnswerHeaders(answer->headers), PLATFORM_CONTEXT_SERVICE, auth_service_fix(), secret));
  }
  if (!is_success(status)) {
    // A body that could not be read is classified as empty, so the status's default refusal
    // applies.
    const std::string_view text = answer->body_error ? std::string_view() : std::string_view(answer->body);
    AuthError refusal = classify_validate_refusal(status, text, secret);
    // The service failing or limiting its rate says nothing about the
    // credential: an outage, like the validate calls' (`outage_or`).
    const bool server_failure = status == 429 || (status >= 500 && status <= 599);
    if (refusal.kind() == AuthError::Kind::service_unavailable || server_failure) {
      log_text::warn("wq8_auth::validation",
                     fmt::format("morvane-auth platform-context capacity exhausted (HTTP {}); preserving retryable "
                                 "availability semantics",
                                 status));
      // A 500, for instance, may have been classified as something else; it is replaced here so
      // that the caller sees a retryable outage. A refusal that already is one keeps its text.
      if (refusal.kind() != AuthError::Kind::service_unavailable) {
        refusal = AuthError::service_unavailable(std::string(UNREACHABLE));
      }
    } else {
      log_text::warn("wq8_auth::validation",
                     fmt::format("morvane-auth refused platform-context for a Tollen principal (HTTP {})", status),
                     {{"body", body_excerpt(text, secret)}});
    }
    co_return std::unexpected(std::move(refusal));
  }
  // Reached on a 2xx answer whose body failed for a reason other than time, such as exceeding the
  // size limit. It says nothing about the credential, so it is an internal error.
  if (answer->body_error) {
    co_return std::unexpected(AuthError::internal("platform-context parse error: " + answer->body_error->describe()));
  }
  auto parsed = json::from_text<PlatformContextResponse>(answer->body);
  if (!parsed) {
    co_return std::unexpected(
        AuthError::internal("platform-context parse error: " + parse_fault(parsed.error(), secret)));
  }
  if (!parsed->valid) {
    co_return std::unexpected(AuthError::unauthorized(
        "the Tollen credential is valid but its principal has no Morvane platform context (no membership for that "
        "member and organisation) — invite the member to the organisation, or present a credential minted for an "
        "organisation they belong to"));
  }
  // The answer must be held against the identity that was asked about before any of its roles or
  // staff flags are used. This is the last gate, so an answer that fails it does not reach the
  // callers.
  if (auto refused = check_platform_answers_about_identity(*parsed, identity, org, binding)) {
    co_return std::unexpected(std::move(*refused));
  }
  co_return std::move(*parsed);
}

// Builds one validate answer from two calls: the identity service says who the credential belongs
// to, then the platform context supplies its standing there. The order is fixed, because the
// second request is made from the first answer. An answer with `valid` false is returned as a
// value, not an error.
asio::awaitable<std::expected<ValidateResponse, AuthError>> compose_tollen_validate(const net::Client& client,
                                                                                    std::string_view credential,
                                                                                    const HeaderView& headers) {
  const auto url = tollen_validate_url();
  if (!url) {
    const std::string_view example = settings::example_tollen_base();
    co_return std::unexpected(AuthError::internal(fmt::format(
        "TOLLEN_VALIDATE_URL is not set, so this service cannot validate the Tollen credential it was presented (any "
        "`{}*` class). Set TOLLEN_VALIDATE_URL to the BASE url of the Tollen instance — `/v1/auth/validate` is "
        "appended, the same convention AUTH_VALIDATE_URL follows, so `{}` and not `{}/v1/auth/validate` — and "
        "restart the service; until then, route Tollen credentials to a service that has it.",
        TOLLEN_CREDENTIAL_PREFIX,
        example,
        example)));
  }
  if (auto refused = refuse_insecure_address(*url, TOLLEN_URL_SETTING)) co_return std::unexpected(std::move(*refused));

  net::ClientHeaders out;
  if (auto host = forwarded_host(headers)) out.add("x-original-host", *host);
  auto selector = session_organization_selector(headers, credential);
  // Two layers are read here: a failed `selector` ends the call, while a successful but empty one
  // means that no organisation was chosen. Hence `*selector` tests for a choice and `**selector`
  // is its text.
  if (!selector) co_return std::unexpected(std::move(selector.error()));
  if (*selector) out.add("x-organization-id", **selector);

  auto answer = co_await post_json(client, *url, std::move(out), token_body(credential));
  if (!answer || answer->body_timed_out()) {
    const std::string why = answer ? answer->body_error->describe() : answer.error().describe();
    co_return std::unexpected(AuthError::service_unavailable("tollen validate call failed: " + why));
  }
  const unsigned status = answer->status;
  if (is_redirect(status)) {
    co_return std::unexpected(
        redirect_refusal(status, AnswerHeaders(answer->headers), TOLLEN_VALIDATE_SERVICE, tollen_fix(), credential));
  }
  if (!is_success(status)) {
    const std::string_view text = answer->body_error ? std::string_view() : std::string_view(answer->body);
    // Classification comes first and the outage rule second, so a 5xx body that reads like a
    // credential refusal still ends as an outage.
    AuthError refusal = outage_or(classify_validate_refusal(status, text, credential), status, "Tollen");
    if (refusal.kind() == AuthError::Kind::service_unavailable) {
      log_text::warn(
          "wq8_auth::validation",
          fmt::format("tollen validation capacity exhausted (HTTP {}); preserving retryable availability semantics",
                      status));
    } else if (text.find("unrecognized token format") != std::string_view::npos) {
      // This answer is logged at debug level instead of as a warning; the refusal returned to the
      // caller is the same in both branches.
      log_text::debug("wq8_auth::validation",
                      fmt::format("tollen fall-through (HTTP {})", status),
                      {{"body", body_excerpt(text, credential)}});
    } else {
      log_text::warn("wq8_auth::validation",
                     fmt::format("tollen rejected token (HTTP {})", status),
                     {{"body", body_excerpt(text, credential)}});
    }
    co_return std::unexpected(std::move(refusal));
  }
  if (answer->body_error) {
    co_return std::unexpected(AuthError::internal("tollen validate parse error: " + answer->body_error->describe()));
  }
  auto read = json::from_text<ValidateResponse>(answer->body);
  if (!read) {
    co_return std::unexpected(
        AuthError::internal("tollen validate parse error: " + parse_fault(read.error(), credential)));
  }
  ValidateResponse identity = std::move(*read);
  // Nothing else in an answer with `valid` false is examined and no context is fetched for it.
  // validate_token_detailed_uncached turns it into the unauthorized refusal.
  if (!identity.valid) co_return identity;

  // These two checks run before the context call, so a refused identity costs no second request.
  // The caller runs them again on the composed answer, which keeps the token type and role rules
  // the same for both services.
  if (auto refused = refuse_app_session(identity.token_type, identity.role)) co_return std::unexpected(*refused);
  if (auto refused = admit_delegated(identity)) co_return std::unexpected(*refused);

  bool delegated = false;
  std::optional<CredentialBinding> binding;
  if (*selector) {
    const std::string& chosen = **selector;
    const auto chosen_id = text::parse_uuid(chosen);
    const auto own_id = text::parse_uuid(identity.org_id);
    // The choice may be written as a UUID or as a slug. UUIDs are compared as parsed values, so a
    // braced or URN form still matches the plain one; slugs must match exactly.
    const bool names_own =
        (chosen_id && own_id && *chosen_id == *own_id) || (identity.org_slug && *identity.org_slug == chosen);
    // A choice is honoured only for a member's session whose answer is already about the chosen
    // organisation. An absent token type compares unequal to "session" and is refused as well.
    if (!names_own || !identity.member_id || identity.token_type != "session") {
      co_return std::unexpected(AuthError::forbidden(
          ForbiddenRefusal::from("cross-org override requires platform staff or proven target-org membership")));
    }
  } else {
    // Needs setting in this branch alone: a request that passed the selector check has the token
    // type "session" and so cannot be delegated.
    delegated = identity.token_type == "delegated_token";
    if (!identity.member_id && identity.scopes) {
      auto parsed = parse_tollen_credential_binding(identity.scopes);
      if (!parsed) co_return std::unexpected(std::move(parsed.error()));
      // The binding is carried inside the scopes. Once it is parsed, the scopes are replaced by
      // the list the parser returns, and that list is what reaches the composed answer.
      identity.scopes = std::move(parsed->scopes);
      binding = parsed->binding;
    }
  }

  // The identity's own organisation is enough even when one was chosen, since the check above
  // proved that both name the same one.
  auto context = co_await fetch_platform_context(client, headers, identity, identity.org_id, binding);
  if (!context) co_return std::unexpected(std::move(context.error()));
  const PlatformContextResponse& p = *context;

  ValidateResponse c;
  c.valid = true;
  c.org_id = identity.org_id;
  c.org_slug = identity.org_slug;
  c.member_id = identity.member_id;
  // For a member the platform's role wins: "member" from the identity service and "admin" from the
  // platform give "admin". Without a platform role, or for a machine credential, the identity's
  // role stands.
  c.role = identity.member_id && p.role ? *p.role : identity.role;
  c.scopes = identity.scopes;
  // For a machine credential the permissions stay absent, which is distinct from an empty list.
  if (identity.member_id) c.permissions = p.permissions;
  c.token_type = identity.token_type;
  c.email = identity.email;
  c.name = identity.name;
  // A delegated token takes neither the staff flag nor, below, the workspace capabilities of the
  // person behind it. Without the flag it also cannot pass the staff branches of the organisation
  // override later.
  c.is_platform_staff = delegated ? false : p.is_platform_staff;
  c.workspace_id = p.workspace_id;
  // The project comes from the platform's answer and not from the binding read out of the scopes,
  // and only when a binding was sent.
  if (p.credential && binding) c.project_id = p.credential->project_id;
  if (!delegated) c.workspace_capabilities = p.workspace_capabilities;
  c.environment = p.environment;
  c.key_type = identity.key_type;
  c.principal_id = identity.principal_id;
  c.source_token_id = identity.source_token_id;
  c.resources = identity.resources;
  c.audiences = identity.audiences;
  co_return c;
}

// One call, with the service's answer handed back as read. `valid`, the app-session rule and the
// delegation rule are not looked at here; validate_token_detailed_uncached must do that before the
// answer is used.
asio::awaitable<std::expected<ValidateResponse, AuthError>> validate_via_morvane(const net::Client& client,
                                                                                 std::string_view credential,
                                                                                 const HeaderView& headers) {
  const std::string base = auth_url();
  if (auto refused = refuse_insecure_address(base, AUTH_URL_SETTING)) co_return std::unexpected(std::move(*refused));

  net::ClientHeaders out;
  if (auto host = forwarded_host(headers)) out.add("x-original-host", *host);
  // An empty workspace value is dropped here, so the service sees no header instead of an empty
  // one.
  if (auto ws = workspace_header(headers); ws && !ws->empty()) out.add("x-workspace-id", std::string(*ws));

  auto answer = co_await post_json(client, base + "/v1/auth/validate", std::move(out), token_body(credential));
  if (!answer || answer->body_timed_out()) {
    const std::string why = answer ? answer->body_error->describe() : answer.error().describe();
    co_return std::unexpected(AuthError::service_unavailable("auth validate call failed: " + why));
  }
  const unsigned status = answer->status;
  if (is_redirect(status)) {
    co_return std::unexpected(redirect_refusal(
        status, AnswerHeaders(answer->headers), AUTH_VALIDATE_SERVICE, auth_service_fix(), credential));
  }
  if (!is_success(status)) {
    const std::string_view text = answer->body_error ? std::string_view() : std::string_view(answer->body);
    // The outage rule keeps a failing or rate-limited service from looking like a bad credential
    // to the caller.
    AuthError refusal = outage_or(classify_validate_refusal(status, text, credential), status, "morvane-auth");
    if (refusal.kind() == AuthError::Kind::service_unavailable) {
      log_text::warn(
          "wq8_auth::validation",
          fmt::format(
              "morvane-auth validation capacity exhausted (HTTP {}); preserving retryable availability semantics",
              status));
    } else if (text.find("unrecognized token format") != std::string_view::npos) {
      log_text::debug("wq8_auth::validation",
                      fmt::format("morvane-auth fall-through (HTTP {})", status),
                      {{"body", body_excerpt(text, credential)}});
    } else {
      log_text::warn("wq8_auth::validation",
                     fmt::format("morvane-auth rejected token (HTTP {})", status),
                     {{"body", body_excerpt(text, credential)}});
    }
    co_return std::unexpected(std::move(refusal));
  }
  if (answer->body_error) {
    co_return std::unexpected(AuthError::internal("auth response parse error: " + answer->body_error->describe()));
  }
  auto read = json::from_text<ValidateResponse>(answer->body);
  if (!read) {
    co_return std::unexpected(
        AuthError::internal("auth response parse error: " + parse_fault(read.error(), credential)));
  }
  co_return std::move(*read);
}

// Obtains the answer, checks it, then settles the organisation. It asks the services anew on each
// call and keeps no result. The client, headers and credential must stay alive until the awaitable
// finishes.
asio::awaitable<std::expected<ValidatedSignIn, AuthError>> validate_token_detailed_uncached(
    const net::Client& client, const HeaderView& headers, std::string_view credential) {
  // The prefix alone decides which service sees the credential. It is sent to one of them, and a
  // refusal there is final: the other is not tried.
  const bool identity_credential = credential.starts_with(TOLLEN_CREDENTIAL_PREFIX);
  const bool identity_session = is_tollen_session(credential);

  std::expected<ValidateResponse, AuthError> obtained;
  if (identity_credential) {
    obtained = co_await compose_tollen_validate(client, credential, headers);
  } else {
    obtained = co_await validate_via_morvane(client, credential, headers);
  }
  if (!obtained) co_return std::unexpected(std::move(obtained.error()));
  ValidateResponse r = std::move(*obtained);

  if (!r.valid) {
    co_return std::unexpected(AuthError::unauthorized(
        fmt::format("token not valid — re-authenticate for a fresh session token, or mint a new org API key in "
                    "Console → API keys; docs: {}",
                    settings::docs_url())));
  }
  // Needed here for answers that came straight from the auth service, which have not been through
  // these checks yet.
  if (auto refused = refuse_app_session(r.token_type, r.role)) co_return std::unexpected(std::move(*refused));
  if (auto refused = admit_delegated(r)) co_return std::unexpected(std::move(*refused));
  const auto native = text::parse_uuid(r.org_id);
  // The organisation id comes from the service, not from the caller, so one that is not a UUID is
  // an internal error and not a refusal of the credential.
  if (!native) co_return std::unexpected(AuthError::internal("invalid org_id from auth"));
  std::optional<Uuid> member;
  if (r.member_id) {
    // A member id that is not a UUID leaves `member` empty without failing. The value is used just
    // for the log lines below; the machine-credential test looks at `r.member_id` itself.
    if (auto m = text::parse_uuid(*r.member_id)) member = *m;
  }

  std::optional<Uuid> requested;
  // For an identity session the override is not even read, so `requested` stays empty and the
  // whole block below is skipped.
  if (!identity_session) {
    auto read_override = extract_org_override(headers);
    if (!read_override) co_return std::unexpected(std::move(read_override.error()));
    requested = *read_override;
  }
  std::optional<Uuid> applied;
  // UUIDs are compared by value, so naming the credential's own organisation counts as no override
  // and `applied` stays empty.
  if (requested && *requested != *native) {
    const std::string native_text = text::uuid_text(*native);
    const std::string requested_text = text::uuid_text(*requested);
    if (identity_credential) {
      // A machine credential gets an explicit refusal. Ignoring the override, as happens to
      // ordinary members below, would run the request in an organisation the caller did not ask
      // for.
      if (!r.member_id) {
        log_text::warn(
            "wq8_auth::validation",
            fmt::format("X-Org-Id cross-org override REFUSED on a composed Tollen machine credential (native org "
                        "{}, requested {}): machine credentials cannot assume another organisation",
                        native_text,
                        requested_text));
        co_return std::unexpected(AuthError::forbidden(ForbiddenRefusal::from(
            "Tollen machine credentials cannot assume another organisation. Present a credential minted for the "
            "target organisation.")));
      }
      if (r.is_platform_staff) {
        // The first context described the native organisation, so the standing in the target must
        // be fetched anew. No binding is passed: the member id is known to be present, which makes
        // this a request about a person.
        auto target = co_await fetch_platform_context(client, headers, r, requested_text, std::nullopt);
        if (!target) {
          log_text::warn(
              "wq8_auth::validation",
              fmt::format("platform-staff Tollen target-org context lookup failed (native org {}, target org "
                          "{}): {}",
                          native_text,
                          requested_text,
                          target.error().to_string()));
          // An outage stays retryable. Every other failure of the lookup becomes a forbidden
          // refusal that names the target organisation, with the cause kept to the log.
          if (target.error().kind() == AuthError::Kind::service_unavailable) {
            co_return std::unexpected(std::move(target.error()));
          }
          co_return std::unexpected(AuthError::forbidden(ForbiddenRefusal::from(fmt::format(
              "platform-staff member has no platform context in target organisation {}; ask an administrator to add "
              "the member there, or remove X-Org-Id and retry in the credential's native organisation",
              requested_text))));
        }
        // Being staff in the native organisation's context is not enough; the platform must
        // confirm it for the target as well.
        if (!target->is_platform_staff) {
          log_text::warn(
              "wq8_auth::validation",
              fmt::format("platform-context stopped confirming platform staff on the Tollen target-org re-fetch "
                          "(native org {}, target org {})",
                          native_text,
                          requested_text));
          co_return std::unexpected(AuthError::forbidden(ForbiddenRefusal::from(fmt::format(
              "platform-staff member has no confirmed staff context in target organisation {}; ask an administrator "
              "to restore that context there, or remove X-Org-Id and retry in the credential's native organisation",
              requested_text))));
        }
        r.is_platform_staff = true;
        // Without a role for the target, the role from the first answer stays in place.
        if (target->role) r.role = *target->role;
        // The permissions were granted in the native organisation and must not follow the member
        // into the target. They are cleared, while capabilities and workspace are replaced by the
        // target's, absent values included.
        r.permissions.reset();
        r.workspace_capabilities = target->workspace_capabilities;
        r.workspace_id = target->workspace_id;
      }
    }
    // Three outcomes for a differing organisation: staff get it, a non-staff "admin" is refused,
    // and any other role stays in the native organisation without an error. Answers from the auth
    // service arrive here with that service's own staff flag, as the second lookup is for identity
    // credentials.
    if (r.is_platform_staff) {
      log_text::debug("wq8_auth::validation",
                      fmt::format("X-Org-Id cross-org override APPLIED (platform-staff, role={}): {} -> {}",
                                  log_text::quoted(r.role),
                                  native_text,
                                  requested_text));
      // The one place where an override takes effect. `r.org_id` still names the native
      // organisation, so both are handed on to validated_sign_in.
      applied = requested;
    } else if (r.role == "admin") {
      log_text::warn("wq8_auth::validation",
                     fmt::format("SECURITY: refused X-Org-Id cross-org override — non-staff org-admin (member_id={}, "
                                 "native_org={}) may not assume org {} it is not a proven member of",
                                 debug_uuid(member),
                                 native_text,
                                 requested_text));
      co_return std::unexpected(AuthError::forbidden(
          ForbiddenRefusal::from("cross-org override requires platform staff or proven target-org membership")));
    } else {
      // Not an error for the caller: the request continues with `applied` empty, and this debug
      // line is the only trace of the ignored header.
      log_text::debug(
          "wq8_auth::validation",
          fmt::format("X-Org-Id header ignored for non-eligible principal (role={}, staff=false, member_id={}): "
                      "request stays scoped to native org {} (requested {})",
                      log_text::quoted(r.role),
                      debug_uuid(member),
                      native_text,
                      requested_text));
    }
  }
  co_return validated_sign_in(r, applied);
}

}  // namespace wq8_auth
