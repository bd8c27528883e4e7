#pragma once

// The browser pane as the web host lends it to a session's agent: each
// command the lend loop hands over goes through the pane's runner, and every
// outcome, refusals and faults included, comes back as one done record.

#include <memory>
#include <string>

#include "signin/lend.hpp"

namespace tessaline_desktop {

namespace pane::agent {
struct Driver;
}

class AgentPane final : public signin::BrowserPane {
 public:
  explicit AgentPane(std::shared_ptr<pane::agent::Driver> driver) : driver_(std::move(driver)) {}

  signin::asio::awaitable<signin::BrowserDone> run(std::string session, signin::BrowserCommand command) override;

 private:
  std::shared_ptr<pane::agent::Driver> driver_;
};

}  // namespace tessaline_desktop
