#pragma once

// The sign-in change hook: the web host calls it, from any thread, after
// every change of the stored sign-in (a finished device sign-in, a forgotten
// one) with the new sign-in generation. It logs the change and posts one
// step to the main thread, which lets go of everything the browser pane
// holds for the person who was signed in: an agent's hold and pending
// question, the agent's loan of the pane, the sites the agent may always
// act on, and the pane's website data. It never blocks.

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/shell.hpp"
#include "tessaline_desktop/pane_steps.hpp"

namespace tessaline_desktop::pane::agent {
class Agent;
}

namespace tessaline_desktop {

struct SignInHookParts {
  std::shared_ptr<pane::agent::Agent> agent;
  PaneSteps* pane = nullptr;
  // Ends a session agent's loan of the pane (the web host's follow).
  std::function<void()> end_agent_loan;
  // Asks the Settings page to read its state again.
  std::function<void()> refresh_settings;
};

class SignInHook {
 public:
  SignInHook(platform::Shell& shell, SignInHookParts parts);

  // The hook (any thread).
  void operator()(std::uint64_t generation);
  // The main-thread step.
  void end_sign_in();

 private:
  platform::Shell& shell_;
  SignInHookParts parts_;
};

}  // namespace tessaline_desktop
