/*
 * Pins how a failed sign-in becomes something a person or a program can read. A Reading goes
 * through classify and comes out as a SignInRefusal, which is then rendered either as a JSON body
 * or as an HTML page. The tests follow that path: first the classification, then the names
 * accepted from the platform's text, then the exact bytes of both renderings and of the style
 * sheet. Message texts depend on the current locale, and some texts carry the installed brand's
 * name, so the expectations ask i18n and brand for them where they can.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "morvane_app_kit/brand.hpp"
#include "morvane_app_kit/embedded.hpp"
#include "morvane_app_kit/i18n.hpp"
#include "morvane_app_kit/signin.hpp"

namespace signin = morvane_app_kit::signin;
namespace i18n = morvane_app_kit::i18n;
using signin::Reading;
using signin::SignInRefusal;

// ---------------------------------------------------------------------------
// Classification

TEST(Classify, EachReadingGivesItsKeyReasonCodeAndStatus) {
  // One row of the table. The key is looked up through i18n when the row is checked, so rewording
  // a translation does not touch the table, while fix_start is only the opening of the fix text.
  struct Case {
    Reading reading;
    const char* key;
    const char* reason;
    const char* code;
    std::uint16_t status;
    const char* fix_start;
  };
  // A code outranks the message: session_expired arrives with "not a member" and still ends the
  // session. Codes match by exact case, so Session_Idle falls through to the general refusal,
  // whereas message phrases match in any case, as "User is NOT A Member here" shows. Part of a
  // forbidden code is not enough either: host_aud is plain forbidden, host_aud_mismatch is
  // other_host.
  const Case cases[] = {
      {Reading::unauthorized_with_code("session_idle", ""),
       "signin.session_idle",
       "session_idle",
       "SESSION_ENDED",
       401,
       "Sign in again:"},
      {Reading::unauthorized_with_code("session_expired", "not a member"),
       "signin.session_expired",
       "session_expired",
       "SESSION_ENDED",
       401,
       "Sign in again:"},
      {Reading::unauthorized_with_code("session_revoked", ""),
       "signin.session_revoked",
       "session_revoked",
       "SESSION_ENDED",
       401,
       "Sign in again:"},
      {Reading::unauthorized_with_code("tollen_session_required", ""),
       "signin.ended",
       "session_required",
       "SESSION_ENDED",
       401,
       "Sign in again:"},
      {Reading::unauthorized_with_code("tollen_sign_in_disabled", ""),
       "signin.sign_in_disabled",
       "sign_in_disabled",
       "SESSION_ENDED",
       401,
       "Sign in again:"},
      {Reading::unauthorized_with_code("tollen_session_without_member", ""),
       "signin.no_member",
       "no_member",
       "SESSION_ENDED",
       401,
       "Sign in again:"},
      {Reading::unauthorized_with_code("tollen_session_without_active_org", ""),
       "signin.no_active_org",
       "no_active_org",
       "SESSION_ENDED",
       401,
       "Sign in again:"},
      {Reading::unauthorized_with_code("tollen_member_not_in_org", ""),
       "signin.member_not_in_org",
       "member_not_in_org",
       "NOT_A_MEMBER",
       403,
       "The credential is valid but has no membership"},
      {Reading::unauthorized_with_code("tollen_two_factor_required", ""),
       "signin.two_factor",
       "two_factor_required",
       "SIGN_IN_REFUSED",
       401,
       "The account requires a second factor"},
      {Reading::unauthorized_with_code("app_session_not_valid_here", ""),
       "signin.app_session",
       "app_session",
       "SIGN_IN_REFUSED",
       401,
       "The credential is an app session"},
      {Reading::unauthorized_with_code("tollen_unreachable", ""),
       "signin.unavailable",
       "sign_in_unreachable",
       "SIGN_IN_UNAVAILABLE",
       503,
       "The sign-in service did not answer."},
      {Reading::unauthorized_with_code("tollen_session_not_describable", ""),
       "signin.unavailable",
       "sign_in_unreachable",
       "SIGN_IN_UNAVAILABLE",
       503,
       "The sign-in service did not answer."},
      {Reading::unauthorized_with_code("Session_Idle", ""),
       "signin.refused",
       "other",
       "SIGN_IN_REFUSED",
       401,
       "The sign-in service refused this credential"},
      {Reading::unauthorized("User is NOT A Member here"),
       "signin.not_member",
       "no_membership",
       "NOT_A_MEMBER",
       403,
       "The credential is valid"},
      {Reading::unauthorized("INVALID OR EXPIRED TOKEN"),
       "signin.ended",
       "session_missing_or_invalid",
       "SESSION_ENDED",
       401,
       "Sign in again:"},
      {Reading::unauthorized("something else"),
       "signin.refused",
       "other",
       "SIGN_IN_REFUSED",
       401,
       "The sign-in service refused"},
      {Reading::forbidden("host_aud_mismatch"),
       "signin.other_host",
       "other_host",
       "SIGN_IN_REFUSED",
       403,
       "The credential is bound to another host"},
      {Reading::forbidden("host_aud"),
       "signin.forbidden",
       "forbidden",
       "SIGN_IN_REFUSED",
       403,
       "The sign-in service refused"},
      {Reading::forbidden("cross-org override requires platform staff or proven target-org membership"),
       "signin.not_member",
       "no_membership",
       "NOT_A_MEMBER",
       403,
       "The credential is valid"},
      {Reading::service_unavailable("down"),
       "signin.unavailable",
       "sign_in_unreachable",
       "SIGN_IN_UNAVAILABLE",
       503,
       "The sign-in service did not answer."},
      {Reading::internal("bad config"),
       "signin.unavailable",
       "sign_in_failed",
       "SIGN_IN_UNAVAILABLE",
       500,
       "The sign-in service did not answer."},
  };
  for (const Case& c : cases) {
    const SignInRefusal r = signin::classify(c.reading);
    // Code and message together tell which row failed, since the loop goes on after a mismatch.
    const std::string label = c.reading.code + "/" + c.reading.message;
    EXPECT_EQ(r.message, i18n::t(c.key)) << label;
    EXPECT_EQ(r.reason, c.reason) << label;
    EXPECT_EQ(r.code, c.code) << label;
    EXPECT_EQ(r.status, c.status) << label;
    EXPECT_TRUE(r.fix.starts_with(c.fix_start)) << label << ": " << r.fix;
  }
  // The brand's name is put into this fix text, so the test builds the phrase from brand::name()
  // instead of spelling it out.
  EXPECT_NE(signin::classify(Reading::unauthorized_with_code("app_session_not_valid_here", ""))
                .fix.find("Send a " + morvane_app_kit::brand::name() + " platform session"),
            std::string::npos);
  // The phrases are matched after full Unicode lower-casing: the Kelvin sign
  // lower-cases to the letter k.
  EXPECT_TRUE(
      signin::contains_any("MISSING AUTH TO\xE2\x84\xAA"
                           "EN",
                           signin::ENDED_PHRASES));
  // The word token alone is not a match; a whole phrase from the list has to occur.
  EXPECT_FALSE(signin::contains_any("a token that is fine", signin::ENDED_PHRASES));
}

// The result is optional: a code the function does not know, such as FORBIDDEN, gives nothing,
// which leaves the choice to the caller. An agreement that is still to be accepted is a 403, while
// one that could not be read counts as an outage and gives 503.
TEST(Classify, ForbiddenTypedKnowsTheAgreementCodes) {
  const auto required = signin::forbidden_typed("morvane_agreement_required");
  ASSERT_TRUE(required);
  EXPECT_EQ(required->code, "AGREEMENT_REQUIRED");
  EXPECT_EQ(required->reason, "agreement_required");
  EXPECT_EQ(required->status, 403);
  EXPECT_EQ(required->message,
            "Please read and accept the " + morvane_app_kit::brand::name() + " agreement before you continue.");
  const auto unreadable = signin::forbidden_typed("morvane_agreement_unreadable");
  ASSERT_TRUE(unreadable);
  EXPECT_EQ(unreadable->code, "SIGN_IN_UNAVAILABLE");
  EXPECT_EQ(unreadable->reason, "agreement_unreadable");
  EXPECT_EQ(unreadable->status, 503);
  EXPECT_FALSE(signin::forbidden_typed("FORBIDDEN"));
}

// ---------------------------------------------------------------------------
// Names from the platform

TEST(Names, PlainNameRefusesWhatCouldMisleadOrLeak) {
  EXPECT_TRUE(signin::plain_name("Acme"));
  // The longest name accepted is 80 characters; the list below holds the same string with 81.
  EXPECT_TRUE(signin::plain_name(std::string(80, 'a')));
  // Each entry breaks the check in its own way: a space at either end, an equals sign, a word or
  // prefix typical of credentials, a link, excess length, no text at all, or characters outside
  // plain naming. MyToken and SK_live show that capitals do not get such a word through. One
  // literal is split before its b because b is a hex digit and would be read as part of the
  // escape.
  for (std::string bad : {std::string(" Acme"),
                          std::string("Acme "),
                          std::string("a=b"),
                          std::string("MyToken"),
                          std::string("see https://x"),
                          std::string(81, 'a'),
                          std::string(""),
                          std::string("a\xE2\x80\xAE"
                                      "b"),
                          std::string("tln_abc"),
                          std::string("SK_live"),
                          std::string("a`b"),
                          std::string("Pass{word}")}) {
    EXPECT_FALSE(signin::plain_name(bad)) << bad;
  }
}

TEST(Names, DeniedNamesReadsOnlyTheExpectedShape) {
  // Spaces around the sentence are ignored. The three parts taken out are the organisation, the
  // app and the admins, and the admins stay one string, "Ana, Bo", not a list.
  const auto full = signin::denied_names(
      "  Acme has not given you access to Board. Ask an admin of Acme, for example Ana, Bo.  ", "");
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (signin::DeniedNames{"Acme", "Board", "Ana, Bo"}));

  const auto no_admin = signin::denied_names("Acme has not given you access to Board. Ask an admin of Acme.", "");
  ASSERT_TRUE(no_admin);
  // With no "for example" part the admins are nullopt, not an empty string.
  EXPECT_EQ(*no_admin, (signin::DeniedNames{"Acme", "Board", std::nullopt}));

  // The sentence names the organisation twice and both must agree: Acme and then Other is refused.
  // The next two lines drop the closing full stop and then the whole second sentence, and each of
  // these is refused too.
  EXPECT_FALSE(signin::denied_names("Acme has not given you access to Board. Ask an admin of Other.", ""));
  EXPECT_FALSE(signin::denied_names("Acme has not given you access to Board. Ask an admin of Acme", ""));
  EXPECT_FALSE(signin::denied_names("Acme has not given you access to Board.", ""));
  // The second argument is the caller's credential. Here its 12 characters turn up where an
  // admin's name belongs, so the whole sentence is refused and nothing of it can reach a page.
  EXPECT_FALSE(signin::denied_names(
      "Acme has not given you access to Board. Ask an admin of Acme, for example abcd1234efgh.", "abcd1234efgh"));
  // A credential shorter than 8 bytes is not looked for.
  EXPECT_TRUE(
      signin::denied_names("Acme has not given you access to Board. Ask an admin of Acme, for example Ana.", "Ana"));
  EXPECT_FALSE(signin::denied_names(std::string(401, 'a'), ""));
}

TEST(Names, AppRefusalsNameWhatTheyCan) {
  // The sentence parses, so the message repeats it with its names. The last argument is the app's
  // own identifier, board, which appears only in the fix, both in the instruction and in the path
  // of the call.
  const auto named = signin::app_access_denied(
      "Acme has not given you access to Board. Ask an admin of Acme, for example Ana.", "", "board");
  EXPECT_EQ(named.message, "Acme has not given you access to Board. Ask an admin of Acme, for example Ana.");
  EXPECT_EQ(named.code, "app_access_denied");
  EXPECT_EQ(named.status, 403);
  EXPECT_NE(named.fix.find("open the platform app 'board'"), std::string::npos);
  EXPECT_NE(named.fix.find("PUT /v1/platform-apps/board/access"), std::string::npos);

  // The app name <b> is not a plain name, so the general message is used. Acme would have passed
  // on its own but is dropped as well: names are used together or not at all.
  EXPECT_EQ(signin::app_access_denied("Acme has not given you access to <b>. Ask an admin of Acme.", "", "b").message,
            "Your organisation has not given you access to this app. Ask one of its admins.");

  // Only code and reason are pinned here; the code has the platform_ prefix and the reason does
  // not.
  const auto missing = signin::platform_app_not_registered("board");
  EXPECT_EQ(missing.code, "platform_app_not_registered");
  EXPECT_EQ(missing.reason, "app_not_registered");

  // The first two arguments are the name and id of the credential's organisation, the third is the
  // host's. The fix shows all of them and tells the reader which organisation the credential has
  // to come from.
  const auto wrong = signin::wrong_organization("acme", "0b0e3c4a-0000-4000-8000-000000000001", "other");
  EXPECT_EQ(wrong.fix,
            "Credential organization acme (id 0b0e3c4a-0000-4000-8000-000000000001) differs from host organization "
            "other; use a credential issued for other.");
  EXPECT_EQ(wrong.code, "wrong_organization");
  EXPECT_EQ(wrong.reason, "wrong_organization");
}

// ---------------------------------------------------------------------------
// The JSON body

TEST(RefusalBody, IsCompactWithMembersInNameOrder) {
  // Members are sorted by name at each level: code, details, message, and inside details fix
  // before reason. There is no whitespace between them. The status is not in the body.
  EXPECT_EQ(
      signin::cross_site().body_text(),
      R"({"error":{"code":"CROSS_SITE_REQUEST","details":{"fix":"A POST, PUT, PATCH or DELETE authenticated by the session cookie must carry an Origin (or, without one, a Referer) equal to this app's own scheme and host. Send it from the app's own page, or authenticate with a header credential (Authorization: Bearer, x-session-token or x-api-key), which is not checked.","reason":"cross_site"},"message":"This request came from another site, so it was refused. Reload this page and try again."}})");
  // Empty fields are written as empty strings and not left out, so a client can rely on every
  // member being there.
  EXPECT_EQ((SignInRefusal{"", "", "C", "r", 401}).body_text(),
            R"({"error":{"code":"C","details":{"fix":"","reason":"r"},"message":""}})");
  // Quotes and the newline are escaped as JSON requires, while < and > pass unchanged. The
  // expected text is a raw string, so its \n is a backslash and an n, not a line break.
  EXPECT_EQ((SignInRefusal{"a \"q\" <b>\n", "", "C", "r", 401}).body_text(),
            R"({"error":{"code":"C","details":{"fix":"","reason":"r"},"message":"a \"q\" <b>\n"}})");
}

// ---------------------------------------------------------------------------
// The page

namespace {

// Builds the whole document so that a test can compare it byte for byte. Nothing is escaped here:
// callers pass the text as it must stand in the page, with &lt; and &quot; already written. The
// title goes in twice, as the document title and as the heading.
std::string expected_page(std::string_view lang, std::string_view title, std::string_view dot, std::string_view message,
                          std::string_view home, std::string_view details_label, std::string_view details) {
  std::string out = "<!DOCTYPE html><html lang=\"";
  out += lang;
  out +=
      "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>";
  out += title;
  out += "</title><style>";
  // Taken from the library itself, so the exact-page tests prove where the styles stand and in
  // what order, not what they say. The contents have their own tests further down.
  out += morvane_app_kit::embedded::tokens_css();
  out += signin::page_rules();
  out += "</style>";
  out += morvane_app_kit::brand::install().accent_style();
  out += "</head><body><main class=\"refusal\"><h1>";
  out += title;
  out += "</h1><div class=\"note\"><span class=\"dot ";
  out += dot;
  out += "\" aria-hidden=\"true\"></span><div><p>";
  out += message;
  out += "</p><div class=\"actions\"><a class=\"btn primary\" href=\"/\">";
  out += home;
  out +=
      "</a></div><details class=\"err-details\"><summary><svg viewBox=\"0 0 20 20\" aria-hidden=\"true\"><path "
      "d=\"M8 5l5 5-5 5\"></path></svg>";
  out += details_label;
  out += "</summary><div class=\"err-body\">";
  out += details;
  out += "</div></details></div></div></main></body></html>";
  return out;
}

}  // namespace

TEST(RefusalPage, EnglishDocumentIsExact) {
  // The message holds a script tag, an ampersand and quotes, so a gap in the escaping shows up as
  // a different page. The message is free text, but the title comes from the code SESSION_ENDED.
  const SignInRefusal refusal{
      "Bad <script>alert(1)</script> & \"x\"", "Fix it.\nSecond line.", "SESSION_ENDED", "session_idle", 401};
  // The details block is plain lines: code, status, request id, then the fix with its own line
  // break kept. The style for .err-body uses pre-wrap, which is what makes these breaks visible.
  EXPECT_EQ(signin::refusal_html(refusal, "4f1c2d3e-0000-4000-8000-00000000000a"),
            expected_page("en",
                          "You're signed out",
                          "neutral",
                          "Bad &lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;x&quot;",
                          "Go to your desktop",
                          "Details",
                          "code: SESSION_ENDED\nstatus: 401\nrequest id: 4f1c2d3e-0000-4000-8000-00000000000a\n"
                          "Fix it.\nSecond line."));
}

TEST(RefusalPage, FrenchDocumentIsExact) {
  // Must be in place before classify, because the refusal stores its message already translated; a
  // later scope would change only the page's own labels. The fix text is English in this locale as
  // well.
  i18n::LocaleScope french(i18n::Locale::fr);
  const SignInRefusal refusal = signin::classify(Reading::service_unavailable("down"));
  // With an empty id the request id line stays, ending in the space after its colon.
  EXPECT_EQ(signin::refusal_html(refusal, ""),
            expected_page("fr",
                          "Nous n'avons pas pu vérifier votre connexion",
                          "bad",
                          "Nous n'avons pas pu vérifier votre connexion pour le moment. Réessayez dans un instant.",
                          "Aller à votre bureau",
                          "Détails",
                          "code: SIGN_IN_UNAVAILABLE\nstatus: 503\nrequest id: \nThe sign-in service did not answer. "
                          "Retry in a minute; if it persists, check morvane-auth's health. The cause is in this "
                          "app's server log under the response's x-request-id."));
}

// The two choices are independent: the title depends on the code alone, the dot on the status
// alone. SOMETHING_ELSE stands for a code with no title of its own and gets the general one.
TEST(RefusalPage, TitleFollowsTheCodeAndTheDotTheStatus) {
  const std::pair<const char*, const char*> titles[] = {
      {"app_access_denied", "This app is not open to you"},
      {"SESSION_ENDED", "You're signed out"},
      {"platform_app_not_registered", "This app is not ready yet"},
      {"SIGN_IN_UNAVAILABLE", "We couldn't check your sign-in"},
      {"SOMETHING_ELSE", "You can't open this page"},
  };
  for (const auto& [code, title] : titles) {
    const std::string page = signin::refusal_html(SignInRefusal{"m", "f", code, "r", 403}, "id");
    // The tags are part of the search, so a match in the heading does not count.
    EXPECT_NE(page.find(std::string("<title>") + title + "</title>"), std::string::npos) << code;
  }
  // The dot changes between 499 and 500. The search text has a space, as in the class attribute,
  // so it cannot match the .dot.neutral selector in the embedded sheet.
  EXPECT_NE(signin::refusal_html(SignInRefusal{"m", "f", "X", "r", 499}, "").find("dot neutral"), std::string::npos);
  EXPECT_NE(signin::refusal_html(SignInRefusal{"m", "f", "X", "r", 500}, "").find("dot bad"), std::string::npos);
}

// Turns the sheet into one string per rule with a small line reader, then compares the full list.
// The reader relies on the sheet's layout: a selector line ends in " {", each closing brace stands
// alone on its line, and leading spaces carry no meaning.
TEST(RefusalPage, RulesAreTheKitsSheetDeclarationByDeclaration) {
  // Each rule as "selector { declarations }" on one line, so the sheet can be
  // read against the design's table.
  std::vector<std::string> rules;
  // The rule being collected; empty means that no rule is open, which is how a closing brace is
  // told apart below.
  std::string current;
  std::string media;
  std::string_view sheet = signin::page_rules();
  while (!sheet.empty()) {
    const auto end = sheet.find('\n');
    std::string_view line = sheet.substr(0, end);
    // The last line may lack a newline. Then end is npos, substr has taken all that is left, and
    // the view is emptied so that the loop ends.
    sheet.remove_prefix(end == std::string_view::npos ? sheet.size() : end + 1);
    while (line.starts_with(' ')) line.remove_prefix(1);
    // Tested before the selector case, since a media line also ends in " {". Those two characters
    // are cut off and a space is added, so the condition can stand in front of each rule inside
    // the block.
    if (line.starts_with("@media")) {
      media = std::string(line.substr(0, line.size() - 2)) + " ";
    } else if (line.ends_with(" {")) {
      current = media + std::string(line) + " ";
    } else if (line == "}") {
      // A brace closes the open rule if there is one, otherwise the media block. For "@media X {",
      // ".btn {", "height: 44px;", "}", "}" the first brace stores "@media X .btn { height: 44px;
      // }" and the second clears the media prefix.
      if (current.empty()) {
        media.clear();
      } else {
        rules.push_back(current + "}");
        current.clear();
      }
    } else {
      current += std::string(line) + " ";
    }
  }
  const std::vector<std::string> expected = {
      "body { margin: 0; background: var(--bg); color: var(--text); font-family: var(--font-sans); font-size: 14px; "
      "line-height: 1.45; -webkit-font-smoothing: antialiased; font-feature-settings: 'cv11', 'ss01'; }",
      "a { color: var(--accent-text); }",
      ":focus-visible { outline: 2px solid var(--accent-ring); outline-offset: 2px; }",
      ".refusal { max-width: 560px; margin: 0 auto; padding: 72px 20px 40px; }",
      ".refusal h1 { margin: 0 0 16px; font-size: 24px; font-weight: 650; letter-spacing: -0.015em; line-height: "
      "1.25; }",
      ".note { display: flex; align-items: baseline; gap: 10px; margin: 0; padding: 12px 14px; border-radius: 10px; "
      "background: var(--surface); box-shadow: inset 0 0 0 1px var(--line); color: var(--text-2); line-height: "
      "1.5; }",
      ".note > .dot { transform: translateY(-1px); }",
      ".note > div { min-width: 0; flex: 1; overflow-wrap: anywhere; }",
      ".note p { margin: 0; color: var(--text); }",
      ".actions { display: flex; flex-wrap: wrap; gap: 8px; margin-top: 12px; }",
      ".dot { display: inline-block; flex: none; width: 8px; height: 8px; border-radius: 50%; }",
      ".dot.bad { background: var(--bad); box-shadow: 0 0 0 3px color-mix(in srgb, var(--bad) 18%, transparent); }",
      ".dot.neutral { background: var(--text-3); box-shadow: 0 0 0 3px color-mix(in srgb, var(--text-3) 18%, "
      "transparent); }",
      ".btn { height: 30px; padding: 0 12px; border-radius: 8px; border: 0; display: inline-flex; align-items: "
      "center; justify-content: center; font: inherit; font-weight: 600; text-decoration: none; }",
      ".btn.primary { background: var(--accent); color: #fff; box-shadow: inset 0 -1px 0 rgb(0 0 0 / 0.15), 0 1px "
      "2px rgb(0 0 0 / 0.12); }",
      ".err-details { margin-top: 10px; }",
      ".err-details > summary { display: inline-flex; align-items: center; gap: 4px; padding: 2px 4px; margin-left: "
      "-4px; border-radius: 6px; color: var(--text-3); font-size: 12px; font-weight: 600; list-style: none; cursor: "
      "pointer; }",
      ".err-details > summary::-webkit-details-marker { display: none; }",
      ".err-details > summary:hover { background: var(--hover); color: var(--text); }",
      ".err-details > summary svg { width: 14px; height: 14px; fill: none; stroke: currentColor; stroke-width: 1.6; "
      "stroke-linecap: round; stroke-linejoin: round; transition: transform 0.12s var(--ease); }",
      ".err-details[open] > summary svg { transform: rotate(90deg); }",
      ".err-details .err-body { margin: 8px 0 0; padding-top: 8px; border-top: 1px solid var(--line); color: "
      "var(--text-2); font: 12px/1.45 var(--font-sans); font-variant-numeric: tabular-nums; white-space: pre-wrap; "
      "overflow-wrap: anywhere; }",
      "@media (max-width: 600px), (pointer: coarse) and (max-height: 500px) .refusal { padding-top: 40px; }",
      "@media (max-width: 600px), (pointer: coarse) and (max-height: 500px) .btn { height: 44px; padding: 0 16px; "
      "flex: 1 1 100%; }",
      "@media (max-width: 600px), (pointer: coarse) and (max-height: 500px) .err-details > summary { min-height: "
      "44px; padding: 0 8px; margin-left: -8px; }",
      "@media (prefers-reduced-motion: reduce) .err-details > summary svg { transition: none; }",
  };
  // Compares the whole vector, so an added, missing or moved rule fails too. Order matters in CSS:
  // the media rules come after the plain ones they override with equal specificity.
  EXPECT_EQ(rules, expected);
}

TEST(RefusalPage, TokenSheetCarriesTheTokensThePageUses) {
  // Several names are listed twice with different values, as --bg is, because one sheet holds both
  // the light and the dark set. The colon in each search text keeps --text from matching --text-2.
  const std::string_view tokens = morvane_app_kit::embedded::tokens_css();
  for (const char* declaration :
       {"--bg: #eef0f3;",
        "--surface: #ffffff;",
        "--text: #16181d;",
        "--text-2: #4b515c;",
        "--text-3: #5f6673;",
        "--line: rgb(18 22 30 / 0.09);",
        "--hover: rgb(20 24 32 / 0.06);",
        "--bad: #bd3737;",
        "--accent: #ab4725;",
        "--accent-text: #ab4725;",
        "--accent-ring: var(--accent-text);",
        "--bg: #0e0f12;",
        "--surface: #17181c;",
        "--text: #eceef2;",
        "--text-2: #b4bac4;",
        "--text-3: #969ca8;",
        "--line: rgb(255 255 255 / 0.08);",
        "--hover: rgb(255 255 255 / 0.07);",
        "--bad: #f06a6a;",
        "--accent-ring: color-mix(in srgb, var(--accent-text) 55%, white);",
        "--font-sans: 'RuvirA', ui-sans-serif, system-ui, -apple-system, 'Segoe UI', sans-serif;",
        "--ease: cubic-bezier(0.2, 0.8, 0.2, 1);",
        ":root:not([data-theme=\"light\"])",
        ":root[data-theme=\"dark\"]"}) {
    EXPECT_NE(tokens.find(declaration), std::string_view::npos) << declaration;
  }
  // The page places this sheet unescaped inside a style element, where a closing tag in the text
  // would end the element early.
  EXPECT_EQ(tokens.find("</"), std::string_view::npos);
}
