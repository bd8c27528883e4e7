#pragma once

// The part of the desktop's shared state that the sign-in modules read and
// change: the stored sign-in (`DesktopSession`) with its generation, the
// sign-in in progress (`SignIn`), the store that keeps the sign-in between
// runs (`TokenStore`), the counts of the pane's platform sign-outs, and the
// settings and clients the sign-in talks to the platform with.
//
// Lock order: the sign-in lock, then the session lock. No lock is held
// across a network or store call, and the sign-in change hook is called
// only after every lock is released.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "json/record.hpp"
#include "net/client.hpp"
#include "runtime/clock.hpp"
#include "signin/pane_log_out.hpp"

namespace tessaline_desktop::signin {

// The stored sign-in: the platform session token and whom it signs in.
struct DesktopSession {
  std::string token;
  std::string member_id;
  std::string org_id;
  std::string org_slug;
  std::optional<std::string> name;
  std::optional<std::string> email;

  bool operator==(const DesktopSession&) const = default;

  static constexpr auto json_record() {
    using R = DesktopSession;
    return json::record<R>("DesktopSession",
                           json::no_array,
                           json::field("token", &R::token),
                           json::field("member_id", &R::member_id),
                           json::field("org_id", &R::org_id),
                           json::field("org_slug", &R::org_slug),
                           json::field("name", &R::name, json::null_if_absent),
                           json::field("email", &R::email, json::null_if_absent));
  }
};

// No sign-in under way.
struct SignInIdle {
  bool operator==(const SignInIdle&) const = default;
};
// A device-code attempt waits for the person's approval.
struct SignInWaiting {
  std::string org;           // the organisation slug
  std::string user_code;     // the code the person compares on the approval page
  std::string verification;  // the approval page's address
  std::uint64_t generation = 0;

  bool operator==(const SignInWaiting&) const = default;
};
// The last attempt failed; the sentence the sign-in page shows.
struct SignInFailed {
  std::string message;
  std::uint64_t generation = 0;

  bool operator==(const SignInFailed&) const = default;
};
// The stored sign-in was taken away because the platform no longer takes it.
struct SignInEnded {
  bool operator==(const SignInEnded&) const = default;
};

using SignIn = std::variant<SignInIdle, SignInWaiting, SignInFailed, SignInEnded>;

// The generation a new attempt takes after `current`.
std::uint64_t next_attempt(const SignIn& current);

// Keeps the sign-in between runs; safe to call from several threads.
class TokenStore {
 public:
  virtual ~TokenStore() = default;
  // The kept sign-in, none, or an error text. May block.
  virtual std::expected<std::optional<DesktopSession>, std::string> load() = 0;
  virtual std::expected<void, std::string> save(const DesktopSession& session) = 0;
  // Removing a sign-in that is not kept is no error.
  virtual std::expected<void, std::string> clear() = 0;
};

// What the sign-in talks to and with.
struct SignInSettings {
  // The platform auth service's base address, without a trailing "/".
  std::string auth;
  // The domain under which each organisation has its host.
  std::string platform_domain;
  // The organisation's own sign-in address from its slug.
  std::function<std::string(std::string_view)> org_sign_in;
  // Opens an address in the person's browser (outside the window).
  std::function<void(std::string)> open_browser;
  // Called with the new sign-in generation after every change of the
  // stored sign-in.
  std::function<void(std::uint64_t)> on_change;
  // Drops what the host remembers for a credential (remembered sign-ins,
  // machine passes and records).
  std::function<void(const std::string&)> forget_credential;
  std::shared_ptr<TokenStore> store;
  // The auth client: never follows a redirect. Always set.
  std::optional<net::Client> client;
  std::shared_ptr<runtime::Clock> clock;
  // How long the sign-out waits for the pane log-out's first answer, and
  // the first pause between the pane's log-out attempts.
  std::chrono::steady_clock::duration sign_out_wait = std::chrono::seconds(3);
  std::chrono::steady_clock::duration log_out_pause = std::chrono::seconds(1);
};

class SignInDesk {
 public:
  explicit SignInDesk(SignInSettings settings);

  const SignInSettings& settings() const { return settings_; }

  // A copy of the stored sign-in.
  std::optional<DesktopSession> session() const;
  // The stored sign-in together with the generation it belongs to.
  std::pair<std::optional<DesktopSession>, std::uint64_t> session_at_generation() const;
  // Replaces the stored sign-in and gives the new generation. Neither
  // calls the hook nor touches the store.
  std::uint64_t set_session(std::optional<DesktopSession> session);
  // Takes the stored sign-in away for good: memory, store, hook.
  void forget();

  std::uint64_t generation() const { return generation_->load(); }
  const std::shared_ptr<std::atomic<std::uint64_t>>& generation_counter() const { return generation_; }

  SignIn sign_in() const;
  void set_sign_in(SignIn state);
  // Runs `f` on the sign-in state under the sign-in lock, so a test and
  // its write are one step.
  template <class F>
  decltype(auto) with_sign_in(F&& f) {
    std::lock_guard lock(sign_in_mutex_);
    return std::forward<F>(f)(sign_in_);
  }

  const std::shared_ptr<PaneLogOuts>& pane_log_outs() const { return pane_log_outs_; }

 private:
  SignInSettings settings_;
  mutable std::mutex sign_in_mutex_;
  SignIn sign_in_;
  mutable std::shared_mutex session_mutex_;
  std::optional<DesktopSession> session_;
  std::shared_ptr<std::atomic<std::uint64_t>> generation_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<PaneLogOuts> pane_log_outs_ = std::make_shared<PaneLogOuts>();
};

}  // namespace tessaline_desktop::signin
