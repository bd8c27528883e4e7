#pragma once

// What a page may not do under an agent: keep the microphone, camera or
// screen sharing running, or hold the mouse pointer (pointer lock,
// "mouse-look" in the pane's messages).
//
// `capture` ends a page's capture and reads whether it is off; the command
// runner stops capture on every page before an agent acts and refuses
// while any stays on. `pointer` answers every pane page's pointer-lock
// request (refused while an agent drives) and keeps which pages hold the
// pointer: the runner refuses while any does. The engine tells of no lost
// lock, so a page's own report (from the agent's script world, where the
// page cannot reach) takes the mark off, and so do the page's next commit
// and its end: a page once granted never blocks the agent for ever.
//
// All engine calls run on the main thread; `pointer::HELD` is read on any.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pane_views.hpp"

namespace tessaline_desktop::pane {

namespace capture {

// Whether the shell can end and read a page's screen sharing.
bool can_stop_display(const platform::PaneViews& shell);

// Whether the page's microphone, camera and screen sharing are all off;
// nothing when the page is gone. Screen sharing that cannot be read is
// never proven off.
std::optional<bool> off(const platform::PaneViews& shell, std::string_view view);

// Ends the page's microphone, camera and screen sharing; `confirmed` runs
// once the page has taken all three. False (and `confirmed` never runs)
// when the page is gone or its screen sharing cannot be ended.
bool stop_page(platform::PaneViews& shell, std::string_view view, std::function<void()> confirmed);

}  // namespace capture

namespace pointer {

// The pages (by view label) that hold pointer lock now, each at most once.
class Held {
 public:
  // Takes every entry of the page away, then lists it when `held`.
  void mark(std::string_view view, bool held);
  bool any() const;
  std::vector<std::string> list() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> views_;
};

extern Held HELD;

// A page asks for pointer lock: refused while an agent drives (the page is
// not left marked), granted and marked otherwise (main thread).
platform::Decision grant(std::string_view view, bool driving);

// What a page reported: pointer lock taken or given back, a commit (a new
// document holds nothing), the page gone.
void reported(const platform::PaneReport& report);

}  // namespace pointer

}  // namespace tessaline_desktop::pane
