/*
 * Reads and ends a page's capture through the shell, and keeps the shared list of pages that hold
 * the mouse pointer. Where the shell has no control over display capture, no existing page is
 * reported as off and none is stopped. A pointer request goes through grant, which settles the
 * entry in HELD, and later page reports add or remove entries through reported. The mutex covers
 * one call on HELD at a time, not a sequence of calls.
 */
#include "pane/capture.hpp"

#include <algorithm>

#include "log_text/log.hpp"
#include "pane/pane.hpp"

namespace tessaline_desktop::pane {

namespace capture {

bool can_stop_display(const platform::PaneViews& shell) { return shell.controls_display_capture(); }

std::optional<bool> off(const platform::PaneViews& shell, std::string_view view) {
  auto states = shell.capture_states(view);
  if (!states) return std::nullopt;
  if (states->microphone || states->camera) return false;
  // Display capture that cannot be read counts as running, so a page with microphone and camera
  // off still yields false here.
  if (!can_stop_display(shell)) return false;
  return !states->display;
}

bool stop_page(platform::PaneViews& shell, std::string_view view, std::function<void()> confirmed) {
  if (!shell.capture_states(view)) return false;
  if (!can_stop_display(shell)) {
    log_text::warn(TARGET,
                   "the browser pane's WebKit cannot end or read a page's screen sharing; an agent may not act");
    return false;
  }
  return shell.end_capture(view, std::move(confirmed)).has_value();
}

}  // namespace capture

namespace pointer {

Held HELD;

void Held::mark(std::string_view view, bool held) {
  std::lock_guard lock(mutex_);
  // Erasing first keeps one entry per page: marking a listed page again moves it to the end.
  std::erase(views_, view);
  if (held) views_.emplace_back(view);
}

bool Held::any() const {
  std::lock_guard lock(mutex_);
  return !views_.empty();
}

std::vector<std::string> Held::list() const {
  std::lock_guard lock(mutex_);
  return views_;
}

void Held::clear() {
  std::lock_guard lock(mutex_);
  views_.clear();
}

platform::Decision grant(std::string_view view, bool driving) {
  HELD.mark(view, true);
  if (driving) {
    HELD.mark(view, false);
    log_text::info(TARGET, "the browser pane's page asked for the mouse pointer while an agent drove it; refused");
    return platform::Decision::deny;
  }
  log_text::info(TARGET, "the browser pane's page took the mouse pointer (mouse-look); Escape gives it back");
  return platform::Decision::allow;
}

void reported(const platform::PaneReport& report) {
  using Kind = platform::PaneReportKind;
  switch (report.kind) {
    case Kind::pointer_locked: HELD.mark(report.view, true); break;
    case Kind::pointer_released: {
      // Copied before the mark comes off, because afterwards the page would not be found and its
      // release would go unlogged.
      const auto held = HELD.list();
      HELD.mark(report.view, false);
      if (std::ranges::find(held, report.view) != held.end()) {
        log_text::info(TARGET, "the browser pane's page gave the mouse pointer back");
      }
      break;
    }
    case Kind::committed:
    case Kind::gone: HELD.mark(report.view, false); break;
    default: break;
  }
}

}  // namespace pointer

}  // namespace tessaline_desktop::pane
