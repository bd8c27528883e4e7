#pragma once

// The Settings window's side that needs no window: the Keep-cookies choice
// (kept in `browser-settings.json` of the application data folder), the
// sites the agent may always act on, and the state the Settings page reads.
// The window itself (opening it, asking it to read its state again, the
// confirmation before clearing the pane's data) is handed in as functions;
// until it is made they do nothing.

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessaline_desktop::pane::agent {
class Agent;
}

namespace tessaline_desktop {

// "{message}\n\n[{code}] {detail}": a person's problem, with its code.
std::string error_line(std::string_view message, std::string_view code, std::string_view detail);

struct SettingsWindow {
  // Opens the Settings window, or shows, focuses and refreshes the open one.
  std::function<void()> open;
  // Asks the open Settings page to read its state again.
  std::function<void()> refresh;
  // Asks the person to confirm clearing the pane's cookies and site data.
  std::function<void()> confirm_clear;
  // Closes the open Settings window, as its close button does (its page
  // asks on Escape and Ctrl+W).
  std::function<void()> close;
};

class Settings {
 public:
  // `keep`: the process-wide Keep-cookies flag; `file`: browser-settings.json
  // (none when the data folder is not known); `memory_store`: whether the
  // pane keeps its website data in memory.
  Settings(std::atomic<bool>& keep, std::optional<std::filesystem::path> file,
           std::shared_ptr<pane::agent::Agent> agent, bool memory_store, SettingsWindow window);

  // {"keep_cookies":…,"memory_store":…,"sites":[…]} (sites sorted).
  std::string state() const;
  // Sets the flag at once, then saves it; a failed save answers the error
  // line (the choice holds until the app quits).
  std::expected<void, std::string> set_keep(bool keep);
  void remove_site(std::string_view site);

  void open() const;
  void refresh() const;
  void confirm_clear() const;
  void close() const;

 private:
  std::atomic<bool>& keep_;
  std::optional<std::filesystem::path> file_;
  std::shared_ptr<pane::agent::Agent> agent_;
  bool memory_store_;
  SettingsWindow window_;
};

}  // namespace tessaline_desktop
