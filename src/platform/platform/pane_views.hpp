#pragma once

// The agent's control of the browser pane's pages: content filters, the
// pages' reports, pointer lock and capture (a role of `Shell`; main thread).
// A shell without it answers that it has none: no agent may drive then.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell_basics.hpp"

namespace tessaline_desktop::platform {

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

class PaneViews {
 public:
  virtual ~PaneViews() = default;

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
};

}  // namespace tessaline_desktop::platform
