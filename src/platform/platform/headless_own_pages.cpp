/*
 * Answers two kinds of page request from stored tables: a command, judged by the address its view
 * shows at that moment, and a shell page, looked up by its path.
 */
#include "platform/headless_own_pages.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace tessaline_desktop::platform {

CommandReply HeadlessOwnPages::page_calls(std::string_view view, std::string_view command, std::string_view payload) {
  const auto* shown = this->view(view);
  CommandCall call{.view = std::string(view),
                   .page_url = shown ? shown->url : std::string(),
                   .command = std::string(command),
                   .payload = std::string(payload)};
  if (!command_allowed(grants_, call)) {
    return std::unexpected(fmt::format("{} not allowed", command));
  }
  if (!command_handler_) {
    return std::unexpected(std::string("no command handler"));
  }
  return command_handler_(call);
}

std::optional<ShellPage> HeadlessOwnPages::fetch_shell_page(std::string_view url) const {
  if (!is_shell_page(url)) {
    return std::nullopt;
  }
  auto path = url.substr(SHELL_ORIGIN.size());
  // Cuts at whichever mark comes first, so a?x#y is looked up as a, and the query does not affect
  // which page is found.
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) {
    path = path.substr(0, cut);
  }
  auto found = shell_pages_.pages.find(path);
  if (found == shell_pages_.pages.end()) {
    return std::nullopt;
  }
  return found->second;
}

}  // namespace tessaline_desktop::platform
