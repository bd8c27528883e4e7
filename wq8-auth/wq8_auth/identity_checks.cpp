/*
 * Decides whether a Tollen identity and the platform's answer describe the same principal, and
 * refuses with an AuthError instead of adjusting either to fit. parse_tollen_credential_binding
 * splits a scope list into ordinary scopes and a CredentialBinding, the type that
 * check_platform_answers_about_identity compares with the platform's echo. admit_delegated works
 * on the identity answer alone and rewrites it in place when it accepts a delegated token. Both of
 * these checks return an empty optional for consent, so a caller must treat a present value as a
 * refusal and stop.
 */
#include "wq8_auth/identity_checks.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "log_text/quoted.hpp"
#include "json/record_impl.hpp"
#include "log_text/log.hpp"
#include "web_text/ascii.hpp"

TESSALINE_JSON_COMPILE(wq8_auth::PlatformCredentialEcho);
TESSALINE_JSON_COMPILE(wq8_auth::PlatformContextResponse);

namespace wq8_auth {

namespace {

// A value as debug output shows it: None, or Some(...) with a text quoted and
// escaped and a UUID in its hyphenated form.
std::string debug(const std::optional<std::string>& v) { return v ? "Some(" + log_text::quoted(*v) + ")" : "None"; }
std::string debug(const std::optional<Uuid>& v) { return v ? "Some(" + text::uuid_text(*v) + ")" : "None"; }

// A value written plainly into a log line, unless it holds something that
// could break the line; then it is quoted with its control characters escaped.
std::string plain(std::string_view v) {
  if (text::has_control(v)) return log_text::quoted(v);
  return std::string(v);
}

// Two absent ids agree, but an id on one side only does not, so a platform that drops or invents a
// workspace is caught just like one that names another.
bool agree(const std::optional<Uuid>& a, const std::optional<Uuid>& b) { return a == b; }

// Shared by the two shape mismatches: a member identity that comes with a binding, and a
// memberless identity that comes without one.
const char* const REQUEST_SHAPE =
    "wq8-auth could not prove that the platform-context request shape matched the Tollen identity — refusing "
    "rather than merging platform facts without the required member or credential binding";

}  // namespace

std::expected<ParsedBinding, AuthError> parse_tollen_credential_binding(
    const std::optional<std::vector<std::string>>& scopes) {
  ParsedBinding out;
  // Absent scopes stay absent in the result, while a present but empty list comes back present and
  // empty, so the caller can still tell the two apart.
  if (!scopes) return out;
  out.scopes.emplace();
  struct Kind {
    std::string_view prefix;
    std::string_view name;
    // A pointer to member selects the field to fill, so one loop body parses and conflict-checks
    // the three kinds alike.
    std::optional<Uuid> CredentialBinding::*slot;
  };
  static constexpr Kind kinds[] = {
      {"workspace:", "workspace", &CredentialBinding::workspace},
      {"project:", "project", &CredentialBinding::project},
      {"grant:", "grant", &CredentialBinding::grant},
  };
  for (const std::string& entry : *scopes) {
    const Kind* kind = nullptr;
    for (const Kind& k : kinds) {
      // The prefixes are case-sensitive and none of them begins another, so at most one matches
      // and no early exit is needed. An entry such as "Project:x" matches nothing and stays an
      // ordinary scope.
      if (std::string_view(entry).starts_with(k.prefix)) kind = &k;
    }
    if (kind == nullptr) {
      out.scopes->push_back(entry);
      continue;
    }
    std::string_view rest = std::string_view(entry).substr(kind->prefix.size());
    auto id = text::parse_uuid(rest);
    // Parsing alone is not enough: the length and the comparison with the canonical text hold the
    // entry to the 36-character hyphenated form, whatever other spellings parse_uuid may take.
    // Only the letter case is free, since the text is lowered before it is compared. The test of
    // `id` must come before it is dereferenced.
    if (rest.size() != 36 || !id || web_text::ascii_lowered(rest) != text::uuid_text(*id)) {
      return std::unexpected(AuthError::unauthorized(
          fmt::format("machine credential binding entry {} is malformed; expected {}:<uuid>; fix the bridge resource "
                      "action to contain a valid UUID",
                      log_text::quoted(entry),
                      kind->name)));
    }
    std::optional<Uuid>& slot = out.binding.*(kind->slot);
    // The parsed values are compared, not the texts, so the same UUID once in upper and once in
    // lower case counts as a duplicate and passes. A second, different UUID of the same kind is
    // refused, because picking either one would make the result depend on scope order.
    if (slot && *slot != *id) {
      return std::unexpected(AuthError::unauthorized(
          fmt::format("ambiguous binding: machine credential entry {} conflicts with the other {}:<uuid> entry; keep "
                      "one {} UUID (identical duplicates are allowed)",
                      log_text::quoted(entry),
                      kind->name,
                      kind->name)));
    }
    slot = *id;
  }
  // Tested after the loop because entries may come in any order: "grant:" followed later by
  // "workspace:" is valid. A project needs no workspace here.
  if (out.binding.grant && !out.binding.workspace) {
    return std::unexpected(AuthError::unauthorized(
        "a grant:<uuid> binding requires the workspace:<uuid> it was minted for; declare both under the bridge "
        "resource"));
  }
  return out;
}

// An answer with any other token type, or none, returns at once and unchanged. For a delegated
// token the member is tested before the resource, so one that names a member is refused even if it
// is bound to this service.
std::optional<AuthError> admit_delegated(ValidateResponse& answer) {
  if (answer.token_type != "delegated_token") return std::nullopt;
  if (answer.member_id) {
    return AuthError::forbidden(ForbiddenRefusal::from("delegated credentials cannot identify a member"));
  }
  const auto resource = text::env("WQ8_AUTH_RESOURCE");
  // Trimming only decides whether the setting is blank; the search uses the untrimmed value, so
  // surrounding spaces in the setting prevent a match. Without the blank test, an empty setting
  // would match an empty string in the token's resources.
  const bool bound =
      resource && !text::trim(*resource).empty() && answer.resources &&
      std::find(answer.resources->begin(), answer.resources->end(), *resource) != answer.resources->end();
  if (bound) {
    // The answer is changed on this path only; a refused token leaves it as it came. Whatever role
    // the identity service reported is replaced, so later role comparisons see "service".
    answer.role = "service";
    answer.permissions.reset();
    answer.email.reset();
    answer.name.reset();
    answer.workspace_capabilities.reset();
    answer.is_platform_staff = false;
    return std::nullopt;
  }
  return AuthError::unauthorized_code(
      "DELEGATED_RESOURCE_MISMATCH",
      "this credential is delegated to another service",
      json::Value::object({{"agent",
                            "Delegated tokens require WQ8_AUTH_RESOURCE configured to this consumer's exact resource "
                            "URI and a resources array containing it. Mint a token bound to that resource; do not "
                            "infer it from request headers."}}));
}

// The order of the checks matters. The organisation comes first because it applies to both kinds
// of identity; then the member branch returns on its own, and everything after it may assume a
// machine credential with a binding. Each refusal ends the function, so only the first
// disagreement is logged and reported.
std::optional<AuthError> check_platform_answers_about_identity(const PlatformContextResponse& answer,
                                                               const ValidateResponse& identity, std::string_view org,
                                                               const std::optional<CredentialBinding>& binding) {
  // A missing organisation is refused rather than taken as agreement, and this also makes the
  // dereference in the next check valid.
  if (!answer.org_id) {
    return AuthError::unauthorized(
        "the platform-context answer did not say which organisation it is about, so it cannot be merged onto a "
        "Tollen identity; morvane-auth must echo org_id on /v1/internal/platform-context");
  }
  if (*answer.org_id != org) {
    log_text::warn(
        "wq8_auth::identity_checks",
        fmt::format("SECURITY: platform-context answered about org {} but wq8-auth asked about {} for a Tollen "
                    "identity native to {} — refusing rather than merging another organisation's platform facts",
                    plain(*answer.org_id),
                    plain(org),
                    plain(identity.org_id)));
    return AuthError::unauthorized(
        "the platform-context answer is about a different organisation than the one this request was proving the "
        "credential for — refusing rather than merging platform facts from an organisation the caller was not proven "
        "to belong to");
  }

  // A person's identity needs only the same member id and no binding; workspace, role and staff
  // flag are not compared for it. An answer without a member id differs from a present one, so it
  // is refused too.
  if (identity.member_id) {
    if (binding) return AuthError::unauthorized(REQUEST_SHAPE);
    if (answer.member_id != identity.member_id) {
      log_text::warn("wq8_auth::identity_checks",
                     fmt::format("SECURITY: platform-context answered about member {} but the Tollen identity is {} — "
                                 "refusing rather than merging another principal's platform facts",
                                 debug(answer.member_id),
                                 debug(identity.member_id)));
      return AuthError::unauthorized(
          "the platform-context answer is about a different member than the credential's — refusing rather than "
          "merging another principal's platform facts");
    }
    return std::nullopt;
  }

  // A binding must be present even if it declares nothing: an empty CredentialBinding passes here,
  // and the comparisons below then require the platform to report no workspace or project either.
  if (!binding) return AuthError::unauthorized(REQUEST_SHAPE);
  if (answer.member_id) {
    log_text::warn(
        "wq8_auth::identity_checks",
        fmt::format("SECURITY: platform-context answered with member {} for a Tollen machine credential that was "
                    "sent without a member — refusing rather than substituting a human principal",
                    debug(answer.member_id)));
    return AuthError::unauthorized(
        "the platform-context answer substituted a member for a machine credential — refusing rather than merging "
        "human platform facts onto a credential with no member_id");
  }
  // The answer carries the workspace twice, at the top level and inside the echo, and both must
  // equal what was sent. For a binding without a workspace, both must be absent.
  if (!agree(answer.workspace_id, binding->workspace)) {
    log_text::warn(
        "wq8_auth::identity_checks",
        fmt::format("SECURITY: platform-context answered with top-level workspace {} but wq8-auth sent machine "
                    "credential workspace binding {} — refusing rather than authorizing against a different "
                    "workspace",
                    debug(answer.workspace_id),
                    debug(binding->workspace)));
    return AuthError::unauthorized(
        "the platform-context answer selected a different workspace than the machine credential binding wq8-auth "
        "sent — refusing rather than authorizing against another workspace");
  }
  if (!answer.credential) {
    return AuthError::unauthorized(
        "the platform-context answer did not echo the machine credential binding, so it cannot be merged onto a "
        "Tollen identity; morvane-auth must echo credential.kind, credential.declared_role, credential.workspace_id, "
        "and credential.project_id on /v1/internal/platform-context");
  }
  const PlatformCredentialEcho& echo = *answer.credential;
  // Workspace and project must match exactly, but the grant may be missing from the echo, which
  // means that it was not honoured. With grant A sent, an echo of A or of none passes, and an echo
  // of B is refused; with no grant sent, any echoed grant is refused.
  if (!agree(echo.workspace_id, binding->workspace) || !agree(echo.project_id, binding->project) ||
      (echo.grant_id && echo.grant_id != binding->grant)) {
    log_text::warn(
        "wq8_auth::identity_checks",
        fmt::format("SECURITY: platform-context echoed credential binding workspace={}, project={}, grant={}, "
                    "kind={}, but wq8-auth sent workspace={}, project={}, grant={} — refusing rather than "
                    "merging platform facts for a different binding",
                    debug(echo.workspace_id),
                    debug(echo.project_id),
                    debug(echo.grant_id),
                    debug(echo.kind),
                    debug(binding->workspace),
                    debug(binding->project),
                    debug(binding->grant)));
    return AuthError::unauthorized(
        "the platform-context answer echoed a different machine credential binding than wq8-auth sent — refusing "
        "rather than merging platform facts for another workspace, project, or grant");
  }
  // Completes the grant rule above: an echo without a grant is acceptable only if no capabilities
  // come with it. The test is for presence, so even an empty capability list is refused. By this
  // point an echoed grant is known to equal the one sent.
  if (!echo.grant_id && answer.workspace_capabilities) {
    log_text::warn(
        "wq8_auth::identity_checks",
        fmt::format("SECURITY: platform-context returned machine workspace capabilities without honouring the "
                    "sent grant {} — refusing authority invented by the platform half",
                    debug(binding->grant)));
    return AuthError::unauthorized(
        "the platform-context answer returned workspace capabilities without echoing an honoured machine credential "
        "grant — refusing authority invented by the platform half");
  }
  // Both sides must state the kind. Two absent values would compare equal as optionals, so
  // presence is tested first and an unstated class is never taken as a match.
  if (!echo.kind || !identity.token_type || *echo.kind != *identity.token_type) {
    log_text::warn(
        "wq8_auth::identity_checks",
        fmt::format("SECURITY: platform-context echoed machine credential kind {} but the Tollen identity "
                    "token_type is {} — refusing rather than merging platform facts for a different credential "
                    "class",
                    debug(echo.kind),
                    debug(identity.token_type)));
    return AuthError::unauthorized(
        "the platform-context answer did not echo the Tollen identity's machine credential class — refusing rather "
        "than merging platform facts computed for a different credential kind");
  }
  // The role is compared as the identity holds it at the time of the call. It is a plain string
  // there, and is wrapped in an optional below only to share the debug formatting.
  if (!echo.declared_role || *echo.declared_role != identity.role) {
    log_text::warn(
        "wq8_auth::identity_checks",
        fmt::format("SECURITY: platform-context echoed machine credential declared_role {} but the Tollen "
                    "identity role is {} — refusing rather than merging platform facts for a different declared "
                    "role",
                    debug(echo.declared_role),
                    debug(std::optional<std::string>(identity.role))));
    return AuthError::unauthorized(
        "the platform-context answer did not echo the Tollen identity's declared role — refusing rather than merging "
        "platform facts computed for a different credential role");
  }
  // Reached only for identities without a member; the member branch has already returned, so a
  // person's staff flag is left as the platform gave it.
  if (answer.is_platform_staff) {
    log_text::warn(
        "wq8_auth::identity_checks",
        fmt::format("SECURITY: platform-context marked a memberless Tollen machine credential as platform staff "
                    "(kind={}) — refusing rather than granting a human-only platform invariant",
                    debug(echo.kind)));
    return AuthError::unauthorized(
        "the platform-context answer marked a machine credential as platform staff — credential-shaped answers must "
        "set is_platform_staff to false");
  }
  return std::nullopt;
}

}  // namespace wq8_auth
