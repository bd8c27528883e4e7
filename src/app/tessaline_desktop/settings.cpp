#include "tessaline_desktop/settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "json/value.hpp"
#include "log_text/log.hpp"
#include "pane/agent.hpp"

namespace tessaline_desktop {

namespace {

constexpr std::string_view SETTINGS_FILE_TARGET = "tessaline_desktop::settings";

void call(const std::function<void()>& f) {
  if (f) {
    f();
  }
}

// Writes `text` to `part`, flushes it, renames it to `file` and flushes the
// folder. The answer is empty, or why it failed.
std::string write_renamed(const std::filesystem::path& part, const std::filesystem::path& file, std::string_view text) {
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::strerror(errno);
  int failure = 0;
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure = n < 0 ? errno : EIO;
      break;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(part.c_str(), file.c_str()) != 0) failure = errno;
  if (failure != 0) return std::strerror(failure);
  const auto folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace

std::string error_line(std::string_view message, std::string_view code, std::string_view detail) {
  return fmt::format("{}\n\n[{}] {}", message, code, detail);
}

Settings::Settings(std::atomic<bool>& keep, std::optional<std::filesystem::path> file,
                   std::shared_ptr<pane::agent::Agent> agent, bool memory_store, SettingsWindow window)
    : keep_(keep),
      file_(std::move(file)),
      agent_(std::move(agent)),
      memory_store_(memory_store),
      window_(std::move(window)) {}

std::string Settings::state() const {
  json::Value::Array sites;
  if (agent_) {
    for (auto& site : agent_->sites.list(agent_->platform_domain()).value_or(std::vector<std::string>{})) {
      sites.emplace_back(std::move(site));
    }
  }
  return json::to_text(json::Value::object({{"keep_cookies", json::Value(keep_.load())},
                                            {"memory_store", json::Value(memory_store_)},
                                            {"sites", json::Value(std::move(sites))}}));
}

std::expected<void, std::string> Settings::set_keep(bool keep) {
  keep_.exchange(keep);
  if (!file_) {
    // No data folder: the choice holds for this run only.
    return {};
  }
  // The file is written beside itself, flushed to the disk and renamed over
  // the old one, and the folder is flushed so that the rename lasts: a write
  // that breaks off never leaves a torn file (which would read as Keep
  // cookies on and keep data the person asked to clear).
  std::error_code made;
  std::filesystem::create_directories(file_->parent_path(), made);
  const std::filesystem::path part = file_->string() + ".part";
  const std::string failure =
      write_renamed(part, *file_, json::to_text(json::Value::object({{"keep_cookies", json::Value(keep)}})));
  if (failure.empty()) {
    return {};
  }
  std::error_code ignored;
  std::filesystem::remove(part, ignored);
  const std::string path = file_->string();
  log_text::warn(
      SETTINGS_FILE_TARGET, "could not save Keep cookies; the choice holds until the app quits", {{"error", failure}});
  return std::unexpected(
      error_line("Tessaline could not save this setting. It holds until you quit.",
                 "settings_not_saved",
                 fmt::format("writing {} failed: {}; check the folder's permissions", path, failure)));
}

void Settings::remove_site(std::string_view site) {
  if (agent_) {
    agent_->remove_site(site);
  }
}

void Settings::open() const { call(window_.open); }
void Settings::refresh() const { call(window_.refresh); }
void Settings::confirm_clear() const { call(window_.confirm_clear); }
void Settings::close() const { call(window_.close); }

}  // namespace tessaline_desktop
