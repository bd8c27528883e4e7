#pragma once

// The headless shell's page handlers, and what the pages ask and tell as a
// test plays it.

#include "platform/headless_core.hpp"
#include "platform/page_events.hpp"

namespace tessaline_desktop::platform {

class HeadlessPageEvents : public virtual PageEvents, public virtual HeadlessCore {
 public:
  void on_navigation(std::string_view view, NavigationHandler handler) override {
    keep("on_navigation", navigation_handlers_, view, std::move(handler));
  }
  void on_new_window(std::string_view view, NavigationHandler handler) override {
    keep("on_new_window", new_window_handlers_, view, std::move(handler));
  }
  void on_page_load(std::string_view view, PageLoadHandler handler) override {
    keep("on_page_load", load_handlers_, view, std::move(handler));
  }
  // Not recorded: a page's state watcher is part of making the page.
  void on_page_state(std::string_view view, PageStateHandler handler) override {
    keep({}, state_handlers_, view, std::move(handler));
  }
  void on_capture(std::string_view view, CaptureHandler handler) override {
    keep("on_capture", capture_handlers_, view, std::move(handler));
  }

  // --- Playing the pages (main thread) ---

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

 private:
  // Keeps a view's handler (replacing an earlier one), recording the call
  // as `call view` unless `call` is empty.
  template <typename Handler>
  void keep(std::string_view call, std::map<std::string, Handler, std::less<>>& handlers, std::string_view view,
            Handler handler) {
    if (!call.empty()) {
      record(fmt::format("{} {}", call, view));
    }
    handlers.insert_or_assign(std::string(view), std::move(handler));
  }

  std::map<std::string, NavigationHandler, std::less<>> navigation_handlers_;
  std::map<std::string, NavigationHandler, std::less<>> new_window_handlers_;
  std::map<std::string, PageLoadHandler, std::less<>> load_handlers_;
  std::map<std::string, PageStateHandler, std::less<>> state_handlers_;
  std::vector<LateDecision> late_decisions_;
  std::map<std::string, CaptureHandler, std::less<>> capture_handlers_;
};

}  // namespace tessaline_desktop::platform
