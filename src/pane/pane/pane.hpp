#pragma once

// The browser pane's main-thread state and the steps that change it.
//
// The one `Pane` lives in a cell of the main thread (`PANE`), empty until
// `init` fills it. Every step runs on the main thread and reaches the pane
// through `with`, which lends it for the length of one call: a step that
// finds it already lent further up the same call chain is skipped with the
// warning "browser pane busy; a step was skipped", never queued or waited
// for; a step that finds no pane does nothing.
//
// Work that starts inside a callback of the window shell (a bar command, a
// menu item, a key, a window's close) is handed to `later`, which posts it
// to the shell's queue in call order; it runs in a later turn of the loop,
// never inside its caller.
//
// Other threads see only `FRONT` (the current tab's id, 0 for none) and
// `PAGES` (the ids of the tabs that have pages).

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "pane/keys.hpp"
#include "pane/layout.hpp"
#include "pane/observe.hpp"
#include "pane/sites.hpp"
#include "pane/tabs.hpp"
#include "platform/shell.hpp"
#include "platform/window_buttons.hpp"

namespace tessaline_desktop::pane {

namespace agent {
class Agent;
class NavigationChecks;
}  // namespace agent

namespace divider {
// A drag on the divider between the chat and the pane.
using Drag = platform::DividerDrag;
}  // namespace divider

inline constexpr std::string_view TARGET = "tessaline_desktop::pane";
inline constexpr std::string_view BAR_VIEW = "pane-bar";
inline constexpr std::string_view BAR_PAGE = "tessaline-shell://app/pane-bar.html";
inline constexpr std::string_view OWN_WINDOW = "browser";
inline constexpr std::string_view OWN_TITLE = "Browser";
inline constexpr std::string_view DIVIDER_VIEW = "pane-divider";
inline constexpr std::string_view TOGGLE_ITEM = "toggle-browser";
inline constexpr std::string_view HOME_ITEM = "browser-window";
inline constexpr platform::Size OWN_MIN{400, 360};
// What the own window adds to the pane's width.
inline constexpr double OWN_EXTRA = 80;
// The bar's lead where no window buttons were placed.
inline constexpr double PLAIN_LEAD = 16;

inline constexpr std::string_view BUSY = "browser pane busy; a step was skipped";

// The pane's own window.
struct Own {
  std::string window;
  // Where the bar's own controls may start, right of the window's buttons.
  double lead = PLAIN_LEAD;
};

// The label of a tab's page view: "pane-page-" and the tab's id.
inline constexpr std::string_view PAGE_PREFIX = "pane-page-";
std::string page_label(std::uint64_t id);

// A tab that has a page: its id and its web view's label.
struct TabPage {
  std::uint64_t id = 0;
  std::string view;
};

struct Pane {
  platform::Shell* shell = nullptr;
  platform::WindowButtons* buttons = nullptr;
  // The chat window, the chat's web view and its title bar.
  std::string window;
  std::string chat;
  std::string title;
  // The tool bar's web view, once made.
  std::optional<std::string> bar;
  std::optional<Own> own;
  // The tabs, and the tabs' pages in the order they were made.
  tabs::Tabs tabs;
  std::vector<TabPage> pages;
  // browser-pane.json; none when the configuration folder is not known.
  std::optional<std::filesystem::path> path;
  // Where the own window was last (browser-window.json beside it), or none
  // before it was first placed.
  std::optional<platform::Rect> own_frame;
  // The bar's note (its text, the address it offers and its number) and
  // question bands and its Apps drawer.
  std::optional<std::string> note_text;
  std::optional<web_text::web_url::Url> note_offer;
  std::uint64_t note_seq = 0;
  QuestionBand question = QuestionBand::none;
  // The session whose agent holds the pane; whether the pane was shown for
  // it; what the bar was last told of the holder and of the question (sent
  // again when the bar's page loads again).
  std::optional<std::string> agent_mark;
  bool revealed_for_agent = false;
  std::optional<std::string> stored_agent;
  std::optional<std::string> stored_question;
  // The agent side, when the application has one, and the platform's domain.
  std::shared_ptr<agent::Agent> agent;
  // The name checks of a driven page's navigations, when the application
  // runs them.
  std::shared_ptr<agent::NavigationChecks> checks;
  std::string platform_domain;
  double apps_height = 0;
  // The width the person wants beside the chat, and during a divider drag
  // where the pointer took hold.
  double width = PANE_DEFAULT;
  double grab = 0;
  std::optional<std::string> divider;
  // The port of the application's own web host.
  std::uint16_t port = 0;
  bool shown = false;
  // A step that makes the front tab's page again is on its way (`wake`).
  bool waking = false;
  Home home = Home::Beside;
  // The chat window's title bar runs across the window (the system draws
  // the window's buttons): the pane's column starts under it.
  bool title_across = false;

  // Lays the views out for the current size of the window that holds them.
  void arrange();
  // What the layout reads now.
  LayoutFacts facts() const;
  // The current tab's page view, if it has one.
  std::optional<std::string> current_page() const;
  const TabPage* page_of(std::uint64_t id) const;
  // The menu items' texts.
  void update_menu();
  // Writes browser-pane.json.
  void save() const;
  // Publishes `FRONT` and the page ids.
  void sync();
  // Brings the own window forward when the pane is shown there.
  void front();
  // The bar's view, then every page's.
  std::vector<std::string> parts() const;
  // Places the own window's buttons again and tells the bar a new lead.
  void relead();
  // The own window's title: the front page's, "Browser" when it has none.
  void name_own();
  // Remembers where the own window is now, while the pane is shown there.
  void keep_own_frame();
  // Tells the bar the tab list, whether the front tab is empty, the front
  // page's state, the narrow flag and the place, in that order; then names
  // the own window after the front page.
  void tell_bar();
  // The window that holds the pane's views now.
  std::string holder() const;
  // Runs a script in the bar; a failure is dropped.
  void bar_script(std::string_view script) const;
  // Takes every page out, each used tab keeping the address and title its
  // page showed; the caller ends them (`rest_page`).
  std::vector<TabPage> rest();
};

// The current tab's id, 0 for none.
extern std::atomic<std::uint64_t> FRONT;
// The ids of the tabs that have pages, in page order, as `Pane::sync`
// published them last; any thread may read them.
class PageIds {
 public:
  std::vector<std::uint64_t> get() const;
  void set(std::vector<std::uint64_t> ids);

 private:
  mutable std::mutex mutex_;
  std::vector<std::uint64_t> ids_;
};
extern PageIds PAGES;

namespace detail {

struct Cell {
  std::optional<Pane> pane;
  bool lent = false;
  // The pane's agent, kept beside the pane so that a step may ask whether
  // it drives (an atomic read) even while the pane is lent out.
  std::shared_ptr<agent::Agent> agent;
};

void busy();

class Lend {
 public:
  explicit Lend(Cell& cell) : cell_(cell) { cell_.lent = true; }
  ~Lend() { cell_.lent = false; }
  Lend(const Lend&) = delete;
  Lend& operator=(const Lend&) = delete;

 private:
  Cell& cell_;
};

}  // namespace detail

// The main thread's pane, empty until `init` fills it; reached through `with`.
inline thread_local detail::Cell PANE;

// Whether the pane's agent drives now; false without a pane or an agent.
// Needs no loan of the pane.
bool agent_driving();

// Lends the pane to `f` on the main thread. A step returning nothing gives
// whether it ran; any other gives its result, or nothing when it did not run.
template <typename F>
auto with(F&& f) {
  using Result = std::invoke_result_t<F, Pane&>;
  auto& cell = PANE;
  if constexpr (std::is_void_v<Result>) {
    if (cell.lent) {
      detail::busy();
      return false;
    }
    if (!cell.pane) {
      return false;
    }
    detail::Lend lend(cell);
    std::forward<F>(f)(*cell.pane);
    return true;
  } else {
    if (cell.lent) {
      detail::busy();
      return std::optional<Result>();
    }
    if (!cell.pane) {
      return std::optional<Result>();
    }
    detail::Lend lend(cell);
    return std::optional<Result>(std::forward<F>(f)(*cell.pane));
  }
}

// Posts `step` to the main thread; never runs it inside the caller. When
// the loop is gone the step is dropped with a warning.
void later(platform::Shell& shell, std::function<void()> step);

// What the pane's start is given.
struct Start {
  std::string window;
  std::string chat_view;
  std::string title_bar;
  std::uint16_t port = 0;
  // The application's configuration folder, when known.
  std::optional<std::filesystem::path> config_dir;
  // The agent side, when there is one, and its name checks.
  std::shared_ptr<agent::Agent> agent;
  std::shared_ptr<agent::NavigationChecks> checks;
};

// Sets the pane up once: reads its saved place, builds the hidden pane and
// installs the key monitor. The chat window's events reach the pane
// through `chat_window_events`, which the window's own handler calls.
std::expected<void, std::string> init(platform::Shell& shell, platform::WindowButtons& buttons, const Start& start);

// Empties the cell (at exit, and between tests).
void drop();

// The steps handed to `later` by the menu, the bar and the keys.
void toggle(platform::Shell& shell);
void toggle_home(platform::Shell& shell);
void close();
void pop_out(platform::Shell& shell);
void dock();
// Shows the pane with its bar (what a new tab does until the pane has tabs).
void show(platform::Shell& shell);

// Main-thread operations.
void ensure_bar(platform::Shell& shell);
std::optional<std::string> ensure_own(platform::Shell& shell);
std::optional<std::string> host_window(platform::Shell& shell);
void move_parts(platform::Shell& shell, std::string_view window, const std::vector<std::string>& views);
void drag_to(const divider::Drag& drag);

// --- Tabs, pages, the note, the agent's mark and question ---

// The state a page view shows, the empty state without a view.
observe::Shown read_page(platform::Shell& shell, std::string_view view);

void new_tab(platform::Shell& shell);
void select_tab(platform::Shell& shell, std::uint64_t id);
void close_tab(platform::Shell& shell, std::uint64_t id);
void focus_address(platform::Shell& shell);
// Shows the pane and brings its own window forward.
void reveal();
// A chat link: checked, then loaded in the current blank tab or a new one.
void follow(platform::Shell& shell, const web_text::web_url::Url& address);
// The bar's go with an address the typed text stood for.
void go(platform::Shell& shell, const web_text::web_url::Url& address);
// The load policy with the pane's port; refusals are logged.
bool may_load(const web_text::web_url::Url& address);
void load_in(platform::Shell& shell, std::uint64_t tab, const web_text::web_url::Url& address);
// Makes the tab's page with its first address.
void make_page(platform::Shell& shell, std::uint64_t tab, const web_text::web_url::Url& address);
void end_page(platform::Shell& shell, const TabPage& page);
// Ends a tab's page view while the tab stays: the agent side and the tab
// keep what they know of it.
void rest_page(platform::Shell& shell, const TabPage& page);
// Makes the front tab's page again, with the address the tab kept, when the
// pane shows and that tab has no page.
void wake(platform::Shell& shell);
// While the pane is hidden and no agent holds it, nothing shows its views:
// its pages end (their tabs keep their addresses), then its bar, and their
// page processes with them.
void rest_hidden();
// The front page's back, forward, reload or stop.
void page_step(platform::Shell& shell, platform::PageStep step);
// Opens the front page's address in the person's browser.
void outside(platform::Shell& shell);

// The note: shown, replaced or cleared (no text); a repeated note keeps its number.
void note_with(std::optional<std::string> text, std::optional<web_text::web_url::Url> offer);
void offer_new_tab(bool typed, const web_text::web_url::Url& address);
void note_open(platform::Shell& shell, std::optional<std::uint64_t> seq);
void dismiss_note(std::optional<std::uint64_t> seq);

// Every tab page's id and view label, from the published page list; any
// thread.
std::vector<TabPage> all_pages(platform::Shell& shell);
// Puts the held-tab rules on a tab's page, through the hook the content
// rule lists set (`hold_page_hook`); without one, nothing.
void hold_page(platform::Shell& shell, std::uint64_t tab);
using PageHook = std::function<void(std::uint64_t tab, std::string_view view)>;
PageHook& hold_page_hook();

// The agent mark, and the questions.
void mark(platform::Shell& shell, std::optional<std::string> name);
bool marked();
bool held_for_agent();
void ask(platform::Shell& shell, const std::optional<sites::Question>& question);

// The window handlers.
void chat_window_events(platform::Shell& shell, const platform::WindowEvent& event);
void own_window_events(platform::Shell& shell, const platform::WindowEvent& event);

// A pane key: true (its step handed to `later`) when the pane is shown and
// the key was pressed with the keyboard in the pane's bar or a page of the
// window that holds them.
bool key_pressed(platform::Shell& shell, keys::Key key, const platform::KeyPress& press);

}  // namespace tessaline_desktop::pane
