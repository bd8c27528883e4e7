#include "agent_pane.hpp"

#include "pane/driving.hpp"

namespace tessaline_desktop {

signin::asio::awaitable<signin::BrowserDone> AgentPane::run(std::string session, signin::BrowserCommand command) {
  // Made apart from the wait: g++ 12 destroys an awaited call's argument
  // temporaries twice.
  auto running = pane::agent::run(driver_, std::move(session), std::move(command));
  co_return co_await std::move(running);
}

std::expected<web_text::web_url::Url, std::string> AgentPane::may_open(std::string_view address) const {
  if (driver_ && driver_->may_open) return driver_->may_open(address);
  return BrowserPane::may_open(address);
}

}  // namespace tessaline_desktop
