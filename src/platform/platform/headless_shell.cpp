/*
 * Moves the home folder and application id into inherited members, which an initialiser list
 * cannot name.
 */
#include "platform/headless_shell.hpp"

#include <utility>

namespace tessaline_desktop::platform {

HeadlessShell::HeadlessShell(std::optional<std::filesystem::path> home, std::string app_id) {
  home_ = std::move(home);
  app_id_ = std::move(app_id);
}

}  // namespace tessaline_desktop::platform
