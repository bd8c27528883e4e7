#pragma once

// What a refused sign-in says. `SignInRefusal` is the one record every
// refusal of the sign-in layer is described by before it becomes an answer:
// a sentence for the person (from the text catalogue, in the thread's
// language), a fix for whoever runs the installation, a stable code, a reason
// word and an HTTP status. `classify` turns the reason a credential was
// refused into one; the builders below make the refusals that do not come
// from the credential check. `body` is the JSON an API caller gets and
// `refusal_html` the page a browser gets.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace morvane_app_kit::signin {

struct SignInRefusal {
  std::string message;  // for the person
  std::string fix;      // English, for the administrator or developer
  std::string code;     // stable, for programs and logs
  std::string reason;   // a short snake_case word
  std::uint16_t status = 403;

  // {"error":{"code":…,"details":{"fix":…,"reason":…},"message":…}}, every
  // member always present, members in name order.
  json::Value body() const;
  // The compact text of `body`.
  std::string body_text() const;

  bool operator==(const SignInRefusal&) const = default;
};

// One reading of why a credential was refused.
struct Reading {
  enum class Kind : std::uint8_t { unauthorized_code, unauthorized, forbidden, service_unavailable, internal };
  Kind kind = Kind::unauthorized;
  std::string code;  // only for unauthorized_code
  std::string message;

  static Reading unauthorized_with_code(std::string code, std::string message) {
    return {Kind::unauthorized_code, std::move(code), std::move(message)};
  }
  static Reading unauthorized(std::string message) { return {Kind::unauthorized, {}, std::move(message)}; }
  static Reading forbidden(std::string message) { return {Kind::forbidden, {}, std::move(message)}; }
  static Reading service_unavailable(std::string message) {
    return {Kind::service_unavailable, {}, std::move(message)};
  }
  static Reading internal(std::string message) { return {Kind::internal, {}, std::move(message)}; }
};

// The codes a refusal carries.
inline constexpr std::string_view SESSION_ENDED = "SESSION_ENDED";
inline constexpr std::string_view NOT_A_MEMBER = "NOT_A_MEMBER";
inline constexpr std::string_view SIGN_IN_REFUSED = "SIGN_IN_REFUSED";
inline constexpr std::string_view SIGN_IN_UNAVAILABLE = "SIGN_IN_UNAVAILABLE";
inline constexpr std::string_view AGREEMENT_REQUIRED = "AGREEMENT_REQUIRED";
inline constexpr std::string_view CROSS_SITE_REQUEST = "CROSS_SITE_REQUEST";

// Phrases of a service's message that mean "not a member" and "the session is
// gone", matched in lower case.
inline constexpr std::array<std::string_view, 5> MEMBERSHIP_PHRASES = {"no morvane platform context",
                                                                       "no membership",
                                                                       "not a member",
                                                                       "not an accepted member",
                                                                       "proven target-org membership"};
inline constexpr std::array<std::string_view, 5> ENDED_PHRASES = {
    "missing auth token", "invalid or expired token", "token not valid", "session expired", "session has expired"};

// Prefixes of platform credentials that a name shown to a person must not
// hold: the platform's session tokens and API keys. Settings of the
// deployment, compared in lower case.
inline constexpr std::string_view PLATFORM_SESSION_PREFIX = "mvs_";
inline constexpr std::string_view PLATFORM_API_KEY_PREFIX = "mvk_";

SignInRefusal classify(const Reading& reading);
// The refusal of a forbidden code the kit knows: the agreement refusals.
std::optional<SignInRefusal> forbidden_typed(std::string_view code);

// Whether the text, lower-cased (full Unicode), holds any of the phrases.
bool contains_any(std::string_view text, const std::array<std::string_view, 5>& phrases);

// Whether a name from the platform may be shown to a person: 1 to 80
// characters, no white space at either end, no control, invisible or
// direction character, none of < = > ` { }, and nothing that looks like a
// credential or an address.
bool plain_name(std::string_view text);

struct DeniedNames {
  std::string org;
  std::string app;
  std::optional<std::string> admins;
  bool operator==(const DeniedNames&) const = default;
};

// The organisation, app and admins named by the platform's access-denied
// text ("{org} has not given you access to {app}. Ask an admin of {org}[,
// for example {admins}]."); nothing when the text has another shape or a
// name is not plain or holds the credential.
std::optional<DeniedNames> denied_names(std::string_view platform_message, std::string_view credential);

SignInRefusal app_access_denied(std::string_view platform_message, std::string_view credential,
                                std::string_view platform_app);
SignInRefusal platform_app_not_registered(std::string_view platform_app);
SignInRefusal wrong_organization(std::string_view credential_org_slug, std::string_view credential_org_id,
                                 std::string_view host_org_slug);
// The cross-site refusal of a cookie-authenticated write from another origin.
SignInRefusal cross_site();

// The whole HTML page a browser gets for a refusal, in the thread's language.
std::string refusal_html(const SignInRefusal& refusal, std::string_view request_id);

// The page rules of the refusal page (after the design-token sheet).
std::string_view page_rules();

// Every catalogue key this module asks for.
inline constexpr std::array<std::string_view, 29> KEYS_USED = {"signin.ended",
                                                               "signin.not_member",
                                                               "signin.refused",
                                                               "signin.unavailable",
                                                               "signin.session_idle",
                                                               "signin.session_expired",
                                                               "signin.session_revoked",
                                                               "signin.sign_in_disabled",
                                                               "signin.no_active_org",
                                                               "signin.no_member",
                                                               "signin.member_not_in_org",
                                                               "signin.two_factor",
                                                               "signin.app_session",
                                                               "signin.other_host",
                                                               "signin.forbidden",
                                                               "signin.agreement_required",
                                                               "signin.cross_site",
                                                               "signin.wrong_organization",
                                                               "signin.app_access_denied",
                                                               "signin.app_access_denied_no_admin",
                                                               "signin.app_access_denied_unnamed",
                                                               "signin.app_not_registered",
                                                               "signin.page.no_access",
                                                               "signin.page.not_ready",
                                                               "signin.page.unavailable",
                                                               "signin.page.signed_out",
                                                               "signin.page.refused",
                                                               "signin.page.home",
                                                               "signin.page.details"};

}  // namespace morvane_app_kit::signin
