#include "tessaline_desktop/sign_in_hook.hpp"

#include "log_text/log.hpp"
#include "pane/agent.hpp"

namespace tessaline_desktop {

namespace {

constexpr std::string_view SIGN_IN_HOOK_TARGET = "tessaline_desktop";
constexpr std::string_view MORVANE_TARGET = "tessaline_desktop::pane::morvane";

}  // namespace

SignInHook::SignInHook(platform::Shell& shell, SignInHookParts parts) : shell_(shell), parts_(std::move(parts)) {}

void SignInHook::operator()(std::uint64_t generation) {
  log_text::info(SIGN_IN_HOOK_TARGET, "the app's sign-in changed", {{"generation", generation}});
  if (auto posted = shell_.post([this] { end_sign_in(); }); !posted) {
    log_text::error(SIGN_IN_HOOK_TARGET,
                    "could not reach the main thread to end the browser pane's Morvane sign-in",
                    {{"error", posted.error()}});
  }
}

void SignInHook::end_sign_in() {
  if (!shell_.on_main_thread()) {
    log_text::error(MORVANE_TARGET, "the browser pane's Morvane sign-in must be ended on the main thread");
    return;
  }
  log_text::info(MORVANE_TARGET, "the app's sign-in changed: the browser pane ends what it holds of Morvane");
  auto& agent = parts_.agent;
  if (agent && agent->driving()) {
    // The stop count rises, the question ends with Stop, the driving window
    // ends ten seconds from now and the mark count rises; then the mark goes.
    agent->taken_back();
    if (parts_.pane != nullptr) {
      parts_.pane->later(pane_step(PaneAction::unmark));
    }
  }
  if (agent) {
    agent->gate.stop();
  }
  if (parts_.end_agent_loan) {
    parts_.end_agent_loan();
  }
  if (agent) {
    // Forgets them now, or as soon as they load; logs that they are forgotten.
    agent->forget_sites();
  }
  if (parts_.refresh_settings) {
    parts_.refresh_settings();
  }
  if (parts_.pane != nullptr) {
    parts_.pane->clear_store([] {});
  }
}

}  // namespace tessaline_desktop
