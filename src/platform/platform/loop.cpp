/*
 * Sends run events to the application's handler and works out its data and log folders. The folder
 * functions only build paths and create nothing on disk.
 */
#include "platform/loop.hpp"

namespace tessaline_desktop::platform {

bool send_run_event(const RunEventHandler& handler, RunEventKind kind, std::optional<int> code) {
  RunEvent event;
  event.kind = kind;
  event.code = code;
  if (handler) {
    handler(event);
  }
  // The handler got the event by reference, so its `prevent_exit` shows here. Without a handler
  // the answer is true.
  return !event.prevented();
}

namespace {

std::filesystem::path xdg_folder(const std::filesystem::path& home, std::string_view variable,
                                 std::string_view fallback) {
  std::filesystem::path given{std::string(variable)};
  // The XDG rules: a relative path in the variable is invalid and ignored.
  if (!variable.empty() && given.is_absolute()) {
    return given;
  }
  return home / std::string(fallback);
}

}  // namespace

std::filesystem::path data_dir_under(const std::filesystem::path& home, std::string_view xdg_data_home,
                                     std::string_view app_id) {
  return xdg_folder(home, xdg_data_home, ".local/share") / std::string(app_id);
}

std::filesystem::path log_dir_under(const std::filesystem::path& home, std::string_view xdg_state_home,
                                    std::string_view app_id) {
  // With home `/home/u`, a relative `XDG_STATE_HOME` of `state` and the id `notes`, this gives
  // `/home/u/.local/state/notes/logs`.
  return xdg_folder(home, xdg_state_home, ".local/state") / std::string(app_id) / "logs";
}

}  // namespace tessaline_desktop::platform
