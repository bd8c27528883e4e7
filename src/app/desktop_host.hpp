#pragma once

// The link between the application and the desktop web host: the process
// environment the host checks, and the host itself behind `DesktopHost`.

#include <memory>

#include "platform/shell.hpp"
#include "tessaline_desktop/app.hpp"

namespace tessaline_desktop {

// Sets `AUTH_VALIDATE_URL` to the host's built-in auth address. First thing
// in `main`, before any thread exists.
void set_host_process_env();

// The desktop web host with its token store (the Secret Service) and its
// browser opener (the shell's).
std::unique_ptr<DesktopHost> make_desktop_host(platform::Shell& shell);

}  // namespace tessaline_desktop
