#include "tessaline_desktop/settings.hpp"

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
  std::string failure;
  if (!file_) {
    failure = "the application data folder is not known";
  } else {
    std::error_code made;
    std::filesystem::create_directories(file_->parent_path(), made);
    std::ofstream out(*file_, std::ios::binary | std::ios::trunc);
    out << json::to_text(json::Value::object({{"keep_cookies", json::Value(keep)}}));
    out.close();
    if (!out) {
      failure = "the file could not be written";
    }
  }
  if (failure.empty()) {
    return {};
  }
  std::string path = file_ ? file_->string() : std::string("browser-settings.json");
  log_text::warn(SETTINGS_TARGET,
                 "could not save Keep cookies; the choice holds until the app quits",
                 {{"path", path}, {"error", failure}});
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
