#pragma once

// The update loop: a check as soon as the application has started, then
// again 21,600 s after each check has ended, and one whenever the person
// chooses "Check for Updates…". A newer version is offered with a
// question; only after "Install and restart" is it downloaded (progress in
// the title bar's note), its signature checked, installed and the
// application restarted.
//
// The updater itself (manifest, download, signature, install) is a
// facility behind `Updater`; `FeedUpdater` (`feed_updater.hpp`) is the one
// the application uses. The question waits for the shell's dialog answer
// as an asynchronous wait, holding no runtime thread.
//
// One `Updates` per process: its `checking` flag and `declined` version are
// the process's.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "platform/shell.hpp"

namespace runtime {
class Clock;
}

namespace tessaline_desktop::update {

namespace asio = boost::asio;

// The time from the end of one check to the start of the next.
inline constexpr std::chrono::seconds CHECK_INTERVAL{21'600};
// The progress note moves in steps of at least this many points.
inline constexpr std::int32_t NOTE_STEP = 5;

// A newer version, as the updater offers it.
struct Offer {
  // The offered version, and the running one as the updater reports it.
  std::string version;
  std::string current;
  // The release notes, when the manifest has them.
  std::optional<std::string> notes;
  // Where the download is, and its minisign signature (the text form).
  std::string url;
  std::string signature;
};

// A download whose signature checked: a file waiting to be installed.
struct Downloaded {
  std::filesystem::path file;
  std::string version;
};

// Told each chunk's length and the answer's announced total, if any.
using Progress = std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)>;

class Updater {
 public:
  virtual ~Updater() = default;
  // Reads the manifest: nothing newer, or one offer.
  virtual asio::awaitable<std::expected<std::optional<Offer>, std::string>> check() = 0;
  // Fetches the offer's file chunk by chunk and checks its signature.
  virtual asio::awaitable<std::expected<Downloaded, std::string>> download(const Offer& offer, Progress progress) = 0;
  // Puts the checked file in the installed program's place.
  virtual asio::awaitable<std::expected<void, std::string>> install(const Downloaded& downloaded) = 0;
};

struct UpdateParts {
  // The dialogs are shown through it (on its main thread).
  platform::Shell* shell = nullptr;
  // Builds the updater from the configuration.
  std::function<std::expected<std::shared_ptr<Updater>, std::string>()> build;
  // The title bar's note: a text, or none to clear it.
  std::function<void(std::optional<std::string>)> note;
  // Ends the application and starts the installed version after the exit
  // steps; the caller carries on with nothing.
  std::function<void()> restart;
  std::shared_ptr<runtime::Clock> clock;
  // The application's own version, such as "1.0.1".
  std::string version;
  // The log file as the failure dialog names it.
  std::string log_path;
};

// The progress note's figure after `received` of `total` bytes: received ×
// 100 ÷ total in unsigned 64-bit arithmetic, a total of 0 counted as 1,
// taken as a signed 32-bit number.
std::int32_t percent_of(std::uint64_t received, std::uint64_t total);

class Updates : public std::enable_shared_from_this<Updates> {
 public:
  explicit Updates(UpdateParts parts);

  // Spawns the loop on `executor` and returns at once.
  void start(const asio::any_io_executor& executor);
  // The loop itself: check, sleep 21,600 s, forever.
  asio::awaitable<void> loop();
  // One check; `asked` when the person asked from the menu.
  asio::awaitable<void> check(bool asked);
  // The offer of one check, while it holds `checking`.
  asio::awaitable<std::expected<void, std::string>> offer(bool asked);
  // Shows a message dialog and returns at once.
  void tell(platform::DialogKind kind, std::string title, std::string text);
  // The question with "Install and restart" and "Later": true only for the first.
  asio::awaitable<bool> ask(std::string title, std::string text);

  bool checking() const { return checking_.load(); }
  std::optional<std::string> declined() const;

 private:
  UpdateParts parts_;
  // `CHECKING`: true while one check runs.
  std::atomic<bool> checking_{false};
  // `DECLINED`: the version last put off with "Later".
  mutable std::mutex declined_mutex_;
  std::optional<std::string> declined_;
};

}  // namespace tessaline_desktop::update
