#pragma once

// The browser pane as the window's handlers reach it: each step they hand
// over is posted to the main thread (`pane::later`) and run there on the
// pane's state; the chat window's events are passed on to the pane.
//

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "platform/pane_data.hpp"
#include "platform/pane_store.hpp"
#include "platform/shell.hpp"
#include "platform/window_buttons.hpp"
#include "tessaline_desktop/pane_start.hpp"
#include "tessaline_desktop/pane_steps.hpp"

namespace tessaline_desktop {

namespace pane {
class AgentShell;
}
namespace pane::agent {
class Agent;
class NavigationChecks;
struct Driver;
}  // namespace pane::agent
namespace pane::guard {
class GuardCell;
}
namespace pane::morvane {
class AppsSource;
}
namespace pane::guard {
class GuardCell;
}

class WindowPane final : public PaneSteps {
 public:
  // `data`: the pane's website data store (none: the store jobs have
  // nothing to remove and complete at once).
  WindowPane(platform::Shell& shell, platform::WindowButtons& buttons, platform::PaneData* data = nullptr)
      : shell_(shell), buttons_(buttons), data_(data) {}
  // The agent side the pane checks and marks with, and how the web host's
  // loan of the pane ends (the bar's Stop). Set before `start`.
  void use_agent(std::shared_ptr<pane::agent::Agent> agent, std::function<void()> end_loan) {
    agent_ = std::move(agent);
    end_loan_ = std::move(end_loan);
  }
  // The web host's side of the platform's apps. Set before `start`.
  void use_apps(std::shared_ptr<pane::morvane::AppsSource> apps) { apps_ = std::move(apps); }
  // The pane's store as the network guard routes it. With it, an agent and
  // a runtime, `start` starts the guard on 127.0.0.1 and routes the store
  // through it; without any of them no agent may drive the pane. Set
  // before `start`.
  void use_pane_store(platform::PaneStore* store) { store_ = store; }

  // The runtime the pane's delayed release and its navigation checks run
  // on. Without it, a driven page's navigations are refused (no name check
  // can run) and Stop schedules no release. Set before `start`, in any order
  // with `use_agent`.
  void use_runtime(boost::asio::any_io_executor executor);
  // Loopback addresses (whole IPv4 addresses, never 127.0.0.1) that the
  // pane's agent side counts as public: the address policy, the navigation
  // checks, the guard, the page rules and the frame check. Only beside a
  // stand-in platform, where the end-to-end tests serve their "public"
  // pages on this computer. Set before `start`.
  void count_public(std::vector<std::string> hosts) { counted_public_ = std::move(hosts); }
  // Has the Settings window show the always-allowed sites again. An agent's
  // step calls it from the runtime; it is run on the main thread. Set
  // before `start`.
  void use_settings_refresh(std::function<void()> refresh) { refresh_settings_ = std::move(refresh); }
  // The pane's state goes with it.
  ~WindowPane() override;
  WindowPane(const WindowPane&) = delete;
  WindowPane& operator=(const WindowPane&) = delete;

  // `pane::init` on the main window, with the configuration folder the
  // shell gives, then the launch wipe of the pane's store.
  std::expected<void, std::string> start(const PaneStart& start);

  void later(PaneStep step) override;
  std::optional<std::string> address(std::string_view typed) const override;
  void clear_store(std::function<void()> done) override;
  void chat_window_events(const platform::WindowEvent& event) override;

  // Runs a step now, on the main thread (what `later` runs).
  void run(const PaneStep& step);

  // What an agent's commands reach, once `start` made it (an agent and a
  // runtime were given); none before.
  std::shared_ptr<pane::agent::Driver> driver() const { return driver_; }

 private:
  platform::Shell& shell_;
  platform::WindowButtons& buttons_;
  platform::PaneData* data_ = nullptr;
  platform::PaneStore* store_ = nullptr;
  // Where the running guard is kept; the navigation checks read it.
  std::shared_ptr<pane::guard::GuardCell> guard_;
  std::shared_ptr<pane::morvane::AppsSource> apps_;
  std::shared_ptr<pane::agent::Agent> agent_;
  std::function<void()> end_loan_;
  std::optional<boost::asio::any_io_executor> executor_;
  std::shared_ptr<pane::agent::NavigationChecks> checks_;
  std::shared_ptr<pane::AgentShell> agent_shell_;
  std::shared_ptr<pane::agent::Driver> driver_;
  std::vector<std::string> counted_public_;
  std::function<void()> refresh_settings_;
};

}  // namespace tessaline_desktop
