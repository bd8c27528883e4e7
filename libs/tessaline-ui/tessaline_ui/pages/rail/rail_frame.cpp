// The rail's frame and the documents around it.

#include "tessaline_ui/pages/rail/rail_frame.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "tessaline_ui/assets.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/pages/rail/rail_groups.hpp"
#include "tessaline_ui/pages/rail/rail_needs_you.hpp"
#include "tessaline_ui/pages/rail/rail_row.hpp"
#include "tessaline_ui/pages/rail/rail_text.hpp"
#include "tessaline_ui/request.hpp"
#include "web_text/percent.hpp"

namespace tessaline_ui::pages::rail {

namespace {

// The rail's page scripts in their order; the poll client comes with the
// rows exchange.
constexpr std::array<std::string_view, 6> RAIL_SCRIPTS = {
    "islands/rail-poll.js",
    "islands/pending-link.js",
    "islands/pane-nav.js",
    "islands/attention.js",
    "islands/rail-kids.js",
    "islands/rail-search.js",
};

// The controls whose values go along with a rows request, so that a refresh keeps the current
// search, Show choice and tag.
constexpr std::string_view GROUPS_INCLUDE = ".rail__filter, .rail__show, .rail__tag";

// A query value: letters, digits and "*-._" kept, every other byte as "%"
// and two upper-case hex digits (a space as "%20").
std::string query_value(std::string_view text) { return web_text::component_encoded(text); }

// The selected channel is encoded because it sits inside a query: "a&b" must arrive as one value,
// not end `sel` at the "&".
std::string rows_link(std::optional<std::string_view> selected) {
  if (!selected) return base::href("sessions/_rows");
  return base::href("sessions/_rows?sel=" + query_value(*selected));
}

// "every 5s" while a shown session is awake, else "every 30s"; asked at
// load too when the list was kept or provisional. The pages' htmx runs no
// eval, so a trigger filter is not theirs to use: the timed refresh waits
// while the page is hidden by the rail's search script instead.
std::string refresh_trigger(const Facts& facts, const std::vector<Session>& shown) {
  // Looks only at the shown sessions, so a busy session that the narrowing hides does not speed up
  // the refresh.
  const bool awake = std::any_of(shown.begin(), shown.end(), [](const Session& session) {
    return session.status == Status::Starting || session.status == Status::Running || session.status == Status::Busy ||
           session.status == Status::Observing;
  });
  std::string trigger = awake ? "every 5s" : "every 30s";
  // Lets an event of this name on the groups element ask for fresh rows between two timed
  // requests. A kept list with an awake session ends up with "load, every 5s, refreshRail".
  trigger += ", refreshRail";
  if (facts.kept_only || facts.provisional) trigger = "load, " + trigger;
  return trigger;
}

// The head: the Show filter, the search box and its toggle, the New link.
void append_head(std::string& out, const Narrow& narrow, const std::string& rows) {
  // The controls sit in a plain GET form with named fields, so submitting it carries `show`, `q`
  // and `tag` in the address. The select and the search box also fetch rows on their own and
  // replace only the groups.
  out += R"(<div class="rail__head"><form class="rail__search")";
  append_attribute(out, "action", base::href(""));
  out += R"( method="get"><select class="rail__show" name="show" aria-label="Show sessions")";
  append_attribute(out, "hx-get", rows);
  out += R"( hx-trigger="change" hx-target="#rail-groups" hx-swap="innerHTML")";
  append_attribute(out, "hx-include", GROUPS_INCLUDE);
  out += R"(><option value="")";
  // No Show choice means the empty value, so this option is the selected one.
  if (!narrow.show) out += " selected";
  out += ">All sessions</option>";
  for (Show show : SHOWS) {
    out += R"(<option value=")";
    out += show_word(show);
    out += '"';
    if (narrow.show == show) out += " selected";
    out += '>';
    out += show_label(show);
    out += "</option>";
  }
  out += R"(</select><input class="rail__filter" type="search" name="q")";
  if (narrow.search) append_attribute(out, "value", *narrow.search);
  out += R"( placeholder="Name or card" aria-label="Search sessions by name or card code")";
  append_attribute(out, "hx-get", rows);
  // Waits for 150 ms without typing before it asks. The include list names only the other two
  // controls, because htmx sends the triggering input's own value anyway.
  out += R"( hx-trigger="input changed delay:150ms, search" hx-target="#rail-groups" hx-swap="innerHTML" id="rail-q")"
         R"( hx-include=".rail__show, .rail__tag" autocomplete="off")";
  // The box starts hidden unless a search is active; the toggle's `aria-expanded` below follows
  // the same test and the two must agree.
  if (!narrow.search) out += " hidden";
  out += '>';
  // The tag has no visible control here, so a hidden input carries it through a submit and through
  // each refresh that includes ".rail__tag".
  if (narrow.tag) {
    out += R"(<input class="rail__tag" type="hidden" name="tag")";
    append_attribute(out, "value", *narrow.tag);
    out += '>';
  }
  out += narrow.search ? R"(<button type="button" class="rail__search-toggle" aria-controls="rail-q" )"
                         R"(aria-expanded="true" aria-label="Close search">)"
                       : R"(<button type="button" class="rail__search-toggle" aria-controls="rail-q" )"
                         R"(aria-expanded="false" aria-label="Search sessions">)";
  out += R"(<svg class="ui-ico rail__glyph rail__glyph--open" viewBox="0 0 20 20" aria-hidden="true">)"
         R"(<circle cx="9" cy="9" r="5.6"/><path d="M13.2 13.2L17 17"/></svg>)"
         R"(<svg class="ui-ico rail__glyph rail__glyph--close" viewBox="0 0 20 20" aria-hidden="true">)"
         R"(<path d="M6 6l8 8M14 6l-8 8"/></svg></button></form><a class="rail__new")";
  append_attribute(out, "href", base::href("?new=1"));
  out += R"( data-pending="Opening…">New</a></div>)";
}

// The page's own body after the session meta that names the session.
markup::Markup with_session_meta(std::string_view channel, const markup::Markup& body) {
  // The channel serves as both values, and the meta goes ahead of the page's body, which is added
  // unchanged.
  std::string out = R"(<meta name="morvane-session")";
  append_attribute(out, "data-channel", channel);
  append_attribute(out, "data-name", channel);
  out += '>';
  out += body.str();
  return markup::Markup::assume_safe(std::move(out));
}

}  // namespace

// `shown` is what the narrowing left of `facts.sessions`; the caller does the narrowing. Draws the
// needs-you piece and the groups first, then sets them into the aside, since the frame's
// attributes depend on whether either piece was partial. Reads the current request, so it needs a
// request scope.
RailView frame(const Facts& facts, const std::vector<Session>& shown, std::optional<std::string_view> selected,
               const Narrow& narrow) {
  const request::Context& ctx = request::current_ref();
  RailView view;
  view.selected = selected.has_value();
  // Taken from the whole facts rather than `shown`, which is not passed on.
  view.counts = stats_with(facts, markup::Markup());
  // The sessions the narrowing keeps.
  const bool narrowed = narrow.active();
  IdSet matched;
  // The set is filled and handed on only when narrowing is active. A null pointer and an empty set
  // differ: the first means no narrowing, the second that nothing matched.
  if (narrowed) {
    for (const Session& session : shown) matched.insert(session.row.id);
  }
  // A kept-only list is drawn in `Whole` mode even on a first paint. Any other list is drawn in
  // `FirstPaint` mode on a first paint, and on later requests too when the machine sent a window.
  const Mode mode = !facts.kept_only && (ctx.first_paint || facts.window) ? Mode::FirstPaint : Mode::Whole;
  const Have none;
  const Piece needs = needs_you_piece(facts, selected, narrowed ? &matched : nullptr, mode, none);
  Piece groups;
  // Otherwise `groups` stays a default piece, and the branches below write a message in its place.
  const bool drawn_groups = !shown.empty() && !facts.provisional;
  if (drawn_groups) groups = render_groups_without_waiting(shown, selected, narrow, facts, mode, none);
  // One partial piece is enough to set `data-rail-rest` on the groups element.
  const bool rest = needs.partial || groups.partial;

  const std::string rows = rows_link(selected);
  std::string out;
  // Sets aside room for both pieces and the markup around them, to spare regrowth; a longer rail
  // still fits.
  out.reserve(needs.sent.size() + groups.sent.size() + 4096);
  out += R"(<aside class="rail" aria-label="Sessions">)";
  append_head(out, narrow, rows);
  out += R"(<div class="rail__lists"><div id="rail-needs-you">)";
  out += needs.sent;
  out += R"(</div><div class="rail__groups" id="rail-groups")";
  // The clock the facts were read at, not the time of drawing.
  append_attribute(out, "data-rail-now", std::to_string(facts.now));
  append_attribute(out, "data-rail-watch", base::href("sessions/_watch"));
  if (facts.print) append_attribute(out, "data-rail-print", *facts.print);
  if (rest) out += R"( data-rail-rest="1")";
  append_attribute(out, "hx-get", rows);
  append_attribute(out, "hx-trigger", refresh_trigger(facts, shown));
  out += R"( hx-target="#rail-groups" hx-swap="innerHTML")";
  append_attribute(out, "hx-include", GROUPS_INCLUDE);
  out += '>';
  // Tested first because a provisional list has no sessions either, and would otherwise claim "No
  // sessions yet."
  if (facts.provisional) {
    out += R"(<p class="rail__empty" role="status">Loading sessions…</p>)";
  } else if (!shown.empty()) {
    out += groups.sent;
  } else if (narrowed) {
    // Gets the full session list, since `shown` is empty in this branch.
    out += nothing_matches(facts.sessions, narrow.tag).str();
  } else {
    out += R"(<p class="rail__empty">No sessions yet.</p>)";
  }
  out += "</div></div>";
  for (std::string_view script : RAIL_SCRIPTS) {
    out += "<script";
    // Deferred scripts run in document order after parsing, so the order of `RAIL_SCRIPTS` is also
    // the order they run in.
    append_attribute(out, "src", assets::ui_href(script));
    out += " defer></script>";
  }
  out += "</aside>";
  view.markup = markup::Markup::assume_safe(std::move(out));
  return view;
}

// A session's page shows the whole list: `facts.sessions` is passed as the shown list, with an
// empty `Narrow` to match.
markup::Markup shell(const Facts& facts, std::string_view channel, std::string_view title, markup::Markup head,
                     markup::Markup body) {
  RailView view = frame(facts, facts.sessions, channel, Narrow{});
  std::optional<layout::TopbarStats> counts;
  // Provisional facts hold no sessions, so their counts would be made-up zeros; the top bar gets
  // none instead.
  if (!facts.provisional) counts = std::move(view.counts);
  const markup::Markup page = with_session_meta(channel, body);
  return layout::app_shell_full(
      title, "home", std::move(counts), layout::RailBlock{std::move(view.markup), view.selected}, page, head);
}

// Draws the same rail as `shell`, but puts a notice where the session would be: a link to the new
// name when one is given, else a not-found text. No session meta is added, as there is no session
// to name.
markup::Markup shell_missing(const Facts& facts, std::string_view channel,
                             const std::optional<std::string>& new_channel) {
  RailView view = frame(facts, facts.sessions, channel, Narrow{});
  std::optional<layout::TopbarStats> counts;
  if (!facts.provisional) counts = std::move(view.counts);
  std::string out = R"(<div class="detail__head"><h1 class="detail__title vy-display">)";
  if (new_channel) {
    out += R"(Session renamed</h1></div><div class="detail__body"><p class="overview__hint">Renamed to <a)";
    append_attribute(out, "href", session_path(*new_channel));
    out += '>';
    // Escaped by hand because the finished string is declared to be markup as it stands; a "<" in
    // a name would otherwise open a tag.
    markup::append_escaped(out, *new_channel);
    out += "</a> — opening it";
  } else {
    out += R"(Session not found</h1></div><div class="detail__body"><p class="overview__hint">)";
    // The scope is asked about before the request is read. An embedded chat gets a link that opens
    // in a new tab, while the full page points to the rail.
    if (request::in_scope() && request::current_ref().embed) {
      out += "This chat is no longer on this machine. It may have been deleted. <a";
      append_attribute(out, "href", base::href(""));
      out += R"( target="_blank" rel="noopener">Open Tessaline</a> to find your sessions.)";
    } else {
      out += "No session named <code>";
      markup::append_escaped(out, channel);
      out += "</code>. It may have been deleted, or the link may be stale. Pick one from the rail.";
    }
  }
  out += "</p></div>";
  // The notice is the page's own content, drawn where a page's body goes.
  return layout::app_shell_full("Not found",
                                "home",
                                std::move(counts),
                                layout::RailBlock{std::move(view.markup), view.selected},
                                markup::Markup::assume_safe(std::move(out)),
                                markup::Markup());
}

}  // namespace tessaline_ui::pages::rail
