/*
 * Keeps the browser pane's state and turns it into view frames, visibility, menu texts and calls
 * into the tool bar's page, beside the chat or in a window of its own. The state sits in PANE and
 * is lent to short steps through with; views and windows are made, moved between windows and
 * removed outside those loans, with the needed values copied out first. After a change, arrange
 * places the views, tell_bar sends the bar the whole state again, and sync publishes the tab and
 * page ids for readers that do not borrow the pane. Work that must not run inside a callback is
 * put in a later turn of the main thread.
 */
#include "pane/pane.hpp"

#include <cmath>
#include <memory>
#include <mutex>

#include <algorithm>
#include <map>

#include "json/writer.hpp"
#include "log_text/log.hpp"
#include "pane/agent.hpp"
#include "pane/bar.hpp"
#include "pane/policy.hpp"
#include "pane/saved.hpp"
#include "web_text/unicode_text.hpp"

namespace tessaline_desktop::pane {

// The front tab's id, readable without borrowing the pane. Zero means no tab, so no tab may have
// the id 0.
std::atomic<std::uint64_t> FRONT{0};

namespace {

// Set while this thread places a window's buttons: the window events the
// placing sends place nothing again.
thread_local bool placing = false;

// The words are also JavaScript literals, and the callers paste them straight into scripts.
std::string bool_text(bool value) { return value ? "true" : "false"; }

// A number of points as a log field shows it (560.0, 612.5).
std::string points(double value) {
  std::string out;
  // NaN and the infinities have no JSON form, so they are logged as a word.
  if (std::isfinite(value)) {
    json::append_double(out, value);
  } else {
    out = "none";
  }
  return out;
}

}  // namespace

// The ids of the tabs that have a page right now. A tab whose page has ended is missing here
// though it is still in the tab list.
PageIds PAGES;

// Gives a copy made under the lock, so the caller can walk it while set replaces the list.
std::vector<std::uint64_t> PageIds::get() const {
  std::lock_guard lock(mutex_);
  return ids_;
}

// The list is replaced whole under the lock: a reader gets the old one or the new one, never a
// mix.
void PageIds::set(std::vector<std::uint64_t> ids) {
  std::lock_guard lock(mutex_);
  ids_ = std::move(ids);
}

namespace detail {

void busy() { log_text::warn(TARGET, BUSY); }

}  // namespace detail

// A step that cannot be posted is logged and lost. The caller is not told, so nothing may rely on
// the step having run.
void later(platform::Shell& shell, std::function<void()> step) {
  // The shell's queue keeps call order, and a post is never run inside its
  // caller, even on the main thread.
  if (auto posted = shell.post(std::move(step)); !posted) {
    log_text::warn(TARGET, "browser pane: could not reach the main thread", {{"error", posted.error()}});
  }
}

// --- Pane ---

std::string Pane::holder() const { return home == Home::Window && own ? own->window : window; }

// Without a bar the script is dropped. That loses nothing, because the bar's load handler in
// ensure_bar sends the state again. The scripts begin with a test of window.paneBar so that a bar
// page still loading ignores them.
void Pane::bar_script(std::string_view script) const {
  if (bar) {
    (void)shell->evaluate_script(*bar, script);
  }
}

// Takes all pages out of the pane and hands them to the caller, who has to end the views. Their
// addresses and titles are read first, since they can no longer be read once the views are gone.
// The tabs themselves stay.
std::vector<TabPage> Pane::rest() {
  for (const auto& page : pages) {
    auto* tab = tabs.find(page.id);
    if (tab == nullptr || !tab->used) {
      continue;
    }
    auto shown = read_page(*shell, page.view);
    // Address and title are replaced together, and only when the address parses. Otherwise the tab
    // keeps the pair it had.
    if (web_text::web_url::parse(shown.url)) {
      tab->kept_url = std::move(shown.url);
      tab->kept_title = std::move(shown.title);
    }
  }
  std::vector<TabPage> taken = std::move(pages);
  // A moved-from vector has no promised content, so it is emptied before sync publishes the ids.
  pages.clear();
  sync();
  return taken;
}

// Gathers what the layout depends on into plain values, so that the free function arrange can work
// without the shell. The own window's size stays empty both when there is no such window and when
// its size cannot be read.
LayoutFacts Pane::facts() const {
  LayoutFacts facts{.window = {},
                    .has_bar = bar.has_value(),
                    .shown = shown,
                    .home = home,
                    .width = width,
                    .title_across = title_across,
                    .own = std::nullopt,
                    .lead = own ? own->lead : PLAIN_LEAD,
                    .has_divider = divider.has_value(),
                    .current_page = current_page().has_value(),
                    .note = note_text.has_value(),
                    .question = question,
                    .apps_height = apps_height};
  if (auto size = shell->inner_size(window)) {
    facts.window = *size;
  }
  if (own) {
    if (auto inner = shell->inner_size(own->window)) {
      facts.own = *inner;
    }
  }
  return facts;
}

// The pointer leads into pages and is good only until that vector changes.
const TabPage* Pane::page_of(std::uint64_t id) const {
  for (const auto& page : pages) {
    if (page.id == id) {
      return &page;
    }
  }
  return nullptr;
}

// Empty both without a current tab and when the current tab has no page. The label is returned as
// a copy, so it may be used after the loan ends.
std::optional<std::string> Pane::current_page() const {
  if (!tabs.current) {
    return std::nullopt;
  }
  const auto* page = page_of(*tabs.current);
  return page != nullptr ? std::optional(page->view) : std::nullopt;
}

// Brings every view in line with the pane's state, and can be repeated at any time. It does
// nothing when the chat window has no readable size. Results of single shell calls are ignored, so
// one view that cannot be placed does not hold up the others.
void Pane::arrange() {
  if (!shell->inner_size(window)) {
    return;
  }
  // The front tab of a shown pane whose page ended while the pane was
  // hidden gets it again, in a later turn: making a page calls back into
  // the pane.
  if (shown && !waking && tabs.current && page_of(*tabs.current) == nullptr) {
    const auto* tab = tabs.find(*tabs.current);
    if (tab != nullptr && tab->kept_url) {
      // Set before the step is posted: arrange runs many times during a resize, and each run would
      // otherwise ask for the same page again.
      waking = true;
      later(*shell, [to = shell] { wake(*to); });
    }
  }
  const auto facts = this->facts();
  auto layout = pane::arrange(facts);
  if (!layout) {
    return;
  }
  (void)shell->set_bounds(chat, layout->chat);
  (void)shell->set_bounds(title, layout->title);
  if (divider && layout->divider) {
    (void)shell->set_view_visible(*divider, layout->divider->visible);
    // A hidden view keeps its old frame and gets a new one when it shows again.
    if (layout->divider->visible) {
      (void)shell->set_bounds(*divider, layout->divider->frame);
    }
  }
  if (bar && layout->bar) {
    (void)shell->set_view_visible(*bar, layout->bar->visible);
    if (layout->bar->visible) {
      (void)shell->set_bounds(*bar, layout->bar->frame);
    }
  }
  if (layout->narrow) {
    bar_script("window.paneBar && paneBar.narrow && paneBar.narrow(" + bool_text(*layout->narrow) + ")");
  }
  if (layout->page) {
    for (const auto& page : pages) {
      // At most the current tab's page is visible: with tab 5 current and pages 4, 5 and 6, only 5
      // is shown and given the frame. Without a current tab the comparison fails for each page and
      // all are hidden.
      const bool front = tabs.current == page.id && layout->page->visible;
      (void)shell->set_view_visible(page.view, front);
      if (front) {
        (void)shell->set_bounds(page.view, layout->page->frame);
      }
    }
  }
}

void Pane::update_menu() {
  (void)shell->set_menu_text(TOGGLE_ITEM, shown ? "Hide Browser" : "Show Browser");
  (void)shell->set_menu_text(HOME_ITEM,
                             home == Home::Window ? "Move Browser Back Beside Chat" : "Move Browser to Its Own Window");
}

// Without a settings folder there is no path and nothing is written. A failed write is only
// logged; the pane goes on with the values in memory.
void Pane::save() const {
  if (!path) {
    return;
  }
  if (auto written = write_saved(*path, width, home); !written) {
    log_text::warn(TARGET, "could not save the browser pane's width and place", {{"error", written.error()}});
  }
}

// Has to follow each change of the pages or the current tab, or readers of FRONT and PAGES act on
// old ids. FRONT is written first: a reader that comes between the two writes finds a new tab's id
// missing from the list and takes it as having no page yet.
void Pane::sync() {
  FRONT.exchange(tabs.current.value_or(0));
  std::vector<std::uint64_t> ids;
  ids.reserve(pages.size());
  for (const auto& page : pages) {
    ids.push_back(page.id);
  }
  PAGES.set(std::move(ids));
}

void Pane::front() {
  // All three tests are needed: dock and close only hide the own window, so it can exist while the
  // pane is beside the chat or not shown.
  if (own && home == Home::Window && shown) {
    (void)shell->front_window(own->window);
  }
}

// The views that change windows when the pane moves. The divider is not among them, as it belongs
// to the chat window.
std::vector<std::string> Pane::parts() const {
  std::vector<std::string> views;
  if (bar) {
    views.push_back(*bar);
  }
  for (const auto& page : pages) {
    views.push_back(page.view);
  }
  return views;
}

// Works out the lead of the own window again and tells the bar if it changed. In full screen the
// lead is PLAIN_LEAD and no buttons are placed; otherwise placing the buttons gives it.
void Pane::relead() {
  if (!own) {
    return;
  }
  double x = PLAIN_LEAD;
  auto full = shell->is_fullscreen(own->window);
  // A full-screen state that cannot be read is treated as not full screen.
  if (!full || !*full) {
    // Leaving here keeps the earlier lead. That is right for a nested call too, since the outer
    // one is about to set the lead itself.
    if (placing || !buttons->has_native_window(own->window)) {
      return;
    }
    placing = true;
    auto lead = buttons->place(own->window);
    placing = false;
    if (!lead) {
      return;
    }
    x = *lead;
  }
  // Differences up to half a point are ignored: from 78.0 to 78.4 nothing is sent, from 78 to 79
  // the bar is told.
  if (std::abs(own->lead - x) > 0.5) {
    own->lead = x;
    tell_bar();
  }
}

// The title is read from the live view, not from what the tab kept, so a front tab without a page
// leaves the window with OWN_TITLE.
void Pane::name_own() {
  if (!own) {
    return;
  }
  // The front page's title as it is, when it shows anything but blanks.
  std::string title(OWN_TITLE);
  if (auto page = current_page()) {
    auto shown = observe::read(*shell, *page);
    if (!web_text::unicode_trimmed(shown.title).empty()) {
      title = std::move(shown.title);
    }
  }
  (void)shell->set_window_title(own->window, title);
}

// Runs on every move and resize of the own window, so it writes only when the frame in whole
// points has changed. The frame of a window that is hidden or not the pane's home is never kept.
void Pane::keep_own_frame() {
  if (!own || !path || !shown || home != Home::Window) {
    return;
  }
  auto frame = shell->window_frame(own->window);
  // Written as not greater than zero so that a NaN size is refused as well.
  if (!frame || !(frame->width > 0) || !(frame->height > 0)) {
    return;
  }
  const platform::Rect kept{round_half_away(frame->x),
                            round_half_away(frame->y),
                            round_half_away(frame->width),
                            round_half_away(frame->height)};
  // Small movements can round to the same frame: an x of 100.2 and one of 100.4 both become 100,
  // and nothing is written.
  if (own_frame == kept) {
    return;
  }
  // Remembered before the write, so after a failed write the next attempt comes only when the
  // frame changes again.
  own_frame = kept;
  if (auto written = write_own_frame(path->parent_path() / OWN_FRAME_FILE, kept); !written) {
    log_text::warn(TARGET, "could not save the browser window's place", {{"error", written.error()}});
  }
}

// Sends the whole state and not just what changed, so it can be called after any step and also
// restores a bar that has loaded again. Without a bar it stops at once, and the own window's title
// is not touched either.
void Pane::tell_bar() {
  if (!bar) {
    return;
  }
  // Keyed by tab id. Live pages go in first and kept addresses fill only the gaps, so a live page
  // always wins over what its tab kept.
  std::map<std::uint64_t, observe::Shown> shown_pages;
  for (const auto& page : pages) {
    shown_pages[page.id] = read_page(*shell, page.view);
  }
  // A tab whose page ended while the pane was hidden shows what it kept
  // until its page is made again.
  for (const auto& tab : tabs.list) {
    if (tab.kept_url && !shown_pages.contains(tab.id)) {
      shown_pages[tab.id] = observe::Shown{.url = *tab.kept_url, .title = tab.kept_title};
    }
  }
  bar_script("window.paneBar && paneBar.tabs && paneBar.tabs(" +
             bar::tab_list(tabs, shown_pages, agent_mark.has_value()) + ")");
  // Empty: no current tab, nothing it shows or kept, or a tab never given a
  // web address.
  bool empty = true;
  if (tabs.current && shown_pages.contains(*tabs.current)) {
    const auto* tab = tabs.find(*tabs.current);
    empty = tab != nullptr && !tab->used;
  }
  bar_script("window.paneBar && paneBar.empty(" + bool_text(empty) + ")");
  // The lookup cannot add an entry: empty is false only when the current tab exists and was found
  // in the map.
  const observe::Shown front = empty ? observe::Shown{} : shown_pages[*tabs.current];
  bar_script("window.paneBar && paneBar.show(" + observe::to_json(front) + ")");
  const bool in_own = own && home == Home::Window;
  bool narrow = false;
  if (in_own) {
    auto inner = shell->inner_size(own->window);
    const double w = inner ? inner->width : 0;
    // Only the part of the lead beyond 15 points is taken off the width. A window 400 wide with a
    // lead of 75 counts as 340, and a lead of 15 or less takes nothing off.
    narrow = w - std::max(0.0, own->lead - 7 - 8) < NARROW_BELOW;
  } else {
    // The stored width is what was asked for, not what fits. It is raised to PANE_MIN and then
    // limited to the room left by the chat's least width and one more point; a width that is not
    // finite gives way to PANE_DEFAULT.
    const double w = std::isfinite(width) ? std::max(width, PANE_MIN) : PANE_DEFAULT;
    auto size = shell->inner_size(window);
    const double room = std::max(0.0, (size ? size->width : 0) - CHAT_MIN - 1);
    narrow = std::min(w, room) < NARROW_BELOW;
  }
  bar_script("window.paneBar && paneBar.narrow && paneBar.narrow(" + bool_text(narrow) + ")");
  bar_script("window.paneBar && paneBar.place && paneBar.place(" + bar::place(in_own, own ? own->lead : PLAIN_LEAD) +
             ")");
  // The front page may be another one now: the own window takes its title.
  name_own();
}

// --- Start ---

std::expected<void, std::string> init(platform::Shell& shell, platform::WindowButtons& buttons, const Start& start) {
  // The only failure init reports, and it comes before anything is stored. Later on, the pane
  // keeps pointers to shell and buttons, so both have to outlive it.
  if (!shell.inner_size(start.window)) {
    return std::unexpected("the browser pane found no chat window labelled " + start.window);
  }
  std::optional<std::filesystem::path> path;
  Saved saved;
  if (start.config_dir) {
    path = *start.config_dir / SAVED_FILE;
    saved = read_saved(*path);
  }
  Pane pane;
  pane.shell = &shell;
  pane.buttons = &buttons;
  pane.window = start.window;
  pane.chat = start.chat_view;
  pane.title = start.title_bar;
  pane.path = path;
  if (path) {
    // The window's frame has a file of its own in the same folder, apart from the width and home.
    pane.own_frame = read_own_frame(path->parent_path() / OWN_FRAME_FILE);
  }
  pane.width = saved.width;
  pane.home = saved.home;
  pane.port = start.port;
  pane.agent = start.agent;
  pane.checks = start.checks;
  pane.platform_domain = std::string(policy::platform_domain());
  pane.title_across = !buttons.has_native_window(start.window);
  // The sites the person always allows, from the same folder; without a
  // folder the list is loaded empty (and nothing is saved). A forget asked
  // for by a sign-in change before this runs now.
  if (start.agent) {
    start.agent->sites.load(start.config_dir ? std::optional(*start.config_dir / sites::SITES_FILE) : std::nullopt);
  }
  auto& cell = PANE;
  cell.pane = std::move(pane);
  // The agent is held beside the pane as well, so that agent_driving can ask it without borrowing
  // the pane.
  cell.agent = start.agent;
  with([](Pane& p) {
    p.arrange();
    p.update_menu();
  });

  // Command-T and Command-W, seen before the focused view sees them.
  auto monitor = std::make_shared<keys::Monitor>(
      [&shell](keys::Key key, const platform::KeyPress& press) { return key_pressed(shell, key, press); });
  // The handler shares ownership of the monitor, so copies of the handler all use the same one.
  shell.on_key([monitor](const platform::KeyPress& press) { return (*monitor)(press); });

  log_text::info(TARGET,
                 "browser pane ready (closed)",
                 {{"width", points(saved.width)}, {"home", std::string_view(home_name(saved.home))}});
  return {};
}

// While the pane is lent, a step further up the stack holds a reference to it, so both the pane
// and the agent are left in place.
void drop() {
  auto& cell = PANE;
  if (!cell.lent) {
    cell.pane.reset();
    cell.agent.reset();
  }
}

// Does not go through with, so it also answers while the pane is lent. Without an agent the answer
// is false.
bool agent_driving() {
  const auto& agent = PANE.agent;
  return agent && agent->driving();
}

// --- The tool bar and the own window ---

std::optional<std::string> host_window(platform::Shell& shell) {
  auto home = with([](Pane& p) { return p.home; });
  if (!home) {
    return std::nullopt;
  }
  // Asking for the host can therefore create a window, and it can fail.
  if (*home == Home::Window) {
    return ensure_own(shell);
  }
  return with([](Pane& p) { return p.window; });
}

// Makes the tool bar and the divider once; with a bar present, or no pane to borrow, nothing
// happens. The handlers are registered under BAR_VIEW before the view is made, so its first load
// already meets them. The bar is recorded in the pane only after the view exists.
void ensure_bar(platform::Shell& shell) {
  auto has = with([](Pane& p) { return p.bar.has_value(); });
  if (!has || *has) {
    return;
  }
  auto host = host_window(shell);
  if (!host) {
    return;
  }
  // The bar shows its own page only, opens no window and is given no
  // camera or microphone.
  shell.on_navigation(BAR_VIEW, [](const platform::NavigationRequest& request) {
    return request.url == BAR_PAGE ? platform::Decision::allow : platform::Decision::deny;
  });
  shell.on_new_window(BAR_VIEW, [](const platform::NavigationRequest&) { return platform::Decision::deny; });
  shell.on_capture(BAR_VIEW, [](const platform::CaptureRequest&) { return platform::Decision::deny; });
  shell.on_page_load(BAR_VIEW, [](std::string_view, platform::PageLoad load, std::string_view) {
    if (load == platform::PageLoad::failed) log_text::warn(TARGET, "the browser pane's tool bar did not load");
    if (load == platform::PageLoad::finished) {
      log_text::info(TARGET, "the browser pane's tool bar loaded");
      // A bar that loads again shows what it showed before.
      with([](Pane& p) {
        p.tell_bar();
        // The stored texts go into the script as they are, so they have to be JavaScript values.
        // With nothing stored, null tells the page that there is no agent or question to show.
        p.bar_script("window.paneBar && paneBar.agent(" + p.stored_agent.value_or("null") + ")");
        p.bar_script("window.paneBar && paneBar.ask(" + p.stored_question.value_or("null") + ")");
        // The keyboard was given to the field of a bar still loading (Show
        // Browser on a blank tab): the loaded page takes it now.
        const auto* front = p.tabs.current ? p.tabs.find(*p.tabs.current) : nullptr;
        if (p.shown && (front == nullptr || !front->used) && p.bar) {
          // The hasFocus test keeps a bar that finishes loading from taking the address field's
          // focus when the keyboard is elsewhere.
          p.bar_script("window.paneBar && document.hasFocus() && paneBar.focusAddress()");
        }
      });
    }
  });
  // One point square for now; the next arrange gives the bar its real frame.
  auto made = shell.add_web_view(
      *host,
      platform::WebViewSpec{
          .label = std::string(BAR_VIEW), .url = std::string(BAR_PAGE), .init_scripts = {}, .title_bar = false},
      platform::Rect{0, 0, 1, 1});
  if (!made) {
    log_text::warn(TARGET, "browser pane: could not make the tool bar", {{"error", made.error()}});
    return;
  }
  // The divider stands in the chat window, above the chat and the pane.
  auto chat_window = with([](Pane& p) { return p.window; });
  // A divider that cannot be made does not stop the bar. The pane records only one that was made,
  // and arrange passes over a missing one.
  bool divider = false;
  if (chat_window) {
    divider = shell
                  .add_divider(*chat_window,
                               DIVIDER_VIEW,
                               platform::Rect{0, 0, 1, 1},
                               [](const platform::DividerDrag& drag) { drag_to(drag); })
                  .has_value();
  }
  with([divider](Pane& p) {
    p.bar = std::string(BAR_VIEW);
    if (divider) {
      p.divider = std::string(DIVIDER_VIEW);
    }
  });
  log_text::info(TARGET, "browser pane tool bar made");
}

// Returns the label of the own window and makes the window if there is none. An existing one is
// neither moved nor shown here, and a new one is left for the caller to fill with views and show.
std::optional<std::string> ensure_own(platform::Shell& shell) {
  // Holds copies of what the making needs, so the pane is not on loan during calls that can send
  // window events, whose handlers borrow it.
  struct Asked {
    std::optional<std::string> own;
    std::string chat;
    double width = PANE_DEFAULT;
    platform::WindowButtons* buttons = nullptr;
    std::optional<platform::Rect> frame;
  };
  auto asked = with([](Pane& p) {
    return Asked{.own = p.own ? std::optional(p.own->window) : std::nullopt,
                 .chat = p.window,
                 .width = p.width,
                 .buttons = p.buttons,
                 .frame = p.own_frame};
  });
  if (!asked) {
    return std::nullopt;
  }
  if (asked->own) {
    return asked->own;
  }
  auto inner = shell.inner_size(asked->chat);
  if (!inner || !shell.scale_factor(asked->chat)) {
    return std::nullopt;
  }
  const double width = asked->width + OWN_EXTRA;
  // Where the window was last, when it was somewhere: that place and size
  // unchanged, whatever the chat's place now.
  const platform::Size first = asked->frame ? platform::Size{std::max(asked->frame->width, OWN_MIN.width),
                                                             std::max(asked->frame->height, OWN_MIN.height)}
                                            : platform::Size{width, inner->height};
  auto made = shell.create_window(platform::WindowSpec{.label = std::string(OWN_WINDOW),
                                                       .title = std::string(OWN_TITLE),
                                                       .inner = first,
                                                       .min_inner = OWN_MIN,
                                                       .full_size_content = false});
  if (!made) {
    log_text::warn(TARGET, "the browser pane could not make its own window", {{"error", made.error()}});
    return std::nullopt;
  }
  // Placed beside the chat, where the window system lets the application
  // place windows.
  auto chat_frame = shell.window_frame(asked->chat);
  auto area = shell.work_area(asked->chat);
  // With neither a kept frame nor both measurements, the window stays where the system put it.
  if (asked->frame) {
    (void)shell.move_window(OWN_WINDOW, asked->frame->x, asked->frame->y);
  } else if (chat_frame && area) {
    auto frame = place_own(*chat_frame, *area, width);
    (void)shell.move_window(OWN_WINDOW, frame.x, frame.y);
  }
  // Worked out here because relead does nothing until the pane has its own window recorded. Where
  // buttons cannot be placed, the lead stays PLAIN_LEAD.
  double lead = PLAIN_LEAD;
  if (asked->buttons != nullptr && asked->buttons->has_native_window(OWN_WINDOW) && !placing) {
    placing = true;
    lead = asked->buttons->place(OWN_WINDOW).value_or(PLAIN_LEAD);
    placing = false;
  }
  shell.on_window_event(OWN_WINDOW, [&shell](const platform::WindowEvent& event) { own_window_events(shell, event); });
  const bool kept = with([lead](Pane& p) { p.own = Own{.window = std::string(OWN_WINDOW), .lead = lead}; });
  // Without a pane to record it, nothing would ever show or close this window, so it is destroyed
  // again.
  if (!kept) {
    (void)shell.destroy_window(OWN_WINDOW);
    return std::nullopt;
  }
  log_text::info(TARGET, "the browser pane's own window made", {{"lead", points(lead)}});
  return std::string(OWN_WINDOW);
}

// A view that cannot be moved is logged and the rest still move. Called with no loan held.
void move_parts(platform::Shell& shell, std::string_view window, const std::vector<std::string>& views) {
  for (const auto& view : views) {
    if (auto moved = shell.move_web_view(view, window); !moved) {
      log_text::warn(TARGET,
                     "the browser pane could not move a view to the other window",
                     {{"error", moved.error()}, {"part", view}});
    }
  }
}

// --- Steps ---

void show(platform::Shell& shell) {
  // Comes first because a missing bar also brings the own window into being when that is the
  // pane's home, and the step below shows that window.
  ensure_bar(shell);
  auto blank = with([](Pane& p) {
    // A pane that opens with no tabs gets one blank tab, so the bar has something to show.
    if (p.tabs.list.empty()) {
      (void)p.tabs.add(std::nullopt, std::nullopt, false);
    }
    p.sync();
    p.shown = true;
    if (p.own && p.home == Home::Window) {
      (void)p.shell->show_window(p.own->window);
    }
    p.arrange();
    p.update_menu();
    p.front();
    p.tell_bar();
    // A tab that kept its address gets its page again: it is not blank.
    const auto* front = p.tabs.current ? p.tabs.find(*p.tabs.current) : nullptr;
    // Blank means that the front tab has neither a page nor an address to get one from. With a
    // kept address, arrange has already asked for the page, and the address field must not take
    // the keyboard.
    return !p.current_page().has_value() && (front == nullptr || !front->kept_url);
  });
  if (blank && *blank) {
    focus_address(shell);
  }
}

// The state is read in a loan of its own that ends before close or show runs, since both borrow
// the pane themselves.
void toggle(platform::Shell& shell) {
  auto shown = with([](Pane& p) { return p.shown; });
  if (!shown) {
    return;
  }
  if (*shown) {
    close();
  } else {
    show(shell);
  }
}

void toggle_home(platform::Shell& shell) {
  auto home = with([](Pane& p) { return p.home; });
  if (!home) {
    return;
  }
  // The home decides, not whether the pane is shown: a hidden pane whose home is the own window is
  // docked, which also shows it.
  if (*home == Home::Window) {
    dock();
  } else {
    pop_out(shell);
  }
}

// Hides the pane, gives the keyboard back to the chat, then ends the pages. The home is left as it
// is, so the next show brings the pane back to the same place.
void close() {
  with([](Pane& p) {
    p.shown = false;
    p.arrange();
    p.update_menu();
    if (p.own) {
      (void)p.shell->hide_window(p.own->window);
    }
    (void)p.shell->focus(p.chat);
  });
  rest_hidden();
}

// Pages and bar are first taken out of the pane during the loan and their views are ended after
// it, so no later step can find a view that is about to go. With the pane shown it does nothing,
// which makes a late call harmless.
void rest_hidden() {
  struct Ended {
    platform::Shell* shell = nullptr;
    std::vector<TabPage> pages;
    std::optional<std::string> bar;
  };
  auto ended = with([](Pane& p) -> std::optional<Ended> {
    if (p.shown) {
      return std::nullopt;
    }
    Ended ended{.shell = p.shell, .pages = {}, .bar = std::nullopt};
    // The pages an agent holds stay for it; the others go, their tabs
    // keeping their addresses, and each page's process goes with its view
    // (the engine keeps a process for each view).
    if (!p.agent_mark) {
      ended.pages = p.rest();
    }
    // With no page left, the bar goes too: the pane makes it again when it
    // shows.
    if (p.pages.empty() && p.bar) {
      ended.bar = *p.bar;
      p.bar.reset();
    }
    return ended;
  });
  // The outer test covers a pane that could not be borrowed, the inner one a pane that is shown.
  if (!ended || !*ended) {
    return;
  }
  auto& [shell, pages, bar] = **ended;
  for (const auto& page : pages) {
    rest_page(*shell, page);
  }
  if (!pages.empty()) {
    log_text::info(TARGET,
                   "the hidden browser pane's pages ended; their tabs keep their addresses",
                   {{"pages", static_cast<std::int64_t>(pages.size())}});
  }
  if (bar) {
    if (auto removed = shell->remove_web_view(*bar); !removed) {
      log_text::warn(
          TARGET, "browser pane: the closed pane's tool bar could not be ended", {{"error", removed.error()}});
    }
  }
}

// When the pane already lives in its own window, it is only shown and raised. Otherwise the order
// matters: the bar and window are made, the home is switched, the views are moved, and only then
// is everything laid out in the new window.
void pop_out(platform::Shell& shell) {
  auto done = with([](Pane& p) {
    if (p.home == Home::Window && p.own) {
      p.shown = true;
      (void)p.shell->show_window(p.own->window);
      p.arrange();
      p.update_menu();
      p.front();
      return true;
    }
    return false;
  });
  if (done && *done) {
    return;
  }
  // The home has not changed yet, so a missing bar is made beside the chat and then moved along
  // with the pages.
  ensure_bar(shell);
  auto own = ensure_own(shell);
  // Nothing has been switched so far, so without the window the pane keeps its old home.
  if (!own) {
    return;
  }
  auto views = with([](Pane& p) {
    p.home = Home::Window;
    return p.parts();
  });
  if (!views) {
    return;
  }
  move_parts(shell, *own, *views);
  auto page = with([](Pane& p) -> std::optional<std::string> {
    p.shown = true;
    if (p.own) {
      (void)p.shell->show_window(p.own->window);
    }
    p.arrange();
    p.update_menu();
    p.tell_bar();
    p.save();
    p.name_own();
    p.front();
    return p.current_page();
  });
  // The keyboard goes to the front page, or to the bar when there is no page.
  if (page && *page) {
    (void)shell.focus(**page);
  } else {
    (void)shell.focus(BAR_VIEW);
  }
  log_text::info(TARGET, "the browser pane moved to its own window");
}

// Moves the views back to the chat window and leaves the pane shown, even if it was hidden before.
// The own window is hidden and not destroyed, so pop_out can use it again.
void dock() {
  struct Taken {
    platform::Shell* shell = nullptr;
    std::string window;
    std::vector<std::string> views;
  };
  auto taken = with([](Pane& p) {
    p.home = Home::Beside;
    return Taken{.shell = p.shell, .window = p.window, .views = p.parts()};
  });
  if (!taken) {
    return;
  }
  move_parts(*taken->shell, taken->window, taken->views);
  with([](Pane& p) {
    if (p.own) {
      (void)p.shell->hide_window(p.own->window);
    }
    p.shown = true;
    p.arrange();
    p.update_menu();
    p.tell_bar();
    p.save();
  });
  (void)taken->shell->front_window(taken->window);
  log_text::info(TARGET, "the browser pane moved back beside the chat");
}

void drag_to(const divider::Drag& drag) {
  const bool ended = drag.phase == platform::DragPhase::end;
  const bool ran = with([&drag](Pane& p) {
    auto size = p.shell->inner_size(p.window);
    const double container = size ? size->width : 0;
    if (drag.phase == platform::DragPhase::start) {
      // Start only records the grab and leaves the width alone. Each later width is worked out
      // from that grab, so a drag has to begin with this phase.
      p.grab = drag_grab(container, p.width, drag.x);
      return;
    }
    p.width = drag_width(container, drag.x, p.grab);
    p.arrange();
    // Written once at the end of the drag, not for every movement.
    if (drag.phase == platform::DragPhase::end) {
      p.save();
    }
  });
  if (ran && ended) {
    auto width = with([](Pane& p) { return p.width; });
    log_text::info(TARGET, "browser pane width saved", {{"width", static_cast<std::int64_t>(width.value_or(0))}});
  }
}

// --- Window events ---

void chat_window_events(platform::Shell& shell, const platform::WindowEvent& event) {
  using Kind = platform::WindowEventKind;
  switch (event.kind) {
    case Kind::resized:
    case Kind::scale_factor_changed: with([](Pane& p) { p.arrange(); }); break;
    case Kind::destroyed: {
      auto own = with([](Pane& p) { return p.own ? std::optional(p.own->window) : std::nullopt; });
      if (own && *own) {
        // The label is copied into the step because the pane may have forgotten the window by
        // then. Destroying it in a later turn keeps that work out of the event being handled.
        later(shell, [&shell, window = **own] {
          if (auto closed = shell.destroy_window(window); !closed) {
            log_text::warn(
                TARGET, "the browser's own window could not be closed with the chat's", {{"error", closed.error()}});
          }
        });
      }
      break;
    }
    default: break;
  }
}

void own_window_events(platform::Shell& shell, const platform::WindowEvent& event) {
  using Kind = platform::WindowEventKind;
  switch (event.kind) {
    case Kind::resized:
    case Kind::scale_factor_changed:
    case Kind::theme_changed:
      // The lead is renewed first because the layout reads it. The frame is kept last, and only if
      // it changed.
      with([](Pane& p) {
        p.relead();
        p.arrange();
        p.keep_own_frame();
      });
      break;
    case Kind::moved: with([](Pane& p) { p.keep_own_frame(); }); break;
    case Kind::focused:
      // Sent both when the window gains focus and when it loses it, with the event's own flag. A
      // bar beside the chat is not told.
      with([&event](Pane& p) {
        if (p.home == Home::Window && p.bar) {
          p.bar_script("window.paneBar && paneBar.active && paneBar.active(" + bool_text(event.focused) + ")");
        }
        p.relead();
      });
      break;
    case Kind::close_requested:
      // The window stays; the pane hides, with it, in a later turn.
      event.keep_open();
      later(shell, [] { close(); });
      break;
    case Kind::destroyed:
      // Gone with the chat window: nothing of it may be used again.
      with([](Pane& p) {
        // Only the record is cleared, as the window itself is already gone. The next ensure_own
        // then makes a new one.
        if (p.own && p.own->window == OWN_WINDOW) {
          p.own.reset();
        }
      });
      break;
    default: break;
  }
}

// True means the press is used up; false lets it go on to the focused view. It is taken only when
// the pane is shown, the press came from the window that holds it, and the focused view is the bar
// or one of the pages, so the same keys in the chat are left alone.
bool key_pressed(platform::Shell& shell, keys::Key key, const platform::KeyPress& press) {
  auto taken = with([&](Pane& p) {
    if (!p.shown || press.window != p.holder() || press.view.empty()) {
      return false;
    }
    bool inside = p.bar && press.view == *p.bar;
    for (const auto& page : p.pages) {
      inside = inside || press.view == page.view;
    }
    if (!inside) {
      return false;
    }
    if (key == keys::Key::NewTab) {
      // Posted and not run here, because the pane is on loan to this very step and new_tab works
      // on it too.
      later(shell, [&shell] { new_tab(shell); });
    } else {
      // The front tab is looked up when the step runs, not at the press. Two quick presses thus
      // close whichever tab is in front each time, not the same one twice.
      later(shell, [&shell] {
        // No tab: the front tab's close is the pane's.
        if (const auto front = FRONT.load(); front != 0) {
          close_tab(shell, front);
        } else {
          close();
        }
      });
    }
    return true;
  });
  // A pane that cannot be borrowed takes no keys, so the press goes on as usual.
  return taken.value_or(false);
}

}  // namespace tessaline_desktop::pane
