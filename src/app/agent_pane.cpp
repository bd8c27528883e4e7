#include "agent_pane.hpp"

#include "pane/driving.hpp"

namespace tessaline_desktop {

signin::asio::awaitable<signin::BrowserDone> AgentPane::run(std::string session, signin::BrowserCommand command) {
  // Made apart from the wait: g++ 12 destroys an awaited call's argument
  // temporaries twice.
  auto running = pane::agent::run(driver_, std::move(session), std::move(command));
  co_return co_await std::move(running);
}

}  // namespace tessaline_desktop
