#include "tessaline_desktop/app.hpp"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "log_text/log.hpp"
#include "web_text/percent.hpp"
#include "web_text/web_url.hpp"

namespace tessaline_desktop {

namespace {

constexpr std::string_view TARGET = "tessaline_desktop";
constexpr std::string_view SETTINGS_TARGET = "tessaline_desktop::settings";
constexpr std::string_view TITLE_TARGET = "tessaline_desktop::title";
constexpr std::string_view OPEN_SCHEME = "tessaline-desktop";

}  // namespace

const std::string_view LINK_SCRIPT = R"JS((function () {
  if (window.__tessalineDesktopLinks) return;
  Object.defineProperty(window, "__tessalineDesktopLinks", { value: true });
  function linkOf(event) {
    const path = typeof event.composedPath === "function" ? event.composedPath() : [];
    for (const node of path) {
      if (node && node.localName === "a" && typeof node.hasAttribute === "function" && node.hasAttribute("href")) {
        return node;
      }
    }
    return null;
  }
  function outsideAddress(event) {
    const link = linkOf(event);
    if (!link || link.hasAttribute("download")) return null;
    let url;
    try { url = new URL(link.getAttribute("href"), location.href); } catch (_) { return null; }
    if (url.protocol !== "http:" && url.protocol !== "https:") return null;
    if (url.origin === location.origin) return null;
    return url.href;
  }
  function ask(where, address) {
    location.href = "tessaline-desktop://open?in=" + where + "&url=" + encodeURIComponent(address);
  }
  window.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.altKey) return;
    const address = outsideAddress(event);
    if (!address) return;
    event.preventDefault();
    ask(event.metaKey || event.ctrlKey || event.shiftKey ? "outside" : "pane", address);
  }, false);
  window.addEventListener("auxclick", function (event) {
    if (event.defaultPrevented || event.button !== 1) return;
    const address = outsideAddress(event);
    if (!address) return;
    event.preventDefault();
    ask("outside", address);
  }, false);
})();)JS";

bool read_keep_cookies(const std::optional<std::filesystem::path>& data_dir) {
  if (!data_dir) {
    return true;
  }
  std::ifstream file(*data_dir / "browser-settings.json", std::ios::binary);
  if (!file) {
    return true;
  }
  std::ostringstream text;
  text << file.rdbuf();
  auto value = json::from_text<json::Value>(text.str());
  if (!value) {
    return true;
  }
  const json::Value* keep = value->find("keep_cookies");
  if (keep == nullptr || keep->as_bool() == nullptr) {
    return true;
  }
  return *keep->as_bool();
}

App::App(platform::Shell& shell, const AppContext& context, DesktopHost& host, AppServices services)
    : shell_(shell), context_(context), host_(host), services_(std::move(services)) {}

bool App::serving() const {
  std::lock_guard lock(server_mutex_);
  return running_;
}

void App::on_run_event(platform::RunEvent& event) {
  switch (event.kind) {
    case platform::RunEventKind::ready: {
      auto done = setup();
      if (!done) {
        setup_failure_ = done.error();
        log_text::error(TARGET, "set-up failed", {{"error", done.error()}});
        shell_.request_exit(101);
      }
      break;
    }
    case platform::RunEventKind::exit_requested:
      if (!event.code) {
        exit_requested(event);
      }
      break;
    case platform::RunEventKind::exit: stop_host(); break;
  }
}

std::expected<void, std::string> App::setup() {
  // 1. Keep cookies.
  auto data_dir = shell_.data_dir();
  flags_.keep.exchange(read_keep_cookies(data_dir ? std::optional(*data_dir) : std::nullopt));
  settings_path_ = data_dir ? std::optional(*data_dir / "browser-settings.json") : std::nullopt;

  // 2. The quit hook.
  if (!shell_.on_main_thread()) {
    log_text::error(
        SETTINGS_TARGET,
        "the quit hook must be set on the main thread; Keep cookies off then clears at the next launch only");
  } else if (shell_.set_quit_hook([this] { return should_terminate(); })) {
    log_text::info(SETTINGS_TARGET, "the app asks before quitting whether the browser's data must go first");
  } else {
    log_text::warn(
        SETTINGS_TARGET,
        "the app's delegate already answers applicationShouldTerminate:; Keep cookies off clears at the next "
        "launch only");
  }

  // The shell's own pages and their commands.
  auto pages = shell_pages_of(context_);
  if (!pages) {
    return std::unexpected(pages.error());
  }
  shell_.serve_shell_pages(std::move(*pages));
  shell_.on_command(context_.grants, [this](const platform::CommandCall& call) { return on_command(call); });

  // 3-4. The web host.
  auto started = host_.serve();
  if (!started) {
    return std::unexpected(started.error());
  }
  log_text::info(TARGET, "tessaline-web is serving this window on 127.0.0.1", {{"port", started->port}});

  // 7. The base and entry addresses.
  base_ = fmt::format("http://127.0.0.1:{}", started->port);
  auto entry = web_text::web_url::parse(started->entry);
  if (!entry || entry->scheme != "http" || !entry->href().starts_with(base_ + "/")) {
    return std::unexpected(std::string("the web host's entry address does not parse"));
  }

  // 8-9. The main window and its events.
  auto window = shell_.create_window(platform::WindowSpec{.label = std::string(MAIN_WINDOW),
                                                          .title = std::string(PRODUCT_NAME),
                                                          .inner = MAIN_SIZE,
                                                          .min_inner = MAIN_MIN_SIZE,
                                                          .full_size_content = true});
  if (!window) {
    return std::unexpected(window.error());
  }
  shell_.on_window_event(MAIN_WINDOW, [this](const platform::WindowEvent& event) { on_window_event(event); });

  // 10. The chat view's scripts and handlers.
  platform::WebViewSpec chat{.label = std::string(CHAT_VIEW),
                             .url = entry->href(),
                             .init_scripts = {std::string(LINK_SCRIPT), std::string(APP_MARK_SCRIPT)}};
  shell_.on_capture(CHAT_VIEW, [](const platform::CaptureRequest&) {
    // The chat view's pages never need the camera, the microphone or the screen.
    return platform::Decision::deny;
  });
  shell_.on_navigation(CHAT_VIEW,
                       [this](const platform::NavigationRequest& request) { return on_chat_navigation(request); });
  shell_.on_new_window(CHAT_VIEW,
                       [this](const platform::NavigationRequest& request) { return on_chat_new_window(request); });
  shell_.on_page_load(CHAT_VIEW, [this](std::string_view, platform::PageLoad load, std::string_view url) {
    if (load != platform::PageLoad::finished) {
      return;
    }
    host_.follow_page(url);
    if (services_.on_chat_loaded) {
      services_.on_chat_loaded(url);
    }
  });

  // 11. The window's size.
  auto size = shell_.inner_size(MAIN_WINDOW);
  if (!size) {
    return std::unexpected(size.error());
  }

  // 12. The title bar. The system draws the window's buttons, so none are
  // placed in the bar and the title starts at the default lead.
  auto bar = shell_.add_web_view(MAIN_WINDOW,
                                 platform::WebViewSpec{.label = std::string(TITLE_BAR_VIEW),
                                                       .url = std::string(platform::SHELL_ORIGIN) + "/title-bar.html",
                                                       .init_scripts = {}},
                                 platform::Rect{0, 0, size->width, TITLE_BAR_HEIGHT});
  if (!bar) {
    return std::unexpected(bar.error());
  }
  lead_ = DEFAULT_LEAD;
  log_text::info(TITLE_TARGET, "title bar ready", {{"lead", static_cast<std::int64_t>(lead_)}});

  // 13. The chat view under it.
  auto view = shell_.add_web_view(
      MAIN_WINDOW,
      chat,
      platform::Rect{0, TITLE_BAR_HEIGHT, size->width, std::max(size->height - TITLE_BAR_HEIGHT, 0.0)});
  if (!view) {
    return std::unexpected(view.error());
  }

  // 15. Focus; a failure is ignored.
  (void)shell_.focus(CHAT_VIEW);

  // 16. `Server`.
  {
    std::lock_guard lock(server_mutex_);
    running_ = true;
  }
  if (services_.on_ready) {
    services_.on_ready(*started);
  }
  return {};
}

void App::lay_out() {
  auto size = shell_.inner_size(MAIN_WINDOW);
  if (!size) {
    return;
  }
  (void)shell_.set_bounds(TITLE_BAR_VIEW, platform::Rect{0, 0, size->width, TITLE_BAR_HEIGHT});
  (void)shell_.set_bounds(
      CHAT_VIEW, platform::Rect{0, TITLE_BAR_HEIGHT, size->width, std::max(size->height - TITLE_BAR_HEIGHT, 0.0)});
}

void App::on_window_event(const platform::WindowEvent& event) {
  switch (event.kind) {
    case platform::WindowEventKind::resized:
    case platform::WindowEventKind::scale_factor_changed: lay_out(); break;
    case platform::WindowEventKind::focused:
      // The title dims while the window is in the background; a failure is dropped.
      (void)shell_.evaluate_script(
          TITLE_BAR_VIEW, fmt::format("window.titleBar && titleBar.active({})", event.focused ? "true" : "false"));
      break;
    default: break;
  }
}

platform::Decision App::on_chat_navigation(const platform::NavigationRequest& request) {
  auto url = web_text::web_url::parse(request.url);
  if (!url) {
    return platform::Decision::deny;
  }
  if (url->scheme == OPEN_SCHEME) {
    // The link script's ask: cancelled before anything loads, then opened.
    std::string where;
    std::string address;
    for (auto& [key, value] : web_text::form_pairs(url->query.value_or(""))) {
      if (key == "in") {
        where = value;
      } else if (key == "url") {
        address = value;
      }
    }
    open_link(where, address);
    return platform::Decision::deny;
  }
  if (url->href().starts_with(base_ + "/") || url->scheme == "about") {
    return platform::Decision::allow;
  }
  // Another site never loads in the chat view.
  if (request.main_frame && (url->scheme == "http" || url->scheme == "https")) {
    open_link("outside", url->href());
  }
  return request.main_frame ? platform::Decision::deny : platform::Decision::allow;
}

platform::Decision App::on_chat_new_window(const platform::NavigationRequest& request) {
  auto url = web_text::web_url::parse(request.url);
  if (url && (url->scheme == "http" || url->scheme == "https")) {
    open_link("outside", url->href());
  }
  return platform::Decision::deny;
}

void App::open_link(std::string_view where, std::string_view address) {
  auto url = web_text::web_url::parse(address);
  if (!url || (url->scheme != "http" && url->scheme != "https")) {
    log_text::warn(TARGET, "refused to open an address that is not http or https");
    return;
  }
  // The browser pane is not part of this build: links meant for it open
  // outside as well.
  (void)where;
  if (auto opened = shell_.open_outside(url->href()); !opened) {
    log_text::warn(TARGET, "could not open the address outside", {{"error", opened.error()}});
  }
}

platform::CommandReply App::on_command(const platform::CommandCall& call) {
  if (call.command == "title_bar") {
    return fmt::format(R"({{"title":"{}","lead":{}}})", PRODUCT_NAME, lead_);
  }
  return std::unexpected(fmt::format("{} is not available", call.command));
}

bool App::should_terminate() {
  if (!services_.can_clear_before_quit || flags_.keep.load() || flags_.quit_cleared.load() ||
      flags_.quitting.exchange(true)) {
    return true;
  }
  start_clearing();
  return false;
}

void App::exit_requested(platform::RunEvent& event) {
  if (!services_.can_clear_before_quit || flags_.keep.load() || flags_.quit_cleared.load() ||
      flags_.quitting.exchange(true)) {
    return;
  }
  start_clearing();
  event.prevent_exit();
}

void App::start_clearing() {
  log_text::info(SETTINGS_TARGET,
                 "Keep cookies is off: the browser's cookies and site data go before Tessaline closes");
  if (services_.after) {
    services_.after(CLEARING_LIMIT, [this] { (void)shell_.post([this] { finish(); }); });
  }
  (void)shell_.post([this] {
    if (services_.clear_pane_store) {
      services_.clear_pane_store([this] { finish(); });
    } else {
      finish();
    }
  });
}

void App::finish() {
  if (!flags_.quit_cleared.exchange(true)) {
    shell_.request_exit(0);
  }
}

void App::stop_host() {
  bool was_running = false;
  {
    std::lock_guard lock(server_mutex_);
    was_running = std::exchange(running_, false);
  }
  if (was_running) {
    host_.stop();
  }
}

}  // namespace tessaline_desktop
