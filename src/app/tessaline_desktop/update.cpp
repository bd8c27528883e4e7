/*
 * `check` is the one way in for both the background loop and the person's own request. It takes
 * the `checking_` flag, hands the work to `offer`, and turns a returned error into a log line and,
 * when the person asked, a dialog. `offer` runs with the flag held from building an updater
 * through question, download and installation to the restart call. `declined_` outlives a single
 * check and has its own mutex. Dialogs are posted to the shell: `tell` goes on without an answer,
 * while `ask` suspends until one comes.
 */
#include "tessaline_desktop/update.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "log_text/log.hpp"
#include "runtime/channel.hpp"
#include "runtime/clock.hpp"
#include "web_text/space.hpp"

namespace tessaline_desktop::update {

namespace {

constexpr std::string_view UPDATE_TARGET = "tessaline_desktop::update";
constexpr std::string_view INSTALL = "Install and restart";
constexpr std::string_view LATER = "Later";

bool blank(std::string_view text) { return web_text::trim_ascii_space(text).empty(); }

// Clears `checking` when the check ends, however it ends (its coroutine
// dropped included).
class Holding {
 public:
  // The flag must be true already: this object never sets it, it only clears it at the end of its
  // scope.
  explicit Holding(std::atomic<bool>& flag) : flag_(flag) {}
  ~Holding() { flag_.store(false); }
  // A copy's destructor would clear the flag while the first check was still running.
  Holding(const Holding&) = delete;
  Holding& operator=(const Holding&) = delete;

 private:
  std::atomic<bool>& flag_;
};

}  // namespace

// The division rounds down: 1,999 of 10,000 bytes gives 199,900 / 10,000 = 19. Counting a total of
// 0 as 1 keeps the divisor from being zero.
std::int32_t percent_of(std::uint64_t received, std::uint64_t total) {
  const std::uint64_t whole = total == 0 ? 1 : total;
  return static_cast<std::int32_t>(received * 100 / whole);
}

Updates::Updates(UpdateParts parts) : parts_(std::move(parts)) {}

namespace {

// The loop with its owner held for as long as it runs.
asio::awaitable<void> run_loop(std::shared_ptr<Updates> updates) { co_await updates->loop(); }

}  // namespace

// The object must be owned by a `shared_ptr`; otherwise `shared_from_this` throws
// `std::bad_weak_ptr`.
void Updates::start(const asio::any_io_executor& executor) {
  // The coroutine's argument is named, never a temporary (g++ 12 may
  // destroy a temporary passed into a coroutine twice).
  auto self = shared_from_this();
  asio::co_spawn(executor, run_loop(self), asio::detached);
}

asio::awaitable<void> Updates::loop() {
  // The first check runs at once; each sleep starts when a check has ended.
  for (;;) {
    co_await check(false);
    const bool slept = co_await parts_.clock->sleep_for(CHECK_INTERVAL);
    // A false answer from the clock is the loop's only normal way out, and it also lets go of the
    // owner that `run_loop` holds.
    if (!slept) {
      co_return;
    }
  }
}

asio::awaitable<void> Updates::check(bool asked) {
  // `exchange` reads and sets the flag in one step, so of two simultaneous callers just one sees
  // false and goes on. The flag stays up while the question waits for its answer, so a menu
  // request made then gets the dialog below; a background check leaves silently.
  if (checking_.exchange(true)) {
    if (asked) {
      tell(platform::DialogKind::info,
           "Tessaline is already checking for updates",
           "If a newer version is found, Tessaline asks you before installing it.");
    }
    co_return;
  }
  std::expected<void, std::string> offered;
  {
    // The inner block ends before the error is reported, so the flag is down again by the time the
    // failure dialog is posted.
    Holding holding(checking_);
    offered = co_await offer(asked);
  }
  if (!offered) {
    log_text::warn(UPDATE_TARGET, "update check failed", {{"error", offered.error()}});
    if (asked) {
      tell(platform::DialogKind::warning,
           "Tessaline could not check for updates",
           "Check your internet connection and try again.\n\nDetails for support: " + offered.error());
    }
  }
}

asio::awaitable<std::expected<void, std::string>> Updates::offer(bool asked) {
  std::expected<std::shared_ptr<Updater>, std::string> updater =
      std::unexpected(std::string("no updater in this build"));
  // Without a `build` function the preset error stands, and the caller gets "updater not
  // configured: no updater in this build".
  if (parts_.build) updater = parts_.build();
  if (!updater) {
    co_return std::unexpected("updater not configured: " + updater.error());
  }
  auto found = co_await (*updater)->check();
  if (!found) {
    co_return std::unexpected("manifest check: " + found.error());
  }
  // The result has two layers: the outer one was a failed check, the inner one empty means that
  // nothing newer exists.
  if (!*found) {
    log_text::info(UPDATE_TARGET, "no newer version in the update manifest", {{"current", parts_.version}});
    if (asked) {
      tell(platform::DialogKind::info,
           "Tessaline is up to date",
           fmt::format("You have the newest version, {}.", parts_.version));
    }
    co_return std::expected<void, std::string>();
  }
  const Offer offer = **found;
  // Only background checks respect an earlier "Later". After 1.2.0 was put off, the loop passes
  // over 1.2.0 but asks about 1.3.0, while a menu request asks about 1.2.0 again. The test is for
  // equality, not for an older or newer version.
  if (!asked) {
    std::lock_guard lock(declined_mutex_);
    if (declined_ == offer.version) {
      co_return std::expected<void, std::string>();
    }
  }
  log_text::info(UPDATE_TARGET, "update offered", {{"current", offer.current}, {"offered", offer.version}});
  // Notes made only of white space are left out, so the question does not end in empty lines.
  const std::string notes = offer.notes && !blank(*offer.notes) ? "\n\n" + *offer.notes : std::string();
  // Arguments of awaited calls are named first (g++ 12 may destroy a
  // temporary passed straight in twice).
  std::string question_title = "A new version of Tessaline";
  std::string question = fmt::format(
      "Tessaline {} is ready. You have {}. Install it now? Tessaline restarts when it is done, and you stay signed "
      "in.{}",
      offer.version,
      offer.current,
      notes);
  const bool accepted = co_await ask(std::move(question_title), std::move(question));
  if (!accepted) {
    log_text::info(UPDATE_TARGET, "update declined for now", {{"offered", offer.version}});
    // `ask` also answers false when no dialog can be shown or no button comes back, so those cases
    // are remembered as declined too. The lock is taken after the wait, so it is not held while
    // the coroutine is suspended.
    std::lock_guard lock(declined_mutex_);
    declined_ = offer.version;
    co_return std::expected<void, std::string>();
  }

  log_text::info(UPDATE_TARGET, "update accepted; downloading", {{"offered", offer.version}});
  std::uint64_t received = 0;
  std::int32_t last = 0;
  auto note = parts_.note;
  // The callback refers to locals of this coroutine, which stay alive while `download` is awaited;
  // it must not be called after that. The counters have no lock, so its calls must not overlap.
  Progress progress = [&received, &last, &note, version = offer.version](
                          std::uint64_t chunk, std::optional<std::uint64_t> total) {
    received += chunk;
    // Without an announced total the bytes are still counted, but no percentage can be shown.
    if (!total) {
      return;
    }
    const std::int32_t percent = percent_of(received, *total);
    // The step is measured from the last figure shown, not from multiples of five: with 3, 7, 11
    // and 12 percent, the note shows 7 and then 12.
    if (percent >= last + NOTE_STEP) {
      last = percent;
      if (note) note(fmt::format("Downloading Tessaline {}: {}%", version, percent));
    }
  };
  auto downloaded = co_await (*updater)->download(offer, std::move(progress));
  std::expected<void, std::string> installed;
  if (!downloaded) {
    // A failed download takes the same path as a failed installation, so one block below clears
    // the note and tells the person.
    installed = std::unexpected(downloaded.error());
  } else {
    log_text::info(UPDATE_TARGET, "update downloaded and its signature checked");
    installed = co_await (*updater)->install(*downloaded);
  }
  if (!installed) {
    if (note) note(std::nullopt);
    log_text::warn(UPDATE_TARGET, "update install failed", {{"error", installed.error()}, {"offered", offer.version}});
    tell(platform::DialogKind::error,
         "The update was not installed",
         fmt::format("Tessaline keeps running the version you have. Try again later from the Tessaline menu.\n\n"
                     "Details for support: {} (log: {})",
                     installed.error(),
                     parts_.log_path));
    // The failure has been logged and shown here already; returning an error would make `check`
    // report it a second time.
    co_return std::expected<void, std::string>();
  }
  log_text::info(UPDATE_TARGET, "update installed; restarting", {{"installed", offer.version}});
  if (parts_.restart) parts_.restart();
  co_return std::expected<void, std::string>();
}

void Updates::tell(platform::DialogKind kind, std::string title, std::string text) {
  if (parts_.shell == nullptr) {
    return;
  }
  platform::MessageDialog dialog{
      .kind = kind, .title = std::move(title), .message = std::move(text), .buttons = {}, .window = {}};
  // The posted function captures this local pointer rather than `this`, so it does not depend on
  // the `Updates` object still existing.
  auto* shell = parts_.shell;
  (void)shell->post(
      [shell, dialog = std::move(dialog)] { shell->show_dialog(dialog, [](std::optional<std::size_t>) {}); });
}

asio::awaitable<bool> Updates::ask(std::string title, std::string text) {
  if (parts_.shell == nullptr) {
    co_return false;
  }
  // The answer comes from the shell's dialog thread through a channel: the
  // wait holds no runtime thread.
  auto answers = std::make_shared<runtime::Channel<bool>>(co_await asio::this_coro::executor, 1);
  // The order of the buttons matters: index 0 is the only answer taken as consent.
  platform::MessageDialog dialog{.kind = platform::DialogKind::info,
                                 .title = std::move(title),
                                 .message = std::move(text),
                                 .buttons = {std::string(INSTALL), std::string(LATER)},
                                 .window = {}};
  auto* shell = parts_.shell;
  // The callback shares ownership of the channel, so an answer that comes after the waiting
  // coroutine is gone still has a valid place to go. An absent button compares unequal to 0 and
  // sends false.
  auto posted = shell->post([shell, dialog = std::move(dialog), answers] {
    shell->show_dialog(
        dialog, [answers](std::optional<std::size_t> button) { (void)answers->try_send(button == std::size_t{0}); });
  });
  if (!posted) {
    // The shell can show no dialog any more (its loop has ended): nothing
    // is installed.
    co_return false;
  }
  // A receive that yields no value counts as a refusal.
  auto answer = co_await answers->receive();
  co_return answer.value_or(false);
}

std::optional<std::string> Updates::declined() const {
  std::lock_guard lock(declined_mutex_);
  return declined_;
}

}  // namespace tessaline_desktop::update
