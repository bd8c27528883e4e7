#pragma once

// The link between the application and the desktop web host: the process
// environment the host checks, and the host itself behind `DesktopHost`.

#include <memory>
#include <string>
#include <vector>

#include "platform/shell.hpp"
#include "tessaline_desktop/app.hpp"

namespace tessaline_desktop {

// Sets `AUTH_VALIDATE_URL` to the host's built-in auth address. First thing
// in `main`, before any thread exists.
void set_host_process_env();

// The loopback addresses the browser pane's agent side counts as public:
// beside a stand-in platform only (see `AUTH_VALIDATE_URL`), the whole IPv4
// addresses in 127.0.0.0/8 other than 127.0.0.1 that
// `TESSALINE_PANE_PUBLIC_HOSTS` lists ("127.0.0.2,127.0.0.3"), where the
// end-to-end tests serve their "public" pages. Anything else in the list is
// ignored with a warning; without a stand-in platform the list is empty.
std::vector<std::string> pane_public_hosts();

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
// browser opener (the shell's). `in_window`: the pages are in the app's own
// window, which hands the platform's addresses to the person's browser;
// false in the headless form, whose browser is that browser already.
std::unique_ptr<RunningDesktopHost> make_desktop_host(platform::Shell& shell, bool in_window);

}  // namespace tessaline_desktop
