/*
 * Plays page events into the handlers kept for each view and brings the view's record into line. A
 * navigation can be decided at once or later through the request's answer; either way only an
 * allowed one in the main frame moves the address. Title and load changes are written to the
 * record before the state handler is told, so it reads the new values.
 */
#include "platform/headless_page_events.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace tessaline_desktop::platform {

Decision HeadlessPageEvents::page_navigates(std::string_view view, std::string_view url, bool main_frame) {
  // Stands when the view has no handler or an empty one.
  auto decision = Decision::allow;
  if (auto* handler = find_in(navigation_handlers_, view); handler && *handler) {
    // Holds its own copies of both strings, since it may be called after the text behind the
    // caller's string views is gone.
    auto answer = [this, view = std::string(view), url = std::string(url), main_frame](Decision given) {
      late_decisions_.push_back(LateDecision{.view = view, .url = url, .decision = given});
      if (given == Decision::allow && main_frame) {
        // Looked up again by label instead of keeping a pointer, because the view may have been
        // removed before the answer came.
        if (auto* found = find_in(views_, view)) {
          found->url = url;
        }
      }
    };
    decision = (*handler)(NavigationRequest{
        .view = std::string(view), .url = std::string(url), .main_frame = main_frame, .answer = std::move(answer)});
  }
  if (decision == Decision::allow && main_frame) {
    if (auto* found = find_in(views_, view)) {
      found->url = std::string(url);
    }
  }
  return decision;
}

void HeadlessPageEvents::page_state_changes(std::string_view view) {
  if (auto* handler = find_in(state_handlers_, view); handler && *handler) {
    (*handler)(view);
  }
}

void HeadlessPageEvents::page_titled(std::string_view view, std::string_view title) {
  if (auto* found = find_in(views_, view)) {
    found->title = std::string(title);
  }
  page_state_changes(view);
}

Decision HeadlessPageEvents::page_opens_window(std::string_view view, std::string_view url) {
  if (auto* handler = find_in(new_window_handlers_, view); handler && *handler) {
    // The request carries an empty answer, so here the return value is the only way to decide.
    return (*handler)(
        NavigationRequest{.view = std::string(view), .url = std::string(url), .main_frame = true, .answer = {}});
  }
  return Decision::allow;
}

void HeadlessPageEvents::page_loads(std::string_view view, PageLoad load, std::string_view url) {
  if (auto* shown = find_in(views_, view)) {
    shown->loading = load == PageLoad::started;
    // An empty address leaves the earlier one in place, such as the one an allowed navigation set.
    if (!url.empty()) {
      shown->url = std::string(url);
    }
    // Only a pane's view reports, and only at the start of a load; the report goes out before the
    // load handler runs.
    if (load == PageLoad::started && shown->spec.pane) {
      report(PaneReport::of(std::string(view), PaneReportKind::committed, std::string(url)));
    }
  }
  if (auto* handler = find_in(load_handlers_, view); handler && *handler) {
    (*handler)(view, load, url);
  }
  // A load changes what the page shows.
  page_state_changes(view);
}

Decision HeadlessPageEvents::page_asks_capture(const CaptureRequest& request) {
  if (auto* handler = find_in(capture_handlers_, request.view); handler && *handler) {
    return (*handler)(request);
  }
  return Decision::deny;
}

}  // namespace tessaline_desktop::platform
