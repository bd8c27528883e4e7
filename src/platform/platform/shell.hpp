#pragma once

// The window shell: what the application asks of the operating system's
// windows and web views, as one interface with two implementations.
//
// - `WebKitShell` (`platform_linux`): GTK 3 windows with WebKitGTK 4.1 web
//   views, the real thing on Linux;
// - `HeadlessShell` (`platform/headless_shell.hpp`): no window at all; it
//   records every call and lets tests (and the application's headless form)
//   inject the events a window system would send.
//
// Threads: the shell owns the thread that calls `run` (the main thread).
// Every call below is made on it, except `post`, `on_main_thread`,
// `request_exit` and `open_outside`, which any thread may call. Handlers are called on the main
// thread, one at a time.
//
// Sizes and positions are in points (the window's pixels divided by its
// scale factor). Failures are short texts for the log; nothing throws.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline_desktop::platform {

template <typename T = void>
using ShellResult = std::expected<T, std::string>;

// The scheme under which the shell serves its own pages, and their origin.
inline constexpr std::string_view SHELL_SCHEME = "tessaline-shell";
inline constexpr std::string_view SHELL_ORIGIN = "tessaline-shell://app";

// A width and height in points.
struct Size {
  double width = 0;
  double height = 0;

  bool operator==(const Size&) const = default;
};

// A view's place inside its window, in points from the window's top left.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  bool operator==(const Rect&) const = default;
};

// A window to make.
struct WindowSpec {
  std::string label;
  std::string title;
  Size inner;
  Size min_inner;
  // The window's own title bar: the content reaches under a transparent
  // title bar whose text is hidden (macOS); where the desktop uses header
  // bars (GNOME), the window gets one instead of the system's decorations,
  // with the window's buttons and the primary menu at its end, and the view
  // marked `title_bar` stands in it. Either way the window has one title bar.
  // Without it the window has the system's own title bar (macOS) or a plain
  // header bar with its title and close button (GNOME).
  bool full_size_content = false;
  // False: the person cannot resize the window (no resize edges, no zoom
  // button); the app still sizes it with `set_inner_size`.
  bool resizable = true;
  // The label of the window this one belongs to (the Settings window's is
  // the main window): it opens centred over that window and is kept above
  // it. Empty, or a window that does not exist: placed as the system
  // places a new window.
  std::string over = {};
};

// What happened to a window.
enum class WindowEventKind : std::uint8_t {
  resized,
  moved,
  scale_factor_changed,
  theme_changed,
  focused,
  close_requested,
  destroyed,
  drag_drop,
};

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::resized;
  // For `focused`: whether the window gained focus (true) or lost it.
  bool focused = false;

  // For `close_requested`: set by the handler (`keep_open`) to keep the
  // window open this time.
  mutable bool keep_open_asked = false;

  void keep_open() const { keep_open_asked = true; }
  bool kept_open() const { return keep_open_asked; }
};

// A drag on a divider: where the pointer is, in points from the left of the
// divider's window.
enum class DragPhase : std::uint8_t { start, move, end };

struct DividerDrag {
  DragPhase phase = DragPhase::start;
  double x = 0;
};

using DividerHandler = std::function<void(const DividerDrag&)>;

// A key pressed in one of the application's windows, as its key handler
// sees it before the focused view does. The shortcut modifier is Command on
// macOS and Ctrl elsewhere (`command`); `control` is the macOS Control key
// and is never set where Ctrl stands for Command.
struct KeyPress {
  std::string window;  // the window's label
  std::string view;    // the label of the web view that has the keyboard, or empty
  bool command = false;
  bool shift = false;
  bool option = false;
  bool control = false;
  // The key's character without modifiers (its key value where the
  // layout gives one), or empty.
  std::string characters;
  // The key's hardware code in the Mac's numbering (T is 17, W is 13), or
  // nothing for a key without one; on Linux translated from the keycode
  // of the US layout.
  std::optional<std::uint16_t> key_code;
  bool repeat = false;
};

// Answers true to consume the key; false lets it through to the view.
using KeyHandler = std::function<bool(const KeyPress&)>;

using WindowEventHandler = std::function<void(const WindowEvent&)>;

// A child web view of a window.
struct WebViewSpec {
  std::string label;
  // The first address it loads: an http address or a shell page's address
  // (`tessaline-shell://app/title-bar.html`).
  std::string url;
  // Scripts run in each page of the top frame, before the page's own, in
  // this order.
  std::vector<std::string> init_scripts;
  // The view is the window's title bar, across its top at its bounds'
  // height; in a window with a header bar it stands in that bar. Its pages
  // may ask the shell to move the window (`plugin:window|start_dragging`)
  // and to maximise it or restore it (`plugin:window|internal_toggle_maximize`).
  bool title_bar = false;
  // A page of the browser pane's tabs: it keeps to the pane's own website
  // data and network session, downloads nothing (a download is cancelled
  // before a byte is written), and a camera or microphone request its
  // capture handler allows is put to the person, naming the site and the
  // device, before the page gets it.
  bool pane = false;
};

// A navigation handler's answer. `later` (a page's own navigation only):
// the handler keeps the request's `answer` and calls it once, on the main
// thread, when it knows; the navigation waits for it and nothing else
// does. An answer dropped uncalled denies the navigation.
enum class Decision : std::uint8_t { allow, deny, later };

// A navigation a page asks for, or a new window it wants to open.
struct NavigationRequest {
  std::string view;  // the label of the web view
  std::string url;
  // False for a frame's navigation. Where the engine does not say which
  // frame navigates, `main_frame_of` decides from what it does say.
  bool main_frame = true;
  // For a page's own navigation: how a handler that answered `later`
  // gives its decision (allow or deny). Empty for a new window.
  std::function<void(Decision)> answer;
};

using NavigationHandler = std::function<Decision(const NavigationRequest&)>;

// What a web engine tells of a navigation it asks about when it does not
// tell which frame navigates (WebKitGTK's navigation action: a plain
// `<iframe src>` load and a link clicked in the page look alike).
struct NavigationFacts {
  // It would open a new top-level window.
  bool new_window = false;
  // The target the link, form or `window.open` named ("" when none).
  std::string_view target;
  // A person's click or key press is being handled.
  bool user_gesture = false;
};

// Whether such a navigation is the main frame's: a new window and a
// "_top" target always are, a target that names a frame never is; with no
// target (or "_self", "_parent") only a person's own act counts as the
// main frame's. A frame loading its address, or a script moving the page
// on its own, is read as a frame's: a handler then refuses what it would
// refuse of a frame and opens nothing elsewhere.
bool main_frame_of(const NavigationFacts& facts);

// A page's loads as the shell reports them: `started` when a navigation
// commits, `finished` when it has loaded, `failed` when the load of the
// address failed (before or after its commit), which then never finishes.
enum class PageLoad : std::uint8_t { started, finished, failed };

// What a web view's engine tells of its main frame's loads.
enum class EngineLoad : std::uint8_t { started, committed, finished };

// Reads one web view's engine load events as page loads. A load that fails
// is reported as `failed`, and the engine's own finish of it is not a
// finish. Unless the load was only stopped or replaced by another, the
// engine then shows its error page at the failed address, as a load of its
// own (started, committed, finished at that address): that is not the
// address loading, so its commit and finish are no page loads either. Any
// other load that starts ends the error page.
class LoadReader {
 public:
  // The page load an engine event at the view's address `url` is, if any.
  std::optional<PageLoad> event(EngineLoad event, std::string_view url);
  // A load of `url` failed; `error_page`: the engine shows its error page
  // for it. `failed` unless the load was only stopped or replaced.
  std::optional<PageLoad> failed(std::string_view url, bool error_page);
  // The view shows (or is loading) the engine's error page.
  bool on_error_page() const { return on_error_page_; }

 private:
  // The finish of the failed load is still to come.
  bool failing_ = false;
  // The error page of this address is the next load to start.
  std::optional<std::string> error_page_for_;
  bool on_error_page_ = false;
};

// What a web view's page shows now: its address and title (empty when it
// has none), whether it loads and how far (0 to 1), and whether it can go
// back or forward.
struct PageState {
  std::string url;
  std::string title;
  bool loading = false;
  double progress = 0;
  bool back = false;
  bool forward = false;

  bool operator==(const PageState&) const = default;
};

// A step a page takes at the person's press.
enum class PageStep : std::uint8_t { back, forward, reload, stop };

using PageLoadHandler = std::function<void(std::string_view view, PageLoad load, std::string_view url)>;
// Called when what a view's page shows may have changed: its address,
// title, loading flag, progress, or whether it can go back or forward.
using PageStateHandler = std::function<void(std::string_view view)>;

// A page asking for the camera, the microphone or the screen.
enum class CaptureKind : std::uint8_t { camera, microphone, display };

struct CaptureRequest {
  std::string view;
  std::string origin;
  CaptureKind kind = CaptureKind::camera;
};

using CaptureHandler = std::function<Decision(const CaptureRequest&)>;

// The answer of a function run in a page: its text, or why there is none.
using ScriptAnswer = std::function<void(std::expected<std::string, std::string>)>;
// A picture of a page: PNG bytes, or why there is none.
using SnapshotAnswer = std::function<void(std::expected<std::string, std::string>)>;

// --- The agent's control of the browser pane's pages ---

// The script world of the application's own scripts in the pane's pages:
// the page's scripts can neither see nor change what runs there.
inline constexpr std::string_view AGENT_WORLD = "tessaline-agent";

// What the shell reports of the browser pane's pages (views made with
// `pane`), in the order it learns it, on the main thread.
enum class PaneReportKind : std::uint8_t {
  made,              // the view exists and has not loaded its first address yet
  committed,         // its main frame committed a new document
  request,           // the page asked for `url` (a request sent, or the new request of a redirection)
  frame,             // a frame of the page runs: its `host`, its origin's `origin_host`, its `depth`
  pointer_locked,    // a frame of the page holds pointer lock
  pointer_released,  // a frame of the page let it go
  gone,              // the view was removed
};

struct PaneReport {
  std::string view;
  PaneReportKind kind = PaneReportKind::made;
  std::string url;
  // The host of the frame's own address (empty for about:blank, data and
  // the like) and of its security origin (empty when opaque: a sandboxed
  // frame); how many frames lie above it (0 for the main frame).
  std::string host;
  std::string origin_host;
  unsigned depth = 0;

  // A report of `kind` about `view` with nothing else but an address.
  static PaneReport of(std::string view, PaneReportKind kind, std::string url = {}) {
    PaneReport report;
    report.view = std::move(view);
    report.kind = kind;
    report.url = std::move(url);
    return report;
  }
};

using PaneReportHandler = std::function<void(const PaneReport&)>;

// A message of the script the shell runs in every frame of a pane page (in
// `AGENT_WORLD`): "frame DEPTH HOST ORIGIN_HOST" ("-" for an empty host) or
// "lock on" / "lock off". Anything else (or over 600 bytes) is nothing.
std::optional<PaneReport> read_pane_message(std::string_view view, std::string_view text);
// A pane page asks for pointer lock: allow or deny.
using PointerLockHandler = std::function<Decision(std::string_view view)>;

// Which kinds of capture a view's page runs now (on or muted both count).
struct CaptureStates {
  bool microphone = false;
  bool camera = false;
  bool display = false;

  bool operator==(const CaptureStates&) const = default;
};

// One page of the shell's own, served under `SHELL_ORIGIN` with the shell's
// content security policy.
struct ShellPage {
  std::string content_type;
  std::string bytes;  // as served (already decompressed)
};

// The shell's own pages by path (with its leading "/"), and the one policy
// every one of them is served with.
struct ShellPages {
  std::map<std::string, ShellPage, std::less<>> pages;
  std::string content_security_policy;
};

// A command a page sends through the shell's command entry point.
struct CommandCall {
  std::string view;      // the label of the calling web view
  std::string page_url;  // the address of the calling page
  std::string command;   // "title_bar", "settings", "pane", "plugin:window|start_dragging", ...
  std::string payload;   // the arguments, as JSON text
};

// The reply to a command: JSON text, or an error text the page's call fails with.
using CommandReply = std::expected<std::string, std::string>;
using CommandHandler = std::function<CommandReply(const CommandCall&)>;

// Which views may call which commands: command → the labels of the views
// granted it. Grants hold for the shell's own pages only.
using CommandGrants = std::map<std::string, std::vector<std::string>, std::less<>>;

// What one of the shell's own menu items does (it has no id of the
// application's and never reaches the menu handler).
enum class MenuRole : std::uint8_t {
  none,   // an item of the application's, or one the shell carries out by its title
  about,  // the about window: the product's name and version
  quit,   // quit, asking the quit hook first
};

// An item of the application menu: a separator, a plain item, or a submenu.
struct MenuItem {
  std::string id;  // empty for a separator or a submenu
  std::string title;
  std::string accelerator;  // such as "CmdOrCtrl+Q"; may be empty
  bool enabled = true;
  std::vector<MenuItem> children;  // a submenu when not empty
  bool separator = false;
  MenuRole role = MenuRole::none;
  // A check item (pop-up menus), shown checked when `checked`.
  bool check_item = false;
  bool checked = false;
};

using MenuHandler = std::function<void(std::string_view id)>;

enum class DialogKind : std::uint8_t { info, warning, error };

struct MessageDialog {
  DialogKind kind = DialogKind::info;
  std::string title;
  std::string message;
  std::vector<std::string> buttons;  // the first is the default
  // The label of the window that asks: the dialog belongs to it (centred
  // on it, above it), and once the dialog is answered that window is in
  // front again, above the windows it was above before. Empty, or a window
  // that is gone: the oldest of the shell's windows (the main window).
  std::string window;
};

// The index of the button the person chose, or nothing when the dialog was dismissed.
using DialogAnswer = std::function<void(std::optional<std::size_t> button)>;

// The application's run events.
enum class RunEventKind : std::uint8_t {
  ready,           // the loop runs: set-up time
  exit_requested,  // a quit was asked for: the last window closed, or `request_exit`
  exit,            // the loop is about to end
};

class RunEvent {
 public:
  RunEventKind kind = RunEventKind::ready;
  // For `exit_requested`: the code asked for, or nothing when the shell
  // itself asked (the last window closed).
  std::optional<int> code;

  // For `exit_requested`: keeps the application running this time.
  void prevent_exit() { prevented_ = true; }
  bool prevented() const { return prevented_; }

 private:
  bool prevented_ = false;
};

using RunEventHandler = std::function<void(RunEvent&)>;

// The quit hook: asked before the application quits from its menu or the
// keyboard. Answering false puts the quit off; the hook then finishes it
// later with `request_exit`.
using QuitHook = std::function<bool()>;

class Shell {
 public:
  virtual ~Shell() = default;

  // The loop. `run` makes the calling thread the main thread, sends
  // `ready`, serves the loop until an exit goes ahead, sends `exit`, and
  // answers the exit code.
  virtual int run(RunEventHandler handler) = 0;
  virtual bool on_main_thread() const = 0;
  // Hands `work` to the main thread; never waits. Fails once the loop is gone.
  virtual ShellResult<> post(std::function<void()> work) = 0;
  // Asks the loop to end with `code` (any thread); an exit request with
  // that code goes to the run-event handler first.
  virtual void request_exit(int code) = 0;
  // Closes every window; when the last one is gone the shell makes an exit
  // request without a code, as a person closing it would.
  virtual void close_windows() = 0;

  // Windows.
  virtual ShellResult<> create_window(const WindowSpec& spec) = 0;
  virtual ShellResult<Size> inner_size(std::string_view window) const = 0;
  virtual ShellResult<double> scale_factor(std::string_view window) const = 0;
  virtual ShellResult<bool> is_fullscreen(std::string_view window) const = 0;
  // Sizes the window's inner area (points).
  virtual ShellResult<> set_inner_size(std::string_view window, Size inner) = 0;
  // The window's own title (what the window list and the task switcher show).
  virtual ShellResult<std::string> window_title(std::string_view window) const = 0;
  virtual ShellResult<> set_window_title(std::string_view window, std::string_view title) = 0;
  virtual void on_window_event(std::string_view window, WindowEventHandler handler) = 0;
  // Shows a hidden window, hides one (it stays made), brings one forward
  // (de-miniaturised and given the focus), or destroys it.
  virtual ShellResult<> show_window(std::string_view window) = 0;
  virtual ShellResult<> hide_window(std::string_view window) = 0;
  virtual ShellResult<> front_window(std::string_view window) = 0;
  virtual ShellResult<> destroy_window(std::string_view window) = 0;
  virtual ShellResult<bool> window_visible(std::string_view window) const = 0;
  // The window's frame on the screen and the screen's work area around it,
  // in points from the top left of the screen. Best effort: where the
  // window system does not tell (Wayland), the frame's position is 0, 0.
  virtual ShellResult<Rect> window_frame(std::string_view window) const = 0;
  virtual ShellResult<Rect> work_area(std::string_view window) const = 0;
  // Moves the window's frame to `x`, `y` (best effort: Wayland ignores it).
  virtual ShellResult<> move_window(std::string_view window, double x, double y) = 0;

  // Child web views. Handlers may be set before the view exists, under its label.
  virtual ShellResult<> add_web_view(std::string_view window, const WebViewSpec& spec, Rect bounds) = 0;
  virtual ShellResult<> set_bounds(std::string_view view, Rect bounds) = 0;
  virtual ShellResult<> navigate(std::string_view view, std::string_view url) = 0;
  virtual ShellResult<> evaluate_script(std::string_view view, std::string_view script) = 0;
  virtual ShellResult<> focus(std::string_view view) = 0;
  virtual void on_navigation(std::string_view view, NavigationHandler handler) = 0;
  virtual void on_new_window(std::string_view view, NavigationHandler handler) = 0;
  // A page's loads: `started` when a navigation commits (the page's
  // address is then the new one), `finished` when it has loaded, `failed`
  // (with the address that failed) when it did not load. The engine's own
  // error page for a failed address is no load of it (`LoadReader`).
  virtual void on_page_load(std::string_view view, PageLoadHandler handler) = 0;
  virtual void on_page_state(std::string_view view, PageStateHandler handler) = 0;
  virtual void on_capture(std::string_view view, CaptureHandler handler) = 0;
  // What the view's page shows now, and the page steps of its buttons.
  virtual ShellResult<PageState> page_state(std::string_view view) const = 0;
  virtual ShellResult<> page_step(std::string_view view, PageStep step) = 0;
  // Runs `body` as the body of an asynchronous function in the view's main
  // frame, in the script world named `world` (apart from the page's own
  // scripts: neither sees the other's globals), with no arguments. `answer`
  // runs once on the main thread with the function's result when it is a
  // string, or a short reason: the engine's error, "the page script gave no
  // answer" (no value), "the page script answered with something other than
  // text". A view that goes first answers with the engine's error, or drops
  // `answer` uncalled.
  virtual ShellResult<> call_function(std::string_view view, std::string_view world, std::string_view body,
                                      ScriptAnswer answer) = 0;
  // A picture of the view's visible area at the view's size, as PNG bytes,
  // or a short reason; `answer` as for `call_function`.
  virtual ShellResult<> snapshot(std::string_view view, SnapshotAnswer answer) = 0;
  // Ends a web view: its page goes and the label is free again.
  virtual ShellResult<> remove_web_view(std::string_view view) = 0;
  // Moves the web view (with its page, as it is) into another window, at
  // the same bounds.
  virtual ShellResult<> move_web_view(std::string_view view, std::string_view window) = 0;
  // Shows or hides a web view or a divider; both start shown.
  virtual ShellResult<> set_view_visible(std::string_view view, bool visible) = 0;

  // A divider: a thin strip that draws a one-point line at its middle,
  // shows the column-resize cursor and reports drags on it (it never moves
  // the window). Placed with `set_bounds` and shown or hidden like a view;
  // it lies above the window's web views.
  virtual ShellResult<> add_divider(std::string_view window, std::string_view label, Rect bounds,
                                    DividerHandler handler) = 0;

  // The key handler: every key press in every window comes here first.
  virtual void on_key(KeyHandler handler) = 0;

  // The shell's own pages and their commands. Set before any view exists.
  virtual void serve_shell_pages(ShellPages pages) = 0;
  virtual void on_command(CommandGrants grants, CommandHandler handler) = 0;

  // The application menu, the message dialogs and the quit hook.
  // The platform's default menu, before the application adds its items: on
  // macOS the menu bar's (`standard_menu`); where the window has a header
  // bar (GNOME), what its primary menu holds of the shell's own.
  virtual std::vector<MenuItem> default_menu() const = 0;
  virtual void set_menu(std::vector<MenuItem> menu, MenuHandler handler) = 0;
  // Enables or disables the menu item with this id; fails when there is none.
  virtual ShellResult<> set_menu_enabled(std::string_view id, bool enabled) = 0;
  // Changes the text of the menu item with this id; fails when there is none.
  virtual ShellResult<> set_menu_text(std::string_view id, std::string_view text) = 0;
  virtual void show_dialog(const MessageDialog& dialog, DialogAnswer answer) = 0;
  // Pops a menu up in the window at `at` (points from its top left). A
  // chosen item's id goes to the menu handler of `set_menu`; `closed` is
  // called once the menu has gone, chosen or dismissed. Fails when the
  // window is missing or the menu cannot be shown (`closed` is then not
  // called). Items' titles carry "&&" for one "&" (`menu_text`).
  virtual ShellResult<> pop_up_menu(std::string_view window, std::vector<MenuItem> items, Rect at,
                                    std::function<void()> closed) = 0;
  // Fails when a hook is already set (the existing one stays).
  virtual ShellResult<> set_quit_hook(QuitHook hook) = 0;

  // --- The agent's control of the browser pane's pages (main thread) ---
  // A shell without it answers that it has none: no agent may drive then.

  // Compiles a content filter (a list of rules in the content-blocker JSON
  // format) under `id` into the shell's filter store; `done` runs later on
  // the main thread with nothing or the compiler's error. Fails at once
  // when the shell has no filter store (`done` is then never called).
  virtual ShellResult<> compile_content_filter(std::string_view id, std::string json,
                                               std::function<void(ShellResult<> compiled)> done) {
    (void)id;
    (void)json;
    (void)done;
    return std::unexpected(std::string("this shell has no content filter store"));
  }
  // Puts a compiled filter on one pane page, or takes it off. Adding a
  // filter the page carries already puts it on again (callers keep count).
  virtual ShellResult<> add_content_filter(std::string_view view, std::string_view id) {
    (void)view;
    (void)id;
    return std::unexpected(std::string("this shell has no content filters"));
  }
  virtual ShellResult<> remove_content_filter(std::string_view view, std::string_view id) {
    (void)view;
    (void)id;
    return std::unexpected(std::string("this shell has no content filters"));
  }
  // Runs an empty script in the page; `done` runs on the main thread once
  // the page's process answered it, so every change made to the view
  // before (its filters among them) has reached the page. Never called
  // when the view goes first.
  virtual ShellResult<> round_trip(std::string_view view, std::function<void()> done) {
    (void)view;
    (void)done;
    return std::unexpected(std::string("this shell cannot reach a page's process"));
  }
  // Whether the shell reports the requests of the pane's pages.
  virtual bool watches_requests() const { return false; }
  // The one handler of what the pane's pages report (replaces an earlier one).
  virtual void on_pane_reports(PaneReportHandler handler) { (void)handler; }
  // The one handler of the pane's pages' pointer-lock requests; without one
  // every request is denied.
  virtual void on_pointer_lock(PointerLockHandler handler) { (void)handler; }
  // The view's capture now.
  virtual ShellResult<CaptureStates> capture_states(std::string_view view) const {
    (void)view;
    return std::unexpected(std::string("this shell cannot read a page's capture"));
  }
  // Whether the shell can end and read a page's screen sharing.
  virtual bool controls_display_capture() const { return false; }
  // Ends the page's microphone, camera and screen sharing; `confirmed` runs
  // on the main thread once the view has taken all three.
  virtual ShellResult<> end_capture(std::string_view view, std::function<void()> confirmed) {
    (void)view;
    (void)confirmed;
    return std::unexpected(std::string("this shell cannot end a page's capture"));
  }

  // Opens an address outside the application (the person's browser); never
  // waits for it. Any thread; fails when the opener cannot be started, and
  // `ended` is then never called. Otherwise `ended` (which may be empty)
  // runs once, on the main thread, when the opener has ended: with nothing
  // when it opened the address (its exit status 0), or why it did not (no
  // program for such addresses, or the program failed: any other status).
  virtual ShellResult<> open_outside(std::string_view url, std::function<void(ShellResult<> opened)> ended) = 0;
  // The application's folders; failures when `HOME` is unset.
  virtual ShellResult<std::filesystem::path> log_dir() const = 0;
  virtual ShellResult<std::filesystem::path> data_dir() const = 0;
};

// The command check every shell applies before a command reaches the
// application: the grant list names the command and the calling view's
// label (exactly), and the calling page is one of the shell's own.
bool command_allowed(const CommandGrants& grants, const CommandCall& call);

// A text as an item title: every "&" doubled, so that it shows as written
// where "&" marks a menu's keyboard letter.
std::string menu_text(std::string_view text);
// What a menu shows of an item title: "&&" as one "&", nothing else
// changed (a "_" stays as it is: no keyboard letter is marked).
std::string menu_label_shown(std::string_view title);

// The item with this id (not empty) anywhere in the menu, or null.
MenuItem* find_menu_item(std::vector<MenuItem>& menu, std::string_view id);

// The default menu bar of the macOS shell: the application menu (About,
// Services, Hide, Quit), then Edit, View and Window.
std::vector<MenuItem> standard_menu(std::string_view product);

// The default menu of a window with a GNOME header bar: the application
// menu alone, holding About and Quit (Ctrl+Q). Edit, View and Window have
// no place there: text editing lives in the pages' own context menus, and
// the header bar holds the window's buttons.
std::vector<MenuItem> header_bar_menu(std::string_view product);

// Whether `url` is one of the shell's own pages (under `SHELL_ORIGIN`).
bool is_shell_page(std::string_view url);

// The application's folders under `home`, after the XDG rules: the data
// folder from `XDG_DATA_HOME` when it is an absolute path, else
// `home/.local/share`; the log folder is `logs` inside the state folder
// (`XDG_STATE_HOME` or `home/.local/state`); both end in `app_id`.
std::filesystem::path data_dir_under(const std::filesystem::path& home, std::string_view xdg_data_home,
                                     std::string_view app_id);
std::filesystem::path log_dir_under(const std::filesystem::path& home, std::string_view xdg_state_home,
                                    std::string_view app_id);

}  // namespace tessaline_desktop::platform
