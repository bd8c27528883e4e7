// The document shells: the full page, the full page beside the session rail,
// the embedded document and the pane answer, with the shared head.

#include "tessaline_ui/layout.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

#include "markup/builder.hpp"
#include "tarnel_ui/primitives/display.hpp"
#include "tessaline_ui/assets.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/brand.hpp"
#include "tessaline_ui/layout_internal.hpp"
#include "tessaline_ui/look.hpp"
#include "tessaline_ui/prefs.hpp"
#include "tessaline_ui/request.hpp"
#include "platform_words/words.hpp"
#include "build_stamp/build_stamp.hpp"
#include "web_text/unicode_text.hpp"

namespace tessaline_ui::layout {

using markup::Builder;
using namespace markup::literals;

// ---- head sources --------------------------------------------------------------

HeadSources default_head_sources() {
  // Each entry is a function, so its value is worked out when a page is rendered, not when the
  // table is built.
  HeadSources s;
  s.asset_href = [](std::string_view served_name) { return assets::ui_href(served_name); };
  s.os_mirror_href = [] { return assets::os_mirror_href(); };
  s.brand_meta_content = [] { return brand::meta_content(); };
  s.prefs_head = [] { return prefs::head(); };
  s.look_head = [] { return look::head(); };
  return s;
}

namespace {

// Guards the pointer `installed`, not the table behind it, which is const and can be read without
// the lock once the pointer has been copied.
std::mutex sources_mutex;
// Starts as the defaults and is only replaced by a newly made table, so readers need no null
// check. Building it only stores the functions and calls none of them, so start-up does not depend
// on the asset, brand, prefs or look code being ready.
std::shared_ptr<const HeadSources> installed = std::make_shared<const HeadSources>(default_head_sources());

}  // namespace

// Replaces the whole table. An entry left empty goes back to its default, not to what an earlier
// call installed: passing only `look_head` resets the other entries.
void set_head_sources(HeadSources sources) {
  HeadSources defaults = default_head_sources();
  if (!sources.asset_href) sources.asset_href = std::move(defaults.asset_href);
  if (!sources.os_mirror_href) sources.os_mirror_href = std::move(defaults.os_mirror_href);
  if (!sources.brand_meta_content) sources.brand_meta_content = std::move(defaults.brand_meta_content);
  if (!sources.prefs_head) sources.prefs_head = std::move(defaults.prefs_head);
  if (!sources.look_head) sources.look_head = std::move(defaults.look_head);
  // The table is finished before the lock is taken, so readers wait only for the pointer swap. A
  // page that already holds the old table keeps it alive until it is done.
  auto next = std::make_shared<const HeadSources>(std::move(sources));
  std::lock_guard lock(sources_mutex);
  installed = std::move(next);
}

namespace detail {

// Hands out shared ownership, so the table outlives a later `set_head_sources`. Code that needs
// several entries to agree takes it once and keeps it.
std::shared_ptr<const HeadSources> sources() {
  std::lock_guard lock(sources_mutex);
  return installed;
}

std::string asset(std::string_view served_name) { return sources()->asset_href(served_name); }

void stylesheet(Builder& b, std::string_view href) {
  b.html(R"(<link rel="stylesheet" href=")"_html);
  b.text(href);
  b.html(R"(">)"_html);
}

// Without `defer` the browser stops parsing until the script has run, so the script sees only the
// elements above it and can act before those below are shown.
void script(Builder& b, std::string_view src) {
  b.html(R"(<script src=")"_html);
  b.text(src);
  b.html(R"("></script>)"_html);
}

// Deferred scripts run after the document is parsed, in the order of their tags, so the order of
// calls to this function is the order of execution.
void deferred_script(Builder& b, std::string_view src) {
  b.html(R"(<script src=")"_html);
  b.text(src);
  b.html(R"(" defer></script>)"_html);
}

}  // namespace detail

namespace {

using detail::asset;
using detail::deferred_script;
using detail::script;
using detail::stylesheet;

// The middle dot takes two bytes in UTF-8, so this is 4 bytes long; `document_title` cuts by
// `size()` and not by counting characters.
constexpr std::string_view DOT_SEPARATOR = " \u00B7 ";

// Whether a page body holds the message box (the skip link then leads to it).
bool has_composer(const Markup& body) {
  // A plain text search with no closing quote: further classes may follow the name, but a class
  // written before it hides the box, and the skip link then leads to `#detail`.
  return body.view().find(R"(class="xkr-composer__input)") != std::string_view::npos;
}

constexpr markup::Literal COMMAND_PALETTE =
    R"(<dialog id="cmd-palette" class="xkr-cmd-palette"><div class="xkr-cmd-palette__search">)"
    R"(<input type="search" aria-label="Search commands" placeholder="Type a command)"
    "\u2026"
    R"(" autocomplete="off" autofocus></div><ul id="cmd-results" class="xkr-cmd-palette__results"></ul>)"
    R"(<p class="xkr-cmd-palette__empty">No results</p></dialog>)";

// Written into the full pages and the embedded document alike, whereas the command palette goes
// only into the full pages. The detail paragraph starts empty.
constexpr markup::Literal CONFIRM_DIALOG =
    R"(<dialog id="confirm-dialog" class="xkr-alert-dialog xkr-alert-dialog--sm" aria-labelledby="confirm-dialog-title">)"
    R"(<div class="xkr-alert-dialog__header"><h2 id="confirm-dialog-title" class="xkr-alert-dialog__title confirm-dialog__title">)"
    R"(Are you sure?</h2></div><p class="xkr-alert-dialog__description" data-confirm-detail></p>)"
    R"(<div class="xkr-alert-dialog__footer"><button type="button" class="xkr-btn xkr-btn--ghost xkr-btn--md" data-confirm-cancel>)"
    R"(Cancel</button><button type="button" class="xkr-btn xkr-btn--danger xkr-btn--md" data-confirm-ok>Delete</button>)"
    R"(</div></dialog>)";

// `<!DOCTYPE html><html lang="en"` and the attributes of `html`.
void open_document(Builder& b, const request::Context& ctx, bool embedded) {
  // The tag stays open up to the last line, so each attribute below begins with its own space.
  b.html(R"(<!DOCTYPE html><html lang="en")"_html);
  if (!embedded && ctx.bars && ctx.framed) b.html(R"( class="vx-embedded")"_html);
  // For any scheme other than dark or light, no `data-theme` is written.
  if (ctx.scheme == theme::Scheme::dark) b.html(R"( data-theme="dark")"_html);
  if (ctx.scheme == theme::Scheme::light) b.html(R"( data-theme="light")"_html);
  // The rail's row button (popout.js) is not laid in a window that refuses
  // new windows.
  if (!ctx.new_windows) b.html(R"( data-no-new-windows="1")"_html);
  if (embedded) {
    b.html(R"( data-tessaline-embed="1")"_html);
    // The focus mark is written only for the embedded document; a full page ignores `ctx.focus`
    // here.
    if (ctx.focus) b.html(R"( data-tessaline-focus="1")"_html);
  }
  b.html(">"_html);
}

// The opening every head shares: charset, viewport, the marker meta,
// `boot.js` (first, not deferred) and the link-base meta.
void head_start(Builder& b) {
  b.html(R"(<head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">)"
         R"(<meta name="morvane-tessaline" content="1">)"_html);
  script(b, asset("boot.js"));
  b.html(R"(<meta name="tessaline-link-base" content=")"_html);
  b.text(base::current().str());
  b.html(R"(">)"_html);
  // The web host also answers its pages' event streams as WebSockets
  // (app.js opens them so, keeping the browser's few connections to the
  // host free for the pages themselves).
  if (request::in_scope() && request::current_ref().hosted) {
    b.html(R"(<meta name="tessaline-event-socket" content="1">)"_html);
  }
}

void title_tag(Builder& b, std::string_view title, bool machine_inside) {
  b.el("title").text(document_title(title, machine_inside));
}

// Order matters here, as deferred scripts run in tag order: `htmx.min.js` has to come before
// `app.js`, which changes a setting of htmx.
void deferred_scripts(Builder& b) {
  // `app.js` runs before the server-sent-events extension: it sets htmx's
  // event-source factory, which the extension then keeps as it is.
  for (std::string_view name :
       {"tarnel-ui.js", "htmx.min.js", "app.js", "htmx-ext-sse.min.js", "islands/cache-beep.js"}) {
    deferred_script(b, asset(name));
  }
  // Written by hand because of the extra attribute: the tag loads only the island, and the
  // library's address travels along in `data-lib`.
  b.html(R"(<script src=")"_html);
  b.text(asset("islands/mermaid.js"));
  b.html(R"(" data-lib=")"_html);
  b.text(asset("vendor/mermaid/mermaid.esm.min.mjs"));
  b.html(R"(" defer></script>)"_html);
  deferred_script(b, asset("islands/reply-widgets.js"));
  deferred_script(b, asset("islands/live-replies.js"));
}

void toast_region(Builder& b) { b.html(tarnel_ui::primitives::toast::viewport()); }

// The machine's version comes first, then the build stamp in the application's own window; a
// browser page with no machine version shows "unknown".
void status_bar(Builder& b, const request::Context& ctx) {
  b.html(R"(<footer class="statusbar"><span class="statusbar__item">Tessaline <code>)"_html);
  // Without a machine, the application's window shows the application's own
  // version and commit, stamped at build time.
  b.text(ctx.machine_version ? std::string_view(*ctx.machine_version)
         : ctx.native_window ? build_stamp::shown()
                             : std::string_view("unknown"));
  // The shortcut word is a macro that must expand to a string literal, since it is joined with its
  // neighbours at compile time and the `_html` suffix applies to the whole.
  b.html(
      R"(</code></span><span class="statusbar__spacer"></span>)"
      R"(<span class="statusbar__kbd" id="cmd-palette-trigger" title="Command palette"><kbd>)" TESSALINE_WORD_SHORTCUT_KEY
      "K"
      R"(</kbd></span></footer>)"_html);
}

// The head of the two full pages; `rail` says which of them.
void full_head(Builder& b, std::string_view title, bool machine_inside, bool rail, const Markup& head) {
  // Taken once, so that the prefs and look parts come from the same table even if another is
  // installed meanwhile.
  const auto sources = detail::sources();
  head_start(b);
  // Comes before the stylesheets: its scripts are not deferred, so they have run before the page
  // is first painted.
  b.html(theme_head());
  b.html(sources->prefs_head());
  title_tag(b, title, machine_inside);
  b.html(stylesheet_links());
  b.html(morvane_bars_head());
  b.html(vyr_frames_head());
  deferred_scripts(b);
  if (!rail) {
    b.html(R"(<script src=")"_html);
    b.text(asset("islands/pane-nav.js"));
    b.html(R"(" defer data-pane-nav="page"></script>)"_html);
  }
  b.html(head);
  // Comes after the stylesheets and the page's own head, because among style rules of equal weight
  // the later one wins.
  b.html(sources->look_head());
  b.html("</head>"_html);
}

Markup full_page(std::string_view title, std::string_view section, const Markup& body, const Markup& head) {
  const request::Context& ctx = request::current_ref();
  // With the bars present, the body gets a class for them and the status bar is left out.
  const bool bars = request::morvane_bars().has_value();
  return markup::build([&](Builder& b) {
    open_document(b, ctx, false);
    full_head(b, title, false, false, head);
    b.html("<body"_html);
    if (bars) b.html(R"( class="has-morvane-bars")"_html);
    b.html(R"( hx-ext="sse">)"_html);
    b.html(morvane_header());
    b.html(topbar_with_session_rail(section, std::nullopt, false));
    b.html(R"(<main class="shell">)"_html);
    b.html(body);
    b.html("</main>"_html);
    b.html(COMMAND_PALETTE);
    b.html(CONFIRM_DIALOG);
    toast_region(b);
    if (!bars) status_bar(b, ctx);
    b.html("</body></html>"_html);
  });
}

Markup full_page_with_rail(std::string_view title, std::string_view section, std::optional<TopbarStats> stats,
                           const RailBlock& rail, const Markup& body, const Markup& head) {
  const request::Context& ctx = request::current_ref();
  const bool bars = request::morvane_bars().has_value();
  // Counted before the build, because `stats` is moved away into the top bar while the rail still
  // needs the number. Without stats it is 0.
  const std::uint64_t waiting = stats ? stats->needs.size() : 0;
  return markup::build([&](Builder& b) {
    open_document(b, ctx, false);
    full_head(b, title, rail.session, true, head);
    // The class attribute stays open here so that the bars class can be added; the quote that
    // closes it follows below.
    b.html(R"(<body class="app)"_html);
    if (bars) b.html(" has-morvane-bars"_html);
    b.html(R"(" hx-ext="sse">)"_html);
    b.html(has_composer(body) ? R"(<a class="skip-link" href="#composer-input">Skip to composer</a>)"_html
                              : R"(<a class="skip-link" href="#detail">Skip to content</a>)"_html);
    b.html(morvane_header());
    b.html(topbar_with_session_rail(section, std::move(stats), rail.session));
    b.html(R"(<div class="app__body">)"_html);
    // A session rail folds inside a `details` element with its count in the summary. Any other
    // rail stands bare, with an empty element of the same id, so `session-rail-count` exists in
    // both forms.
    if (rail.session) {
      b.html(R"(<details class="session-rail" id="session-rail-panel"><summary class="session-rail__toggle">)"
             R"(Sessions<span id="session-rail-count">)"_html);
      b.html(session_rail_count(waiting));
      b.html("</span></summary>"_html);
      b.html(rail.markup);
      b.html("</details>"_html);
    } else {
      b.html(R"(<span id="session-rail-count"></span>)"_html);
      b.html(rail.markup);
    }
    // The negative tabindex lets the skip link move focus here without making the element a stop
    // for the Tab key.
    b.html(R"(<main class="detail" id="detail" tabindex="-1">)"_html);
    // Runs at once, when the rail panel above is already parsed and the page body is not.
    if (rail.session) script(b, asset("session-rail-wide.js"));
    b.html(body);
    b.html("</main></div>"_html);
    // Placed after the app body closes, so the top bar, the rail and the content all exist when it
    // runs.
    if (rail.session) script(b, asset("session-rail-topbar.js"));
    b.html(COMMAND_PALETTE);
    b.html(CONFIRM_DIALOG);
    toast_region(b);
    b.html("</body></html>"_html);
  });
}

// `open` has to be a complete opening `main` tag, since only the closing one is added here.
Markup main_around(markup::Literal open, const Markup& body) {
  return markup::build([&](Builder& b) {
    b.html(open);
    b.html(body);
    b.html("</main>"_html);
  });
}

}  // namespace

std::string_view pane_shell_word(PaneShell kind) {
  switch (kind) {
    case PaneShell::session: return "session";
    case PaneShell::list: return "list";
    case PaneShell::page: return "page";
  }
  // Reached only by a value that matches no case above, which then counts as a page.
  return "page";
}

// With machine "box" and title "Logs · Sessions", the result is "Logs · box · Sessions ·
// Tessaline" when `machine_inside` is set and "box · Logs · Sessions · Tessaline" when it is not.
// Without a machine name it is "Logs · Sessions · Tessaline".
std::string document_title(std::string_view title, bool machine_inside) {
  const std::optional<std::string> name = request::machine_name();
  // A machine name of no-break or ideographic spaces is as empty as one of
  // plain spaces.
  const std::string_view machine = name ? web_text::unicode_trimmed(*name) : std::string_view();
  std::string out;
  if (machine.empty()) {
    out.append(title);
  } else if (!machine_inside) {
    out.append(machine).append(DOT_SEPARATOR).append(title);
  } else if (const auto at = title.find(DOT_SEPARATOR); at != std::string_view::npos) {
    // Splits at the first separator only. For "Logs · Sessions" `at` is 4, and the rest starts at
    // byte 4 + 4 = 8, the "S".
    out.append(title.substr(0, at))
        .append(DOT_SEPARATOR)
        .append(machine)
        .append(DOT_SEPARATOR)
        .append(title.substr(at + DOT_SEPARATOR.size()));
  } else {
    // A title with no separator has no inside, so the machine follows it: "Logs · box ·
    // Tessaline".
    out.append(title).append(DOT_SEPARATOR).append(machine);
  }
  out.append(DOT_SEPARATOR).append("Tessaline");
  return out;
}

Markup theme_head() {
  const request::Context& ctx = request::current_ref();
  const auto sources = detail::sources();
  // Pages with a look organisation get neither the brand meta nor `accent.js`.
  const bool no_look = !request::look_org().has_value();
  return markup::build([&](Builder& b) {
    if (no_look) {
      if (const std::optional<std::string> brand = sources->brand_meta_content()) {
        b.html(R"(<meta name="morvane-brand" content=")"_html);
        b.text(*brand);
        b.html(R"(">)"_html);
      }
    }
    // These scripts run as soon as they are read, so a meta tag meant for one of them has to stand
    // above it; the brand meta therefore comes first, and the shell origins come before
    // `popout.js` and `shell-receiver.js`.
    script(b, asset("morvane-theme.js"));
    script(b, asset("shell-pre-paint.js"));
    if (!ctx.shell_origins.empty()) {
      std::string joined;
      for (const std::string& origin : ctx.shell_origins) {
        // The space goes in before each origin but the first, so two origins A and B give "A B".
        if (!joined.empty()) joined += ' ';
        joined += origin;
      }
      b.html(R"(<meta name="morvane-shell-origins" content=")"_html);
      b.text(joined);
      b.html(R"(">)"_html);
    }
    script(b, asset("popout.js"));
    script(b, asset("shell-receiver.js"));
    if (no_look) script(b, asset("accent.js"));
  });
}

Markup stylesheet_links() {
  const auto sources = detail::sources();
  return markup::build([&](Builder& b) {
    // Browsers fetch fonts in anonymous cross-origin mode even from the same host; without
    // `crossorigin` the preload would not match that request and the font would be loaded twice.
    b.html(R"(<link rel="preload" href=")"_html);
    b.text(base::href("static/inter-subset.woff2"));
    b.html(R"(" as="font" type="font/woff2" crossorigin>)"_html);
    // The order is the cascade: at equal weight a rule in a later sheet overrides an earlier one,
    // and the mirror sheet after the loop comes last of all.
    for (std::string_view sheet : {"tarnel-ui.css",
                                   "morvane-theme.css",
                                   "tokens.css",
                                   "tarnel-ui-bridge.css",
                                   "ui.css",
                                   "tessaline.css",
                                   "reply-widgets.css"}) {
      stylesheet(b, sources->asset_href(sheet));
    }
    stylesheet(b, sources->os_mirror_href());
  });
}

// Answers with a `template`, whose content the browser parses but neither shows nor runs until it
// is taken out. Title, shell kind and section travel as attributes, and `head` goes inside, as
// there is no head element to hold it. Only a session pane puts the machine name inside the title.
Markup pane_for(std::string_view title, std::string_view section, PaneShell kind, const Markup& head,
                const Markup& body) {
  return markup::build([&](Builder& b) {
    b.html(R"(<template data-tessaline-pane="1" data-title=")"_html);
    b.text(document_title(title, kind == PaneShell::session));
    b.html(R"(" data-pane-shell=")"_html);
    b.text(pane_shell_word(kind));
    b.html(R"(" data-nav=")"_html);
    b.text(section);
    b.html(R"(">)"_html);
    b.html(head);
    b.html(body);
    b.html("</template>"_html);
  });
}

// `main` has to bring its own element with the id `detail`, as the skip link may point there.
// There is no header, top bar, rail or command palette.
Markup embed_document(std::string_view title, const Markup& head, const Markup& main) {
  const request::Context& ctx = request::current_ref();
  const auto sources = detail::sources();
  return markup::build([&](Builder& b) {
    open_document(b, ctx, true);
    head_start(b);
    b.html(vyr_frames_head());
    b.html(theme_head());
    b.html(sources->prefs_head());
    title_tag(b, title, true);
    b.html(stylesheet_links());
    // Follows the shared sheets so that its rules can override theirs.
    stylesheet(b, asset("embed.css"));
    // Not deferred, unlike the other islands, so it runs before the body is parsed.
    if (ctx.focus) script(b, asset("islands/focus.js"));
    deferred_scripts(b);
    // Added last, so it runs after the shared deferred scripts.
    deferred_script(b, asset("islands/embed.js"));
    b.html(head);
    b.html(sources->look_head());
    b.html("</head>"_html);
    b.html(ctx.focus ? R"(<body class="app app--embed app--focus" hx-ext="sse">)"_html
                     : R"(<body class="app app--embed" hx-ext="sse">)"_html);
    b.html(has_composer(main) ? R"(<a class="skip-link" href="#composer-input">Skip to the message box</a>)"_html
                              : R"(<a class="skip-link" href="#detail">Skip to content</a>)"_html);
    b.html(main);
    b.html(CONFIRM_DIALOG);
    toast_region(b);
    b.html("</body></html>"_html);
  });
}

Markup base_inner(std::string_view title, std::string_view section, const Markup& body, const Markup& head) {
  const request::Context& ctx = request::current_ref();
  // The embedded form is tested first here, so it wins when both flags are set; `app_shell_full`
  // tests the pane first.
  if (ctx.embed) {
    return embed_document(
        title, head, main_around(R"(<main class="embed-state" id="detail" tabindex="-1">)"_html, body));
  }
  if (ctx.pane) {
    // Gives the pane body a `shell` wrapper, as the `main` element does in `full_page`.
    Markup wrapped = markup::build([&](Builder& b) {
      b.html(R"(<div class="detail__page"><div class="shell">)"_html);
      b.html(body);
      b.html("</div></div>"_html);
    });
    return pane_for(title, section, PaneShell::page, head, wrapped);
  }
  return full_page(title, section, body, head);
}

// `stats` and the rail's markup reach only the full page. A pane uses nothing of the rail but its
// `session` flag, to choose its kind, and the embedded document uses none of it.
Markup app_shell_full(std::string_view title, std::string_view section, std::optional<TopbarStats> stats,
                      const RailBlock& rail, const Markup& body, const Markup& head) {
  const request::Context& ctx = request::current_ref();
  if (ctx.pane) return pane_for(title, section, rail.session ? PaneShell::session : PaneShell::list, head, body);
  if (ctx.embed) {
    return embed_document(
        title, head, main_around(R"(<main class="detail embed" id="detail" tabindex="-1">)"_html, body));
  }
  return full_page_with_rail(title, section, std::move(stats), rail, body, head);
}

}  // namespace tessaline_ui::layout
