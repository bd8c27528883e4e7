#pragma once

// The agent's control of the pane's pages in the headless shell: filters
// kept by source, capture as records, and the pages' reports and pointer
// lock as a test plays them.

#include <utility>

#include "platform/headless_core.hpp"

namespace tessaline_desktop::platform {

class HeadlessPaneViews : public virtual PaneViews, public virtual HeadlessCore {
 public:
  // The filter store: none at all, or one whose compiler refuses these ids.
  bool no_filter_store = false;
  std::vector<std::string> refuse_filters;
  ShellResult<> compile_content_filter(std::string_view id, std::string json,
                                       std::function<void(ShellResult<> compiled)> done) override;
  // The compiled filters' sources by id.
  const std::map<std::string, std::string, std::less<>>& filter_sources() const { return filter_sources_; }
  ShellResult<> add_content_filter(std::string_view view, std::string_view id) override;
  ShellResult<> remove_content_filter(std::string_view view, std::string_view id) override;

  ShellResult<> round_trip(std::string_view view, std::function<void()> done) override;
  // False: `round_trip` answers wait for `answer_held_round_trips`, and
  // `end_capture` never confirms (a page that does not answer).
  bool answer_round_trips = true;
  bool confirm_capture = true;
  // Calls every `round_trip` answer held back while `answer_round_trips`
  // was false (on the main thread, now).
  void answer_held_round_trips();

  // Whether the pages' requests are reported and their screen sharing can
  // be ended and read.
  bool watch_requests = true;
  bool display_capture = true;
  bool watches_requests() const override { return watch_requests; }
  void on_pane_reports(PaneReportHandler handler) override { pane_report_handler_ = std::move(handler); }
  // What a pane page reports (a frame's host, a request, pointer lock);
  // `made`, `committed` and `gone` also come by themselves with
  // `add_web_view`, `page_loads` (started) and `remove_web_view`.
  void pane_reports(PaneReport report) { this->report(report); }

  void on_pointer_lock(PointerLockHandler handler) override { pointer_lock_handler_ = std::move(handler); }
  // A pane page asks for pointer lock; deny when no handler.
  Decision page_asks_pointer_lock(std::string_view view);

  bool controls_display_capture() const override { return display_capture; }
  ShellResult<CaptureStates> capture_states(std::string_view view) const override;
  // The page starts (or stops) capturing; one that `keeps` it ignores
  // `end_capture`.
  void set_capture(std::string_view view, CaptureStates states, bool keeps = false);
  ShellResult<> end_capture(std::string_view view, std::function<void()> confirmed) override;

 private:
  std::map<std::string, std::string, std::less<>> filter_sources_;
  PointerLockHandler pointer_lock_handler_;
  std::vector<std::function<void()>> held_round_trips_;
};

}  // namespace tessaline_desktop::platform
