#pragma once

// A window's child web views and dividers: making, placing, moving and
// ending them, their pages' steps and scripts (a role of `Shell`).

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell_basics.hpp"
#include "platform/windows.hpp"

namespace tessaline_desktop::platform {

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

// The answer of a function run in a page: its text, or why there is none.
using ScriptAnswer = std::function<void(std::expected<std::string, std::string>)>;
// A picture of a page: PNG bytes, or why there is none.
using SnapshotAnswer = std::function<void(std::expected<std::string, std::string>)>;

class WebViews {
 public:
  virtual ~WebViews() = default;

  // Child web views. Handlers may be set before the view exists, under its
  // label (`page_events.hpp`).
  virtual ShellResult<> add_web_view(std::string_view window, const WebViewSpec& spec, Rect bounds) = 0;
  virtual ShellResult<> set_bounds(std::string_view view, Rect bounds) = 0;
  virtual ShellResult<> navigate(std::string_view view, std::string_view url) = 0;
  virtual ShellResult<> evaluate_script(std::string_view view, std::string_view script) = 0;
  virtual ShellResult<> focus(std::string_view view) = 0;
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
};

}  // namespace tessaline_desktop::platform
