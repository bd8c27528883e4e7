/*
 * Draws the list of machines with the chosen one's pane beside it, and the HTML document that goes
 * around such a body. `machines` chooses between a failure page, an empty page and the two-column
 * view, and builds the last from `head_of_list`, `reach_notice`, `state_line` and `pane_of`.
 * `document` adds the head, the platform bar and the page frame, and needs a rendering scope.
 * Markup is collected in a plain string and ends in `assume_safe`, which escapes nothing, so
 * variable text has to pass through `append_escaped` on its way in.
 */
#include "tessaline_ui/machines_page.hpp"

#include "tessaline_ui/base.hpp"
#include "tessaline_ui/layout.hpp"
#include "tessaline_ui/layout_internal.hpp"
#include "tessaline_ui/request.hpp"

namespace tessaline_ui::states {

namespace {

using markup::append_escaped;

// " · " with the middle dot.
constexpr std::string_view SEP = " \u00b7 ";

// With no default case, a kind added later would also read "Not seen yet".
std::string_view status_word(const Seen& seen) {
  switch (seen.kind) {
    case Seen::Kind::online: return "Online";
    case Seen::Kind::ago: return "Offline";
    case Seen::Kind::not_seen: break;
  }
  return "Not seen yet";
}

// Nothing for a machine not seen yet, as `status_word` has already said so; `state_line` then
// leaves out the separator too.
std::optional<std::string> seen_text(const Seen& seen) {
  switch (seen.kind) {
    case Seen::Kind::online: return std::string("seen just now");
    case Seen::Kind::ago: return "last seen " + ago_words(seen.seconds);
    case Seen::Kind::not_seen: break;
  }
  return std::nullopt;
}

std::string_view dot_of(const Machine& machine) { return machine.seen.kind == Seen::Kind::online ? DOT : DOT_NEUTRAL; }

// Without `defer` the script runs at once and holds up the reading of the rest of the page; with
// it, scripts run in document order after the page has been read.
void script_tag(std::string& out, std::string_view src, bool defer) {
  out += "<script src=\"";
  append_escaped(out, src);
  out += defer ? "\" defer></script>" : "\"></script>";
}

void sheet_tag(std::string& out, std::string_view href) {
  out += "<link rel=\"stylesheet\" href=\"";
  append_escaped(out, href);
  out += "\">";
}

void head_of_list(std::string& out, const MachinesView& view) {
  out +=
      "<div class=\"st-head\"><h1 class=\"st-title\" id=\"st-machines-h\">Machines</h1>"
      "<a class=\"xkr-btn xkr-btn--outline xkr-btn--md st-connect\" href=\"";
  append_escaped(out, view.connect_href);
  out += "\">Connect a machine</a></div>";
}

// A machine with an `owner` gets only the two private lines: the early return leaves out the share
// slot and the session area, and with them the addresses in their `data-src`. Other machines get
// both.
void pane_of(std::string& out, const MachinesView& view, const Machine& chosen) {
  out += "<a class=\"xkr-btn xkr-btn--ghost xkr-btn--sm st-back\" href=\"";
  append_escaped(out, view.list_href);
  out += "\">";
  out += chevron("st-back-chev").view();
  out += "Machines</a><div class=\"st-pane-head\"><div class=\"st-pane-who\"><h2 class=\"st-pane-title\">";
  append_escaped(out, chosen.shown_name());
  out += "</h2><p class=\"st-pane-state\"><span class=\"";
  out += dot_of(chosen);
  out += "\" aria-hidden=\"true\"></span>";
  out += state_line(chosen, false).view();
  out += "</p></div>";
  // The link is needed only while the sessions are not drawn in the pane itself. Without an `open`
  // address it falls back to the machine's own.
  if (!chosen.owner && !view.sessions) {
    out += "<a class=\"xkr-btn xkr-btn--primary xkr-btn--md st-open\" href=\"";
    append_escaped(out, chosen.open ? *chosen.open : chosen.href);
    out += "\">Open sessions</a>";
  }
  out += "</div>";
  if (chosen.owner) {
    out += "<div class=\"st-private\"><p class=\"st-private-line\">";
    append_escaped(out, Owner::line(*chosen.owner));
    out += "</p><p class=\"st-pane-note\">";
    append_escaped(out, Owner::next(*chosen.owner));
    out += " It is listed here because you can remove machines from this org.</p></div>";
    return;
  }
  out += "<div class=\"st-share-slot\" id=\"st-share\" data-src=\"";
  // The word is joined on without a slash, so "/m/a/" gives "/m/a/_sharing"; the slash has to come
  // with `href`.
  append_escaped(out, chosen.href + "_sharing");
  out += "\" hidden></div><div class=\"st-sessions\" id=\"st-sessions\" data-src=\"";
  append_escaped(out, chosen.href);
  out += "\" aria-live=\"polite\"";
  // The opening tag is still unfinished here: each branch closes it, the second after adding
  // `aria-busy`.
  if (view.sessions) {
    out += ">";
    out += view.sessions->view();
    out += "</div>";
  } else {
    out += " aria-busy=\"true\"><p class=\"st-pane-note\">Loading this machine\u2019s sessions\u2026</p></div>";
  }
}

}  // namespace

// Builds the line in a fixed order: owner, reach, status, count slot, last seen. An online machine
// without owner or reach reads "Online · seen just now". The outer span opens and closes on the
// same `reach` test, so the two must change together. `machines` passes `current` as true for the
// chosen row and `pane_of` passes false, which keeps the empty count slot out of the pane.
markup::Markup state_line(const Machine& machine, bool current) {
  std::string out;
  if (machine.reach) out += "<span class=\"st-state-line\">";
  if (machine.owner) {
    append_escaped(out, Owner::label(*machine.owner));
    out += SEP;
  }
  if (machine.reach) {
    out += "<span class=\"st-reach\" data-st-reach=\"";
    append_escaped(out, machine.id);
    out += "\">";
    append_escaped(out, reach_label(*machine.reach));
    out += "</span>";
    out += SEP;
  }
  out += status_word(machine.seen);
  if (current) out += "<span class=\"st-count\" data-st-count></span>";
  if (auto text = seen_text(machine.seen)) {
    out += SEP;
    append_escaped(out, *text);
  }
  if (machine.reach) out += "</span>";
  return markup::Markup::assume_safe(std::move(out));
}

// With only `reach_src` set the status box is drawn empty, because screen readers announce text
// that appears in a live region already on the page. The script is added only when there is an
// address to ask.
markup::Markup reach_notice(const MachinesView& view) {
  if (!view.notice && !view.reach_src) return {};
  std::string out = "<div class=\"st-reach-notice\" id=\"st-reach-notice\" role=\"status\" aria-live=\"polite\">";
  if (view.notice) {
    out += "<p>";
    append_escaped(out, *view.notice);
    out += "</p>";
  }
  out += "</div>";
  if (view.reach_src) script_tag(out, layout::detail::asset("islands/machine-reach.js"), true);
  return markup::Markup::assume_safe(std::move(out));
}

markup::Markup machines(const MachinesView& view) {
  std::string out;
  if (const auto* failed = std::get_if<MachinesFailed>(&view.outcome)) {
    out += "<main class=\"st-machines st-machines--alone\" id=\"main\">";
    head_of_list(out, view);
    out += "<div class=\"st-failed\" role=\"alert\"><p class=\"st-failed-line\">";
    append_escaped(out, failed->human);
    // An empty `href` resolves to the page's own address, so the link asks for the same page
    // again.
    out += "</p><a class=\"xkr-btn xkr-btn--outline xkr-btn--md\" href=\"\">Try again</a>";
    out += details(failed->agent, {}).view();
    out += "</div></main>";
    return markup::Markup::assume_safe(std::move(out));
  }
  const auto& listed = std::get<MachinesListed>(view.outcome);
  if (listed.machines.empty()) {
    out += "<main class=\"st-machines st-machines--alone\" id=\"main\">";
    head_of_list(out, view);
    out += reach_notice(view).view();
    out +=
        "<p class=\"st-empty\">No machines are connected to this org yet. Connect one to open its sessions "
        "here.</p></main>";
    return markup::Markup::assume_safe(std::move(out));
  }
  // Stays null when no machine is asked for or the id is not in the list; the page then shows the
  // list and an empty pane. The pointer goes into `listed.machines`, and the rows below are
  // compared with it by address, so that loop must walk the same vector by reference.
  const Machine* chosen = nullptr;
  if (listed.current) {
    for (const Machine& m : listed.machines) {
      if (m.id == *listed.current) {
        chosen = &m;
        break;
      }
    }
  }
  out += "<div class=\"st-machines\" data-st-view=\"";
  // Reads as (chosen and pane) ? "pane" : "list", so asking for the pane without a known machine
  // still gives the list.
  out += chosen != nullptr && view.pane ? "pane" : "list";
  out += "\"><nav class=\"st-mlist\" aria-labelledby=\"st-machines-h\"";
  if (view.reach_src) {
    out += " data-st-reach-src=\"";
    append_escaped(out, *view.reach_src);
    // The reach words of this computer, which differ between systems.
    out += "\" data-st-reach-here=\"";
    append_escaped(out, reach_label(Reach::this_mac));
    out += "\"";
  }
  out += ">";
  head_of_list(out, view);
  out += reach_notice(view).view();
  out += "<ul class=\"st-list\">";
  for (const Machine& m : listed.machines) {
    const bool is_chosen = &m == chosen;
    out += "<li><a class=\"st-row\" href=\"";
    append_escaped(out, view.list_href + "?machine=" + m.id);
    out += "\"";
    if (is_chosen) out += " aria-current=\"page\"";
    out += "><span class=\"";
    out += dot_of(m);
    out += "\" aria-hidden=\"true\"></span><span class=\"st-row-text\"><span class=\"st-row-name\">";
    append_escaped(out, m.shown_name());
    out += "</span><span class=\"st-row-state\">";
    out += state_line(m, is_chosen).view();
    out += "</span></span>";
    out += chevron("st-row-chev").view();
    out += "</a></li>";
  }
  // Written even with nothing chosen, so that each form of the page has its `main` element.
  out += "</ul></nav><main class=\"st-mpane\" id=\"main\">";
  if (chosen != nullptr) pane_of(out, view, *chosen);
  out += "</main></div>";
  return markup::Markup::assume_safe(std::move(out));
}

markup::Markup document(std::string_view title, const markup::Markup& body) {
  const request::Context& ctx = request::current_ref();
  // Taken once and held to the end: the shared pointer keeps this set alive if another thread
  // installs new sources meanwhile.
  const auto sources = layout::detail::sources();
  // An organisation's look takes the place of the brand, so the brand meta and the accent script
  // are written only without one.
  const bool no_look = !request::look_org().has_value();
  std::string out = "<!DOCTYPE html><html lang=\"en\"";
  if (ctx.bars && ctx.framed) out += " class=\"vx-embedded\"";
  // The system scheme writes no `data-theme` at all.
  if (ctx.scheme == theme::Scheme::dark) out += " data-theme=\"dark\"";
  if (ctx.scheme == theme::Scheme::light) out += " data-theme=\"light\"";
  out += "><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
  script_tag(out, sources->asset_href("boot.js"), false);
  out += "<meta name=\"tessaline-link-base\" content=\"";
  append_escaped(out, base::current().str());
  out += "\">";
  if (no_look) {
    if (const std::optional<std::string> brand = sources->brand_meta_content()) {
      out += "<meta name=\"morvane-brand\" content=\"";
      append_escaped(out, *brand);
      out += "\">";
    }
  }
  script_tag(out, sources->asset_href("morvane-theme.js"), false);
  script_tag(out, sources->asset_href("shell-pre-paint.js"), false);
  if (!ctx.shell_origins.empty()) {
    std::string joined;
    // Joined with single spaces, none in front of the first. The meta stands before
    // `shell-receiver.js`, which runs as soon as it is read and could not find a meta placed after
    // it.
    for (const std::string& origin : ctx.shell_origins) {
      if (!joined.empty()) joined += ' ';
      joined += origin;
    }
    out += "<meta name=\"morvane-shell-origins\" content=\"";
    append_escaped(out, joined);
    out += "\">";
  }
  script_tag(out, sources->asset_href("shell-receiver.js"), false);
  if (no_look) script_tag(out, sources->asset_href("accent.js"), false);
  out += "<title>";
  append_escaped(out, std::string(title) + " \u00b7 Tessaline");
  out += "</title>";
  // Order matters: between rules of equal weight the later sheet wins, so the page's own
  // `states.css` and `machines.css` follow the shared ones.
  for (std::string_view sheet :
       {"tarnel-ui.css", "morvane-theme.css", "tokens.css", "tarnel-ui-bridge.css", "ui.css", "tessaline.css"}) {
    sheet_tag(out, sources->asset_href(sheet));
  }
  sheet_tag(out, sources->os_mirror_href());
  sheet_tag(out, sources->asset_href("states.css"));
  sheet_tag(out, sources->asset_href("machines.css"));
  out += layout::morvane_bars_head().view();
  out += layout::vyr_frames_head().view();
  // Deferred scripts keep their order, so htmx has run before the two island scripts start.
  for (std::string_view name : {"htmx.min.js", "islands/machine-pane.js", "islands/machine-share.js"}) {
    script_tag(out, sources->asset_href(name), true);
  }
  // Last in the head, so the organisation's sheet comes after all the others and can override
  // them.
  out += sources->look_head().view();
  out += "</head><body class=\"st-body";
  // Depends on the bar address alone: a framed page has the class too, although `morvane_header`
  // gives it no bar.
  if (request::morvane_bars()) out += " has-morvane-bars";
  out += "\">";
  out += layout::morvane_header().view();
  out += "<div class=\"shell st-page\">";
  out += body.view();
  out += "</div></body></html>";
  return markup::Markup::assume_safe(std::move(out));
}

}  // namespace tessaline_ui::states
