#pragma once

// The headless shell's own pages as a table, and the commands its pages
// send as a test plays them (through the same grant check).

#include "platform/headless_core.hpp"
#include "platform/own_pages.hpp"

#include <optional>
#include <utility>

namespace tessaline_desktop::platform {

class HeadlessOwnPages : public virtual OwnPages, public virtual HeadlessCore {
 public:
  void serve_shell_pages(ShellPages pages) override {
    record(fmt::format("serve_shell_pages {}", pages.pages.size()));
    shell_pages_ = std::move(pages);
  }
  const ShellPages& shell_pages() const { return shell_pages_; }
  // A shell page as a view fetches it; nothing when the path is not in the table.
  std::optional<ShellPage> fetch_shell_page(std::string_view url) const;

  void on_command(CommandGrants grants, CommandHandler handler) override {
    record(fmt::format("on_command {}", grants.size()));
    grants_ = std::move(grants);
    command_handler_ = std::move(handler);
  }
  // A command from the page the view shows now: refused by the grant check
  // before the handler sees it.
  CommandReply page_calls(std::string_view view, std::string_view command, std::string_view payload);

 private:
  ShellPages shell_pages_;
  CommandGrants grants_;
  CommandHandler command_handler_;
};

}  // namespace tessaline_desktop::platform
