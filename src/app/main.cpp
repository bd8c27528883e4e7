// The application's process: fixes the environment the web host checks,
// installs the log pipeline, builds the application context on its own
// thread, picks the window shell (WebKitGTK on a display; the headless shell
// when `TESSALINE_HEADLESS` is set and not empty) and hands the main thread
// to the shell's loop. Never returns but through the loop's exit code.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "desktop_host.hpp"
#include "net/client.hpp"
#include "net/tls.hpp"
#include "runtime/clock.hpp"
#include "tessaline_desktop/feed_updater.hpp"
#include "tessaline_desktop/update.hpp"
#include "log_text/log.hpp"
#include "platform/headless_shell.hpp"
#include "platform_linux/webkit_shell.hpp"
#include "tessaline_desktop/app.hpp"
#include "tessaline_desktop/app_context.hpp"
#include "tessaline_desktop/logging.hpp"
#include "tessaline_desktop/memory.hpp"
#include "tessaline_desktop/process_start.hpp"
#include "tessaline_desktop/stop_signals.hpp"
#include "build_stamp/build_stamp.hpp"

namespace {

using namespace tessaline_desktop;

std::optional<std::filesystem::path> home() {
  const char* value = std::getenv("HOME");
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return std::filesystem::path(value);
}

std::string_view env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

bool headless_asked() { return !env("TESSALINE_HEADLESS").empty(); }

}  // namespace

int main() {
  // The process's start, fixed first: the first page's time counts from it.
  const auto started_at = process_start();
  // 1. The environment the web host checks, before any thread exists.
  set_host_process_env();
  const bool headless = headless_asked();
  // A machine's very large line must not keep the process at its peak.
  return_large_blocks();

  // The program the updater replaces, read before anything can move it.
  std::error_code exe_error;
  const auto installed = std::filesystem::read_symlink("/proc/self/exe", exe_error);

  // 2. The log pipeline.
  auto home_folder = home();
  auto log_file = install_logging(
      home_folder ? std::optional(platform::log_dir_under(*home_folder, env("XDG_STATE_HOME"), APP_ID)) : std::nullopt);

  log_text::info("tessaline_desktop", "Tessaline is starting", {{"version", build_stamp::shown()}});

  // 3-4. The application context, on its own 8 MiB thread.
  auto context = build_on_startup_thread([] { return build_app_context(embedded_shell_files()); });
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().message.c_str());
    return context.error().status;
  }

  // 5. The shell.
  std::unique_ptr<platform::Shell> shell;
  platform::HeadlessShell* headless_shell = nullptr;
  // The browser pane's website data store, where there are web views.
  std::unique_ptr<platform::PaneData> pane_data;
  std::unique_ptr<platform::PaneStore> pane_store;
  if (headless) {
    auto made = std::make_unique<platform::HeadlessShell>(home_folder, std::string(APP_ID));
    // No window system here to open an address with: the sign-in page then
    // gives the person the approval page's address to open themselves.
    made->refuse_open = true;
    headless_shell = made.get();
    shell = std::move(made);
  } else if (platform::WebKitShell::display_available()) {
    platform::WebKitShell::Options options;
    options.product = std::string(PRODUCT_NAME);
    options.version = std::string(build_stamp::shown());
    options.icon_png = context->icon_png;
    auto made = std::make_unique<platform::WebKitShell>(std::string(APP_ID), std::move(options));
    pane_data = made->pane_data();
    pane_store = made->pane_store();
    shell = std::move(made);
  } else {
    std::fprintf(stderr,
                 "Tessaline could not start: no display to open its window on (DISPLAY and WAYLAND_DISPLAY are "
                 "unset or unreachable). Set TESSALINE_HEADLESS=1 to serve its pages without a window.\n");
    return 101;
  }
  // SIGINT and SIGTERM quit as the keyboard would. The headless shell has
  // no loop of signals: the watch posts the quit, and ends before the shell
  // (it is declared after it).
  std::optional<StopSignals> stop_signals;
  if (headless_shell != nullptr) {
    stop_signals.emplace([headless_shell] {
      return bool(headless_shell->post([headless_shell] { headless_shell->quit_from_keyboard(); }));
    });
  }

  auto host = make_desktop_host(*shell, !headless);
  AppServices services;
  // The quit clearing's 4-second deadlines are the application's own
  // timers on the host's runtime (`services.executor` below), which its
  // teardown cancels.
  // The browser pane is the window's own (the application starts it) and
  // empties its persistent store before quitting when Keep cookies is off;
  // the headless form has no web views and so no store to wait for.
  services.pane_data = pane_data.get();
  services.pane_store = pane_store.get();
  services.pane_public_hosts = pane_public_hosts();
  services.own_settings_window = true;
  services.apps = host->apps();
  services.can_clear_before_quit = pane_data != nullptr;
  services.on_ready = [headless](const HostStarted& started) {
    if (headless) {
      std::printf(
          "Tessaline serves its pages without a window. Open this address once, in a browser on this "
          "computer:\n%s\n",
          started.entry.c_str());
      std::fflush(stdout);
    }
  };
  services.on_chat_loaded = [started_at, first = true](std::string_view url) mutable {
    if (first) {
      first = false;
      auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_at);
      // The path only: the entry's query carries its one-time key.
      std::string_view page = url;
      if (auto cut = page.find_first_of("?#"); cut != std::string_view::npos) {
        page = page.substr(0, cut);
      }
      log_text::info("tessaline_desktop",
                     "the chat view drew its first page",
                     {{"ms", static_cast<std::int64_t>(elapsed.count())}, {"page", page}});
    }
  };

  // The title bar's machine list, read from the running host in the process.
  auto* running_host = host.get();
  auto clock = std::make_shared<runtime::SystemClock>();
  services.list_machines = [running_host]() { return running_host->machines(); };
  services.executor = running_host->executor();
  services.clock = clock;

  // The updater over the feed; the restart runs the installed program
  // again once the loop has ended and the host has stopped.
  App* app_ref = nullptr;
  std::atomic<bool> restart{false};
  const auto source = update::feed_source(context->updater.endpoints.front(),
                                          context->updater.pubkey,
                                          [](const char* name) { return std::string(env(name)); });
  if (source.overridden) {
    log_text::info("tessaline_desktop::update", "the update feed is the one on this computer");
  }
  auto updates = std::make_shared<update::Updates>(update::UpdateParts{
      .shell = shell.get(),
      .build = [&, source]() -> std::expected<std::shared_ptr<update::Updater>, std::string> {
        if (exe_error || installed.empty()) return std::unexpected(std::string("the installed program is not known"));
        net::ClientOptions options;
        options.clock = clock;
        if (!source.ca_file.empty()) {
          auto tls =
              net::TlsContext::make(net::TlsOptions{.system_trust = true, .ca_file = source.ca_file, .ca_pem = {}});
          if (!tls) return std::unexpected("the update feed's authority: " + tls.error().describe());
          options.tls = *tls;
        }
        return std::make_shared<update::FeedUpdater>(
            net::Client(running_host->executor(), std::move(options)),
            update::FeedOptions{.manifest_url = source.manifest_url,
                                .public_key = source.public_key,
                                .running_version = fmt::format(
                                    "{}.{}.{}", context->version.major, context->version.minor, context->version.patch),
                                .installed = installed,
                                .require_signed_version = context->updater.require_signed_version});
      },
      .note =
          [&shell, &app_ref](std::optional<std::string> text) {
            if (app_ref != nullptr) note(*shell, app_ref->title(), std::move(text));
          },
      .restart =
          [&shell, &restart] {
            restart = true;
            shell->request_exit(0);
          },
      .clock = clock,
      .version = fmt::format("{}.{}.{}", context->version.major, context->version.minor, context->version.patch),
      .log_path = log_file ? log_file->string() : std::string("tessaline.log")});
  services.start_updates = [updates, running_host] { updates->start(running_host->executor()); };
  services.check_for_updates = [updates, running_host] {
    auto check = updates->check(true);
    boost::asio::co_spawn(running_host->executor(), std::move(check), boost::asio::detached);
  };

  App app(*shell, *context, *host, std::move(services));
  app_ref = &app;
  // 6. The loop.
  int code = shell->run([&app](platform::RunEvent& event) { app.on_run_event(event); });
  if (app.setup_failure()) {
    std::fprintf(stderr, "Tessaline could not start: %s\n", app.setup_failure()->c_str());
    return 101;
  }
  if (restart) {
    // The exit steps have run (the host stopped at the loop's end): the
    // installed version takes this process's place.
    app_ref = nullptr;
    host.reset();
    const std::string program = installed.string();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ::execv(program.c_str(), argv);
    std::fprintf(stderr, "Tessaline could not restart: %s\n", std::strerror(errno));
    return 1;
  }
  return code;
}
