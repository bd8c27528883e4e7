#pragma once

// What the window's handlers hand to the browser pane: its main-thread
// steps, posted from any thread and run later on the main thread, and the
// two rules that the pane's bar command checks before it answers.
//
// The pane itself (its tabs, windows, bar and website data store) is its
// own part of the application (`WindowPane` over `pane/pane.hpp`).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.hpp"

namespace tessaline_desktop {

enum class PaneAction : std::uint8_t {
  follow,       // open `address` in a tab and show the pane
  toggle,       // show the pane, or hide it when it shows
  toggle_home,  // move the pane to its own window, or back beside the chat
  go,           // load `address` in the front tab
  back,         // the front tab's page steps
  forward,
  reload,
  stop,
  outside,  // open the front tab's address in the person's browser
  close,    // close the pane
  pop_out,  // move the pane to its own window
  dock,     // move it back beside the chat
  new_tab,
  select_tab,      // `number`: the tab
  close_tab,       // `number`: the tab
  note_open,       // `number`: the note the bar shows, or none
  dismiss_note,    // `number`: the note, or none
  stop_agent,      // the person takes the pane back from a session's agent
  clear_question,  // the bar's question is cleared
  show_apps,       // the platform apps menu
  close_apps,
  open_app,  // `address`: the app's slug
  unmark,    // the bar shows that no agent holds the pane
};

// One step for the pane.
struct PaneStep {
  PaneAction action = PaneAction::follow;
  std::string address;
  std::optional<std::uint64_t> number;

  bool operator==(const PaneStep&) const = default;
};

inline PaneStep pane_step(PaneAction action, std::string address = {}, std::optional<std::uint64_t> number = {}) {
  return PaneStep{.action = action, .address = std::move(address), .number = number};
}

class PaneSteps {
 public:
  virtual ~PaneSteps() = default;
  // Posts the step to the main thread and returns at once (`pane::later`).
  virtual void later(PaneStep step) = 0;
  // The address the text typed in the bar stands for, or none.
  virtual std::optional<std::string> address(std::string_view typed) const = 0;
  // Empties the pane's website data store, then runs `done` (main thread).
  virtual void clear_store(std::function<void()> done) = 0;
  // Whether a pane is part of this build (its menu items and links work).
  virtual bool present() const { return true; }
  // The chat window's events, after the window's own handler has laid it out.
  virtual void chat_window_events(const platform::WindowEvent& event) { (void)event; }
};

}  // namespace tessaline_desktop
