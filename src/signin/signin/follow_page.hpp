#pragma once

// What the application calls on the running host besides its start and
// stop, built on the host's own way in and desk: which chat the browser
// pane follows after each page load, a pane sign-in for one app tile, and
// the title bar's machine list.

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "host/host.hpp"
#include "runtime/clock.hpp"
#include "signin/lend.hpp"
#include "signin/machine_list.hpp"
#include "signin/pane_apps.hpp"

namespace tessaline_desktop::signin {

// The browser pane's side of the running host: the pane, the asker of its
// lend loops, and which chat it follows.
class PaneFollow {
 public:
  PaneFollow(std::shared_ptr<BrowserPane> pane, Asker ask, asio::any_io_executor executor,
             std::shared_ptr<runtime::Clock> clock);

  // After each page load of the main view: the chat the path shows gets the
  // pane, any other page ends the loan.
  void follow_page(std::string_view path);
  // Ends the loan (the host's stop, the pane's Stop action, a sign-in change).
  void end();
  const Follow& follow() const { return follow_; }

 private:
  std::shared_ptr<BrowserPane> pane_;
  Asker ask_;
  asio::any_io_executor executor_;
  std::shared_ptr<runtime::Clock> clock_;
  Follow follow_;
};

// The title bar's machine list, through a copy of the host's way in.
asio::awaitable<MachineList> machines(const host::Running& running);

// The not yet started pane sign-in for one app tile.
asio::awaitable<std::expected<PaneGrant, PaneRefusal>> pane_session(const host::Running& running, std::string tile);

}  // namespace tessaline_desktop::signin
