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
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "platform/shell.hpp"

namespace runtime {
class Clock;
}

namespace tessaline_desktop::platform {
class WindowButtons;
}

namespace tessaline_desktop {

namespace asio = boost::asio;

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
  // The updater's line at the bar's right end.
  std::optional<std::string> note;
};

class Title {
 public:
  // `buttons`: where the window's buttons are placed again when the window
  // title changes (none: nothing is placed).
  explicit Title(TitleState state, platform::WindowButtons* buttons = nullptr)
      : state_(std::move(state)), buttons_(buttons) {}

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

  // Pushes the state to the title-bar page (`window.titleBar &&
  // titleBar.show({...})`) and its words to the window title, on the main
  // thread: at once when called there, else posted. When the window title
  // changed, the window's buttons are placed again. Failures are dropped.
  void send(platform::Shell& shell) const;

 private:
  void send_now(platform::Shell& shell) const;

  mutable std::mutex mutex_;
  TitleState state_;
  platform::WindowButtons* buttons_ = nullptr;
};

// The words the bar shows for a state, and whether they open the machine menu.
struct TitleWords {
  std::string text;
  bool menu = false;
};
TitleWords title_words(const TitleState& state);

// The state as the title-bar page reads it, members in key order: lead
// (null when not finite), menu, note (null when none), text.
std::string title_state_json(const TitleState& state);

// Sets or clears the updater's note and sends the state. Without the title
// bar's state the text is dropped.
void note(platform::Shell& shell, Title* title, std::optional<std::string> text);

// A failed machine-list read: a sentence for the person, a line for the log.
struct MachineListError {
  std::string human;
  std::string agent;

  bool operator==(const MachineListError&) const = default;
};

using MachineAnswer = std::expected<std::vector<KnownMachine>, MachineListError>;

// Reads the running web host's machine list; nothing when no web host runs.
using ListMachines = std::function<asio::awaitable<std::optional<MachineAnswer>>()>;

// How long a stored list serves the menu.
inline constexpr std::chrono::seconds MACHINE_LIST_FRESH{30};

MachineListError machine_list_not_ready();
MachineListError machine_list_stale();

// The title bar's machine list: a list read less than 30 s ago (monotonic
// clock) is served as it is unless a fresh one is asked for; a read that a
// sign-in boundary overtook is dropped as stale. The lock is never held
// across the read.
class TitleMachines {
 public:
  TitleMachines(std::function<Title*()> title, ListMachines list, std::shared_ptr<runtime::Clock> clock);

  asio::awaitable<MachineAnswer> machines(bool fresh);

 private:
  std::function<Title*()> title_;
  ListMachines list_;
  std::shared_ptr<runtime::Clock> clock_;
};

// The ids the title bar's machine menu sends (the application menu's
// handler, `menu.hpp`, acts on them).
inline constexpr std::string_view ALL_MACHINES = "all-machines";
inline constexpr std::string_view MACHINE_PREFIX = "machine:";

// The machine menu's items: one check item per machine (checked when the
// chat shows it), or a disabled line (no machines, or why the list could
// not be read), then a separator and "All Machines".
std::vector<platform::MenuItem> machine_menu_items(const MachineAnswer& answer, const Place& showing);

// The title bar's machine menu and its refresh after page loads.
class MachineMenu {
 public:
  MachineMenu(platform::Shell& shell, std::function<Title*()> title, std::shared_ptr<TitleMachines> machines,
              asio::any_io_executor executor);

  // The `title_bar` command's task: reads the list (a stored one when
  // fresh enough), then pops the menu up at (x, y) on the main thread.
  void open(double x, double y);
  // Main thread: builds the menu from `answer` and pops it up.
  void pop_up(const MachineAnswer& answer, double x, double y);
  // After a page load that needs it: reads the list afresh, then sends the state.
  void refresh();

 private:
  asio::awaitable<void> open_task(double x, double y);
  asio::awaitable<void> refresh_task();

  platform::Shell& shell_;
  std::function<Title*()> title_;
  std::shared_ptr<TitleMachines> machines_;
  asio::any_io_executor executor_;
};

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
