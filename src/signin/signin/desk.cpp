/*
 * Keeps the stored sign-in and the sign-in in progress, each under its own mutex, and gives out
 * copies, so a caller holds no lock while it uses them. Replacing the stored sign-in also raises
 * the generation, which tells a reader that what it holds has been replaced. `forget` clears
 * memory first, then the store, then calls the change hook.
 */
#include "signin/desk.hpp"

#include "json/record_impl.hpp"
#include "log_text/log.hpp"

TESSALINE_JSON_COMPILE(tessaline_desktop::signin::DesktopSession);

namespace tessaline_desktop::signin {

std::uint64_t next_attempt(const SignIn& current) {
  if (const auto* waiting = std::get_if<SignInWaiting>(&current)) return waiting->generation + 1;
  if (const auto* failed = std::get_if<SignInFailed>(&current)) return failed->generation + 1;
  return 1;
}

SignInDesk::SignInDesk(SignInSettings settings) : settings_(std::move(settings)) {}

std::optional<DesktopSession> SignInDesk::session() const {
  std::shared_lock lock(session_mutex_);
  return session_;
}

std::pair<std::optional<DesktopSession>, std::uint64_t> SignInDesk::session_at_generation() const {
  std::shared_lock lock(session_mutex_);
  // Both are read under one lock, which `set_session` takes exclusively, so the number belongs to
  // the session beside it.
  return {session_, generation_->load()};
}

std::uint64_t SignInDesk::set_session(std::optional<DesktopSession> session) {
  std::unique_lock lock(session_mutex_);
  session_ = std::move(session);
  // `fetch_add` gives the value before the step: the first call turns 0 into 1 and returns 1.
  return generation_->fetch_add(1) + 1;
}

void SignInDesk::forget() {
  const std::uint64_t generation = set_session(std::nullopt);
  if (settings_.store) {
    if (auto cleared = settings_.store->clear(); !cleared) {
      log_text::warn("tessaline_desktop::desk",
                     "could not remove the sign-in from the Keychain; it is forgotten for this run only",
                     {{"error", cleared.error()}});
    }
  }
  if (settings_.on_change) settings_.on_change(generation);
}

SignIn SignInDesk::sign_in() const {
  std::lock_guard lock(sign_in_mutex_);
  return sign_in_;
}

void SignInDesk::set_sign_in(SignIn state) {
  std::lock_guard lock(sign_in_mutex_);
  sign_in_ = std::move(state);
}

}  // namespace tessaline_desktop::signin
