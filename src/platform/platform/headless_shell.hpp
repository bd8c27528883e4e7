#pragma once

// A shell with no window system behind it. It keeps the windows and views it
// was asked for as plain records, logs every call as one line of text
// (`calls()`), and lets the caller play the window system: window events,
// navigations, page loads, capture requests, commands from pages, menu
// clicks, dialog answers and a quit from the keyboard.
//
// Tests drive it step by step (`start`, then `drain` after each injected
// event); the application's headless form runs it as its loop (`run`), where
// it serves posted work until an exit goes ahead.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/shell.hpp"

namespace tessaline_desktop::platform {

// One web view as the headless shell keeps it.
struct HeadlessView {
  std::string window;
  WebViewSpec spec;
  Rect bounds;
  std::string url;                   // the current address
  std::string title;                 // the page's title
  bool loading = false;              // between a load's start and its end
  std::vector<PageStep> steps;       // page steps taken, in order
  std::vector<std::string> scripts;  // scripts evaluated, in order
  bool focused = false;
  bool visible = true;
  // A divider (`add_divider`) rather than a web view, with its handler.
  bool divider = false;
  DividerHandler drag;
  // The content filters put on it, in order (one entry per add).
  std::vector<std::string> filters;
  // The page's capture now; a page that `keeps_capture` ignores the end.
  CaptureStates capture;
  bool keeps_capture = false;
};

// One window as the headless shell keeps it.
struct HeadlessWindow {
  WindowSpec spec;
  Size inner;
  double scale = 1.0;
  bool fullscreen = false;
  std::string title;  // the window's title now
  bool visible = true;
  // Its frame on the screen and the screen's work area (points, top left).
  Rect frame{100, 100, 0, 0};
  Rect area{0, 0, 1440, 875};
};

class HeadlessShell final : public Shell {
 public:
  // `home`: the folder the log and data folders go under (none: `HOME`
  // unset); `app_id` names them.
  HeadlessShell(std::optional<std::filesystem::path> home, std::string app_id);

  // The loop (see `Shell::run`).
  int run(RunEventHandler handler) override;
  bool on_main_thread() const override;
  ShellResult<> post(std::function<void()> work) override;
  void request_exit(int code) override;
  void close_windows() override;

  ShellResult<> create_window(const WindowSpec& spec) override;
  ShellResult<Size> inner_size(std::string_view window) const override;
  ShellResult<double> scale_factor(std::string_view window) const override;
  ShellResult<bool> is_fullscreen(std::string_view window) const override;
  ShellResult<> set_inner_size(std::string_view window, Size inner) override;
  ShellResult<std::string> window_title(std::string_view window) const override;
  ShellResult<> set_window_title(std::string_view window, std::string_view title) override;
  void on_window_event(std::string_view window, WindowEventHandler handler) override;
  ShellResult<> show_window(std::string_view window) override;
  ShellResult<> hide_window(std::string_view window) override;
  ShellResult<> front_window(std::string_view window) override;
  ShellResult<> destroy_window(std::string_view window) override;
  ShellResult<bool> window_visible(std::string_view window) const override;
  ShellResult<Rect> window_frame(std::string_view window) const override;
  ShellResult<Rect> work_area(std::string_view window) const override;
  ShellResult<> move_window(std::string_view window, double x, double y) override;

  ShellResult<> add_web_view(std::string_view window, const WebViewSpec& spec, Rect bounds) override;
  ShellResult<> set_bounds(std::string_view view, Rect bounds) override;
  ShellResult<> navigate(std::string_view view, std::string_view url) override;
  ShellResult<> evaluate_script(std::string_view view, std::string_view script) override;
  ShellResult<> focus(std::string_view view) override;
  void on_navigation(std::string_view view, NavigationHandler handler) override;
  void on_new_window(std::string_view view, NavigationHandler handler) override;
  void on_page_load(std::string_view view, PageLoadHandler handler) override;
  void on_page_state(std::string_view view, PageStateHandler handler) override;
  void on_capture(std::string_view view, CaptureHandler handler) override;
  ShellResult<PageState> page_state(std::string_view view) const override;
  ShellResult<> page_step(std::string_view view, PageStep step) override;
  ShellResult<> call_function(std::string_view view, std::string_view world, std::string_view body,
                              ScriptAnswer answer) override;
  ShellResult<> snapshot(std::string_view view, SnapshotAnswer answer) override;
  ShellResult<> remove_web_view(std::string_view view) override;
  ShellResult<> move_web_view(std::string_view view, std::string_view window) override;
  ShellResult<> set_view_visible(std::string_view view, bool visible) override;
  ShellResult<> add_divider(std::string_view window, std::string_view label, Rect bounds,
                            DividerHandler handler) override;
  void on_key(KeyHandler handler) override;

  void serve_shell_pages(ShellPages pages) override;
  void on_command(CommandGrants grants, CommandHandler handler) override;

  std::vector<MenuItem> default_menu() const override { return menu_base; }
  void set_menu(std::vector<MenuItem> menu, MenuHandler handler) override;
  ShellResult<> set_menu_enabled(std::string_view id, bool enabled) override;
  ShellResult<> set_menu_text(std::string_view id, std::string_view text) override;
  void show_dialog(const MessageDialog& dialog, DialogAnswer answer) override;
  ShellResult<> pop_up_menu(std::string_view window, std::vector<MenuItem> items, Rect at,
                            std::function<void()> closed) override;
  ShellResult<> set_quit_hook(QuitHook hook) override;

  ShellResult<> compile_content_filter(std::string_view id, std::string json,
                                       std::function<void(ShellResult<> compiled)> done) override;
  ShellResult<> add_content_filter(std::string_view view, std::string_view id) override;
  ShellResult<> remove_content_filter(std::string_view view, std::string_view id) override;
  ShellResult<> round_trip(std::string_view view, std::function<void()> done) override;
  bool watches_requests() const override { return watch_requests; }
  void on_pane_reports(PaneReportHandler handler) override;
  void on_pointer_lock(PointerLockHandler handler) override;
  ShellResult<CaptureStates> capture_states(std::string_view view) const override;
  bool controls_display_capture() const override { return display_capture; }
  ShellResult<> end_capture(std::string_view view, std::function<void()> confirmed) override;

  ShellResult<> open_outside(std::string_view url, std::function<void(ShellResult<> opened)> ended) override;
  ShellResult<std::filesystem::path> log_dir() const override;
  ShellResult<std::filesystem::path> data_dir() const override;

  // --- Driving it step by step ---

  // Makes the calling thread the main thread and sends `ready`; answers
  // false when the handler's set-up asked for an exit that went ahead.
  bool start(RunEventHandler handler);
  // Runs the work posted so far (and what it posts in turn) on the calling
  // thread, which must be the main thread; answers how many steps ran.
  std::size_t drain();
  // Whether an exit went ahead, and its code.
  std::optional<int> exited() const;

  // --- Playing the window system (main thread) ---

  // Answers whether the handler kept the window open (for a close request).
  bool window_event(std::string_view window, const WindowEvent& event);
  // A close request, as the window's close button makes one: the window is
  // destroyed unless the handler keeps it open; answers whether it stays.
  bool request_close(std::string_view window);
  // A drag on a divider; a key press, answering whether the handler
  // consumed it (false without a handler).
  void drag_divider(std::string_view label, DragPhase phase, double x);
  bool press_key(const KeyPress& press);
  void resize(std::string_view window, Size inner);
  void set_fullscreen(std::string_view window, bool fullscreen);
  // A navigation or a new window the page asks for; answers the decision
  // (allow when no handler). An allowed navigation becomes the view's address.
  // A handler that answers `later` gives its decision through the
  // request's answer; it is recorded in `late_decisions` (an allowed one
  // then becomes the view's address).
  Decision page_navigates(std::string_view view, std::string_view url, bool main_frame = true);
  struct LateDecision {
    std::string view;
    std::string url;
    Decision decision = Decision::deny;
  };
  const std::vector<LateDecision>& late_decisions() const { return late_decisions_; }
  // The page's shown state changed (its address, title, loading, progress
  // or history): the state handler hears of it.
  void page_state_changes(std::string_view view);
  // The page's title becomes `title`; the state handler hears of it.
  void page_titled(std::string_view view, std::string_view title);
  Decision page_opens_window(std::string_view view, std::string_view url);
  void page_loads(std::string_view view, PageLoad load, std::string_view url);
  // Deny when no handler.
  Decision page_asks_capture(const CaptureRequest& request);
  // What a pane page reports (a frame's host, a request, pointer lock);
  // `made`, `committed` and `gone` also come by themselves with
  // `add_web_view`, `page_loads` (started) and `remove_web_view`.
  void pane_reports(PaneReport report);
  // A pane page asks for pointer lock; deny when no handler.
  Decision page_asks_pointer_lock(std::string_view view);
  // The page starts (or stops) capturing; one that `keeps` it ignores
  // `end_capture`.
  void set_capture(std::string_view view, CaptureStates states, bool keeps = false);
  // Calls every `round_trip` answer held back while `answer_round_trips`
  // was false (on the main thread, now).
  void answer_held_round_trips();
  // A command from the page the view shows now: refused by the grant check
  // before the handler sees it.
  CommandReply page_calls(std::string_view view, std::string_view command, std::string_view payload);
  // A shell page as a view fetches it; nothing when the path is not in the table.
  std::optional<ShellPage> fetch_shell_page(std::string_view url) const;
  // A menu item chosen by id; a disabled item of the menu is not chosen.
  void click_menu(std::string_view id);
  // Chooses an item of the open pop-up menu by id (a disabled item or a
  // separator is not chosen), or dismisses it (nothing); either way it closes.
  void choose_pop_up(std::optional<std::string_view> id);
  // Answers the oldest open dialog.
  void answer_dialog(std::optional<std::size_t> button);
  // A quit from the menu or the keyboard: asks the quit hook, then exits with 0.
  void quit_from_keyboard();

  // A function run in a page (`call_function`), as the player of page
  // scripts sees it.
  struct FunctionCall {
    std::string view;
    std::string world;
    std::string body;
  };
  // Plays the pages' scripts: given each call and its answer, which it may
  // call at once, keep for later or drop. Without one, every call answers
  // "this shell runs no page scripts" in a later turn.
  std::function<void(const FunctionCall&, ScriptAnswer)> play_function;
  // Plays the pictures the same way; without one, "this shell draws no
  // pictures".
  std::function<void(std::string_view view, SnapshotAnswer)> play_snapshot;

  // --- What it was asked ---

  std::vector<std::string> calls() const;
  const std::map<std::string, HeadlessWindow, std::less<>>& windows() const { return windows_; }
  const std::map<std::string, HeadlessView, std::less<>>& views() const { return views_; }
  const HeadlessView* view(std::string_view label) const;
  const std::vector<MenuItem>& menu() const { return menu_; }
  const std::vector<MessageDialog>& open_dialogs() const { return dialogs_; }
  // The pop-up menu open now: its items and where it opened.
  struct PopUp {
    std::string window;
    std::vector<MenuItem> items;
    Rect at;
  };
  const std::optional<PopUp>& pop_up() const { return pop_up_; }
  std::vector<std::string> opened_outside() const;
  const ShellPages& shell_pages() const { return shell_pages_; }
  bool has_quit_hook() const { return static_cast<bool>(quit_hook_); }

  // The default menu it plays: the macOS shell's, unless a test gives another.
  std::vector<MenuItem> menu_base = standard_menu("Tessaline");
  // Makes `post` fail, as a loop that is gone would.
  bool refuse_posts = false;
  // Makes `pop_up_menu` fail.
  bool refuse_pop_ups = false;
  // Makes `create_window` and `add_web_view` fail.
  bool refuse_windows = false;
  // Makes `open_outside` fail (the application's headless form sets it: no
  // window system here to open an address with). Set before other threads
  // may open.
  bool refuse_open = false;
  // Makes a started opener end without opening anything (an opener with
  // no program for the address): `open_outside`'s `ended` is told so.
  bool open_fails_later = false;
  // The filter store: none at all, or one whose compiler refuses these ids.
  bool no_filter_store = false;
  std::vector<std::string> refuse_filters;
  // Whether the pages' requests are reported and their screen sharing can
  // be ended and read.
  bool watch_requests = true;
  bool display_capture = true;
  // False: `round_trip` answers wait for `answer_held_round_trips`, and
  // `end_capture` never confirms (a page that does not answer).
  bool answer_round_trips = true;
  bool confirm_capture = true;
  // The compiled filters' sources by id.
  const std::map<std::string, std::string, std::less<>>& filter_sources() const { return filter_sources_; }

 private:
  void record(std::string line);
  void handle_exit_request(std::optional<int> code);
  void finish(int code);

  std::optional<std::filesystem::path> home_;
  std::string app_id_;
  RunEventHandler handler_;
  std::thread::id main_thread_;
  bool started_ = false;

  mutable std::mutex mutex_;  // guards what other threads touch: the queue, the calls, the exit, the opened
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::string> calls_;
  std::optional<int> exited_;

  std::map<std::string, HeadlessWindow, std::less<>> windows_;
  std::map<std::string, HeadlessView, std::less<>> views_;
  std::map<std::string, WindowEventHandler, std::less<>> window_handlers_;
  std::map<std::string, NavigationHandler, std::less<>> navigation_handlers_;
  std::map<std::string, NavigationHandler, std::less<>> new_window_handlers_;
  std::map<std::string, PageLoadHandler, std::less<>> load_handlers_;
  std::map<std::string, PageStateHandler, std::less<>> state_handlers_;
  std::vector<LateDecision> late_decisions_;
  std::map<std::string, CaptureHandler, std::less<>> capture_handlers_;
  KeyHandler key_handler_;
  ShellPages shell_pages_;
  CommandGrants grants_;
  CommandHandler command_handler_;
  std::vector<MenuItem> menu_;
  MenuHandler menu_handler_;
  std::vector<MessageDialog> dialogs_;
  std::optional<PopUp> pop_up_;
  std::function<void()> pop_up_closed_;
  std::deque<DialogAnswer> dialog_answers_;
  QuitHook quit_hook_;
  std::vector<std::string> opened_outside_;
  std::map<std::string, std::string, std::less<>> filter_sources_;
  PaneReportHandler pane_report_handler_;
  PointerLockHandler pointer_lock_handler_;
  std::vector<std::function<void()>> held_round_trips_;
};

}  // namespace tessaline_desktop::platform
