/*
 * Runs GTK's main loop and funnels work into it: `post` wraps a function in an idle source, and
 * `run_posted` calls it on the loop's thread. A stop signal passes the quit hook, then
 * `request_exit` posts the question to the run-event handler, and on its consent `finish` ends the
 * loop. `run` then returns the stored exit code. Once `gone` is set, `post` refuses work.
 */
#include "platform_linux/webkit_loop.hpp"
#include "platform_linux/webkit_state.hpp"

#include <cstdlib>
#include <memory>
#include <thread>
#include <utility>

#include <glib-unix.h>

namespace tessaline_desktop::platform {

namespace {

// --- Posting ---

struct Posted {
  std::function<void()> work;
};

// Takes ownership of the posted work and frees it on return, so the source must remove itself: a
// second run would touch freed memory.
gboolean run_posted(gpointer data) {
  std::unique_ptr<Posted> posted(static_cast<Posted*>(data));
  posted->work();
  return G_SOURCE_REMOVE;
}

// --- Signals of the process ---

gboolean on_stop_signal(gpointer data) {
  static_cast<WebKitState*>(data)->quit_from_keyboard();
  // The source stays, since the hook or the handler may refuse this quit and a later signal must
  // still be heard.
  return G_SOURCE_CONTINUE;
}

std::optional<std::filesystem::path> home_folder() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset; it would otherwise give a relative path.
  if (home == nullptr || *home == '\0') {
    return std::nullopt;
  }
  return std::filesystem::path(home);
}

std::string_view env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

}  // namespace

void WebKitState::quit_from_keyboard() {
  if (quit_hook && !quit_hook()) {
    return;
  }
  owner->request_exit(0);
}

void WebKitState::handle_exit_request(std::optional<int> code) {
  if (exiting) {
    return;
  }
  // The handler can refuse, and the loop goes on. After `request_exit(3)` and a yes, `run` returns
  // 3; without a code it returns 0.
  if (send_run_event(handler, RunEventKind::exit_requested, code)) {
    finish(code.value_or(0));
  }
}

void WebKitState::finish(int code) {
  if (exiting) {
    return;
  }
  // Set before the exit event goes out, so an exit asked for while it is handled does not enter
  // here again.
  exiting = true;
  exit_code = code;
  send_run_event(handler, RunEventKind::exit);
  gone = true;
  gtk_main_quit();
}

int WebKitLoop::run(RunEventHandler handler) {
  impl_->handler = std::move(handler);
  impl_->main_thread = std::this_thread::get_id();
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    return 1;
  }
  impl_->running = true;

  make_application_context(*impl_);
  style_header_bars();

  g_unix_signal_add(SIGINT, on_stop_signal, impl_.get());
  g_unix_signal_add(SIGTERM, on_stop_signal, impl_.get());
  impl_->use_icon();

  (void)post([this] { send_run_event(impl_->handler, RunEventKind::ready); });
  gtk_main();
  impl_->gone = true;
  return impl_->exit_code;
}

bool WebKitLoop::on_main_thread() const { return impl_->running && std::this_thread::get_id() == impl_->main_thread; }

ShellResult<> WebKitLoop::post(std::function<void()> work) {
  if (impl_->gone) {
    return std::unexpected(std::string("the event loop is gone"));
  }
  // Default priority, above the usual idle one, keeps posted work from waiting behind redraws.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new Posted{std::move(work)}, nullptr);
  return {};
}

void WebKitLoop::request_exit(int code) {
  (void)post([this, code] { impl_->handle_exit_request(code); });
}

void WebKitLoop::close_windows() {
  // The widgets are copied out first, because destroying a window can run handlers that change the
  // map.
  std::vector<GtkWidget*> windows;
  for (const auto& [label, state] : impl_->windows) {
    windows.push_back(state->window);
  }
  for (GtkWidget* window : windows) {
    gtk_widget_destroy(window);
  }
}

ShellResult<std::filesystem::path> WebKitLoop::log_dir() const {
  auto home = home_folder();
  if (!home) {
    return std::unexpected(std::string("HOME is not set"));
  }
  return log_dir_under(*home, env_or_empty("XDG_STATE_HOME"), impl_->app_id);
}

ShellResult<std::filesystem::path> WebKitLoop::data_dir() const {
  auto home = home_folder();
  if (!home) {
    return std::unexpected(std::string("HOME is not set"));
  }
  return data_dir_under(*home, env_or_empty("XDG_DATA_HOME"), impl_->app_id);
}

}  // namespace tessaline_desktop::platform
