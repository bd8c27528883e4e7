#pragma once

// What a web view's page asks and tells: its navigations and new windows,
// its loads and shown state, its capture requests (a role of `Shell`).
// Handlers may be set before the view exists, under its label.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell_basics.hpp"

namespace tessaline_desktop::platform {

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

class PageEvents {
 public:
  virtual ~PageEvents() = default;

  virtual void on_navigation(std::string_view view, NavigationHandler handler) = 0;
  virtual void on_new_window(std::string_view view, NavigationHandler handler) = 0;
  // A page's loads: `started` when a navigation commits (the page's
  // address is then the new one), `finished` when it has loaded, `failed`
  // (with the address that failed) when it did not load. The engine's own
  // error page for a failed address is no load of it (`LoadReader`).
  virtual void on_page_load(std::string_view view, PageLoadHandler handler) = 0;
  virtual void on_page_state(std::string_view view, PageStateHandler handler) = 0;
  virtual void on_capture(std::string_view view, CaptureHandler handler) = 0;
};

}  // namespace tessaline_desktop::platform
