/*
 * Points the browser pane's loan at the chat a page path shows, and passes the machine list and
 * pane sign-in requests on to the running host.
 */
#include "signin/follow_page.hpp"

#include <utility>

namespace tessaline_desktop::signin {

PaneFollow::PaneFollow(std::shared_ptr<BrowserPane> pane, Asker ask, asio::any_io_executor executor,
                       std::shared_ptr<runtime::Clock> clock)
    : pane_(std::move(pane)), ask_(std::move(ask)), executor_(std::move(executor)), clock_(std::move(clock)) {}

void PaneFollow::follow_page(std::string_view path) { follow_.set(executor_, ask_, pane_, chat_of(path), clock_); }

// An absent chat makes `Follow::set` end the current loan without starting another, so calling
// this with no loan does nothing.
void PaneFollow::end() { follow_.set(executor_, ask_, pane_, std::nullopt, clock_); }

asio::awaitable<MachineList> machines(const host::Running& running) { return list_machines(running.own()); }

asio::awaitable<std::expected<PaneGrant, PaneRefusal>> pane_session(const host::Running& running, std::string tile) {
  return session(running.desk(), std::move(tile));
}

}  // namespace tessaline_desktop::signin
