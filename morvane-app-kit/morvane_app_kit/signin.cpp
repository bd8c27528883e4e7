/*
 * Turns a failed sign-in check into a SignInRefusal and renders that record as JSON or as an HTML
 * page. classify picks the outcome from a Reading, by exact code or by phrases in its message,
 * while separate functions build the refusals that do not come from the credential check. Most of
 * them go through make, which looks up the message in the calling thread's language at that
 * moment. refusal_html looks up its headings later in the same way, so record and page need the
 * same language in force. Text from the platform reaches the message only as names that
 * denied_names has accepted.
 */
#include "morvane_app_kit/signin.hpp"

#include <fmt/format.h>

#include "markup/builder.hpp"
#include "morvane_app_kit/brand.hpp"
#include "morvane_app_kit/embedded.hpp"
#include "morvane_app_kit/i18n.hpp"
#include "morvane_app_kit/text.hpp"
#include "wq8_auth/credentials.hpp"

namespace morvane_app_kit::signin {

// ---------------------------------------------------------------------------
// The record and its JSON body

json::Value SignInRefusal::body() const {
  // Built from the inside out, giving {"error": {"code", "details": {"fix", "reason"},
  // "message"}}. The HTTP status is not part of the body.
  json::Value details = json::Value::object({{"fix", fix}, {"reason", reason}});
  json::Value error = json::Value::object({{"code", code}, {"details", std::move(details)}, {"message", message}});
  return json::Value::object({{"error", std::move(error)}});
}

std::string SignInRefusal::body_text() const { return json::to_text(body()); }

// ---------------------------------------------------------------------------
// Fix texts

namespace {

// The fix texts are fixed English in every language, unlike the message, which comes from the
// catalogue. Several point to the server log under the request id instead of repeating the
// service's own reason.
constexpr std::string_view FIX_SIGN_IN =
    "Sign in again: send a current session token (x-session-token or Authorization: Bearer) or an org API key in "
    "x-api-key. The sign-in service's own reason is in this app's server log under the response's x-request-id.";
constexpr std::string_view FIX_MEMBER =
    "The credential is valid but has no membership in the organisation this address belongs to: invite the member "
    "to that organisation, or use a credential minted for an organisation they belong to. The sign-in service's own "
    "reason is in this app's server log under the response's x-request-id.";
constexpr std::string_view FIX_REFUSED =
    "The sign-in service refused this credential for a reason this app does not repeat. Read this app's server log "
    "under the response's x-request-id.";
constexpr std::string_view FIX_UNANSWERED =
    "The sign-in service did not answer. Retry in a minute; if it persists, check morvane-auth's health. The cause "
    "is in this app's server log under the response's x-request-id.";
constexpr std::string_view FIX_HOST =
    "The credential is bound to another host (or to none). Sign in on this host to get a session bound to it. The "
    "sign-in service's own reason is in this app's server log under the response's x-request-id.";
constexpr std::string_view FIX_FACTOR =
    "The account requires a second factor, which this sign-in path cannot collect. Sign in with an account that "
    "does not require one, or ask the organisation's admin.";
constexpr std::string_view FIX_AGREEMENT =
    "The person has not accepted the current agreement, which their organisation has switched on (morvane-auth "
    "morvane_agreement_required); every member route refuses until they accept. Send them to "
    "/auth/agreement?next=<this path> on this address (a page request is redirected there); signing out stays open. "
    "The sign-in service's own reason is in this app's server log under the response's x-request-id.";
constexpr std::string_view FIX_CROSS_SITE =
    "A POST, PUT, PATCH or DELETE authenticated by the session cookie must carry an Origin (or, without one, a "
    "Referer) equal to this app's own scheme and host. Send it from the app's own page, or authenticate with a "
    "header credential (Authorization: Bearer, x-session-token or x-api-key), which is not checked.";

// A function and not a constant like the others, because the product name is known only at run
// time.
std::string fix_app_session() {
  return fmt::format(
      "The credential is an app session (an app's sign-in for one visitor), which only that app accepts. Send a {} "
      "platform session or an org API key instead. The sign-in service's own reason is in this app's server log "
      "under the response's x-request-id.",
      brand::name());
}

// The catalogue text is looked up and copied here, so the language is settled when the refusal is
// made and a later LocaleScope does not change it. Key, reason and code share one type, so a
// swapped pair still compiles; note that reason comes before code here but after it in the record.
SignInRefusal make(std::string_view key, std::string_view reason, std::string_view code, std::uint16_t status,
                   std::string fix) {
  return SignInRefusal{std::string(i18n::t(key)), std::move(fix), std::string(code), std::string(reason), status};
}

// One row maps an exact code from the sign-in service to everything make needs. The code sent to
// the client is a broader group than the reason: an idle, an expired and a revoked session differ
// in reason but share SESSION_ENDED.
struct CodedRow {
  std::string_view upstream;
  std::string_view key;
  std::string_view reason;
  std::string_view code;
  std::uint16_t status;
  std::string_view fix;  // empty: the app-session fix, which names the product
};

// The size must equal the number of rows. Too many rows do not compile, but too few would leave
// empty rows at the end, and those would match an empty upstream code.
constexpr std::array<CodedRow, 12> CODED = {{
    {"session_idle", "signin.session_idle", "session_idle", SESSION_ENDED, 401, FIX_SIGN_IN},
    {"session_expired", "signin.session_expired", "session_expired", SESSION_ENDED, 401, FIX_SIGN_IN},
    {"session_revoked", "signin.session_revoked", "session_revoked", SESSION_ENDED, 401, FIX_SIGN_IN},
    {"tollen_session_required", "signin.ended", "session_required", SESSION_ENDED, 401, FIX_SIGN_IN},
    {"tollen_sign_in_disabled", "signin.sign_in_disabled", "sign_in_disabled", SESSION_ENDED, 401, FIX_SIGN_IN},
    {"tollen_session_without_member", "signin.no_member", "no_member", SESSION_ENDED, 401, FIX_SIGN_IN},
    {"tollen_session_without_active_org", "signin.no_active_org", "no_active_org", SESSION_ENDED, 401, FIX_SIGN_IN},
    {"tollen_member_not_in_org", "signin.member_not_in_org", "member_not_in_org", NOT_A_MEMBER, 403, FIX_MEMBER},
    {"tollen_two_factor_required", "signin.two_factor", "two_factor_required", SIGN_IN_REFUSED, 401, FIX_FACTOR},
    {"app_session_not_valid_here", "signin.app_session", "app_session", SIGN_IN_REFUSED, 401, {}},
    {"tollen_unreachable", "signin.unavailable", "sign_in_unreachable", SIGN_IN_UNAVAILABLE, 503, FIX_UNANSWERED},
    {"tollen_session_not_describable",
     "signin.unavailable",
     "sign_in_unreachable",
     SIGN_IN_UNAVAILABLE,
     503,
     FIX_UNANSWERED},
}};

}  // namespace

// ---------------------------------------------------------------------------
// Classification

bool contains_any(std::string_view value, const std::array<std::string_view, 5>& phrases) {
  // Only the value is lowered, so a phrase must already be in lower case to match. A phrase counts
  // wherever it stands, even inside a longer word.
  const std::string lower = text::unicode_lower(value);
  for (std::string_view phrase : phrases) {
    if (lower.find(phrase) != std::string::npos) return true;
  }
  return false;
}

// Codes are compared exactly, while the kinds without a code are judged by their message, where
// the order of the tests decides. Each path ends in a refusal, so a code or message not known here
// still gets a general answer.
SignInRefusal classify(const Reading& reading) {
  using Kind = Reading::Kind;
  switch (reading.kind) {
    case Kind::unauthorized_code:
      // Rows are tried from the top and the first match wins. "tollen_member_not_in_org", for
      // example, gives NOT_A_MEMBER with status 403, while "session_idle" gives SESSION_ENDED with
      // 401.
      for (const CodedRow& row : CODED) {
        if (row.upstream == reading.code) {
          return make(
              row.key, row.reason, row.code, row.status, row.fix.empty() ? fix_app_session() : std::string(row.fix));
        }
      }
      // A code without a row gets the general refusal, and the code itself is not repeated to the
      // client.
      return make("signin.refused", "other", SIGN_IN_REFUSED, 401, std::string(FIX_REFUSED));
    case Kind::unauthorized:
      // Membership is tested before the ended session, so a message with phrases from both lists
      // answers 403 and not 401. The difference matters to the person: signing in again does not
      // give them a membership.
      if (contains_any(reading.message, MEMBERSHIP_PHRASES)) {
        return make("signin.not_member", "no_membership", NOT_A_MEMBER, 403, std::string(FIX_MEMBER));
      }
      if (contains_any(reading.message, ENDED_PHRASES)) {
        return make("signin.ended", "session_missing_or_invalid", SESSION_ENDED, 401, std::string(FIX_SIGN_IN));
      }
      return make("signin.refused", "other", SIGN_IN_REFUSED, 401, std::string(FIX_REFUSED));
    case Kind::forbidden:
      // A prefix test, and case-sensitive, unlike the phrase tests. It comes first so that a host
      // mismatch keeps its own fix text even if the message also contains a membership phrase.
      if (reading.message.starts_with("host_aud_")) {
        return make("signin.other_host", "other_host", SIGN_IN_REFUSED, 403, std::string(FIX_HOST));
      }
      if (contains_any(reading.message, MEMBERSHIP_PHRASES)) {
        return make("signin.not_member", "no_membership", NOT_A_MEMBER, 403, std::string(FIX_MEMBER));
      }
      return make("signin.forbidden", "forbidden", SIGN_IN_REFUSED, 403, std::string(FIX_REFUSED));
    case Kind::service_unavailable:
      return make("signin.unavailable", "sign_in_unreachable", SIGN_IN_UNAVAILABLE, 503, std::string(FIX_UNANSWERED));
    // Leaves the switch for the last return, which also catches a kind outside the listed values.
    // The client sees the same code and message key as for service_unavailable, but with status
    // 500 and the reason "sign_in_failed".
    case Kind::internal: break;
  }
  return make("signin.unavailable", "sign_in_failed", SIGN_IN_UNAVAILABLE, 500, std::string(FIX_UNANSWERED));
}

// Handles refusals that arrive with a typed code of their own. An empty result means the code is
// not one of these, which leaves the choice of answer to the caller. The unreadable case is a 503
// and not a 403, since it says nothing about whether the person has accepted.
std::optional<SignInRefusal> forbidden_typed(std::string_view code) {
  if (code == "morvane_agreement_required") {
    return make("signin.agreement_required", "agreement_required", AGREEMENT_REQUIRED, 403, std::string(FIX_AGREEMENT));
  }
  if (code == "morvane_agreement_unreadable") {
    return make("signin.unavailable", "agreement_unreadable", SIGN_IN_UNAVAILABLE, 503, std::string(FIX_UNANSWERED));
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Names from the platform

bool plain_name(std::string_view value) {
  auto points = text::code_points(value);
  // The empty case must be refused before front() and back() are read below. The limit of 80
  // counts code points, not bytes.
  if (!points || points->empty() || points->size() > 80) return false;
  if (text::is_white_space(points->front()) || text::is_white_space(points->back())) return false;
  for (char32_t c : *points) {
    if (text::is_control(c)) return false;
    // These are invisible characters: zero-width spaces and joiners, marks that change the writing
    // direction, and the byte order mark. With them a name could display differently from what it
    // contains, for instance with part of it running backwards.
    if ((c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) || c == 0x061C ||
        c == 0xFEFF) {
      return false;
    }
    // The braces matter to i18n::format, which fills pairs in order: an organisation named "{app}"
    // would be replaced by the app's name in the next pass. The other characters have a role in
    // markup.
    switch (c) {
      case U'<':
      case U'=':
      case U'>':
      case U'`':
      case U'{':
      case U'}': return false;
      default: break;
    }
  }
  // Fragments are matched anywhere and in any letter case, so a harmless name such as "Token Ring
  // Club" is refused too. The cost is small, because app_access_denied then shows its text without
  // names.
  const std::string lower = text::unicode_lower(value);
  const std::array<std::string_view, 11> fragments = {"password",
                                                      "secret",
                                                      "token",
                                                      "bearer",
                                                      wq8_auth::TOLLEN_CREDENTIAL_PREFIX,
                                                      "sess_",
                                                      PLATFORM_SESSION_PREFIX,
                                                      PLATFORM_API_KEY_PREFIX,
                                                      "sk_",
                                                      "ak_",
                                                      "://"};
  for (std::string_view fragment : fragments) {
    if (lower.find(fragment) != std::string::npos) return false;
  }
  return true;
}

// Takes the names out of a sentence of one fixed shape, "ORG has not given you access to APP. Ask
// an admin of ORG, for example ADMINS.", where the part from ", for example " on may be absent.
// Any departure from that shape gives nothing, so the caller needs no partial result. Changed
// wording in the service's message therefore loses the names but does not break the refusal.
std::optional<DeniedNames> denied_names(std::string_view platform_message, std::string_view credential) {
  constexpr std::string_view not_given = " has not given you access to ";
  constexpr std::string_view ask = ". Ask an admin of ";
  constexpr std::string_view example = ", for example ";
  const std::string_view message = text::trim(platform_message);
  auto points = text::code_points(message);
  // Bounds the whole message before it is searched, and also refuses one that cannot be read as
  // code points.
  if (!points || points->size() > 400) return std::nullopt;
  const auto org_end = message.find(not_given);
  if (org_end == std::string_view::npos) return std::nullopt;
  const std::string_view org = message.substr(0, org_end);
  const std::string_view rest = message.substr(org_end + not_given.size());
  const auto app_end = rest.find(ask);
  // Text must remain after the second separator. Together with the check for a final full stop,
  // this leaves the tail at least one character long, which remove_suffix(1) below requires.
  if (app_end == std::string_view::npos || app_end + ask.size() >= rest.size()) return std::nullopt;
  const std::string_view app = rest.substr(0, app_end);
  if (!message.ends_with('.')) return std::nullopt;
  std::string_view tail = rest.substr(app_end + ask.size());
  tail.remove_suffix(1);
  std::string_view second_org = tail;
  std::optional<std::string_view> admins;
  // The last occurrence is the split, so an organisation whose own name contains ", for example "
  // is still read correctly when admins follow it. For the tail "Acme, for example Kim",
  // second_org is "Acme" and admins is "Kim".
  if (const auto split = tail.rfind(example); split != std::string_view::npos) {
    second_org = tail.substr(0, split);
    admins = tail.substr(split + example.size());
  }
  // The sentence names the organisation twice, and both must agree exactly. This catches a split
  // in the wrong place, such as when a name contains one of the separators.
  if (second_org != org) return std::nullopt;
  auto fits = [&](std::string_view name) {
    if (!plain_name(name)) return false;
    // Refuses a name that contains the caller's own credential, so it is not echoed in the
    // message. Credentials under 8 characters skip the search: a short one could occur in an
    // ordinary name, and an empty one would be found in every name.
    return credential.size() < 8 || name.find(credential) == std::string_view::npos;
  };
  // One unfit name discards all of them, the admins included, so the message is never put together
  // from a mixture of accepted and refused names.
  if (!fits(org) || !fits(app) || (admins && !fits(*admins))) return std::nullopt;
  DeniedNames names{std::string(org), std::string(app), std::nullopt};
  if (admins) names.admins = std::string(*admins);
  return names;
}

// ---------------------------------------------------------------------------
// The refusals that do not come from the credential check

SignInRefusal app_access_denied(std::string_view platform_message, std::string_view credential,
                                std::string_view platform_app) {
  // The platform's sentence is never shown as it stands. It only supplies names for one of three
  // catalogue texts: with an admin, without one, or with no names at all when denied_names gives
  // nothing.
  std::string message;
  if (auto names = denied_names(platform_message, credential)) {
    if (names->admins) {
      message = i18n::format("signin.app_access_denied",
                             {{"org", names->org}, {"app", names->app}, {"admin", *names->admins}});
    } else {
      message = i18n::format("signin.app_access_denied_no_admin", {{"org", names->org}, {"app", names->app}});
    }
  } else {
    message = std::string(i18n::t("signin.app_access_denied_unnamed"));
  }
  std::string fix = fmt::format(
      "The person's organization has not let them open the platform app '{0}'. An admin or owner of that "
      "organization can change who may open it (morvane-auth PUT /v1/platform-apps/{0}/access, or the org's "
      "settings). Nothing in this app can change it. The sign-in service's own reason is in this app's server log "
      "under the response's x-request-id.",
      platform_app);
  // Built directly and not through make, because the message is already filled in and make would
  // look up a plain key. page_title_key compares this code as a literal, so the two must change
  // together.
  return SignInRefusal{std::move(message), std::move(fix), "app_access_denied", "app_access_denied", 403};
}

// The slug appears only in the fix text; the message is the plain catalogue sentence. The literal
// code is also the one page_title_key looks for to choose the "not ready" heading.
SignInRefusal platform_app_not_registered(std::string_view platform_app) {
  return make("signin.app_not_registered",
              "app_not_registered",
              "platform_app_not_registered",
              403,
              fmt::format("This app names itself '{}' (PLATFORM_APP), but the sign-in service has no platform app "
                          "registered with that slug. Register it as platform staff with morvane-auth POST "
                          "/v1/platform-apps, or correct PLATFORM_APP to the slug it was registered with.",
                          platform_app));
}

// The organisation names go into the fix text alone, so the person's message stays general while
// the details say which two organisations differ.
SignInRefusal wrong_organization(std::string_view credential_org_slug, std::string_view credential_org_id,
                                 std::string_view host_org_slug) {
  return make("signin.wrong_organization",
              "wrong_organization",
              "wrong_organization",
              403,
              fmt::format("Credential organization {} (id {}) differs from host organization {}; use a credential "
                          "issued for {}.",
                          credential_org_slug,
                          credential_org_id,
                          host_org_slug,
                          host_org_slug));
}

SignInRefusal cross_site() {
  return make("signin.cross_site", "cross_site", CROSS_SITE_REQUEST, 403, std::string(FIX_CROSS_SITE));
}

// ---------------------------------------------------------------------------
// The refusal page

std::string_view page_rules() {
  // The raw string ends only at )css", so quotes and brackets inside the rules need no escaping.
  // Colours and fonts are mostly variables that these rules do not define, so the sheet depends on
  // the token sheet that refusal_html puts before it. On narrow or touch screens the last blocks
  // raise the button from 30px to 44px.
  return R"css(body {
  margin: 0;
  background: var(--bg);
  color: var(--text);
  font-family: var(--font-sans);
  font-size: 14px;
  line-height: 1.45;
  -webkit-font-smoothing: antialiased;
  font-feature-settings: 'cv11', 'ss01';
}
a {
  color: var(--accent-text);
}
:focus-visible {
  outline: 2px solid var(--accent-ring);
  outline-offset: 2px;
}
.refusal {
  max-width: 560px;
  margin: 0 auto;
  padding: 72px 20px 40px;
}
.refusal h1 {
  margin: 0 0 16px;
  font-size: 24px;
  font-weight: 650;
  letter-spacing: -0.015em;
  line-height: 1.25;
}
.note {
  display: flex;
  align-items: baseline;
  gap: 10px;
  margin: 0;
  padding: 12px 14px;
  border-radius: 10px;
  background: var(--surface);
  box-shadow: inset 0 0 0 1px var(--line);
  color: var(--text-2);
  line-height: 1.5;
}
.note > .dot {
  transform: translateY(-1px);
}
.note > div {
  min-width: 0;
  flex: 1;
  overflow-wrap: anywhere;
}
.note p {
  margin: 0;
  color: var(--text);
}
.actions {
  display: flex;
  flex-wrap: wrap;
  gap: 8px;
  margin-top: 12px;
}
.dot {
  display: inline-block;
  flex: none;
  width: 8px;
  height: 8px;
  border-radius: 50%;
}
.dot.bad {
  background: var(--bad);
  box-shadow: 0 0 0 3px color-mix(in srgb, var(--bad) 18%, transparent);
}
.dot.neutral {
  background: var(--text-3);
  box-shadow: 0 0 0 3px color-mix(in srgb, var(--text-3) 18%, transparent);
}
.btn {
  height: 30px;
  padding: 0 12px;
  border-radius: 8px;
  border: 0;
  display: inline-flex;
  align-items: center;
  justify-content: center;
  font: inherit;
  font-weight: 600;
  text-decoration: none;
}
.btn.primary {
  background: var(--accent);
  color: #fff;
  box-shadow: inset 0 -1px 0 rgb(0 0 0 / 0.15), 0 1px 2px rgb(0 0 0 / 0.12);
}
.err-details {
  margin-top: 10px;
}
.err-details > summary {
  display: inline-flex;
  align-items: center;
  gap: 4px;
  padding: 2px 4px;
  margin-left: -4px;
  border-radius: 6px;
  color: var(--text-3);
  font-size: 12px;
  font-weight: 600;
  list-style: none;
  cursor: pointer;
}
.err-details > summary::-webkit-details-marker {
  display: none;
}
.err-details > summary:hover {
  background: var(--hover);
  color: var(--text);
}
.err-details > summary svg {
  width: 14px;
  height: 14px;
  fill: none;
  stroke: currentColor;
  stroke-width: 1.6;
  stroke-linecap: round;
  stroke-linejoin: round;
  transition: transform 0.12s var(--ease);
}
.err-details[open] > summary svg {
  transform: rotate(90deg);
}
.err-details .err-body {
  margin: 8px 0 0;
  padding-top: 8px;
  border-top: 1px solid var(--line);
  color: var(--text-2);
  font: 12px/1.45 var(--font-sans);
  font-variant-numeric: tabular-nums;
  white-space: pre-wrap;
  overflow-wrap: anywhere;
}
@media (max-width: 600px), (pointer: coarse) and (max-height: 500px) {
  .refusal {
    padding-top: 40px;
  }
  .btn {
    height: 44px;
    padding: 0 16px;
    flex: 1 1 100%;
  }
  .err-details > summary {
    min-height: 44px;
    padding: 0 8px;
    margin-left: -8px;
  }
}
@media (prefers-reduced-motion: reduce) {
  .err-details > summary svg {
    transition: none;
  }
}
)css";
}

namespace {

// Chooses the page's heading from the refusal's code alone. Codes without a line of their own,
// such as those for a cross-site request or a missing agreement, share the general "refused"
// heading, so a new code works without a change here.
std::string_view page_title_key(std::string_view code) {
  if (code == "app_access_denied") return "signin.page.no_access";
  if (code == SESSION_ENDED) return "signin.page.signed_out";
  if (code == "platform_app_not_registered") return "signin.page.not_ready";
  if (code == SIGN_IN_UNAVAILABLE) return "signin.page.unavailable";
  return "signin.page.refused";
}

}  // namespace

// Renders a finished refusal as a complete page with its styles inline. The message was translated
// when the record was made, but the heading, button and details label are translated now.
std::string refusal_html(const SignInRefusal& refusal, std::string_view request_id) {
  const std::string_view title = i18n::t(page_title_key(refusal.code));
  const bool french = i18n::current() == i18n::Locale::fr;
  // The line breaks here reach the screen because .err-body is styled with white-space: pre-wrap.
  // The request id is shown so that it can be matched with the server log the fix text refers to.
  const std::string details =
      fmt::format("code: {}\nstatus: {}\nrequest id: {}\n{}", refusal.code, refusal.status, request_id, refusal.fix);
  // The style sheets are this program's own built-in files, and the brand's
  // style holds only colours that passed the #rrggbb check.
  const markup::Markup sheet =
      markup::Markup::assume_safe(std::string(embedded::tokens_css()) + std::string(page_rules()));
  // With no accent configured this is empty, and the page keeps the colours of its built-in sheet.
  const markup::Markup brand_style = markup::Markup::assume_safe(brand::install().accent_style());

  markup::Builder b(16 * 1024);
  b.html("<!DOCTYPE html>");
  // An unset language counts as English, the same default that i18n::t uses, so the attribute
  // agrees with the looked-up texts.
  b.el("html").attr("lang", french ? "fr" : "en").body([&] {
    b.el("head").body([&] {
      b.el("meta").attr("charset", "utf-8").end();
      b.el("meta").attr("name", "viewport").attr("content", "width=device-width, initial-scale=1").end();
      b.el("title").text(title);
      b.el("style").html(sheet);
      // Written after the main sheet because, at equal specificity, the later CSS rule wins;
      // placed before it, the install's accents could be overridden.
      b.html(brand_style);
    });
    b.el("body").body([&] {
      b.el("main").cls("refusal").body([&] {
        b.el("h1").text(title);
        b.el("div").cls("note").body([&] {
          // The dot is neutral for a refusal of the request, such as 401 or 403, and red-flagged
          // as "bad" for 500 and 503, where the sign-in service is at fault. It is hidden from
          // screen readers since the text carries the meaning.
          b.el("span").cls("dot").cls(refusal.status < 500 ? "neutral" : "bad").attr("aria-hidden", "true").end();
          b.el("div").body([&] {
            b.el("p").text(refusal.message);
            b.el("div").cls("actions").body(
                [&] { b.el("a").cls("btn").cls("primary").attr("href", "/").text(i18n::t("signin.page.home")); });
            // A native details element opens and closes without a script and starts closed, so the
            // technical lines stay out of the way until asked for.
            b.el("details").cls("err-details").body([&] {
              b.el("summary").body([&] {
                b.el("svg").attr("viewBox", "0 0 20 20").attr("aria-hidden", "true").body([&] {
                  // Draws a chevron pointing right, from (8,5) to (13,10) to (8,15). The style
                  // sheet turns it by 90 degrees while the details are open.
                  b.el("path").attr("d", "M8 5l5 5-5 5").end();
                });
                b.text(i18n::t("signin.page.details"));
              });
              b.el("div").cls("err-body").text(details);
            });
          });
        });
      });
    });
  });
  // Finishing takes the builder as an rvalue, so nothing may be written to it afterwards.
  return std::move(b).finish().into_string();
}

}  // namespace morvane_app_kit::signin
