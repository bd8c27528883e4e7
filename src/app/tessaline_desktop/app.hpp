#pragma once

// The application's life inside the window shell: set-up when the loop is
// ready (start the web host, open the main window with its title bar and
// chat view on the host's one-time entry address), the run events (hold the
// last window's exit back while the pane's website data is cleared, stop the
// web host in order at exit), and the quit hook.
//
// Set-up runs on the main thread and either completes or fails with a text;
// a failed set-up ends the process with status 101.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pane_data.hpp"
#include "platform/pane_store.hpp"
#include "platform/shell.hpp"
#include "platform/window_buttons.hpp"
#include "tessaline_desktop/app_context.hpp"
#include "tessaline_desktop/pane_start.hpp"
#include "tessaline_desktop/pane_steps.hpp"
#include "tessaline_desktop/settings.hpp"
#include "tessaline_desktop/timers.hpp"
#include "tessaline_desktop/title.hpp"

namespace tessaline_desktop::pane::agent {
class Agent;
}
namespace tessaline_desktop::pane::agent {
struct Driver;
}
namespace tessaline_desktop::pane::morvane {
class AppsSource;
}

namespace tessaline_desktop {

class ChatView;
class MenuEvents;
class ShellCommands;
class SignInHook;
class WindowEvents;
class WindowPane;

// Where the running web host answers.
struct HostStarted {
  std::uint16_t port = 0;
  // The loopback address it listens on (the headless form's is its own).
  std::string address = "127.0.0.1";
  // The one-time entry address: http://{address}:{port}/_desktop/enter?k=…
  std::string entry;
  // The stand-in platform's "http://127.0.0.1:{port}" when the host runs
  // beside one on this computer (its http addresses may open in the
  // person's browser like the platform's https ones), else empty.
  std::string stand_in;
};

// The local web host as the application drives it.
class DesktopHost {
 public:
  virtual ~DesktopHost() = default;
  // Starts serving on a loopback address; blocks until the server listens.
  virtual std::expected<HostStarted, std::string> serve() = 0;
  // Told the chat view's page path after each page load.
  virtual void follow_page(std::string_view path) = 0;
  // Ends a session agent's loan of the browser pane (the pane follows no
  // chat any more). A host that lends no pane has nothing to end.
  virtual void end_loan() {}
  // The browser pane the host lends to the open chat's agent; a host given
  // none lends nothing.
  virtual void lend_pane(std::shared_ptr<pane::agent::Driver> pane) { (void)pane; }
  // Given before `serve`: called with the new sign-in generation after each
  // change of the stored sign-in, from any thread.
  virtual void on_sign_in_change(std::function<void(std::uint64_t)> hook) { (void)hook; }
  // Stops in order and blocks until done: stop accepting, drain requests in
  // flight within 10 s, shut the hub down within 5 s more.
  virtual void stop() = 0;
};

// The window's geometry and labels.
inline constexpr std::string_view MAIN_WINDOW = "main";
inline constexpr std::string_view CHAT_VIEW = "main";
inline constexpr std::string_view TITLE_BAR_VIEW = "title-bar";
inline constexpr double TITLE_BAR_HEIGHT = 44;
inline constexpr platform::Size MAIN_SIZE{1280, 860};
inline constexpr platform::Size MAIN_MIN_SIZE{720, 520};
// Where the title text starts when no window buttons were placed in the bar.
inline constexpr double DEFAULT_LEAD = 16;
inline constexpr std::chrono::seconds CLEARING_LIMIT{4};

// The chat view's link script: clicks on links to other sites leave the
// window (to the pane, or to the person's browser with a modifier or the
// middle button) through a `tessaline-desktop://open` address that the
// navigation handler cancels.
extern const std::string_view LINK_SCRIPT;
inline constexpr std::string_view APP_MARK_SCRIPT = "window.morvaneMacApp = true;";

// Reads the Keep-cookies choice from `browser-settings.json`: on unless the
// top level is an object whose `keep_cookies` is the boolean false.
bool read_keep_cookies(const std::optional<std::filesystem::path>& data_dir);

// The quit-time flags, each changed once by one exchange.
struct QuitFlags {
  std::atomic<bool> keep{true};           // Keep cookies
  std::atomic<bool> quitting{false};      // the quit-time clearing started
  std::atomic<bool> quit_cleared{false};  // the quit went ahead
};

// What the application needs beside the shell and the host.
struct AppServices {
  // Empties the pane's website data store and then calls `done` (main
  // thread). Empty: the pane's own clearing (`PaneSteps::clear_store`).
  std::function<void(std::function<void()> done)> clear_pane_store;
  // The pane's website data store; none where there are no web views.
  platform::PaneData* pane_data = nullptr;
  // The same store as the pane's network guard routes it; none: the guard
  // does not start and no agent may drive the pane.
  platform::PaneStore* pane_store = nullptr;
  // The web host's side of the platform's apps in the pane; none: the Apps
  // drawer says the app is still starting.
  std::shared_ptr<pane::morvane::AppsSource> apps;
  // Calls `work` once `delay` has passed, from any thread. Empty: the
  // application's own timers on `executor` and `clock` (`Timers`), which
  // its teardown cancels; with neither, the quit clearing waits for the
  // clearing alone.
  std::function<void(std::chrono::milliseconds delay, std::function<void()> work)> after;
  // Whether this system can clear the pane's website data before quitting.
  bool can_clear_before_quit = true;
  // Told the entry address once set-up is done (the headless form prints it).
  std::function<void(const HostStarted&)> on_ready;
  // Told each time the chat view finished loading a page.
  std::function<void(std::string_view url)> on_chat_loaded;

  // The parts the window's handlers hand work to. Each may be left empty:
  // the agent's state is then made here; the pane is the window's own
  // (`WindowPane`, started at set-up unless `start_pane` is given); the window's buttons are the system's (none
  // placed); the Settings window, the update check, the title bar's machine menu and its refresh do nothing.
  std::shared_ptr<pane::agent::Agent> agent;
  PaneSteps* pane = nullptr;
  platform::WindowButtons* buttons = nullptr;
  SettingsWindow settings_window;
  // Makes the Settings window here, over the shell and the pane's own
  // clearing, unless `settings_window` is given.
  bool own_settings_window = false;
  // Loopback addresses the pane's agent side counts as public (the
  // end-to-end tests' pages beside a stand-in platform); empty otherwise.
  std::vector<std::string> pane_public_hosts;
  // Whether the pane keeps its website data in memory only.
  bool memory_store = false;
  std::function<void()> check_for_updates;
  // The browser pane's start, once the chat view is in the window; its
  // failure fails set-up. Empty: the pane is not part of this build.
  std::function<std::expected<void, std::string>(const PaneStart&)> start_pane;
  // The update loop's start, once the running host is kept; it returns at
  // once. Empty: the updater is not part of this build.
  std::function<void()> start_updates;
  std::function<void(double x, double y)> machines;
  std::function<void()> page_drawn;
  // The title bar's machine list, the runtime its reads run on and the
  // clock its 30 s are measured on (the system's when none). With them,
  // the machine menu and the refresh after page loads are made here unless
  // `machines` and `page_drawn` are given.
  ListMachines list_machines;
  std::optional<asio::any_io_executor> executor;
  std::shared_ptr<runtime::Clock> clock;
};

class App {
 public:
  App(platform::Shell& shell, const AppContext& context, DesktopHost& host, AppServices services);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The run-event handler to give to `Shell::run`: set-up on `ready` (a
  // failed set-up asks the loop to end with 101), the exit-request and exit
  // steps afterwards.
  void on_run_event(platform::RunEvent& event);

  // The set-up steps; public for tests.
  std::expected<void, std::string> setup();
  // The quit hook: false puts the quit off while the pane's data is cleared.
  bool should_terminate();

  const QuitFlags& flags() const { return flags_; }
  QuitFlags& flags() { return flags_; }
  bool serving() const;
  std::optional<std::filesystem::path> settings_path() const { return settings_path_; }
  std::string base_address() const { return base_; }
  // The failure of set-up, when it failed.
  const std::optional<std::string>& setup_failure() const { return setup_failure_; }
  // The title bar's state, once set-up made it.
  Title* title() const { return title_.get(); }
  const std::shared_ptr<pane::agent::Agent>& agent() const { return services_.agent; }
  // Ends a session agent's loan of the browser pane; nothing before the web
  // host runs or after it was taken out at exit.
  void end_agent_loan();

 private:
  void exit_requested(platform::RunEvent& event);
  // The terminate road: the clearing with its 4 s limit, and the quit
  // that goes ahead once, whichever ends first.
  void quit_step();
  void quit_now(std::string_view why);
  // The pane's store emptied, then `done` (main thread).
  void clear_store(std::function<void()> done);
  void finish();
  void stop_host();
  void lay_out();
  void follow_page(std::string_view path);
  void make_title(platform::Size size);

  platform::Shell& shell_;
  const AppContext& context_;
  DesktopHost& host_;
  AppServices services_;
  QuitFlags flags_;
  std::optional<std::filesystem::path> settings_path_;
  std::string base_;
  std::optional<std::string> setup_failure_;

  platform::SystemWindowButtons system_buttons_;
  // The browser pane, when the services bring none of their own.
  std::unique_ptr<WindowPane> own_pane_;
  // The quit clearing's deadlines, unless the services bring `after`.
  std::unique_ptr<Timers> timers_;
  PaneSteps* pane_ = nullptr;
  std::unique_ptr<Title> title_;
  std::shared_ptr<MachineMenu> machine_menu_;
  std::unique_ptr<Settings> settings_;
  std::unique_ptr<WindowEvents> window_events_;
  std::unique_ptr<MenuEvents> menu_events_;
  std::unique_ptr<ShellCommands> commands_;
  std::unique_ptr<ChatView> chat_;
  std::unique_ptr<SignInHook> sign_in_hook_;

  // `Server`: the running host, taken out once at exit.
  mutable std::mutex server_mutex_;
  bool running_ = false;
};

}  // namespace tessaline_desktop
