#pragma once

// The headless shell's web views and dividers as records; the pages'
// scripts and pictures as a test plays them.

#include <cstddef>
#include <utility>

#include "platform/headless_core.hpp"

namespace tessaline_desktop::platform {

class HeadlessWebViews : public virtual WebViews, public virtual HeadlessCore {
 public:
  ShellResult<> add_web_view(std::string_view window, const WebViewSpec& spec, Rect bounds) override;
  ShellResult<> remove_web_view(std::string_view view) override;
  ShellResult<> move_web_view(std::string_view view, std::string_view window) override;
  ShellResult<> set_bounds(std::string_view view, Rect bounds) override {
    return change_view(fmt::format("set_bounds {} {},{} {}x{}", view, bounds.x, bounds.y, bounds.width, bounds.height),
                       view,
                       [&](HeadlessView& found) { found.bounds = bounds; });
  }
  ShellResult<> set_view_visible(std::string_view view, bool visible) override {
    return change_view(fmt::format("set_view_visible {} {}", view, visible), view, [&](HeadlessView& found) {
      found.visible = visible;
    });
  }
  ShellResult<> focus(std::string_view view) override {
    return change_view(fmt::format("focus {}", view), view, [&](HeadlessView& found) {
      for (auto& [label, other] : views_) {
        other.focused = false;
      }
      found.focused = true;
    });
  }

  // A navigation the application asks for becomes the view's address at once.
  ShellResult<> navigate(std::string_view view, std::string_view url) override {
    return change_view(
        fmt::format("navigate {} {}", view, url), view, [&](HeadlessView& found) { found.url = std::string(url); });
  }
  ShellResult<PageState> page_state(std::string_view view) const override;
  ShellResult<> page_step(std::string_view view, PageStep step) override {
    static constexpr std::string_view NAMES[] = {"back", "forward", "reload", "stop"};
    return change_view(fmt::format("page_step {} {}", view, NAMES[static_cast<std::size_t>(step)]),
                       view,
                       [&](HeadlessView& found) { found.steps.push_back(step); });
  }

  // Scripts are kept, never run.
  ShellResult<> evaluate_script(std::string_view view, std::string_view script) override {
    return change_view(fmt::format("evaluate_script {} {}", view, script), view, [&](HeadlessView& found) {
      found.scripts.emplace_back(script);
    });
  }
  ShellResult<> call_function(std::string_view view, std::string_view world, std::string_view body,
                              ScriptAnswer answer) override;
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
  ShellResult<> snapshot(std::string_view view, SnapshotAnswer answer) override;
  // Plays the pictures the same way; without one, "this shell draws no
  // pictures".
  std::function<void(std::string_view view, SnapshotAnswer)> play_snapshot;

  ShellResult<> add_divider(std::string_view window, std::string_view label, Rect bounds,
                            DividerHandler handler) override;
  // A drag on a divider, as the window system reports it.
  void drag_divider(std::string_view label, DragPhase phase, double x);
};

}  // namespace tessaline_desktop::platform
