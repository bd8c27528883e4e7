#pragma once

// The shell's own pages (served under `SHELL_ORIGIN`) and the commands
// they send (a role of `Shell`).

#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline_desktop::platform {

// The scheme under which the shell serves its own pages, and their origin.
inline constexpr std::string_view SHELL_SCHEME = "tessaline-shell";
inline constexpr std::string_view SHELL_ORIGIN = "tessaline-shell://app";

// One page of the shell's own, served under `SHELL_ORIGIN` with the shell's
// content security policy.
struct ShellPage {
  std::string content_type;
  std::string bytes;  // as served (already decompressed)
};

// The shell's own pages by path (with its leading "/"), and the one policy
// every one of them is served with.
struct ShellPages {
  std::map<std::string, ShellPage, std::less<>> pages;
  std::string content_security_policy;
};

// A command a page sends through the shell's command entry point.
struct CommandCall {
  std::string view;      // the label of the calling web view
  std::string page_url;  // the address of the calling page
  std::string command;   // "title_bar", "settings", "pane", "plugin:window|start_dragging", ...
  std::string payload;   // the arguments, as JSON text
};

// The reply to a command: JSON text, or an error text the page's call fails with.
using CommandReply = std::expected<std::string, std::string>;
using CommandHandler = std::function<CommandReply(const CommandCall&)>;

// Which views may call which commands: command → the labels of the views
// granted it. Grants hold for the shell's own pages only.
using CommandGrants = std::map<std::string, std::vector<std::string>, std::less<>>;

class OwnPages {
 public:
  virtual ~OwnPages() = default;

  // The shell's own pages and their commands. Set before any view exists.
  virtual void serve_shell_pages(ShellPages pages) = 0;
  virtual void on_command(CommandGrants grants, CommandHandler handler) = 0;
};

// The command check every shell applies before a command reaches the
// application: the grant list names the command and the calling view's
// label (exactly), and the calling page is one of the shell's own.
bool command_allowed(const CommandGrants& grants, const CommandCall& call);

// Whether `url` is one of the shell's own pages (under `SHELL_ORIGIN`).
bool is_shell_page(std::string_view url);

}  // namespace tessaline_desktop::platform
