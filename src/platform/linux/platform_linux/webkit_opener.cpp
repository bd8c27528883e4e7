#include "platform_linux/webkit_opener.hpp"
#include "platform_linux/webkit_state.hpp"
#include "log_text/log.hpp"

#include <utility>

#include <sys/wait.h>

#include <fmt/format.h>

namespace tessaline_desktop::platform {

namespace {

// The end of an opener: its exit status read, the process reaped, the
// caller told.
void opener_ended(GPid pid, gint status, gpointer data) {
  auto* ended = static_cast<std::function<void(ShellResult<>)>*>(data);
  g_spawn_close_pid(pid);
  ShellResult<> opened;
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    opened = std::unexpected(fmt::format("xdg-open ended with status {}", WEXITSTATUS(status)));
  } else if (WIFSIGNALED(status)) {
    opened = std::unexpected(fmt::format("xdg-open was ended by signal {}", WTERMSIG(status)));
  }
  if (*ended) {
    (*ended)(std::move(opened));
  }
}

void forget_opener(gpointer data) { delete static_cast<std::function<void(ShellResult<>)>*>(data); }

}  // namespace

ShellResult<> WebKitOpener::open_outside(std::string_view url, std::function<void(ShellResult<> opened)> ended) {
  std::string address(url);
  const char* argv[] = {"xdg-open", address.c_str(), nullptr};
  GError* error = nullptr;
  GPid pid = 0;
  // The opener is not waited for: its end is watched on the main loop
  // (which reaps it), since only its exit status tells whether anything
  // opened (xdg-open ends with 3 or 4 when no program takes the address).
  gboolean started = g_spawn_async(nullptr,
                                   const_cast<char**>(argv),
                                   nullptr,
                                   static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                            G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                                   nullptr,
                                   nullptr,
                                   &pid,
                                   &error);
  if (!started) {
    std::string reason = error != nullptr ? error->message : "could not start xdg-open";
    if (error != nullptr) {
      g_error_free(error);
    }
    return std::unexpected(reason);
  }
  // The watch belongs to the main loop's context, whichever thread asked.
  auto* told = new std::function<void(ShellResult<>)>(std::move(ended));
  g_child_watch_add_full(G_PRIORITY_DEFAULT, pid, opener_ended, told, forget_opener);
  return {};
}

}  // namespace tessaline_desktop::platform
