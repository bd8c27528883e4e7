// The top bar, its readout and out-of-band refresh, the scheme toggle, the
// account controls, the platform bar and the page heading.

#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "markup/builder.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/identity.hpp"
#include "tessaline_ui/layout.hpp"
#include "tessaline_ui/layout_internal.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui/theme.hpp"
#include "platform_words/words.hpp"

namespace tessaline_ui::layout {

using markup::Builder;
using namespace markup::literals;

namespace {

// Plain text, not markup: it is written through `text` or `escape`, and the digits around it are
// plain text too.
constexpr std::string_view SEPARATOR = " \u00B7 ";

struct NavEntry {
  std::string_view key;
  std::string_view label;
  std::string_view path;
};

// Table order is display order in both the bar and the phone menu. `key` is compared with the
// page's section to mark the active link, and `path` goes through `base::href`, "home" having an
// empty one. The keys "home" and "subscriptions" are also tested by name further down, so renaming
// either means changing those tests.
constexpr std::array<NavEntry, 8> NAVIGATION = {{
    {"home", "Sessions", ""},
    {"flows", "Flows", "flows"},
    {"schedules", "Schedules", "schedules"},
    {"agents", "Agents", "agents"},
    {"accounts", "Accounts", "accounts"},
    {"subscriptions", "Subscriptions", "subscriptions"},
    {"tags", "Tags", "tags"},
    {"settings", "Settings", "settings"},
}};

// The entries this context shows: "Subscriptions" only when the machine's
// device key is known.
template <class F>
void each_entry(const request::Context& ctx, F&& visit) {
  // Both menus walk the table through here, so an entry left out for a context is missing from the
  // bar and the phone menu alike.
  for (const NavEntry& entry : NAVIGATION) {
    if (entry.key == "subscriptions" && !ctx.device_fingerprint) continue;
    visit(entry);
  }
}

// Only 1 takes the singular. Zero would read "0 need you"; both callers test for it first.
std::string waiting_words(std::uint64_t n) { return fmt::format("{} {}", n, n == 1 ? "needs you" : "need you"); }

// The counts are unsigned, so a plain subtraction would wrap round to a huge number when the
// waiting list holds more sessions than the total: 2 less 3 gives 0 here.
std::uint64_t floored_difference(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// The platform's mark: a rounded square with three cut-outs.
constexpr markup::Literal BAR_TEMPLATE_HEAD =
    "<header id=\"morvane-header\" class=\"vy-bar\" data-shell=\"chrome\">\n"
    "  <a class=\"vy-bar-home\" href=\"";
// Begins with the quote that closes the `href` left open by `BAR_TEMPLATE_HEAD`; the address is
// written between the two halves, so neither can be used alone.
constexpr markup::Literal BAR_TEMPLATE_TAIL =
    "\">\n"
    "    <svg class=\"vy-bar-mark\" viewBox=\"0 0 512 512\" aria-hidden=\"true\" focusable=\"false\">"
    "<rect width=\"512\" height=\"512\" rx=\"96\" fill=\"currentColor\"/>"
    "<polygon points=\"112,376 184,136 232,136 160,376\" fill=\"var(--vy-bar-bg, #fff)\"/>"
    "<polygon points=\"216,376 288,136 336,136 264,376\" fill=\"var(--vy-bar-bg, #fff)\"/>"
    "<polygon points=\"320,376 368,216 400,216 352,376\" fill=\"var(--vy-bar-bg, #fff)\"/>"
    "</svg>\n"
    "    <span class=\"vy-bar-app\">Tessaline</span>\n"
    "  </a>\n"
    "  <nav class=\"vy-bar-links\" aria-label=\"Morvane\">\n"
    "    <a class=\"vy-bar-link\" href=\"/\">Desktop</a>\n"
    "    <a class=\"vy-bar-link\" href=\"/auth/logout\">Sign out</a>\n"
    "  </nav>\n"
    "</header>\n";

}  // namespace

// Waiting sessions are taken out of the busy and idle counts, so that no session is told twice.
// With three waiting (one "busy", one "running", one without a status), 4 busy and 2 idle, the
// result reads "3 need you · 3 busy · 1 idle". When all three numbers come to zero the markup is
// empty.
Markup stats_inner(const TopbarStats& stats) {
  const std::uint64_t n = stats.needs.size();
  std::uint64_t waiting_busy = 0;
  std::uint64_t waiting_idle = 0;
  for (const auto& session : stats.needs) {
    // A session without a status lowers neither count, and so does one whose status is not among
    // those tested below.
    if (!session.status) continue;
    if (*session.status == "busy") ++waiting_busy;
    // These two statuses are taken off `idle`, not `busy`, so the subtraction is right only while
    // `stats.idle` includes them.
    if (*session.status == "starting" || *session.status == "running") ++waiting_idle;
  }
  const std::uint64_t busy = floored_difference(stats.busy, waiting_busy);
  const std::uint64_t idle = floored_difference(stats.idle, waiting_idle);
  return markup::build([&](Builder& b) {
    if (n > 0) {
      // Leads to the first waiting session in rail order; `front()` is valid because `n` is above
      // zero.
      b.el("a")
          .cls("topbar__crumb")
          .attr("href", base::session_href(stats.needs.front().channel))
          .text(waiting_words(n));
      if (busy > 0) b.text(SEPARATOR);
    }
    if (busy > 0) b.el("span").cls("topbar__crumb").text(fmt::format("{} busy", busy));
    if (idle > 0) {
      // The separator sits inside the idle span, so a style rule that hides the idle part takes
      // its separator along and leaves no dangling dot.
      b.el("span").cls("topbar__idle").body([&] {
        if (n > 0 || busy > 0) b.text(SEPARATOR);
        b.el("span").cls("topbar__crumb").text(fmt::format("{} idle", idle));
      });
    }
  });
}

Markup session_rail_count(std::uint64_t waiting) {
  if (waiting == 0) return {};
  return markup::escape(fmt::format("{}{}", SEPARATOR, waiting_words(waiting)));
}

// htmx replaces the whole element of the same id for `hx-swap-oob="true"`, not just its content.
// Each piece therefore repeats the id and classes of the element it replaces, and a change to
// `topbar-stats` or `topbar-nav-count` in `topbar_with_session_rail` has to be made here as well.
Markup topbar_stats_oob(const std::optional<TopbarStats>& stats) {
  if (!stats) return {};
  return markup::build([&](Builder& b) {
    b.html(R"(<span id="topbar-stats" class="topbar__stats" hx-swap-oob="true">)"_html);
    b.html(stats_inner(*stats));
    b.html(R"(</span><span id="topbar-nav-count" class="topbar__nav-count" hx-swap-oob="true">)"_html);
    b.number(stats->total);
    b.html(R"(</span><div id="rail-needs-you" hx-swap-oob="true">)"_html);
    b.html(stats->needs_block);
    b.html(R"(</div><span id="session-rail-count" hx-swap-oob="true">)"_html);
    // With nobody waiting the span is still sent, empty, which clears the count shown before.
    b.html(session_rail_count(stats->needs.size()));
    b.html("</span>"_html);
  });
}

// One button steps through the schemes in a ring: dark, system, light, dark again. The hidden
// `mode` field posts the scheme to go to, while `data-scheme-mode` and the first part of the label
// tell the present one. `return_to` carries the current address along with the post.
Markup theme_toggle() {
  const request::Context& ctx = request::current_ref();
  std::string_view word = theme::scheme_word(ctx.scheme);
  std::string_view next;
  // There is no default case: a scheme added to the enum needs its own line, or `next` stays empty
  // and the form posts an empty mode.
  switch (ctx.scheme) {
    case theme::Scheme::dark: next = "system"; break;
    case theme::Scheme::light: next = "dark"; break;
    case theme::Scheme::system: next = "light"; break;
  }
  const std::string label = fmt::format("Theme: {} \u2014 activate for {}", word, next);
  return markup::build([&](Builder& b) {
    b.html(R"(<form id="topbar-theme-form" class="topbar__theme" method="post" action=")"_html);
    b.text(base::href("theme"));
    b.html(R"("><input type="hidden" name="mode" value=")"_html);
    b.text(next);
    b.html(R"("><input type="hidden" name="return_to" value=")"_html);
    b.text(ctx.here);
    b.html(
        R"("><button type="submit" id="topbar-theme" class="topbar__chip topbar__chip--icon" data-scheme-mode=")"_html);
    b.text(word);
    b.html(R"(" title=")"_html);
    b.text(label);
    b.html(R"(" aria-label=")"_html);
    b.text(label);
    b.html(
        R"("><span class="theme-glyph theme-glyph--dark" aria-hidden="true">)"
        R"(<svg class="ui-ico" viewBox="0 0 20 20"><path d="M15.6 12.3A6 6 0 0 1 7.7 4.4a6.2 6.2 0 1 0 7.9 7.9z"/></svg>)"
        R"(</span><span class="theme-glyph theme-glyph--light" aria-hidden="true">)"
        R"(<svg class="ui-ico" viewBox="0 0 20 20"><circle cx="10" cy="10" r="3.3"/>)"
        R"(<path d="M10 2.8v1.5M10 15.7v1.5M2.8 10h1.5M15.7 10h1.5M4.9 4.9l1.1 1.1M14 14l1.1 1.1M4.9 15.1L6 14M14 6l1.1-1.1"/></svg>)"
        R"(</span></button></form>)"_html);
  });
}

// The chip shows the name, else the email, else "Signed in"; the subject appears only as its
// tooltip. The top bar draws this markup twice, in the phone menu and in the bar itself, so an id
// added here would occur twice on the page.
Markup account_controls() {
  const std::optional<identity::Viewer> viewer = identity::current();
  if (!viewer) return {};
  return markup::build([&](Builder& b) {
    b.el("span")
        .cls("topbar__chip")
        .attr("title", viewer->subject)
        .text(viewer->name    ? *viewer->name
              : viewer->email ? *viewer->email
                              : std::string("Signed in"));
    b.html(R"(<form action=")"_html);
    b.text(base::href("logout"));
    b.html(R"(" method="post"><button type="submit" class="topbar__chip">Sign out</button></form>)"_html);
  });
}

Markup morvane_bar_for(std::string_view address) {
  // The template's "__APP_NAME__" is replaced after its "__APP_URL__", so a
  // name marker inside the address becomes the name too; escaping leaves the
  // marker alone, so replacing before escaping gives the same text.
  std::string target(address);
  constexpr std::string_view marker = "__APP_NAME__";
  // The 9 is the length of "Tessaline": the search goes on behind the name just put in. In
  // "/x/__APP_NAME__/y" the marker is found at 3, the text becomes "/x/Tessaline/y" and the next
  // search starts at 12. A different name needs a different step.
  for (std::size_t at = target.find(marker); at != std::string::npos; at = target.find(marker, at + 9)) {
    target.replace(at, marker.size(), "Tessaline");
  }
  return markup::build([&](Builder& b) {
    b.html(BAR_TEMPLATE_HEAD);
    b.text(target);
    b.html(BAR_TEMPLATE_TAIL);
  });
}

Markup morvane_header() {
  // Tested before anything else, because the calls below read the rendering context.
  if (!request::in_scope()) return {};
  const std::optional<std::string> bars = request::morvane_bars();
  if (!bars || request::current_ref().framed) return {};
  return morvane_bar_for(*bars);
}

Markup morvane_bars_head() {
  // Only the bar address decides here, so a framed page still gets the sheets although
  // `morvane_header` draws no bar for it.
  if (!request::in_scope() || !request::morvane_bars()) return {};
  return markup::build([&](Builder& b) {
    for (std::string_view sheet : {"morvane-theme-bridge.css", "morvane-bar.css", "morvane-bars.css"}) {
      detail::stylesheet(b, detail::asset(sheet));
    }
  });
}

// Has no scope test of its own, unlike the two bar functions above, so the caller has to be inside
// a rendering scope.
Markup vyr_frames_head() {
  const std::optional<std::string> frames = request::vyr_frames();
  if (!frames) return {};
  return markup::build([&](Builder& b) {
    b.html(R"(<meta name="morvane-vyr-frames" content=")"_html);
    b.text(*frames);
    b.html(R"(">)"_html);
  });
}

// `title` is plain text and gets escaped, while `readout` and `actions` are finished markup and go
// in unchanged. Inside this function `readout` means the parameter, which hides the function of
// the same name.
Markup masthead(std::string_view title, const Markup& readout, const Markup& actions) {
  return markup::build([&](Builder& b) {
    b.html(R"(<header class="masthead"><div class="masthead__top"><div class="masthead__main">)"
           R"(<h1 class="masthead__title vy-display">)"_html);
    b.text(title);
    b.html(R"(</h1><div class="masthead__readout">)"_html);
    b.html(readout);
    b.html(R"(</div></div><div class="masthead__actions">)"_html);
    b.html(actions);
    b.html(R"(</div></div><hr class="masthead__rule"></header>)"_html);
  });
}

// The first fact gets a separator too, so two facts come out as "· A · B". An empty fact would
// still draw its separator; callers have to drop it from the list beforehand.
Markup readout(const std::vector<Markup>& facts) {
  return markup::build([&](Builder& b) {
    for (const Markup& fact : facts) {
      b.html(R"(<span class="masthead__fact"><span class="sep" aria-hidden="true">)"
             "\u00B7"
             R"(</span>)"_html);
      b.html(fact);
      b.html("</span>"_html);
    }
  });
}

// When a platform bar address is set, the brand, the scheme form and the account controls are left
// out; the platform bar has a home link and a sign-out link of its own. The address alone decides
// this, whether or not the page is framed.
Markup topbar_with_session_rail(std::string_view section, std::optional<TopbarStats> stats, bool rail_toggle) {
  const request::Context& ctx = request::current_ref();
  const std::optional<std::string> bars = request::morvane_bars();
  // Built straight from the link base, not through `base::href`, and shared by both "Classic UI"
  // links, which a native window leaves out.
  const std::string classic = ctx.link_base.str() + "/";
  return markup::build([&](Builder& b) {
    b.html(R"(<header class="topbar">)"_html);
    if (!bars) {
      b.html(R"(<a class="topbar__brand" href=")"_html);
      b.text(base::href(""));
      b.html(R"(" aria-label="Tessaline sessions"><span class="topbar__brand-mark" aria-hidden="true"></span>)"
             R"(<span class="topbar__brand-text">Tessaline</span></a>)"_html);
    }
    if (rail_toggle) {
      // Written with `hidden` and collapsed, so the button stays out of sight until a script
      // reveals it.
      b.html(R"(<button type="button" id="session-rail-topbar-toggle" class="session-rail__toggle" )"
             R"(aria-controls="session-rail-panel" aria-expanded="false" hidden>Sessions</button>)"_html);
    }
    // Drawn even without stats, since the out-of-band refresh needs an element with this id to
    // replace.
    b.html(R"(<span id="topbar-stats" class="topbar__stats">)"_html);
    if (stats) b.html(stats_inner(*stats));
    b.html(R"(</span><nav class="topbar__nav">)"_html);
    each_entry(ctx, [&](const NavEntry& entry) {
      b.html(R"(<a href=")"_html);
      b.text(base::href(entry.path));
      // A section that matches no key leaves every link unmarked.
      b.html(entry.key == section ? R"(" class="topbar__link topbar__link--active">)"_html
                                  : R"(" class="topbar__link">)"_html);
      b.text(entry.label);
      if (entry.key == "home") {
        // Only this menu carries the count. The phone menu below repeats the links without it,
        // because the id may occur once per page and the refresh finds the span by it.
        b.html(R"(<span class="topbar__nav-count" id="topbar-nav-count">)"_html);
        if (stats) b.number(stats->total);
        b.html("</span>"_html);
      }
      b.html("</a>"_html);
    });
    b.html(R"(</nav><details class="topbar__more topbar__more--phone"><summary class="topbar__link">More</summary>)"
           R"(<div class="topbar__more-menu"><div class="topbar__mobile">)"_html);
    each_entry(ctx, [&](const NavEntry& entry) {
      b.html(R"(<a href=")"_html);
      b.text(base::href(entry.path));
      b.html(entry.key == section ? R"(" class="topbar__more-link topbar__more-link--active">)"_html
                                  : R"(" class="topbar__more-link">)"_html);
      b.text(entry.label);
      b.html("</a>"_html);
    });
    b.html(R"(</div><div class="topbar__mobile topbar__more-account">)"_html);
    if (!bars) b.html(account_controls());
    if (!ctx.native_window) {
      b.html(R"(<a class="topbar__more-link" href=")"_html);
      b.text(classic);
      b.html(R"(">Classic UI</a>)"_html);
    }
    b.html(R"(</div></div></details><div class="topbar__spacer"></div>)"_html);
    if (!bars) {
      b.html(theme_toggle());
      b.html(R"(<div class="topbar__account">)"_html);
      b.html(account_controls());
      b.html("</div>"_html);
    }
    // The shortcut word must be a macro that expands to a string literal, as it is joined to its
    // neighbours at compile time. The space in front of it matters: without one the name would be
    // read as a suffix of the literal before it.
    b.html(R"(<button type="button" class="topbar__chip" id="topbar-palette-trigger" aria-label="Command palette">)"
           R"(<kbd>)" TESSALINE_WORD_SHORTCUT_KEY
           "K"
           R"(</kbd></button>)"_html);
    if (!ctx.native_window) {
      b.html(R"(<a class="topbar__alt" href=")"_html);
      b.text(classic);
      b.html(R"(" title="Open the previous interface">Classic UI</a>)"_html);
    }
    b.html("</header>"_html);
  });
  // The stats are consumed here: they end with this call.
}

}  // namespace tessaline_ui::layout
