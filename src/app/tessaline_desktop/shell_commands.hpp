#pragma once

// The commands of the shell's own pages: `title_bar` (the title bar),
// `settings` (the Settings window) and `pane` (the browser pane's tool bar).
// Each call is answered exactly once: the arguments are read (`action`
// first), the calling view's label is checked against the one view the
// command belongs to, then the action is dispatched, compared exactly.
//
// Besides this check, the shell's grants let each of these views call only
// its own command and the chat view none; a call the grants refuse never
// reaches the handler.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.hpp"
#include "tessaline_desktop/pane_steps.hpp"
#include "tessaline_desktop/settings.hpp"

namespace tessaline_desktop::pane::agent {
class Agent;
}

namespace tessaline_desktop {

// The views the commands belong to.
inline constexpr std::string_view SETTINGS_VIEW = "settings";
inline constexpr std::string_view SETTINGS_WINDOW = "settings";
inline constexpr std::string_view PANE_BAR_VIEW = "pane-bar";

// The Settings window's width, and the height it takes without a readable one.
inline constexpr double SETTINGS_WIDTH = 520;
inline constexpr double SETTINGS_HEIGHT = 420;
// The heights the page may fit the window to.
inline constexpr double SETTINGS_MIN_HEIGHT = 300;
inline constexpr double SETTINGS_MAX_HEIGHT = 720;

// The tab a bar's `address` names: an unsigned decimal number with an
// optional leading "+"; else the refusal text.
std::expected<std::uint64_t, std::string> tab_named(std::optional<std::string_view> address);

// An unsigned decimal number with an optional leading "+", within 64 bits.
std::optional<std::uint64_t> read_number(std::string_view text);

// The Settings window's height for the page's wanted height: 420 when the
// value is absent, unreadable or not finite; then within 300 and 720, to
// the nearest whole point (halves away from zero).
double settings_height(std::optional<std::string_view> value);

struct CommandParts {
  std::shared_ptr<pane::agent::Agent> agent;
  PaneSteps* pane = nullptr;
  Settings* settings = nullptr;
  // The title bar's machine menu at a point of the main window.
  std::function<void(double x, double y)> machines;
};

class ShellCommands {
 public:
  ShellCommands(platform::Shell& shell, CommandParts parts);

  // The shell's command handler. A call of any other command is refused as
  // unknown (the shell's own reply).
  platform::CommandReply operator()(const platform::CommandCall& call);

 private:
  platform::CommandReply title_bar(std::string_view action, std::optional<double> x, std::optional<double> y);
  platform::CommandReply settings(std::string_view action, std::optional<std::string_view> value);
  platform::CommandReply pane(std::string_view action, std::optional<std::string_view> address);
  bool driving() const;
  void later(PaneStep step);

  platform::Shell& shell_;
  CommandParts parts_;
};

}  // namespace tessaline_desktop
