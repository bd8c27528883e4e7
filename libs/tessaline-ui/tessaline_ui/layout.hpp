#pragma once

// The document shells, the top bar above every full page, and the pieces
// that stand around a page's own content.
//
// A page module draws only its own content (title, top-bar section key,
// body, extra head markup) and hands it to a shell, which wraps it in what
// the request asks for: the full page (`base_inner`), the full page beside
// the session rail (`app_shell_full`), the embedded document
// (`embed_document`) or the pane answer, a lone inert `template` that the
// in-place navigation script swaps into the page on screen (`pane_for`).
// The choice comes from the request's rendering context; every function here
// that reads it must run inside a rendering scope (`request::Scope`), except
// where said otherwise.
//
// The shells write no inline script and no inline style: every script and
// sheet they name is an embedded file, linked by its served name through
// `HeadSources::asset_href` (the versioned address).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "markup/markup.hpp"
#include "tessaline_ui_contract/ops/slice_summary.hpp"

namespace tessaline_ui::layout {

using markup::Markup;

// ---- what the shells take from the embedded files, the brand and the look --

// The pieces of the head that other modules own. The defaults are the real
// ones (versioned addresses of the embedded files, the brand meta, the
// preference metas and the organisation look); a host or a test may replace
// them (`set_head_sources`). Every callable runs inside the request's
// rendering scope and may read it.
struct HeadSources {
  // The versioned address of an embedded file by its served name
  // ("tarnel-ui.js", "islands/pane-nav.js"). Default: `assets::ui_href`.
  std::function<std::string(std::string_view served_name)> asset_href;
  // The address of the sheet that mirrors the system's colour scheme.
  // Default: `assets::os_mirror_href`.
  std::function<std::string()> os_mirror_href;
  // The JSON text of the brand meta, none without a brand. Default:
  // `brand::meta_content`.
  std::function<std::optional<std::string>()> brand_meta_content;
  // The viewer's preference metas. Default: `prefs::head`.
  std::function<Markup()> prefs_head;
  // The organisation look's sheet and script. Default: `look::head`.
  std::function<Markup()> look_head;
};

HeadSources default_head_sources();
// Replaces the sources (a missing callable keeps its default). Safe from any
// thread; a drawing already under way keeps the sources it started with.
void set_head_sources(HeadSources sources);

// ---- top bar -----------------------------------------------------------------

// The counts behind the top bar's readout, built by the session rail.
struct TopbarStats {
  std::vector<tessaline_ui_contract::ops::slice::SessionSummary> needs;  // waiting for the viewer, rail order
  Markup needs_block;  // the rail's own block of waiting sessions, passed on as it is
  std::uint64_t total = 0;
  std::uint64_t busy = 0;
  std::uint64_t idle = 0;
};

// The header row of every full page. Needs a scope.
Markup topbar_with_session_rail(std::string_view section, std::optional<TopbarStats> stats, bool rail_toggle);
// The readout inside `#topbar-stats`. Needs a scope when a session waits.
Markup stats_inner(const TopbarStats& stats);
// The four out-of-band pieces the rail's refresh ends with; empty without
// stats. Needs a scope when a session waits.
Markup topbar_stats_oob(const std::optional<TopbarStats>& stats);
// " · 3 need you" after "Sessions" in the rail's toggle; empty for 0.
Markup session_rail_count(std::uint64_t waiting);
// The colour-scheme form. Needs a scope.
Markup theme_toggle();
// The signed-in chip and the sign-out form; empty with nobody signed in.
// Needs a scope.
Markup account_controls();
// The platform bar, or empty (no bar address, or framed; empty outside a scope).
Markup morvane_header();
// The platform bar for the app's home address.
Markup morvane_bar_for(std::string_view address);
// The three bar sheets, or empty (empty outside a scope).
Markup morvane_bars_head();
// The meta naming the frame sources a page may embed, or empty.
Markup vyr_frames_head();
// The page heading of list and overview pages.
Markup masthead(std::string_view title, const Markup& readout, const Markup& actions);
// The facts row of a heading: each fact behind its own separator.
Markup readout(const std::vector<Markup>& facts);

// ---- document shells ---------------------------------------------------------

// The frame a pane answer belongs in, written as `data-pane-shell`.
enum class PaneShell : std::uint8_t { session, list, page };
std::string_view pane_shell_word(PaneShell kind);

// The session rail beside a page: its markup, and whether the page is a
// session's own page (else the session list).
struct RailBlock {
  Markup markup;
  bool session = false;
};

// "{title} · Tessaline" with the machine's name placed as the page calls for.
// Needs a scope.
std::string document_title(std::string_view title, bool machine_inside);
// The brand meta, the theme and shell scripts, the shell-origins meta and the
// accent script, in that order. Needs a scope.
Markup theme_head();
// The font preload and the shared style sheets in their fixed order.
// Needs a scope.
Markup stylesheet_links();

// An ordinary page: the embedded document, the pane answer or the full page.
Markup base_inner(std::string_view title, std::string_view section, const Markup& body, const Markup& head);
// A page with the session rail: the pane answer, the embedded document or
// the full page with the rail.
Markup app_shell_full(std::string_view title, std::string_view section, std::optional<TopbarStats> stats,
                      const RailBlock& rail, const Markup& body, const Markup& head);
// The embedded document around a complete `main` element.
Markup embed_document(std::string_view title, const Markup& head, const Markup& main);
// The pane answer: one inert template holding the head markup and the body.
Markup pane_for(std::string_view title, std::string_view section, PaneShell kind, const Markup& head,
                const Markup& body);

}  // namespace tessaline_ui::layout
