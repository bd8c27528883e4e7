// The document shells and the top bar: which answer a request gets, the
// head's order byte for byte, the bodies' fixed pieces, the readout and its
// out-of-band refresh, the scheme toggle, the account controls and the
// platform bar template.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "tessaline_ui/assets.hpp"
#include "tessaline_ui/layout.hpp"
#include "tessaline_ui/request.hpp"
#include "build_stamp/build_stamp.hpp"
#include "platform_words/words.hpp"

namespace {

using namespace tessaline_ui;
using namespace tessaline_ui::layout;
using markup::Literal;
using markup::Markup;
using tessaline_ui_contract::ops::slice::SessionSummary;

// Addresses of embedded files as the tests' sources spell them, so the head's
// order can be read off the expected text.
class Shells : public ::testing::Test {
 protected:
  // Replaces the head's sources with fixed answers, so the expected texts below can be written out
  // without knowing real version tags. set_head_sources takes no context, so what is set here
  // stays in force for every render until TearDown puts the defaults back.
  void SetUp() override {
    HeadSources s;
    // The tag "T" stands where a version goes. The mirror sheet below gets "OS" instead, so a head
    // that took its address from the wrong source would not compare equal.
    s.asset_href = [](std::string_view name) { return "/ui/static/" + std::string(name) + "?v=T"; };
    s.os_mirror_href = [] { return std::string("/ui/static/morvane-theme-os.css?v=OS"); };
    // The markers are not real elements. They show where the preferences and the look land in the
    // head without tying these tests to what those pieces contain.
    s.prefs_head = [] { return Markup(Literal("<PREFS>")); };
    s.look_head = [] { return Markup(Literal("<LOOK>")); };
    // The JSON holds quotes on purpose: in the head it sits inside an attribute, so the expected
    // text carries them as &quot;.
    s.brand_meta_content = [] { return std::optional<std::string>(R"({"accent":"#000000"})"); };
    set_head_sources(std::move(s));
  }
  // Without this, later tests in the same process would still get addresses ending in "?v=T".
  void TearDown() override { set_head_sources(default_head_sources()); }

  // Builds a context with an empty frame and no headers; each test then sets just the fields it is
  // about. The argument is the address of the page being shown, which the theme form sends back as
  // return_to.
  static request::Context context(std::string here = "/ui/flows") {
    request::Frame frame;
    request::Context ctx = request::Context::make(frame, HeaderList{}, std::move(here), {});
    return ctx;
  }
};

// A plain blocking script: it runs where it stands, before the parser goes on. The name is pasted
// in as it is, so pass names that need no escaping.
std::string script(std::string_view name) {
  return "<script src=\"/ui/static/" + std::string(name) + "?v=T\"></script>";
}
// The same address with defer: the script runs after the document is parsed, in the order in which
// the deferred tags appear.
std::string deferred(std::string_view name) {
  return "<script src=\"/ui/static/" + std::string(name) + "?v=T\" defer></script>";
}
std::string sheet(std::string_view name) {
  return "<link rel=\"stylesheet\" href=\"/ui/static/" + std::string(name) + "?v=T\">";
}

// The opening that the full and the embedded documents share. boot.js stands before the other
// scripts and the sheets; the link base follows it.
const std::string HEAD_START =
    R"(<head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">)"
    R"(<meta name="morvane-tessaline" content="1">)" +
    script("boot.js") + R"(<meta name="tessaline-link-base" content="/ui">)";

// The theme part for a page with no organisation look and no shell origins. With a look the brand
// meta and accent.js both drop out, and origins add a meta before popout.js;
// ThemeHeadFollowsLookBrandAndOrigins covers those forms.
const std::string THEME_HEAD = R"(<meta name="morvane-brand" content="{&quot;accent&quot;:&quot;#000000&quot;}">)" +
                               script("morvane-theme.js") + script("shell-pre-paint.js") + script("popout.js") +
                               script("shell-receiver.js") + script("accent.js");

// Sheet order is part of the contract, since among rules of equal weight the later one wins; the
// mirror sheet comes last. The font's address has no version query, and crossorigin is needed
// because browsers fetch fonts in CORS mode and would not reuse a preload made without it.
const std::string SHEETS =
    R"(<link rel="preload" href="/ui/static/inter-subset.woff2" as="font" type="font/woff2" crossorigin>)" +
    sheet("tarnel-ui.css") + sheet("morvane-theme.css") + sheet("tokens.css") + sheet("tarnel-ui-bridge.css") +
    sheet("ui.css") + sheet("tessaline.css") + sheet("reply-widgets.css") +
    R"(<link rel="stylesheet" href="/ui/static/morvane-theme-os.css?v=OS">)";

// Deferred scripts run in document order, so htmx.min.js has to come before its SSE extension. The
// mermaid tag is spelled by hand because it also carries data-lib, the address of the library
// module, which the helper cannot express.
const std::string DEFERRED =
    deferred("tarnel-ui.js") + deferred("htmx.min.js") + deferred("app.js") + deferred("htmx-ext-sse.min.js") +
    deferred("islands/cache-beep.js") +
    R"(<script src="/ui/static/islands/mermaid.js?v=T" data-lib="/ui/static/vendor/mermaid/mermaid.esm.min.mjs?v=T" defer></script>)" +
    deferred("islands/reply-widgets.js") + deferred("islands/live-replies.js");

const std::string PALETTE =
    "<dialog id=\"cmd-palette\" class=\"xkr-cmd-palette\"><div class=\"xkr-cmd-palette__search\"><input "
    "type=\"search\" "
    "aria-label=\"Search commands\" placeholder=\"Type a command\u2026\" autocomplete=\"off\" autofocus></div>"
    "<ul id=\"cmd-results\" class=\"xkr-cmd-palette__results\"></ul><p class=\"xkr-cmd-palette__empty\">No "
    "results</p></dialog>";

// Unlike the palette, this dialog is in the embedded document too. aria-labelledby has to match
// the id of the heading inside it, and the detail paragraph is served empty.
const std::string CONFIRM =
    R"(<dialog id="confirm-dialog" class="xkr-alert-dialog xkr-alert-dialog--sm" aria-labelledby="confirm-dialog-title">)"
    R"(<div class="xkr-alert-dialog__header"><h2 id="confirm-dialog-title" class="xkr-alert-dialog__title confirm-dialog__title">)"
    R"(Are you sure?</h2></div><p class="xkr-alert-dialog__description" data-confirm-detail></p><div class="xkr-alert-dialog__footer">)"
    R"(<button type="button" class="xkr-btn xkr-btn--ghost xkr-btn--md" data-confirm-cancel>Cancel</button>)"
    R"(<button type="button" class="xkr-btn xkr-btn--danger xkr-btn--md" data-confirm-ok>Delete</button></div></dialog>)";

// The viewport is served empty with the page, because a live region should already exist when text
// is added to it for the change to be announced.
const std::string TOASTS = R"(<div id="xkr-toast-viewport" class="xkr-toast-viewport" aria-live="polite"></div>)";

// Makes one session for the list of those that need the user. The id is copied before channel is
// moved from; the other order would leave the id unspecified. Both hold the same text, so an
// expected link reads the same whichever of the two it is built from.
SessionSummary waiting(std::string channel, std::optional<std::string> status) {
  SessionSummary session;
  session.id = channel;
  session.channel = std::move(channel);
  session.status = std::move(status);
  return session;
}

// Compares a whole document, so any change to the order or spelling of its pieces shows here. The
// scheme becomes data-theme on the html element, and the machine name "  studio " is trimmed to
// "studio" in the title.
TEST_F(Shells, FullPageByteForByte) {
  request::Context ctx = context();
  ctx.scheme = theme::Scheme::dark;
  ctx.machine_name = "  studio ";
  // base_inner takes no context argument; it finds the one whose sync_scope is running. "<HEAD>"
  // marks where a page's own head markup goes: after the scripts and before the look.
  const std::string page = ctx.sync_scope(
      [] { return base_inner("Flows", "flows", Markup(Literal("<p>body</p>")), Markup(Literal("<HEAD>"))).str(); });
  // The bar is rendered separately under the same context and pasted into the expected text. Its
  // own bytes are checked in TopBarOfAPlainPage, so a change to the bar needs no edit here.
  const std::string topbar =
      ctx.sync_scope([] { return topbar_with_session_rail("flows", std::nullopt, false).str(); });
  // The status bar says "unknown" because neither machine_version nor native_window is set on this
  // context.
  const std::string expected =
      R"(<!DOCTYPE html><html lang="en" data-theme="dark">)" + HEAD_START + THEME_HEAD + "<PREFS>" +
      "<title>studio \u00B7 Flows \u00B7 Tessaline</title>" + SHEETS + DEFERRED +
      R"(<script src="/ui/static/islands/pane-nav.js?v=T" defer data-pane-nav="page"></script>)" +
      "<HEAD><LOOK></head>" + R"(<body hx-ext="sse">)" + topbar + R"(<main class="shell"><p>body</p></main>)" +
      PALETTE + CONFIRM + TOASTS +
      "<footer class=\"statusbar\"><span class=\"statusbar__item\">Tessaline <code>unknown</code></span>"
      "<span class=\"statusbar__spacer\"></span><span class=\"statusbar__kbd\" id=\"cmd-palette-trigger\" "
      "title=\"Command palette\"><kbd>" TESSALINE_WORD_SHORTCUT_KEY "K</kbd></span></footer></body></html>";
  EXPECT_EQ(page, expected);
}

// The status bar names the machine's version; in the application's own
// window a page without a machine names the application's, stamped at
// build time, where elsewhere it says "unknown".
TEST_F(Shells, TheStatusBarNamesTheMachineOrTheApplicationsVersion) {
  namespace build = build_stamp;
  // The version is pinned as text, so raising the application's version means changing this line
  // too.
  EXPECT_EQ(build::version(), "1.0.1");
  EXPECT_EQ(build::shown(), std::string(build::version()) + " (" + std::string(build::commit()) + ")");
  // A build may have no commit to name, so the literal "unknown" passes. Otherwise the stamp must
  // be exactly 12 lower-case hex digits: the size check fixes the length and find_first_not_of
  // rejects any other character.
  EXPECT_TRUE(
      build::commit() == "unknown" ||
      (build::commit().size() == 12 && build::commit().find_first_not_of("0123456789abcdef") == std::string::npos))
      << build::commit();
  struct Case {
    bool native_window;
    std::optional<std::string> machine_version;
    std::string shown;
  };
  // The machine's version wins whenever it is given, so the last two rows agree. native_window
  // matters when it is absent: false gives "unknown", true gives the version with the commit in
  // brackets.
  const std::vector<Case> cases = {
      {false, std::nullopt, "unknown"},
      {true, std::nullopt, std::string(build::shown())},
      {true, "9.9", "9.9"},
      {false, "9.9", "9.9"},
  };
  for (const auto& c : cases) {
    // A fresh context for each row keeps one row's flags from reaching the next.
    request::Context ctx = context();
    ctx.native_window = c.native_window;
    ctx.machine_version = c.machine_version;
    const std::string page = ctx.sync_scope([] { return base_inner("Machines", "", Markup(), Markup()).str(); });
    EXPECT_NE(page.find("Tessaline <code>" + c.shown + "</code>"), std::string::npos) << c.shown;
  }
}

// Sets many fields at once to show what the embedded document keeps and drops. The frames value
// becomes a meta, and the look removes the brand meta and accent.js. machine_version is set, yet
// no status bar appears, nor a top bar or palette.
TEST_F(Shells, EmbeddedDocumentWithFocus) {
  request::Context ctx = context();
  ctx.embed = true;
  ctx.focus = true;
  ctx.pane = true;  // base_inner prefers the embedded document
  ctx.vyr_frames = "apps.example";
  ctx.machine_name = "box";
  ctx.org_look = "acme";
  ctx.machine_version = "9.9";
  const std::string page = ctx.sync_scope([] {
    return base_inner("Chat \u00B7 s1", "home", Markup(Literal(R"(<textarea class="xkr-composer__input">)")), Markup())
        .str();
  });
  // embed.css follows the common sheets so that its rules can override theirs. focus.js has no
  // defer and so runs before the body is parsed, while embed.js is last among the deferred
  // scripts. In the title the machine goes after the first part: "Chat", then "box", then "s1".
  const std::string expected =
      R"(<!DOCTYPE html><html lang="en" data-tessaline-embed="1" data-tessaline-focus="1">)" + HEAD_START +
      R"(<meta name="morvane-vyr-frames" content="apps.example">)" + script("morvane-theme.js") +
      script("shell-pre-paint.js") + script("popout.js") + script("shell-receiver.js") + "<PREFS>" +
      "<title>Chat \u00B7 box \u00B7 s1 \u00B7 Tessaline</title>" + SHEETS + sheet("embed.css") +
      script("islands/focus.js") + DEFERRED + deferred("islands/embed.js") + "<LOOK></head>" +
      R"(<body class="app app--embed app--focus" hx-ext="sse"><a class="skip-link" href="#composer-input">Skip to the message box</a>)"
      R"(<main class="embed-state" id="detail" tabindex="-1"><textarea class="xkr-composer__input"></main>)" +
      CONFIRM + TOASTS + "</body></html>";
  EXPECT_EQ(page, expected);

  // A rail page with both flags answers the pane instead.
  const std::string rail = ctx.sync_scope([] {
    return app_shell_full("S", "home", std::nullopt, RailBlock{Markup(), false}, Markup(Literal("b")), Markup()).str();
  });
  // The context still has embed and pane set, so this pins the opposite preference for
  // app_shell_full: pane wins over embed.
  EXPECT_TRUE(rail.starts_with(R"(<template data-tessaline-pane="1")"));
}

// A pane answer is a single template element instead of a document: title, shell kind and
// navigation key travel as data attributes, and no head, bar or dialogs are sent.
TEST_F(Shells, PaneAnswers) {
  request::Context ctx = context();
  ctx.pane = true;
  ctx.machine_name = "m";
  // The key tags" carries a stray quote to show that data-nav is escaped. The page's head markup
  // goes inside the template ahead of the body, and the body gets the same "shell" wrapper class
  // as on a full page.
  EXPECT_EQ(
      ctx.sync_scope(
          [] { return base_inner("Tags", "tags\"", Markup(Literal("<p>x</p>")), Markup(Literal("<meta x>"))).str(); }),
      "<template data-tessaline-pane=\"1\" data-title=\"m \u00B7 Tags \u00B7 Tessaline\" data-pane-shell=\"page\" "
      "data-nav=\"tags&quot;\"><meta x><div class=\"detail__page\"><div "
      "class=\"shell\"><p>x</p></div></div></template>");
  // With true in the rail block the shell is "session". The rail's own markup, "RAIL", is not part
  // of the answer, and the body comes without the wrappers a plain page gets.
  EXPECT_EQ(
      ctx.sync_scope([] {
        return app_shell_full("Chat",
                              "home",
                              std::nullopt,
                              RailBlock{Markup(Literal("RAIL")), true},
                              Markup(Literal("b")),
                              Markup())
            .str();
      }),
      "<template data-tessaline-pane=\"1\" data-title=\"Chat \u00B7 m \u00B7 Tessaline\" data-pane-shell=\"session\" "
      "data-nav=\"home\">b</template>");
  // The same call with false in the rail block answers "list", so that flag alone tells a session
  // from the session list here.
  EXPECT_NE(ctx.sync_scope([] {
                 return app_shell_full("S", "home", std::nullopt, RailBlock{Markup(), false}, Markup(), Markup()).str();
               })
                .find(R"(data-pane-shell="list")"),
            std::string::npos);
}

// The head is tested by its start and the body by its end; the pieces between are covered by the
// byte-for-byte tests above. One waiting session gives the singular "1 needs you" in the rail's
// summary.
TEST_F(Shells, RailPageWithStats) {
  request::Context ctx = context();
  ctx.scheme = theme::Scheme::light;
  TopbarStats stats;
  stats.needs.push_back(waiting("a b", "busy"));
  stats.total = 7;
  const std::string page = ctx.sync_scope([&] {
    return app_shell_full("Chat",
                          "home",
                          stats,
                          RailBlock{Markup(Literal("<RAIL>")), true},
                          Markup(Literal(R"(<textarea class="xkr-composer__input" id="composer-input">)")),
                          Markup())
        .str();
  });
  // The last argument asks for the button that toggles the rail from the bar; the plain pages pass
  // false.
  const std::string topbar = ctx.sync_scope([&] { return topbar_with_session_rail("home", stats, true).str(); });
  EXPECT_TRUE(page.starts_with(R"(<!DOCTYPE html><html lang="en" data-theme="light">)"));
  // No pane-navigation script on a rail page.
  EXPECT_EQ(page.find("pane-nav.js"), std::string::npos);
  // session-rail-wide.js stands inside main, before the content, and session-rail-topbar.js after
  // the whole app body; both are blocking, so their places decide which elements exist when they
  // run. A rail page has no status bar: the body closes right after the toasts.
  const std::string body =
      R"(<body class="app" hx-ext="sse"><a class="skip-link" href="#composer-input">Skip to composer</a>)" + topbar +
      "<div class=\"app__body\"><details class=\"session-rail\" id=\"session-rail-panel\"><summary "
      "class=\"session-rail__toggle\">"
      "Sessions<span id=\"session-rail-count\"> \u00B7 1 needs you</span></summary><RAIL></details>"
      "<main class=\"detail\" id=\"detail\" tabindex=\"-1\">" +
      script("session-rail-wide.js") + R"(<textarea class="xkr-composer__input" id="composer-input"></main></div>)" +
      script("session-rail-topbar.js") + PALETTE + CONFIRM + TOASTS + "</body></html>";
  EXPECT_TRUE(page.ends_with(body)) << page;
  // The bar in the expected body came from the same renderer, so a missing toggle button would not
  // break that comparison. This line checks for it directly.
  EXPECT_NE(topbar.find(R"(<button type="button" id="session-rail-topbar-toggle")"), std::string::npos);

  // The session list: an empty count span before the rail, no toggle scripts.
  const std::string list = ctx.sync_scope([] {
    return app_shell_full(
               "Sessions", "home", std::nullopt, RailBlock{Markup(Literal("<RAIL>")), false}, Markup(), Markup())
        .str();
  });
  EXPECT_NE(list.find(R"(<a class="skip-link" href="#detail">Skip to content</a>)"), std::string::npos);
  // The empty span keeps the id session-rail-count on the page, which the out-of-band refresh
  // needs: htmx places such a piece by finding an element with the same id.
  EXPECT_NE(
      list.find(
          R"(<div class="app__body"><span id="session-rail-count"></span><RAIL><main class="detail" id="detail" tabindex="-1"></main></div>)"),
      std::string::npos);
  EXPECT_EQ(list.find("session-rail-wide.js"), std::string::npos);
  // No machine name is set, so the title has just the page and the application.
  EXPECT_NE(list.find("<title>Sessions \u00B7 Tessaline</title>"), std::string::npos);
}

// Setting bars hands the frame of the page to the platform: its header replaces the brand, the
// theme form and the status bar, while the application's navigation remains.
TEST_F(Shells, PlatformBarPresentOrFramed) {
  request::Context ctx = context();
  ctx.bars = "/m/";
  ctx.viewer = identity::Viewer{.name = "Ada"};
  const std::string page = ctx.sync_scope([] { return base_inner("T", "home", Markup(), Markup()).str(); });
  // No scheme was set on the context, so the html element carries no data-theme at all.
  EXPECT_TRUE(page.starts_with(R"(<!DOCTYPE html><html lang="en">)"));
  // One joined search text pins that the three bar sheets are present, adjacent and in this order.
  EXPECT_NE(page.find(sheet("morvane-theme-bridge.css") + sheet("morvane-bar.css") + sheet("morvane-bars.css")),
            std::string::npos);
  EXPECT_NE(page.find(R"(<body class="has-morvane-bars" hx-ext="sse"><header id="morvane-header")"), std::string::npos);
  EXPECT_EQ(page.find("statusbar"), std::string::npos);
  EXPECT_EQ(page.find("topbar__brand"), std::string::npos);
  EXPECT_EQ(page.find("topbar-theme-form"), std::string::npos);
  // The account is the platform's: no chip or sign-out form in the bar or the
  // phone menu; the palette chip and the navigation stay.
  EXPECT_EQ(page.find("Ada"), std::string::npos);
  // Both absences are searched in the whole page, because account_controls would otherwise appear
  // twice, in the bar and in the phone menu.
  EXPECT_EQ(page.find("/ui/logout"), std::string::npos);
  EXPECT_NE(
      page.find(R"(<div class="topbar__mobile topbar__more-account"><a class="topbar__more-link" href="/tessaline/">)"),
      std::string::npos);
  EXPECT_NE(page.find(R"(id="topbar-palette-trigger")"), std::string::npos);
  EXPECT_NE(page.find(R"(<nav class="topbar__nav">)"), std::string::npos);

  // bars stays set. Being framed drops the platform header and adds a class to the html element,
  // but the body keeps has-morvane-bars.
  ctx.framed = true;
  const std::string framed = ctx.sync_scope([] { return base_inner("T", "home", Markup(), Markup()).str(); });
  EXPECT_TRUE(framed.starts_with(R"(<!DOCTYPE html><html lang="en" class="vx-embedded">)"));
  EXPECT_EQ(framed.find("morvane-header"), std::string::npos);
  EXPECT_NE(framed.find(R"(<body class="has-morvane-bars" hx-ext="sse">)"), std::string::npos);
}

// Checks the title without rendering a page. The machine goes before the title, or with inside set
// after the title's first part; the application's name ends each one.
TEST_F(Shells, DocumentTitle) {
  struct Case {
    std::optional<std::string> machine;
    std::string_view title;
    bool inside;
    std::string_view expected;
  };
  // A name that is blank after trimming counts as no machine. The last row shows that the title
  // splits at its first separator alone: "Chat" is followed by "box", and "s" and "x" stay
  // together after it.
  const Case cases[] = {
      {std::nullopt, "Flows", false, "Flows \u00B7 Tessaline"},
      {" \t ", "Flows", true, "Flows \u00B7 Tessaline"},
      // White space is Unicode's: no-break, ideographic and line separators.
      {"\u00A0\u3000\u2028", "Flows", false, "Flows \u00B7 Tessaline"},
      {"\u00A0box\u202F", "Flows", false, "box \u00B7 Flows \u00B7 Tessaline"},
      {"box", "Flows", false, "box \u00B7 Flows \u00B7 Tessaline"},
      {"box", "Flows", true, "Flows \u00B7 box \u00B7 Tessaline"},
      {"box", "Chat \u00B7 s \u00B7 x", true, "Chat \u00B7 box \u00B7 s \u00B7 x \u00B7 Tessaline"},
  };
  for (const Case& c : cases) {
    request::Context ctx = context();
    ctx.machine_name = c.machine;
    EXPECT_EQ(ctx.sync_scope([&] { return document_title(c.title, c.inside); }), c.expected) << c.title;
  }
}

TEST_F(Shells, ThemeHeadFollowsLookBrandAndOrigins) {
  request::Context ctx = context();
  // Several origins become one meta whose content is separated by spaces. It is expected before
  // popout.js and shell-receiver.js, so it is already in the document when those scripts run.
  ctx.shell_origins = {"https://a.example", "https://b.example"};
  EXPECT_EQ(ctx.sync_scope([] { return theme_head().str(); }),
            R"(<meta name="morvane-brand" content="{&quot;accent&quot;:&quot;#000000&quot;}">)" +
                script("morvane-theme.js") + script("shell-pre-paint.js") +
                R"(<meta name="morvane-shell-origins" content="https://a.example https://b.example">)" +
                script("popout.js") + script("shell-receiver.js") + script("accent.js"));
  // The fixture's brand source still returns its JSON, so the missing brand meta below is due to
  // the look. Clearing the origins removes their meta entirely rather than leaving an empty one.
  ctx.org_look = "acme";
  ctx.shell_origins.clear();
  EXPECT_EQ(
      ctx.sync_scope([] { return theme_head().str(); }),
      script("morvane-theme.js") + script("shell-pre-paint.js") + script("popout.js") + script("shell-receiver.js"));
}

// Uses TEST, not the fixture, and so installs the default sources itself instead of relying on
// what ran before.
TEST(ShellSources, DefaultsNameVersionedEmbeddedFiles) {
  set_head_sources(default_head_sources());
  request::Frame frame;
  request::Context ctx = request::Context::make(frame, HeaderList{}, "/", {});
  // All three values are taken in one scope so they can be compared. Inside this test the name
  // sheet is the returned address and hides the helper function, which is why the link tags below
  // are written out.
  const auto [links, sheet, mirror] = ctx.sync_scope(
      [] { return std::tuple(stylesheet_links().str(), assets::ui_href("tarnel-ui.css"), assets::os_mirror_href()); });
  // The version itself is left open, since it belongs to the build; what matters is that one is
  // asked for and that the links use exactly this address.
  EXPECT_TRUE(sheet.starts_with("/ui/static/tarnel-ui.css?v=")) << sheet;
  EXPECT_TRUE(mirror.starts_with("/ui/static/morvane-theme-os.css?v=")) << mirror;
  EXPECT_NE(links.find(R"(<link rel="stylesheet" href=")" + sheet + R"(">)"), std::string::npos) << links;
  // The mirror sheet stays last with the real sources too, as in SHEETS.
  EXPECT_TRUE(links.ends_with(R"(<link rel="stylesheet" href=")" + mirror + R"(">)")) << links;
  // Outside a scope the shells stop the render.
  EXPECT_THROW((void)base_inner("T", "home", Markup(), Markup()), request::RenderStop);
}

// ---- top bar -------------------------------------------------------------------

TEST_F(Shells, StatsReadout) {
  // busy and idle are the totals given to the readout, with the waiting sessions still counted in
  // them; expected is what remains after those are taken out.
  struct Case {
    std::vector<SessionSummary> needs;
    std::uint64_t busy;
    std::uint64_t idle;
    std::string expected;
  };
  const std::string dot = " \u00B7 ";
  // First row: "busy" comes off the busy count, 3 to 2, and "running" off the idle count, 5 to 4.
  // The link leads to the first waiting session. In the last row none of the three counts as busy,
  // so 1 stays, and idle drops to nothing. A part with count zero is left out, and the separator
  // before idle sits inside its span, so both go together.
  const std::vector<Case> cases = {
      {{waiting("s1", "busy"), waiting("s2", "running")},
       3,
       5,
       R"(<a class="topbar__crumb" href="/ui/sessions/s1">2 need you</a>)" + dot +
           R"(<span class="topbar__crumb">2 busy</span><span class="topbar__idle">)" + dot +
           R"(<span class="topbar__crumb">4 idle</span></span>)"},
      {{waiting("only", "busy")}, 1, 0, R"(<a class="topbar__crumb" href="/ui/sessions/only">1 needs you</a>)"},
      {{}, 0, 3, R"(<span class="topbar__idle"><span class="topbar__crumb">3 idle</span></span>)"},
      {{}, 0, 0, ""},
      {{waiting("a", std::nullopt), waiting("b", "sleeping"), waiting("c", "starting")},
       1,
       1,
       R"(<a class="topbar__crumb" href="/ui/sessions/a">3 need you</a>)" + dot +
           R"(<span class="topbar__crumb">1 busy</span>)"},
  };
  // One context serves all rows because the numbers come in through the argument.
  request::Context ctx = context();
  for (const Case& c : cases) {
    TopbarStats stats{.needs = c.needs, .needs_block = Markup(), .total = 0, .busy = c.busy, .idle = c.idle};
    EXPECT_EQ(ctx.sync_scope([&] { return stats_inner(stats).str(); }), c.expected);
  }
}

TEST_F(Shells, OutOfBandPiecesAndRailCount) {
  // Without stats there is nothing to refresh, so the answer is empty and the page keeps what it
  // shows. This differs from stats with nobody waiting, further down.
  EXPECT_EQ(topbar_stats_oob(std::nullopt).str(), "");
  // Zero gives no text, not "0 need you"; the separator belongs to the text and disappears with
  // it.
  EXPECT_EQ(session_rail_count(0).str(), "");
  EXPECT_EQ(session_rail_count(1).str(), " \u00B7 1 needs you");
  EXPECT_EQ(session_rail_count(12).str(), " \u00B7 12 need you");
  request::Context ctx = context();
  // Nobody waiting still sends all four pieces, some of them empty, because an empty piece is what
  // clears an earlier count. With hx-swap-oob="true" htmx replaces the whole element, so each
  // piece must repeat its class or the page would lose it.
  const std::optional<TopbarStats> none_waiting =
      TopbarStats{.needs = {}, .needs_block = Markup(), .total = 4, .busy = 0, .idle = 0};
  EXPECT_EQ(
      ctx.sync_scope([&] { return topbar_stats_oob(none_waiting).str(); }),
      R"(<span id="topbar-stats" class="topbar__stats" hx-swap-oob="true"></span>)"
      R"(<span id="topbar-nav-count" class="topbar__nav-count" hx-swap-oob="true">4</span>)"
      R"(<div id="rail-needs-you" hx-swap-oob="true"></div><span id="session-rail-count" hx-swap-oob="true"></span>)");
  // The waiting session is idle while the idle total is 0, and the readout shows no idle part: the
  // unsigned count must not wrap round below zero. needs_block is passed through unchanged into
  // rail-needs-you.
  const std::optional<TopbarStats> one = TopbarStats{
      .needs = {waiting("x", "idle")}, .needs_block = Markup(Literal("<ul></ul>")), .total = 1, .busy = 0, .idle = 0};
  EXPECT_EQ(ctx.sync_scope([&] { return topbar_stats_oob(one).str(); }),
            "<span id=\"topbar-stats\" class=\"topbar__stats\" hx-swap-oob=\"true\"><a class=\"topbar__crumb\" "
            "href=\"/ui/sessions/x\">1 needs you</a></span><span id=\"topbar-nav-count\" class=\"topbar__nav-count\" "
            "hx-swap-oob=\"true\">1</span><div id=\"rail-needs-you\" hx-swap-oob=\"true\"><ul></ul></div>"
            "<span id=\"session-rail-count\" hx-swap-oob=\"true\"> \u00B7 1 needs you</span>");
}

// The bar for a page with no stats, no viewer and no platform bar. The readout, the navigation
// count and the account box are empty but present, so the first two can still be filled by the
// out-of-band refresh.
TEST_F(Shells, TopBarOfAPlainPage) {
  // The quotes in the address show that return_to is escaped and keeps the query, while the active
  // link follows from the key "accounts" given to the call below.
  request::Context ctx = context("/ui/accounts?x=\"1\"");
  ctx.scheme = theme::Scheme::dark;
  // The hidden mode field holds the scheme to switch to, and data-scheme-mode the current one:
  // from dark the button posts "system". Both glyphs are always in the markup. The navigation
  // appears twice, once for the bar and once for the phone menu, and both copies mark the active
  // page.
  const std::string expected =
      "<header class=\"topbar\"><a class=\"topbar__brand\" href=\"/ui/\" aria-label=\"Tessaline sessions\">"
      "<span class=\"topbar__brand-mark\" aria-hidden=\"true\"></span><span "
      "class=\"topbar__brand-text\">Tessaline</span></a>"
      "<span id=\"topbar-stats\" class=\"topbar__stats\"></span><nav class=\"topbar__nav\">"
      "<a href=\"/ui/\" class=\"topbar__link\">Sessions<span class=\"topbar__nav-count\" "
      "id=\"topbar-nav-count\"></span></a>"
      "<a href=\"/ui/flows\" class=\"topbar__link\">Flows</a><a href=\"/ui/schedules\" "
      "class=\"topbar__link\">Schedules</a>"
      "<a href=\"/ui/agents\" class=\"topbar__link\">Agents</a>"
      "<a href=\"/ui/accounts\" class=\"topbar__link topbar__link--active\">Accounts</a>"
      "<a href=\"/ui/tags\" class=\"topbar__link\">Tags</a><a href=\"/ui/settings\" "
      "class=\"topbar__link\">Settings</a></nav>"
      "<details class=\"topbar__more topbar__more--phone\"><summary class=\"topbar__link\">More</summary>"
      "<div class=\"topbar__more-menu\"><div class=\"topbar__mobile\"><a href=\"/ui/\" "
      "class=\"topbar__more-link\">Sessions</a>"
      "<a href=\"/ui/flows\" class=\"topbar__more-link\">Flows</a><a href=\"/ui/schedules\" "
      "class=\"topbar__more-link\">Schedules</a>"
      "<a href=\"/ui/agents\" class=\"topbar__more-link\">Agents</a>"
      "<a href=\"/ui/accounts\" class=\"topbar__more-link topbar__more-link--active\">Accounts</a>"
      "<a href=\"/ui/tags\" class=\"topbar__more-link\">Tags</a><a href=\"/ui/settings\" "
      "class=\"topbar__more-link\">Settings</a>"
      "</div><div class=\"topbar__mobile topbar__more-account\"><a class=\"topbar__more-link\" "
      "href=\"/tessaline/\">Classic UI</a>"
      "</div></div></details><div class=\"topbar__spacer\"></div>"
      "<form id=\"topbar-theme-form\" class=\"topbar__theme\" method=\"post\" action=\"/ui/theme\">"
      "<input type=\"hidden\" name=\"mode\" value=\"system\"><input type=\"hidden\" name=\"return_to\" "
      "value=\"/ui/accounts?x=&quot;1&quot;\">"
      "<button type=\"submit\" id=\"topbar-theme\" class=\"topbar__chip topbar__chip--icon\" data-scheme-mode=\"dark\" "
      "title=\"Theme: dark \u2014 activate for system\" aria-label=\"Theme: dark \u2014 activate for system\">"
      "<span class=\"theme-glyph theme-glyph--dark\" aria-hidden=\"true\"><svg class=\"ui-ico\" viewBox=\"0 0 20 20\">"
      "<path d=\"M15.6 12.3A6 6 0 0 1 7.7 4.4a6.2 6.2 0 1 0 7.9 7.9z\"/></svg></span>"
      "<span class=\"theme-glyph theme-glyph--light\" aria-hidden=\"true\"><svg class=\"ui-ico\" viewBox=\"0 0 20 20\">"
      "<circle cx=\"10\" cy=\"10\" r=\"3.3\"/><path d=\"M10 2.8v1.5M10 15.7v1.5M2.8 10h1.5M15.7 10h1.5M4.9 4.9l1.1 "
      "1.1M14 14l1.1 1.1"
      "M4.9 15.1L6 14M14 6l1.1-1.1\"/></svg></span></button></form><div class=\"topbar__account\"></div>"
      "<button type=\"button\" class=\"topbar__chip\" id=\"topbar-palette-trigger\" aria-label=\"Command "
      "palette\"><kbd>" TESSALINE_WORD_SHORTCUT_KEY
      "K</kbd></button>"
      "<a class=\"topbar__alt\" href=\"/tessaline/\" title=\"Open the previous interface\">Classic UI</a></header>";
  EXPECT_EQ(ctx.sync_scope([] { return topbar_with_session_rail("accounts", std::nullopt, false).str(); }), expected);
}

TEST_F(Shells, TopBarVariants) {
  request::Context ctx = context();
  // With the fingerprint and the native window both set, the Subscriptions link appears after
  // Accounts in both menus, and the link to the classic interface is gone from both.
  ctx.device_fingerprint = std::string(64, 'a');
  ctx.native_window = true;
  // With no name the chip falls back to the email; the subject goes into the title attribute,
  // where its quote must be escaped.
  ctx.viewer = identity::Viewer{.email = "a@b.c", .subject = "sub\"1"};
  const std::string bar = ctx.sync_scope([] { return topbar_with_session_rail("nowhere", std::nullopt, false).str(); });
  EXPECT_NE(
      bar.find(
          R"(<a href="/ui/accounts" class="topbar__link">Accounts</a><a href="/ui/subscriptions" class="topbar__link">Subscriptions</a><a href="/ui/tags")"),
      std::string::npos);
  EXPECT_NE(bar.find(R"(<a href="/ui/subscriptions" class="topbar__more-link">Subscriptions</a>)"), std::string::npos);
  // "nowhere" matches no navigation key, so no link is marked active, in the bar or in the phone
  // menu.
  EXPECT_EQ(bar.find("--active"), std::string::npos);
  EXPECT_EQ(bar.find("Classic UI"), std::string::npos);
  const std::string account =
      R"(<span class="topbar__chip" title="sub&quot;1">a@b.c</span><form action="/ui/logout" method="post">)"
      R"(<button type="submit" class="topbar__chip">Sign out</button></form>)";
  EXPECT_EQ(ctx.sync_scope([] { return account_controls().str(); }), account);
  // Once in the phone menu and once in the bar.
  EXPECT_NE(bar.find(R"(<div class="topbar__mobile topbar__more-account">)" + account + "</div>"), std::string::npos);
  EXPECT_NE(bar.find(R"(<div class="topbar__account">)" + account + "</div>"), std::string::npos);

  // A name takes precedence over the email, and without a subject the chip has no title attribute.
  ctx.viewer = identity::Viewer{.email = "a@b.c", .name = "Ada"};
  EXPECT_NE(ctx.sync_scope([] { return account_controls().str(); }).find(R"(<span class="topbar__chip">Ada</span>)"),
            std::string::npos);
  // A viewer with no details is still signed in, unlike a context with no viewer, which gets an
  // empty account box. The chip then needs a fixed text.
  ctx.viewer = identity::Viewer{};
  EXPECT_NE(ctx.sync_scope([] { return account_controls().str(); }).find(">Signed in</span>"), std::string::npos);

  // Together with the dark case above this closes the cycle: light to dark, dark to system, system
  // to light.
  for (auto [scheme, word, next] :
       {std::tuple{theme::Scheme::light, "light", "dark"}, std::tuple{theme::Scheme::system, "system", "light"}}) {
    ctx.scheme = scheme;
    const std::string toggle = ctx.sync_scope([] { return theme_toggle().str(); });
    EXPECT_NE(toggle.find(std::string(R"(name="mode" value=")") + next + "\""), std::string::npos);
    EXPECT_NE(toggle.find(std::string(R"(data-scheme-mode=")") + word + "\""), std::string::npos);
  }
}

// Checks the filled template down to its line breaks. The address brings an ampersand and quotes,
// which must come out escaped within href.
TEST(PlatformBar, TemplateByteForByte) {
  const std::string expected =
      "<header id=\"morvane-header\" class=\"vy-bar\" data-shell=\"chrome\">\n"
      "  <a class=\"vy-bar-home\" href=\"/m/?a=1&amp;b=&quot;2&quot;Tessaline\">\n"
      "    <svg class=\"vy-bar-mark\" viewBox=\"0 0 512 512\" aria-hidden=\"true\" focusable=\"false\">"
      "<rect width=\"512\" height=\"512\" rx=\"96\" fill=\"currentColor\"/>"
      "<polygon points=\"112,376 184,136 232,136 160,376\" fill=\"var(--vy-bar-bg, #fff)\"/>"
      "<polygon points=\"216,376 288,136 336,136 264,376\" fill=\"var(--vy-bar-bg, #fff)\"/>"
      "<polygon points=\"320,376 368,216 400,216 352,376\" fill=\"var(--vy-bar-bg, #fff)\"/></svg>\n"
      "    <span class=\"vy-bar-app\">Tessaline</span>\n"
      "  </a>\n"
      "  <nav class=\"vy-bar-links\" aria-label=\"Morvane\">\n"
      "    <a class=\"vy-bar-link\" href=\"/\">Desktop</a>\n"
      "    <a class=\"vy-bar-link\" href=\"/auth/logout\">Sign out</a>\n"
      "  </nav>\n"
      "</header>\n";
  // The address itself contains the placeholder, and it comes out as "Tessaline": the name is
  // filled in after the address, over the whole text. Swapping the two steps would leave
  // __APP_NAME__ in the link.
  EXPECT_EQ(morvane_bar_for("/m/?a=1&b=\"2\"__APP_NAME__").str(), expected);
  // Outside a scope the bar pieces are empty rather than stopping.
  EXPECT_TRUE(morvane_header().empty());
  EXPECT_TRUE(morvane_bars_head().empty());
  EXPECT_TRUE(vyr_frames_head().empty());
}

// The heading is plain text and is escaped, while the actions are markup and pass through
// unchanged. An empty readout still leaves its div in place.
TEST(Masthead, HeadingAndFacts) {
  EXPECT_EQ(
      masthead("A <b>", Markup(), Markup(Literal("<button>x</button>"))).str(),
      R"(<header class="masthead"><div class="masthead__top"><div class="masthead__main"><h1 class="masthead__title vy-display">)"
      R"(A &lt;b&gt;</h1><div class="masthead__readout"></div></div><div class="masthead__actions"><button>x</button></div></div>)"
      R"(<hr class="masthead__rule"></header>)");
  EXPECT_EQ(readout({}).str(), "");
  // Each fact carries its own separator in front, the first one included, so a fact's markup does
  // not depend on its position in the list.
  EXPECT_EQ(readout({Markup(Literal("1")), Markup(Literal("2"))}).str(),
            "<span class=\"masthead__fact\"><span class=\"sep\" aria-hidden=\"true\">\u00B7</span>1</span>"
            "<span class=\"masthead__fact\"><span class=\"sep\" aria-hidden=\"true\">\u00B7</span>2</span>");
}

}  // namespace
