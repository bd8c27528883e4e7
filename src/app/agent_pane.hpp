#pragma once

// The browser pane as the web host lends it to a session's agent: each
// command the lend loop hands over goes through the pane's runner, and every
// outcome, refusals and faults included, comes back as one done record.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "signin/lend.hpp"

namespace tessaline_desktop {

namespace pane::agent {
struct Driver;
}

class AgentPane final : public signin::BrowserPane {
 public:
  explicit AgentPane(std::shared_ptr<pane::agent::Driver> driver) : driver_(std::move(driver)) {}

  signin::asio::awaitable<signin::BrowserDone> run(std::string session, signin::BrowserCommand command) override;
  // The runner's own address policy, so that the lend loop and the runner
  // judge an address alike.
  std::expected<web_text::web_url::Url, std::string> may_open(std::string_view address) const override;

 private:
  std::shared_ptr<pane::agent::Driver> driver_;
};

}  // namespace tessaline_desktop
