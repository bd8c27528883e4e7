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

// The desktop web host as `main` holds it: the host, the runtime it runs
// on (the update loop and the title bar's reads run there too), and the
// title bar's machine list read from the running host in the process.
class RunningDesktopHost : public DesktopHost {
 public:
  virtual asio::any_io_executor executor() = 0;
  // Nothing while no host runs.
  virtual asio::awaitable<std::optional<MachineAnswer>> machines() = 0;
  // The platform's apps for the browser pane, over the running host's sign-in.
  virtual std::shared_ptr<pane::morvane::AppsSource> apps() = 0;
};

// The desktop web host with its token store (the Secret Service) and its
// browser opener (the shell's).
std::unique_ptr<RunningDesktopHost> make_desktop_host(platform::Shell& shell);

}  // namespace tessaline_desktop
