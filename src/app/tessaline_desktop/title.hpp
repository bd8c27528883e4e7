#pragma once

// The title bar's shared state (`Title`): what the window's handlers read
// and write of the bar drawn over the top of the main window, behind one
// lock. Set-up makes it once the title-bar view exists; until then the
// handlers that need it do nothing.
//
// The lock guards the whole state and is never held across a call into the
// shell: `send` copies the state first, then posts the script.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.hpp"

namespace tessaline_desktop {

// Where the page the chat view shows sits in the web host.
enum class PlaceKind : std::uint8_t {
  outside,  // not under the mount
  mount,    // under the mount, not a machine's page
  machine,  // a machine's page
};

struct Place {
  PlaceKind kind = PlaceKind::outside;
  // For `machine`: the machine id, lower case.
  std::string machine;

  bool operator==(const Place&) const = default;
};

// A machine the title bar knows by name.
struct KnownMachine {
  std::string id;
  std::string name;
};

// The fields of `Title`, read and written under its lock.
struct TitleState {
  std::string window;  // the main window's label
  std::string view;    // the title-bar view's label
  std::string base;    // http://127.0.0.1:{port}
  // Where the title text starts, in points.
  double lead = 16;
  std::vector<KnownMachine> machines;
  std::optional<std::chrono::steady_clock::time_point> machines_read;
  // Moved on at each sign-in boundary, so that a machine-list read that
  // started before it is dropped as stale.
  std::uint64_t generation = 0;
  Place place;
};

class Title {
 public:
  explicit Title(TitleState state) : state_(std::move(state)) {}

  // Runs `f` with the state under the lock; `f` must not call the shell.
  template <typename F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return f(state_);
  }
  TitleState copy() const {
    std::lock_guard lock(mutex_);
    return state_;
  }

  // Pushes the state to the title-bar page on the main thread:
  // `window.titleBar && titleBar.show({...})`. A failure is dropped.
  void send(platform::Shell& shell) const;

 private:
  mutable std::mutex mutex_;
  TitleState state_;
};

// The state as the title-bar page reads it: title, lead, machine (the name
// of the shown machine when the title bar knows it, else null), place.
std::string title_state_json(const TitleState& state);

// Navigates the chat view to the web host's base address that the title bar
// keeps, followed by `path`. Without the title bar's state it does nothing;
// failures are logged.
void open_in_chat(platform::Shell& shell, const Title* title, std::string_view path);

// The script that makes the page in a view post an empty form to
// `address` (a navigation, so the window follows the answer's redirect).
// The page posts it from its own origin; the desktop guard admits it only
// when that is the web host's.
std::string post_form_script(std::string_view address);

// Posts an empty form to the web host's base address followed by `path`
// from the page the chat view shows, the way `open_in_chat` loads one: a
// change of state is never asked with a GET. Without the title bar's state
// it does nothing; failures are logged.
void post_in_chat(platform::Shell& shell, const Title* title, std::string_view path);

}  // namespace tessaline_desktop
