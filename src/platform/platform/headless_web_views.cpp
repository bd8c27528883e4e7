/*
 * Keeps web views and dividers as records in one map keyed by label, so a label is unique across
 * both kinds. Calls that change a view or ask something of its page are logged before their
 * checks, so a refused call still leaves its line. Script and picture requests go to the test's
 * player when one is set; otherwise a failure answer is queued for a later turn of the loop. Pane
 * views also send a report when they are made and when they go.
 */
#include "platform/headless_web_views.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace tessaline_desktop::platform {

ShellResult<> HeadlessWebViews::add_web_view(std::string_view window, const WebViewSpec& spec, Rect bounds) {
  record(fmt::format("add_web_view {} {} {} at {},{} {}x{} scripts {}",
                     window,
                     spec.label,
                     spec.url,
                     bounds.x,
                     bounds.y,
                     bounds.width,
                     bounds.height,
                     spec.init_scripts.size()));
  // A played refusal comes before the other checks, so it hides a missing window or a taken label.
  // Each failure returns before the map is touched.
  if (refuse_windows) {
    return std::unexpected(std::string("the window system refused the view"));
  }
  if (!windows_.contains(window)) {
    return std::unexpected(no_such("window", window));
  }
  // Dividers sit in the same map, so a divider's label is taken here too.
  if (views_.contains(spec.label)) {
    return std::unexpected(fmt::format("a web view labelled {} already exists", spec.label));
  }
  // The address is the requested one from the start and nothing is loading, so `page_state` called
  // right after this answers `spec.url` with progress 1.0.
  views_.emplace(spec.label,
                 HeadlessView{.window = std::string(window),
                              .spec = spec,
                              .bounds = bounds,
                              .url = spec.url,
                              .title = {},
                              .loading = false,
                              .steps = {},
                              .scripts = {},
                              .focused = false,
                              .visible = true,
                              .divider = false,
                              .drag = {},
                              .filters = {},
                              .capture = {},
                              .keeps_capture = false});
  // Sent once the record is in place, so a lookup of the label made from then on finds the view.
  if (spec.pane) {
    report(PaneReport::of(spec.label, PaneReportKind::made));
  }
  return {};
}

void HeadlessWebViews::drag_divider(std::string_view label, DragPhase phase, double x) {
  auto* found = find_in(views_, label);
  // An unknown label, an ordinary web view and a divider without a handler are all ignored
  // silently.
  if (found == nullptr || !found->divider || !found->drag) {
    return;
  }
  // The handler runs from a copy, because it may remove its own divider and so destroy the stored
  // one while it is still running.
  auto drag = found->drag;
  drag(DividerDrag{.phase = phase, .x = x});
}

ShellResult<PageState> HeadlessWebViews::page_state(std::string_view view) const {
  auto found = views_.find(view);
  if (found == views_.end()) {
    return std::unexpected(no_such("web view", view));
  }
  const auto& v = found->second;
  // No load is measured: progress is 0.5 while the record says loading and 1.0 otherwise. Back and
  // forward stay false whatever steps `page_step` has recorded.
  return PageState{.url = v.url,
                   .title = v.title,
                   .loading = v.loading,
                   .progress = v.loading ? 0.5 : 1.0,
                   .back = false,
                   .forward = false};
}

// A missing view is told through the result alone and `answer` is never called. Once this returns
// success, the outcome can come only through `answer`.
ShellResult<> HeadlessWebViews::call_function(std::string_view view, std::string_view world, std::string_view body,
                                              ScriptAnswer answer) {
  record(fmt::format("call_function {} {}", view, world));
  if (find_in(views_, view) == nullptr) {
    return std::unexpected(no_such("web view", view));
  }
  if (play_function) {
    // The call gets its own strings because the player may keep it after the caller's text is
    // gone. The mutex is not held here, so the player can answer at once even if the answer posts
    // work.
    play_function(FunctionCall{std::string(view), std::string(world), std::string(body)}, std::move(answer));
    return {};
  }
  // Queued rather than called here, so the caller has its result before the failure arrives. The
  // lock is needed because other threads may post to the same queue.
  std::lock_guard lock(mutex_);
  queue_.emplace_back(
      [answer = std::move(answer)] { answer(std::unexpected(std::string("this shell runs no page scripts"))); });
  wake_.notify_one();
  return {};
}

ShellResult<> HeadlessWebViews::snapshot(std::string_view view, SnapshotAnswer answer) {
  record(fmt::format("snapshot {}", view));
  if (find_in(views_, view) == nullptr) {
    return std::unexpected(no_such("web view", view));
  }
  // Unlike a `FunctionCall`, the label is passed as a view of the caller's text, so a player that
  // keeps it for later must copy it.
  if (play_snapshot) {
    play_snapshot(view, std::move(answer));
    return {};
  }
  std::lock_guard lock(mutex_);
  queue_.emplace_back(
      [answer = std::move(answer)] { answer(std::unexpected(std::string("this shell draws no pictures"))); });
  wake_.notify_one();
  return {};
}

ShellResult<> HeadlessWebViews::remove_web_view(std::string_view view) {
  record(fmt::format("remove_web_view {}", view));
  auto found = views_.find(view);
  if (found == views_.end()) {
    return std::unexpected(no_such("web view", view));
  }
  // Read before the erase, which destroys the record `found` refers to.
  const bool pane = found->second.spec.pane;
  views_.erase(found);
  if (pane) {
    report(PaneReport::of(std::string(view), PaneReportKind::gone));
  }
  return {};
}

ShellResult<> HeadlessWebViews::move_web_view(std::string_view view, std::string_view window) {
  record(fmt::format("move_web_view {} {}", view, window));
  auto* found = find_in(views_, view);
  if (found == nullptr) {
    return std::unexpected(no_such("web view", view));
  }
  // The target is checked before anything changes, so a failed move leaves the view in its old
  // window.
  if (!windows_.contains(window)) {
    return std::unexpected(no_such("window", window));
  }
  // Only the owner changes; bounds, address and focus stay. From here on, destroying the old
  // window leaves this view alone, while destroying the new one removes it.
  found->window = std::string(window);
  return {};
}

ShellResult<> HeadlessWebViews::add_divider(std::string_view window, std::string_view label, Rect bounds,
                                            DividerHandler handler) {
  record(fmt::format("add_divider {} {}", window, label));
  if (refuse_windows) {
    return std::unexpected(std::string("the window system refused the divider"));
  }
  if (!windows_.contains(window)) {
    return std::unexpected(no_such("window", window));
  }
  if (views_.contains(label)) {
    return std::unexpected(fmt::format("a view labelled {} already exists", label));
  }
  // A divider is a view record with just a label, a window, bounds and a handler.
  // `remove_web_view` therefore takes it away like any other view.
  HeadlessView made;
  made.window = std::string(window);
  made.bounds = bounds;
  made.spec.label = std::string(label);
  made.divider = true;
  made.drag = std::move(handler);
  views_.emplace(std::string(label), std::move(made));
  return {};
}

}  // namespace tessaline_desktop::platform
