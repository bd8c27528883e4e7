/*
 * Decides whether a page's command may run: the page's origin is checked first, then the view's
 * label against the command's grants.
 */
#include "platform/own_pages.hpp"

#include <algorithm>

namespace tessaline_desktop::platform {

bool is_shell_page(std::string_view url) {
  // The origin, then the path's "/": "tessaline-shell://app.evil/" is another origin.
  if (!url.starts_with(SHELL_ORIGIN)) {
    return false;
  }
  auto rest = url.substr(SHELL_ORIGIN.size());
  // The bare origin with nothing after it leaves `rest` empty and is refused too.
  return rest.starts_with('/');
}

bool command_allowed(const CommandGrants& grants, const CommandCall& call) {
  if (!is_shell_page(call.page_url)) {
    return false;
  }
  auto found = grants.find(call.command);
  if (found == grants.end()) {
    return false;
  }
  return std::ranges::find(found->second, call.view) != found->second.end();
}

}  // namespace tessaline_desktop::platform
