/*
 * Plays content filters, round trips and capture on the view records. The calls that return a
 * result for a view refuse a divider just as they refuse an unknown label. A filter has to be
 * compiled before it can be added to a view. Completions are posted to the loop instead of running
 * inside the call, except for held round trips, which run when they are released.
 */
#include "platform/headless_pane_views.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace tessaline_desktop::platform {

ShellResult<> HeadlessPaneViews::compile_content_filter(std::string_view id, std::string json,
                                                        std::function<void(ShellResult<> compiled)> done) {
  record(fmt::format("compile_content_filter {}", id));
  if (no_filter_store) {
    return std::unexpected(std::string("no filter store"));
  }
  filter_sources_[std::string(id)] = std::move(json);
  const bool refused = std::ranges::find(refuse_filters, id) != refuse_filters.end();
  if (refused) {
    // Erasing also loses a source compiled earlier under this id, so add_content_filter refuses
    // the id from now on.
    filter_sources_.erase(std::string(id));
  }
  // The compiler answers in a later turn of the loop, as a real one does.
  return post_work([refused, done = std::move(done)] {
    if (refused) {
      done(std::unexpected(std::string("the rules did not compile")));
    } else {
      done({});
    }
  });
}

ShellResult<> HeadlessPaneViews::add_content_filter(std::string_view view, std::string_view id) {
  record(fmt::format("add_content_filter {} {}", view, id));
  auto* shown = find_in(views_, view);
  if (shown == nullptr || shown->divider) {
    return std::unexpected(no_such("web view", view));
  }
  if (!filter_sources_.contains(id)) {
    return std::unexpected(fmt::format("no filter compiled as {}", id));
  }
  // Adding the same id twice leaves two entries.
  shown->filters.emplace_back(id);
  return {};
}

ShellResult<> HeadlessPaneViews::remove_content_filter(std::string_view view, std::string_view id) {
  record(fmt::format("remove_content_filter {} {}", view, id));
  auto* shown = find_in(views_, view);
  if (shown == nullptr || shown->divider) {
    return std::unexpected(no_such("web view", view));
  }
  // Removes every entry with this id, so one removal undoes two adds. An id the view does not have
  // still counts as success.
  std::erase(shown->filters, std::string(id));
  return {};
}

ShellResult<> HeadlessPaneViews::round_trip(std::string_view view, std::function<void()> done) {
  record(fmt::format("round_trip {}", view));
  auto* shown = find_in(views_, view);
  if (shown == nullptr || shown->divider) {
    return std::unexpected(no_such("web view", view));
  }
  if (!answer_round_trips) {
    held_round_trips_.push_back(std::move(done));
    return {};
  }
  return post_work(std::move(done));
}

void HeadlessPaneViews::answer_held_round_trips() {
  // The member is emptied before the first call, so a callback that asks for another held round
  // trip adds it to a new list, to be answered next time, and does not disturb this loop.
  for (auto& done : std::exchange(held_round_trips_, {})) {
    done();
  }
}

Decision HeadlessPaneViews::page_asks_pointer_lock(std::string_view view) {
  return pointer_lock_handler_ ? pointer_lock_handler_(view) : Decision::deny;
}

void HeadlessPaneViews::set_capture(std::string_view view, CaptureStates states, bool keeps) {
  if (auto* shown = find_in(views_, view)) {
    shown->capture = states;
    shown->keeps_capture = keeps;
  }
}

ShellResult<CaptureStates> HeadlessPaneViews::capture_states(std::string_view view) const {
  const auto* shown = find_in(views_, view);
  if (shown == nullptr || shown->divider) {
    return std::unexpected(no_such("web view", view));
  }
  // Works on a copy: with display_capture off the caller reads display as true, while the record
  // keeps its own value.
  CaptureStates states = shown->capture;
  if (!display_capture) {
    // Unreadable here: never proven off.
    states.display = true;
  }
  return states;
}

ShellResult<> HeadlessPaneViews::end_capture(std::string_view view, std::function<void()> confirmed) {
  record(fmt::format("end_capture {}", view));
  auto* shown = find_in(views_, view);
  if (shown == nullptr || shown->divider) {
    return std::unexpected(no_such("web view", view));
  }
  // A page that keeps its capture changes nothing here, yet the end may still be confirmed below.
  // The confirmation alone does not show that capture stopped; capture_states does.
  if (!shown->keeps_capture) {
    shown->capture.microphone = shown->capture.camera = false;
    // Screen sharing that cannot be controlled stays as it was, though the microphone and camera
    // end.
    if (display_capture) {
      shown->capture.display = false;
    }
  }
  if (!confirm_capture) {
    return {};
  }
  return post_work(std::move(confirmed));
}

}  // namespace tessaline_desktop::platform
