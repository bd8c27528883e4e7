/*
 * Keeps the desktop app's sign-in: the session in memory, its copy in a token store, and the
 * checks that decide when both must go. load_kept() fills the session from the store once, on a
 * separate thread, while requests wait. recheck() asks the auth service about a token and, on a
 * refusal, ends in forget_if_current(). Each group of state has its own mutex; where two are held,
 * session_mutex_ is taken before recheck_mutex_, and store calls and callbacks run with neither
 * held.
 */
#include "host/desk.hpp"

#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "host/digest.hpp"
#include "json/value.hpp"
#include "log_text/log.hpp"
#include "runtime/broadcast.hpp"
#include "tessaline_web/core/hosted_core.hpp"
#include "tessaline_web/remembered/store.hpp"
#include "platform_words/words.hpp"

namespace tessaline_desktop::host {

namespace {

constexpr std::string_view DESK_TARGET = "tessaline_web::desktop";
// Both users of this text drop the in-memory session before clearing the store, so after a failed
// clear the stored copy can be read again at the next start.
constexpr std::string_view NOT_REMOVED =
    "could not remove the sign-in from " TESSALINE_WORD_KEY_STORE "; it is forgotten for this run only";

}  // namespace

// --- MemoryTokenStore ---

std::expected<std::optional<DesktopSession>, std::string> MemoryTokenStore::load() {
  // Counted before the lock and the wait, so a held load already shows in begun_, while loads_
  // rises only once it is released.
  begun_.fetch_add(1);
  std::unique_lock lock(mutex_);
  released_.wait(lock, [&] { return !held_; });
  loads_.fetch_add(1);
  if (load_error_) return std::unexpected(*load_error_);
  return kept_;
}

std::expected<void, std::string> MemoryTokenStore::save(const DesktopSession& session) {
  std::lock_guard lock(mutex_);
  kept_ = session;
  return {};
}

std::expected<void, std::string> MemoryTokenStore::clear() {
  std::lock_guard lock(mutex_);
  // A failing clear leaves kept_ in place, as a store that could not delete would.
  if (clear_error_) return std::unexpected(*clear_error_);
  kept_.reset();
  return {};
}

std::optional<DesktopSession> MemoryTokenStore::kept() const {
  std::lock_guard lock(mutex_);
  return kept_;
}

void MemoryTokenStore::fail_load(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  load_error_ = std::move(error);
}

void MemoryTokenStore::fail_clear(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  clear_error_ = std::move(error);
}

void MemoryTokenStore::hold_load() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void MemoryTokenStore::release_load() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  released_.notify_all();
}

// --- Desk ---

Desk::Desk(DeskParts parts)
    : host(std::move(parts.host)),
      origin(std::move(parts.origin)),
      cookie_name(std::move(parts.cookie_name)),
      cookie_value(std::move(parts.cookie_value)),
      auth(std::move(parts.auth)),
      store(std::move(parts.store)),
      org_sign_in(std::move(parts.org_sign_in)),
      org_home(std::move(parts.org_home)),
      on_change(std::move(parts.on_change)),
      opens_outside(parts.opens_outside),
      client(std::move(parts.client)),
      remembered_pages(std::move(parts.remembered_pages)),
      files(std::move(parts.files)),
      remembered(std::move(parts.remembered)),
      core(std::move(parts.core)),
      sign_out_wait(parts.sign_out_wait),
      log_out_pause(parts.log_out_pause),
      clock(std::move(parts.clock)),
      executor(std::move(parts.executor)),
      enter_digest_(sha256(parts.enter_key)),
      cookie_digest_(sha256(cookie_value)),
      sign_in_state_(sign_in::Idle{}),
      opener_(std::move(parts.open_browser)),
      browser_gap_(parts.browser_gap),
      kept_(std::make_shared<runtime::Broadcast<bool>>(executor)) {}

// Destroying the jthread joins the reader, so a load() that is still blocking delays the end of
// the Desk.
Desk::~Desk() = default;

// Accepts the key once. Comparing and resetting under one lock means two simultaneous offers
// cannot both succeed; a wrong offer does not use the key up. Afterwards is_enter_key() is false
// for it too.
bool Desk::take_enter_key(std::string_view offered) {
  if (offered.empty()) return false;
  const Digest digest = sha256(offered);
  std::lock_guard lock(enter_mutex_);
  if (!enter_digest_ || !same_digest(*enter_digest_, digest)) return false;
  enter_digest_.reset();
  return true;
}

bool Desk::is_enter_key(std::string_view offered) const {
  if (offered.empty()) return false;
  const Digest digest = sha256(offered);
  std::lock_guard lock(enter_mutex_);
  return enter_digest_ && same_digest(*enter_digest_, digest);
}

std::optional<DesktopSession> Desk::session() const {
  std::shared_lock lock(session_mutex_);
  return session_;
}

// Returns the new generation: fetch_add gives the old value, so 4 becomes 5 and 5 is returned.
// Clearing the recheck mark lets the new session be checked at once instead of waiting out its
// predecessor's gap.
std::uint64_t Desk::set_session(std::optional<DesktopSession> session) {
  std::unique_lock lock(session_mutex_);
  session_ = std::move(session);
  {
    std::lock_guard mark(recheck_mutex_);
    last_recheck_.reset();
  }
  return generation_.fetch_add(1) + 1;
}

void Desk::forget() {
  const std::uint64_t n = set_session(std::nullopt);
  if (auto cleared = store->clear(); !cleared) log_text::warn(DESK_TARGET, NOT_REMOVED, {{"error", cleared.error()}});
  if (on_change) on_change(n);
}

SignIn Desk::sign_in() const {
  std::lock_guard lock(sign_in_mutex_);
  return sign_in_state_;
}

void Desk::set_sign_in(SignIn state) {
  std::lock_guard lock(sign_in_mutex_);
  sign_in_state_ = std::move(state);
}

void Desk::open_browser(const std::string& address, std::function<void(bool opened)> opened) {
  const auto now = clock->now();
  bool held_back = false;
  auto told = std::make_shared<runtime::Broadcast<bool>>(executor);
  {
    std::lock_guard lock(browser_mutex_);
    // Only a granted opening moves the mark, so refused calls do not prolong the wait. With a gap
    // of 2 seconds and an opening at 0, a call at 1 is refused and one at 2 goes through.
    held_back = last_browser_ && now < *last_browser_ + browser_gap_;
    if (!held_back) last_browser_ = now;
    // Replaced even when the call is held back, so last_opening() reports on the newest request,
    // which then answers false.
    last_opening_ = told;
  }
  auto answer = [told, opened = std::move(opened)](bool was_opened) {
    if (opened) opened(was_opened);
    told->set(was_opened);
  };
  if (held_back || !opener_) {
    answer(false);
    return;
  }
  opener_(address, std::move(answer));
}

std::shared_ptr<runtime::Broadcast<bool>> Desk::last_opening() const {
  std::lock_guard lock(browser_mutex_);
  return last_opening_;
}

bool Desk::recently_unreachable() const {
  const auto now = clock->now();
  std::lock_guard lock(silent_mutex_);
  return silent_until_ && now < *silent_until_;
}

void Desk::heard_platform(bool silent) {
  const auto now = clock->now();
  std::lock_guard lock(silent_mutex_);
  if (silent) {
    // Each silent report restarts the period; one answer ends it immediately.
    silent_until_ = now + SILENT_FOR;
  } else {
    silent_until_.reset();
  }
}

bool Desk::kept_read() const { return kept_->done(); }

asio::awaitable<void> Desk::load_kept() {
  if (kept_->done()) co_return;
  if (!kept_started_.exchange(true)) {
    // The store may block (the system's key store asks the person), so the
    // read runs on a thread of its own; every request waits for the cell.
    kept_reader_ = std::jthread([this] {
      try {
        auto loaded = store->load();
        if (!loaded) {
          log_text::warn(DESK_TARGET,
                         "could not read the sign-in from " TESSALINE_WORD_KEY_STORE "; the app asks to sign in",
                         {{"error", loaded.error()}});
        } else if (*loaded) {
          std::unique_lock lock(session_mutex_);
          // A session set while the store was being read is newer and wins over the stored one.
          if (!session_) session_ = std::move(**loaded);
        }
      } catch (...) {
        log_text::warn(DESK_TARGET,
                       "the " TESSALINE_WORD_KEY_STORE_NAME " read stopped unexpectedly; the app asks to sign in");
      }
      // Reached after a failure or an exception too; otherwise every request waiting on the cell
      // would hang.
      kept_->set(true);
    });
  }
  co_await kept_->wait();
}

void Desk::forget_remembered(const std::string& token) {
  if (remembered) remembered->forget(token);
  if (core) core->forget_person(token);
}

void Desk::recheck(const std::string& token) {
  const auto now = clock->now();
  {
    std::lock_guard lock(recheck_mutex_);
    // A mark later than now, as after the clock steps back, also stops the recheck. Checking and
    // setting under one lock lets one of several simultaneous calls through.
    if (last_recheck_ && (*last_recheck_ > now || now - *last_recheck_ < RECHECK_GAP)) return;
    last_recheck_ = now;
  }
  rechecks_.fetch_add(1);
  // The task holds a shared pointer and its own copy of the token, since both must outlive this
  // call. The Desk must therefore be owned by a shared_ptr.
  asio::co_spawn(executor, recheck_task(shared_from_this(), token), asio::detached);
}

namespace {

// Whether a validate answer refuses the token: 401, or 403 with any code but
// the agreement one.
bool refuses(unsigned status, std::string_view body) {
  if (status == 401) return true;
  if (status != 403) return false;
  // The code may sit at the top level or inside "error"; the top level wins. A 403 with an
  // unreadable body, no code or a code that is not text counts as a refusal.
  auto value = json::value_of_text(body);
  if (!value) return true;
  const json::Value* code = value->find("code");
  if (!code) {
    if (const auto* error = value->find("error")) code = error->find("code");
  }
  const std::string* text = code ? code->as_string() : nullptr;
  return !text || *text != AGREEMENT_REQUIRED;
}

}  // namespace

asio::awaitable<void> Desk::recheck_task(std::shared_ptr<Desk> desk, std::string token) {
  if (!desk->client) co_return;
  net::ClientRequest request;
  request.method = "POST";
  request.url = desk->auth + "/v1/auth/validate";
  request.headers.set("accept", "application/json");
  request.headers.set("content-type", "application/json");
  json::Value body;
  body.set("token", json::Value(token));
  request.body = json::to_text(body);
  request.deadline = desk->clock->now() + RECHECK_LIMIT;
  auto answer = co_await desk->client->fetch(std::move(request), 1 << 20);
  // No answer proves nothing about the token, so the session stays.
  if (!answer) co_return;
  if (!refuses(answer->status, answer->body)) co_return;
  log_text::info(DESK_TARGET,
                 "morvane-auth refused the app's sign-in after a refused page; it is forgotten",
                 {{"status", static_cast<std::uint64_t>(answer->status)}});
  desk->forget_if_current(token);
}

void Desk::forget_if_current(const std::string& token) {
  std::uint64_t n = 0;
  {
    std::unique_lock lock(session_mutex_);
    // The person may have signed in anew during the request. Then the tokens differ, and returning
    // here keeps the new session and its stored copy.
    if (!session_ || session_->token != token) return;
    session_.reset();
    {
      std::lock_guard mark(recheck_mutex_);
      last_recheck_.reset();
    }
    n = generation_.fetch_add(1) + 1;
  }
  forget_remembered(token);
  if (auto cleared = store->clear(); !cleared) log_text::warn(DESK_TARGET, NOT_REMOVED, {{"error", cleared.error()}});
  // Set before on_change, so a listener that reads the state finds Ended.
  set_sign_in(sign_in::Ended{});
  if (on_change) on_change(n);
}

}  // namespace tessaline_desktop::host
