#pragma once

// `Desk`: the shared state of the desktop web host, one per running server.
// It keeps the one sign-in the application trusts (`DesktopSession`), the
// sign-in in progress (`SignIn`), the window's proofs (the one-time enter
// key, the window cookie), the routers and clients the guard hands requests
// to, and the marks that decide when the platform counts as silent and when
// a refused sign-in is checked again.
//
// Locks, each held only for a copy or a replacement, never across a wait:
// the sign-in lock, then the session lock (reader-writer), then the recheck
// mark's lock; the enter key's, the silent mark's and the browser gate's
// locks are always taken alone. The sign-in change hook and the token
// store are called with no lock held.

#include <array>
#include <atomic>
#include <condition_variable>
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
#include <thread>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "host/session.hpp"
#include "net/client.hpp"
#include "net/router.hpp"
#include "runtime/clock.hpp"

namespace runtime {
template <class T>
class Broadcast;
}
namespace tessaline_web::core {
class HostedCore;
}
namespace tessaline_web::remembered {
class Remembered;
}

namespace tessaline_desktop::host {

namespace asio = boost::asio;

// Opens an address in the person's browser and tells `opened`, once and
// from any thread, whether it opened: false when it was refused, could not
// be started or the opener ended without opening it.
using BrowserOpener = std::function<void(const std::string& address, std::function<void(bool opened)> opened)>;

// The sign-in in progress.
namespace sign_in {
struct Idle {
  bool operator==(const Idle&) const = default;
};
// Where the opening of the approval page stands.
enum class Opening : std::uint8_t { asked, opened, not_opened };
struct Waiting {
  std::string org;
  std::string user_code;
  // The platform page where the person approves the code.
  std::string verification;
  // The attempt number.
  std::uint64_t generation = 0;
  // How the last opening of `verification` went: asked of the system's
  // opener and not answered yet, opened in the person's browser, or not
  // opened (refused, held back, no program for it, or the opener failed),
  // which the page says beside the address to open.
  Opening opening = Opening::asked;
  bool operator==(const Waiting&) const = default;
};
struct Failed {
  // The sentence the sign-in page shows.
  std::string message;
  std::uint64_t generation = 0;
  bool operator==(const Failed&) const = default;
};
// The stored sign-in was taken away because the platform no longer takes it.
struct Ended {
  bool operator==(const Ended&) const = default;
};
}  // namespace sign_in
using SignIn = std::variant<sign_in::Idle, sign_in::Waiting, sign_in::Failed, sign_in::Ended>;

// Keeps the desktop sign-in between runs. Shared by every thread; `load`
// may block and runs on a thread of its own.
class TokenStore {
 public:
  virtual ~TokenStore() = default;
  virtual std::expected<std::optional<DesktopSession>, std::string> load() = 0;
  virtual std::expected<void, std::string> save(const DesktopSession& session) = 0;
  virtual std::expected<void, std::string> clear() = 0;
};

// A token store in memory: what a run keeps until the platform layer brings
// the system's key store. Its failures can be switched on for tests.
class MemoryTokenStore final : public TokenStore {
 public:
  explicit MemoryTokenStore(std::optional<DesktopSession> kept = std::nullopt) : kept_(std::move(kept)) {}
  std::expected<std::optional<DesktopSession>, std::string> load() override;
  std::expected<void, std::string> save(const DesktopSession& session) override;
  std::expected<void, std::string> clear() override;

  std::optional<DesktopSession> kept() const;
  std::size_t loads() const { return loads_.load(); }
  // Reads that have begun (a held read counts while it waits).
  std::size_t reads_begun() const { return begun_.load(); }
  // Every later call of that operation fails with this text (none: works).
  void fail_load(std::optional<std::string> error);
  void fail_clear(std::optional<std::string> error);
  // `load` waits until `release_load` (the read of a slow key store).
  void hold_load();
  void release_load();

 private:
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::optional<DesktopSession> kept_;
  std::optional<std::string> load_error_;
  std::optional<std::string> clear_error_;
  bool held_ = false;
  std::atomic<std::size_t> loads_{0};
  std::atomic<std::size_t> begun_{0};
};

// What a `Desk` is made from (the router assembly fills it).
struct DeskParts {
  // "127.0.0.1:{port}" and "http://127.0.0.1:{port}".
  std::string host;
  std::string origin;
  // The one-time enter key (64 hex digits).
  std::string enter_key;
  // "morvane_desktop_{port}" and this run's random value.
  std::string cookie_name;
  std::string cookie_value;
  std::shared_ptr<TokenStore> store;
  // Opens an address in the person's browser (`BrowserOpener`).
  BrowserOpener open_browser;
  // The organisation's own sign-in address of a slug.
  std::function<std::string(const std::string&)> org_sign_in;
  // The organisation's own platform address of a slug (no trailing "/").
  std::function<std::string(const std::string&)> org_home;
  // Called with the new sign-in generation after each change of the sign-in.
  std::function<void(std::uint64_t)> on_change;
  // Whether the application hands addresses to the person's browser itself
  // (`DesktopOptions::opens_outside`).
  bool opens_outside = true;
  // The auth client (no redirects); the auth service's base, no trailing "/".
  std::shared_ptr<net::Client> client;
  std::string auth;
  // The page router's remembered-sign-in form and the files router.
  net::Router remembered_pages;
  net::Router files;
  std::shared_ptr<tessaline_web::remembered::Remembered> remembered;
  std::shared_ptr<tessaline_web::core::HostedCore> core;
  std::chrono::steady_clock::duration sign_out_wait = std::chrono::seconds(3);
  std::chrono::steady_clock::duration log_out_pause = std::chrono::seconds(1);
  // The shortest time between two browser windows a sign-in start opens.
  std::chrono::steady_clock::duration browser_gap = std::chrono::seconds(5);
  std::shared_ptr<runtime::Clock> clock;
  asio::any_io_executor executor;
};

inline constexpr std::chrono::seconds SILENT_FOR{15};
inline constexpr std::chrono::seconds RECHECK_GAP{30};
inline constexpr std::chrono::seconds RECHECK_LIMIT{10};
inline constexpr std::string_view AGREEMENT_REQUIRED = "morvane_agreement_required";

class Desk : public std::enable_shared_from_this<Desk> {
 public:
  explicit Desk(DeskParts parts);
  Desk(const Desk&) = delete;
  Desk& operator=(const Desk&) = delete;
  ~Desk();

  const std::string host;
  const std::string origin;
  const std::string cookie_name;
  const std::string cookie_value;
  const std::string auth;
  const std::shared_ptr<TokenStore> store;
  const std::function<std::string(const std::string&)> org_sign_in;
  const std::function<std::string(const std::string&)> org_home;
  const std::function<void(std::uint64_t)> on_change;
  const bool opens_outside;
  const std::shared_ptr<net::Client> client;
  const net::Router remembered_pages;
  const net::Router files;
  const std::shared_ptr<tessaline_web::remembered::Remembered> remembered;
  const std::shared_ptr<tessaline_web::core::HostedCore> core;
  const std::chrono::steady_clock::duration sign_out_wait;
  const std::chrono::steady_clock::duration log_out_pause;
  const std::shared_ptr<runtime::Clock> clock;
  const asio::any_io_executor executor;
  // Pane log-outs not yet confirmed (the sign-in page reads it).
  std::atomic<std::uint64_t> pane_log_outs{0};

  // --- The window's proofs ---

  // Takes the enter key when `offered` is it (digests compared whole): true
  // once, for the first correct offer; the key is gone afterwards.
  bool take_enter_key(std::string_view offered);
  // Whether `offered` is the enter key, without taking it.
  bool is_enter_key(std::string_view offered) const;
  // The SHA-256 digest of the window cookie's value.
  const std::array<unsigned char, 32>& cookie_digest() const { return cookie_digest_; }

  // --- The stored sign-in ---

  std::optional<DesktopSession> session() const;
  // Replaces the stored sign-in (none removes it); clears the recheck mark;
  // answers the new sign-in generation. No hook, no store.
  std::uint64_t set_session(std::optional<DesktopSession> session);
  // Removes the stored sign-in from memory and the store, then calls the hook.
  void forget();
  std::uint64_t generation() const { return generation_.load(); }

  // --- The sign-in in progress ---

  SignIn sign_in() const;
  void set_sign_in(SignIn state);
  // The sign-in lock itself, for a test that must not be split from its write.
  std::mutex& sign_in_lock() const { return sign_in_mutex_; }
  SignIn& sign_in_locked() { return sign_in_state_; }
  // Opens an address in the person's browser, at most once a
  // `browser_gap` (5 s): a page that posts sign-in starts in a loop cannot
  // open browser windows in a loop. `opened` is told once, from any thread,
  // whether the address opened: false at once when the opening was held
  // back, else the opener's answer (false when it was refused or the opener
  // failed), and the sign-in page then says so beside the address.
  void open_browser(const std::string& address, std::function<void(bool opened)> opened);
  // The answer of the last opening asked (`open_browser`): set, once, to
  // whether it opened, after `opened` was told. None before any opening.
  // The sign-in page waits on it a moment, so that it says what came of
  // the opening as soon as the opener has told.
  std::shared_ptr<runtime::Broadcast<bool>> last_opening() const;

  // --- The platform's silence ---

  bool recently_unreachable() const;
  // The guard's probe: `silent` sets the mark to now plus 15 s, an answer
  // clears it.
  void heard_platform(bool silent);

  // --- The kept sign-in, once a run ---

  asio::awaitable<void> load_kept();
  bool kept_read() const;

  // --- Refused pages ---

  // Asks the platform about the token again, at most once in 30 s; starts a
  // task and returns.
  void recheck(const std::string& token);
  // Forgets the stored sign-in only while it still carries `token`.
  void forget_if_current(const std::string& token);
  // Rechecks started so far (tests).
  std::uint64_t rechecks() const { return rechecks_.load(); }

 private:
  static asio::awaitable<void> recheck_task(std::shared_ptr<Desk> desk, std::string token);
  void forget_remembered(const std::string& token);

  mutable std::mutex enter_mutex_;
  std::optional<std::array<unsigned char, 32>> enter_digest_;
  std::array<unsigned char, 32> cookie_digest_{};

  mutable std::mutex sign_in_mutex_;
  SignIn sign_in_state_;
  mutable std::shared_mutex session_mutex_;
  std::optional<DesktopSession> session_;
  std::atomic<std::uint64_t> generation_{0};
  mutable std::mutex recheck_mutex_;
  std::optional<runtime::Clock::Instant> last_recheck_;
  std::atomic<std::uint64_t> rechecks_{0};

  mutable std::mutex silent_mutex_;
  std::optional<runtime::Clock::Instant> silent_until_;

  const BrowserOpener opener_;
  mutable std::mutex browser_mutex_;
  std::optional<runtime::Clock::Instant> last_browser_;
  std::shared_ptr<runtime::Broadcast<bool>> last_opening_;
  const std::chrono::steady_clock::duration browser_gap_;

  std::atomic<bool> kept_started_{false};
  std::shared_ptr<runtime::Broadcast<bool>> kept_;
  // The thread of the one read of the kept sign-in. Declared last, so the
  // desk waits for it before anything it touches goes.
  std::jthread kept_reader_;
};

}  // namespace tessaline_desktop::host
