#include "tessaline_desktop/settings.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "json/value.hpp"
#include "log_text/log.hpp"
#include "pane/agent.hpp"

namespace tessaline_desktop {

namespace {

constexpr std::string_view SETTINGS_TARGET = "tessaline_desktop::settings";

void call(const std::function<void()>& f) {
  if (f) {
    f();
  }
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
  // The file is written beside itself and renamed over the old one, so a
  // write that breaks off never leaves a torn file (which would read as
  // Keep cookies on and keep data the person asked to clear).
  std::error_code made;
  std::filesystem::create_directories(file_->parent_path(), made);
  const std::filesystem::path part = file_->string() + ".part";
  std::string failure;
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) {
      failure = std::strerror(errno);
    } else {
      out << json::to_text(json::Value::object({{"keep_cookies", json::Value(keep)}}));
      out.close();
      if (!out) failure = std::strerror(errno);
    }
  }
  if (failure.empty()) {
    std::error_code renamed;
    std::filesystem::rename(part, *file_, renamed);
    if (renamed) failure = renamed.message();
  }
  if (failure.empty()) {
    return {};
  }
  std::error_code ignored;
  std::filesystem::remove(part, ignored);
  const std::string path = file_->string();
  log_text::warn(
      SETTINGS_TARGET, "could not save Keep cookies; the choice holds until the app quits", {{"error", failure}});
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

}  // namespace tessaline_desktop
