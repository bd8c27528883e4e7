#pragma once

// The application's windows: making them, their size, title and events,
// the keys pressed in them, and their place on the screen (roles of
// `Shell`). A window that asks for its own title bar (`full_size_content`)
// has the view marked `title_bar` standing in it (`web_views.hpp`).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell_basics.hpp"

namespace tessaline_desktop::platform {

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

class Windows {
 public:
  virtual ~Windows() = default;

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

  // The key handler: every key press in every window comes here first.
  virtual void on_key(KeyHandler handler) = 0;
};

// Where a window stands on the screen.
class WindowPlacement {
 public:
  virtual ~WindowPlacement() = default;

  // The window's frame on the screen and the screen's work area around it,
  // in points from the top left of the screen. Best effort: where the
  // window system does not tell (Wayland), the frame's position is 0, 0.
  virtual ShellResult<Rect> window_frame(std::string_view window) const = 0;
  virtual ShellResult<Rect> work_area(std::string_view window) const = 0;
  // Moves the window's frame to `x`, `y` (best effort: Wayland ignores it).
  virtual ShellResult<> move_window(std::string_view window, double x, double y) = 0;
};

}  // namespace tessaline_desktop::platform
