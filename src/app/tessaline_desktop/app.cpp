/*
 * Starts, runs and shuts down the desktop window around the web host. The constructor fills in the
 * services its caller left empty and connects the parts that share one agent and one browser pane.
 * The shell's ready event then runs the set-up, which serves the host, builds the window and its
 * views, and marks the server as running only at its end. Calls that reach the host from page or
 * agent events check that mark under a mutex, and the teardown clears it before stopping the host.
 * Quitting takes one of two roads, and with Keep cookies off both empty the browser's store first,
 * within a time limit.
 */
#include "tessaline_desktop/app.hpp"
#include "tessaline_desktop/settings_window.hpp"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "log_text/log.hpp"
#include "pane/agent.hpp"
#include "pane/policy.hpp"
#include "tessaline_desktop/window_pane.hpp"
#include "runtime/clock.hpp"
#include "tessaline_desktop/chat_view.hpp"
#include "tessaline_desktop/menu.hpp"
#include "tessaline_desktop/shell_commands.hpp"
#include "tessaline_desktop/sign_in_hook.hpp"
#include "tessaline_desktop/window_events.hpp"
#include "web_text/web_url.hpp"

namespace tessaline_desktop {

namespace {

constexpr std::string_view TARGET = "tessaline_desktop";
constexpr std::string_view SETTINGS_TARGET = "tessaline_desktop::settings";
constexpr std::string_view TITLE_TARGET = "tessaline_desktop::title";
// Serves both as the title bar view's address and as the one address its navigation handler
// allows, compared as an exact string.
constexpr std::string_view TITLE_BAR_PAGE = "tessaline-shell://app/title-bar.html";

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

// Every doubtful case reads as true: no data folder, no file, text that is not JSON, a missing key
// or a value of another type. Only a real JSON `false` turns keeping off, so
// `{"keep_cookies":"false"}`, a string, still keeps the cookies. A damaged file therefore does not
// cause the browser's data to be cleared at quit.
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

// Order matters here: the agent is settled first because the pane, the settings window and the
// sign-in hook all take a copy of its pointer. A service the caller supplied is kept, and only
// empty ones get a default. Callbacks made here may run before setup() has created `settings_` or
// `title_`, so they look those members up when called instead of capturing them now.
App::App(platform::Shell& shell, const AppContext& context, DesktopHost& host, AppServices services)
    : shell_(shell), context_(context), host_(host), services_(std::move(services)) {
  if (!services_.agent) {
    // The platform's own domain, as the pane's address policy reads it: a
    // held tab's outside-load check and the questions name the same one.
    services_.agent = std::make_shared<pane::agent::Agent>(std::make_shared<runtime::SystemClock>(),
                                                           std::string(pane::policy::platform_domain()));
  }
  // Deadlines need an executor to wait on. With neither `after` nor an executor given, `after`
  // stays empty and the quit clearing runs without a time limit.
  if (!services_.after && services_.executor) {
    timers_ = std::make_unique<Timers>(*services_.executor,
                                       services_.clock ? services_.clock : std::make_shared<runtime::SystemClock>());
    // The closure holds a plain pointer to the timers, which this object owns, so a copy of
    // `after` must not be used once the App has gone.
    services_.after = [timers = timers_.get()](std::chrono::milliseconds delay, std::function<void()> work) {
      timers->after(delay, std::move(work));
    };
  }
  platform::WindowButtons& buttons = services_.buttons != nullptr ? *services_.buttons : system_buttons_;
  // A pane passed in is used as it is and stays the caller's; the wiring in this block applies
  // only to the pane created here.
  if (services_.pane == nullptr) {
    own_pane_ = std::make_unique<WindowPane>(shell_, buttons, services_.pane_data);
    own_pane_->use_agent(services_.agent, [this] { end_agent_loan(); });
    own_pane_->use_apps(services_.apps);
    own_pane_->use_pane_store(services_.pane_store);
    own_pane_->count_public(services_.pane_public_hosts);
    own_pane_->use_settings_refresh([this] {
      if (settings_) settings_->refresh();
    });
    if (services_.executor) {
      own_pane_->use_runtime(*services_.executor);
    }
    // The owned pane becomes the default start step only if the caller gave none, so a caller can
    // replace the start and still use this pane.
    if (!services_.start_pane) {
      services_.start_pane = [pane = own_pane_.get()](const PaneStart& start) { return pane->start(start); };
    }
  }
  // From here on `pane_` is the pane to use, whoever owns it. `own_pane_` stays null when the
  // caller supplied one, and setup() relies on that before lending a driver.
  pane_ = services_.pane != nullptr ? services_.pane : own_pane_.get();
  if (services_.own_settings_window && !services_.settings_window.open) {
    services_.settings_window = settings_window(
        shell_,
        SettingsWindowParts{.driving = [agent = services_.agent] { return agent && agent->driving(); },
                            .clear_store = [this](std::function<void()> done) { clear_store(std::move(done)); },
                            .over = std::string(MAIN_WINDOW)});
  }
  PaneSteps& pane = *pane_;
  // The title object is made late in setup(), so the parts below get this getter in place of a
  // pointer, and it returns null until then.
  auto title = [this] { return title_.get(); };
  // The machine menu needs both a way to list machines and an executor. Without either one,
  // `machines` and `page_drawn` stay as the caller left them.
  if (services_.list_machines && services_.executor) {
    auto clock =
        services_.clock ? services_.clock : std::shared_ptr<runtime::Clock>(std::make_shared<runtime::SystemClock>());
    auto list = std::make_shared<TitleMachines>(title, services_.list_machines, std::move(clock));
    machine_menu_ = std::make_shared<MachineMenu>(shell_, title, std::move(list), *services_.executor);
    if (!services_.machines) services_.machines = [menu = machine_menu_](double x, double y) { menu->open(x, y); };
    if (!services_.page_drawn) services_.page_drawn = [menu = machine_menu_] { menu->refresh(); };
  }
  window_events_ = std::make_unique<WindowEvents>(shell_, buttons, title);
  menu_events_ = std::make_unique<MenuEvents>(
      shell_,
      title,
      MenuActions{.check_for_updates = services_.check_for_updates,
                  .open_settings =
                      [this] {
                        if (settings_) settings_->open();
                      },
                  .toggle_browser = [&pane] { pane.later(pane_step(PaneAction::toggle)); },
                  .browser_window = [&pane] { pane.later(pane_step(PaneAction::toggle_home)); }});
  sign_in_hook_ = std::make_unique<SignInHook>(shell_,
                                               SignInHookParts{.agent = services_.agent,
                                                               .pane = &pane,
                                                               .end_agent_loan = [this] { end_agent_loan(); },
                                                               .refresh_settings =
                                                                   [this] {
                                                                     if (settings_) settings_->refresh();
                                                                   }});
}

App::~App() {
  // No deadline reaches the parts below once they start to go.
  if (timers_) timers_->cancel();
}

// True only from the end of a successful setup() until stop_host() begins, not merely while the
// host is answering.
bool App::serving() const {
  std::lock_guard lock(server_mutex_);
  return running_;
}

void App::on_run_event(platform::RunEvent& event) {
  switch (event.kind) {
    case platform::RunEventKind::ready: {
      auto done = setup();
      if (!done) {
        // The text is kept because the loop must end before anyone can act on it: main() reads it
        // through setup_failure() afterwards, prints it and returns 101.
        setup_failure_ = done.error();
        log_text::error(TARGET, "set-up failed", {{"error", done.error()}});
        shell_.request_exit(101);
      }
      break;
    }
    case platform::RunEventKind::exit_requested:
      // An exit that already carries a code goes ahead untouched. Only one without a code may be
      // held back for the clearing.
      if (!event.code) {
        exit_requested(event);
      }
      break;
    case platform::RunEventKind::exit: stop_host(); break;
  }
}

// Runs once, from the ready event. The first step that fails returns its error and the later ones
// are not tried, so `running_` stays false and neither the updates nor `on_ready` start.
std::expected<void, std::string> App::setup() {
  // 1. Keep cookies.
  auto data_dir = shell_.data_dir();
  // Read before the quit hook is set, because that hook consults this flag to decide whether a
  // quit must wait.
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

  // The Settings side knows its file now.
  settings_ = std::make_unique<Settings>(
      flags_.keep, settings_path_, services_.agent, services_.memory_store, services_.settings_window);
  // The commands take a plain pointer to `settings_`, so the settings must be created first and
  // must not be replaced while the commands are in use.
  commands_ = std::make_unique<ShellCommands>(
      shell_,
      CommandParts{
          .agent = services_.agent, .pane = pane_, .settings = settings_.get(), .machines = services_.machines});

  // The application menu, made before any window, on the shell's own
  // default menu. An item whose part is not in this build (the Settings
  // window, the updater, the browser pane) is shown disabled: choosing it
  // would do nothing.
  auto menu = build_menu(shell_.default_menu());
  if (!menu) {
    return std::unexpected(menu.error());
  }
  const bool has_pane = pane_->present();
  for (auto [id, present] : {std::pair{OPEN_SETTINGS, static_cast<bool>(services_.settings_window.open)},
                             std::pair{CHECK_FOR_UPDATES, static_cast<bool>(services_.check_for_updates)},
                             std::pair{TOGGLE_BROWSER, has_pane},
                             std::pair{BROWSER_WINDOW, has_pane}}) {
    // An item the menu does not contain is skipped, so a menu without one of these entries is no
    // error.
    if (auto* item = find_item(*menu, id); item != nullptr && !present) item->enabled = false;
  }
  shell_.set_menu(std::move(*menu), [this](std::string_view id) { (*menu_events_)(id); });

  // The shell's own pages and their commands.
  auto pages = shell_pages_of(context_);
  if (!pages) {
    return std::unexpected(pages.error());
  }
  // The title bar's address uses the shell's own scheme, so the pages are registered before the
  // view that loads one is added.
  shell_.serve_shell_pages(std::move(*pages));
  shell_.on_command(context_.grants, [this](const platform::CommandCall& call) { return (*commands_)(call); });

  // 3-4. The web host, told of every change of the sign-in.
  host_.on_sign_in_change([this](std::uint64_t generation) { (*sign_in_hook_)(generation); });
  // The sign-in callback above is set before serving begins, so a change right after the start is
  // not missed.
  auto started = host_.serve();
  if (!started) {
    return std::unexpected(started.error());
  }
  log_text::info(
      TARGET, fmt::format("tessaline-web is serving this window on {}", started->address), {{"port", started->port}});

  // 7. The base and entry addresses.
  base_ = fmt::format("http://{}:{}", started->address, started->port);
  auto entry = web_text::web_url::parse(started->entry);
  // The slash closes the port number. Without it a base ending in port 808 would also match an
  // entry on port 8080.
  if (!entry || entry->scheme != "http" || !entry->href().starts_with(base_ + "/")) {
    return std::unexpected(std::string("the web host's entry address does not parse"));
  }

  // 8-9. The main window and its events: the views are laid out again, then
  // the title bar's buttons and lead are kept right.
  auto window = shell_.create_window(platform::WindowSpec{.label = std::string(MAIN_WINDOW),
                                                          .title = std::string(PRODUCT_NAME),
                                                          .inner = MAIN_SIZE,
                                                          .min_inner = MAIN_MIN_SIZE,
                                                          .full_size_content = true});
  if (!window) {
    return std::unexpected(window.error());
  }
  // The views get their new bounds before the window events and the pane see the same event, so
  // both work from the current layout.
  shell_.on_window_event(MAIN_WINDOW, [this](const platform::WindowEvent& event) {
    if (event.kind == platform::WindowEventKind::resized ||
        event.kind == platform::WindowEventKind::scale_factor_changed) {
      lay_out();
    }
    (*window_events_)(event);
    pane_->chat_window_events(event);
  });

  // 10. The chat view's scripts and handlers.
  platform::WebViewSpec chat{.label = std::string(CHAT_VIEW),
                             .url = entry->href(),
                             .init_scripts = {std::string(LINK_SCRIPT), std::string(APP_MARK_SCRIPT)},
                             .title_bar = false};
  // The handlers are installed before the chat view is added further down, so its first page load
  // already passes through them.
  chat_ = std::make_unique<ChatView>(shell_,
                                     base_,
                                     *pane_,
                                     ChatViewParts{.title = [this] { return title_.get(); },
                                                   .page_drawn = services_.page_drawn,
                                                   .follow_page = [this](std::string_view path) { follow_page(path); },
                                                   .loaded = services_.on_chat_loaded,
                                                   .stand_in = started->stand_in});
  chat_->install(CHAT_VIEW);

  // 11. The window's size.
  auto size = shell_.inner_size(MAIN_WINDOW);
  if (!size) {
    return std::unexpected(size.error());
  }

  // 12. The title bar.
  auto bar = shell_.add_web_view(MAIN_WINDOW,
                                 platform::WebViewSpec{.label = std::string(TITLE_BAR_VIEW),
                                                       .url = std::string(TITLE_BAR_PAGE),
                                                       .init_scripts = {},
                                                       .title_bar = true},
                                 platform::Rect{0, 0, size->width, TITLE_BAR_HEIGHT});
  if (!bar) {
    return std::unexpected(bar.error());
  }
  make_title(*size);

  // 13. The chat view under it.
  auto view = shell_.add_web_view(
      MAIN_WINDOW,
      chat,
      platform::Rect{0, TITLE_BAR_HEIGHT, size->width, std::max(size->height - TITLE_BAR_HEIGHT, 0.0)});
  if (!view) {
    return std::unexpected(view.error());
  }

  // 14. The browser pane.
  if (services_.start_pane) {
    auto pane = services_.start_pane(PaneStart{.window = std::string(MAIN_WINDOW),
                                               .chat_view = std::string(CHAT_VIEW),
                                               .title_bar = std::string(TITLE_BAR_VIEW),
                                               .port = started->port,
                                               .keep_cookies = flags_.keep.load()});
    if (!pane) {
      return std::unexpected(pane.error());
    }
    // Only a pane created here can be lent to the host, and only if it has a driver; with a
    // caller's pane nothing is lent.
    if (own_pane_ && own_pane_->driver()) {
      host_.lend_pane(own_pane_->driver());
    }
  }

  // 15. Focus; a failure is ignored.
  (void)shell_.focus(CHAT_VIEW);

  // 16. `Server`.
  {
    // Set last, once the views and the pane are up. Until then follow_page() and end_agent_loan()
    // do nothing, even if a page event reaches them during the set-up.
    std::lock_guard lock(server_mutex_);
    running_ = true;
  }
  // 17. The update loop.
  if (services_.start_updates) {
    services_.start_updates();
  }
  if (services_.on_ready) {
    services_.on_ready(*started);
  }
  return {};
}

void App::lay_out() {
  // If the size cannot be read, the views keep their old bounds. Otherwise the bar takes its fixed
  // height and the chat view the rest, cut off at zero so that a window shorter than the bar never
  // gives a negative height.
  auto size = shell_.inner_size(MAIN_WINDOW);
  if (!size) {
    return;
  }
  (void)shell_.set_bounds(TITLE_BAR_VIEW, platform::Rect{0, 0, size->width, TITLE_BAR_HEIGHT});
  (void)shell_.set_bounds(
      CHAT_VIEW, platform::Rect{0, TITLE_BAR_HEIGHT, size->width, std::max(size->height - TITLE_BAR_HEIGHT, 0.0)});
}

void App::make_title(platform::Size size) {
  (void)size;
  // The buttons go inside the bar where the system lets them; the lead is
  // the room they take, or the default where none were placed.
  platform::WindowButtons& buttons = services_.buttons != nullptr ? *services_.buttons : system_buttons_;
  double lead = DEFAULT_LEAD;
  if (buttons.has_native_window(MAIN_WINDOW)) {
    // Placing the buttons can fail even when a native window exists, and the default lead is used
    // then too.
    lead = place_lights_once(buttons, MAIN_WINDOW).value_or(DEFAULT_LEAD);
  }
  // A second call keeps the existing title and its state; only the handlers below are set again.
  if (!title_) {
    title_ = std::make_unique<Title>(TitleState{.window = std::string(MAIN_WINDOW),
                                                .view = std::string(TITLE_BAR_VIEW),
                                                .base = base_,
                                                .lead = lead,
                                                .machines = {},
                                                .machines_read = {},
                                                .generation = 0,
                                                .place = {},
                                                .note = {}},
                                     &buttons);
  }
  // The bar shows its own page only, and gets its state once that loaded.
  shell_.on_navigation(TITLE_BAR_VIEW, [](const platform::NavigationRequest& request) {
    return request.url == TITLE_BAR_PAGE ? platform::Decision::allow : platform::Decision::deny;
  });
  shell_.on_page_load(TITLE_BAR_VIEW, [this](std::string_view, platform::PageLoad load, std::string_view) {
    if (load == platform::PageLoad::finished && title_) {
      title_->send(shell_);
    }
  });
  log_text::info(TITLE_TARGET, "title bar ready", {{"lead", fmt::format("{}", lead)}});
}

void App::follow_page(std::string_view path) {
  // The lock is held through the host call, not just the check. stop_host() needs the same lock to
  // clear `running_`, so the host cannot be stopped between the two.
  std::lock_guard lock(server_mutex_);
  if (running_) {
    host_.follow_page(path);
  }
}

// Given to the pane and the sign-in hook as a callback. Before the set-up ends, or after the
// teardown begins, it does nothing, under the same lock rule as follow_page().
void App::end_agent_loan() {
  std::lock_guard lock(server_mutex_);
  if (running_) {
    host_.end_loan();
  }
}

// Answers the shell's quit hook: true lets the quit proceed at once, false holds it while the
// store is emptied. The held quit is completed later by quit_now(), which requests the exit
// itself.
bool App::should_terminate() {
  if (!services_.can_clear_before_quit || flags_.keep.load() || flags_.quit_cleared.load()) {
    return true;
  }
  // A second request while the clearing runs waits for the same clearing.
  if (!flags_.quitting.exchange(true)) {
    quit_step();
  }
  return false;
}

void App::quit_step() {
  log_text::info(SETTINGS_TARGET, "Keep cookies is off: the browser's cookies and site data go before Tessaline quits");
  // The deadline is armed before the clearing starts, so a clearing that hangs is still bounded.
  // Its work is posted to the shell because the timer fires on the host's runtime, not in the
  // shell's loop.
  if (services_.after) {
    services_.after(CLEARING_LIMIT, [this] {
      (void)shell_.post(
          [this] { quit_now("the browser's data did not finish clearing in time; the next launch removes the rest"); });
    });
  }
  clear_store([this] { quit_now("the browser's cookies and site data are cleared"); });
}

void App::quit_now(std::string_view why) {
  // The clearing and the deadline both end here, and the exchange lets only the first through.
  // With a limit of 4 seconds and a clearing that takes 1, the exit is requested after 1 second
  // and the deadline's later call returns at this check.
  if (flags_.quit_cleared.exchange(true)) {
    return;
  }
  log_text::info(SETTINGS_TARGET, "Tessaline quits", {{"why", why}});
  shell_.request_exit(0);
}

// The second road to quitting, for an exit the shell asks about without a code. The exchange on
// `quitting` stands last in the condition so that the flag is set only when a clearing will really
// start; set earlier, it would make a later quit wait for a clearing that never began.
void App::exit_requested(platform::RunEvent& event) {
  // While a clearing already runs (from either road), a further exit goes ahead.
  if (!services_.can_clear_before_quit || flags_.keep.load() || flags_.quit_cleared.load() ||
      flags_.quitting.exchange(true)) {
    return;
  }
  log_text::info(SETTINGS_TARGET,
                 "Keep cookies is off: the browser's cookies and site data go before Tessaline closes");
  // As in quit_step(), the deadline comes first. The clearing is posted instead of called, so that
  // this handler can hold back the exit before finish() asks for a new one.
  if (services_.after) {
    services_.after(CLEARING_LIMIT, [this] { (void)shell_.post([this] { finish(); }); });
  }
  (void)shell_.post([this] { clear_store([this] { finish(); }); });
  // Keeps the loop alive, which the posted clearing and the deadline both need in order to run.
  event.prevent_exit();
}

// `done` is what completes a held quit, so a replacement `clear_pane_store` must call it when
// finished; otherwise only the deadline ends the wait.
void App::clear_store(std::function<void()> done) {
  if (services_.clear_pane_store) {
    services_.clear_pane_store(std::move(done));
  } else {
    pane_->clear_store(std::move(done));
  }
}

void App::finish() {
  // Shares `quit_cleared` with quit_now(), so whichever road finishes first makes the one exit
  // request.
  if (!flags_.quit_cleared.exchange(true)) {
    shell_.request_exit(0);
  }
}

void App::stop_host() {
  // The teardown: the quit deadlines end before the host (and the runtime
  // they wait on) stops.
  if (timers_) timers_->cancel();
  bool was_running = false;
  {
    std::lock_guard lock(server_mutex_);
    // Taking the old value while clearing it makes a repeated call harmless, and a set-up that
    // never finished leaves nothing to stop here.
    was_running = std::exchange(running_, false);
  }
  // The stop runs outside the lock, so a page or agent event arriving meanwhile does not block on
  // it: it finds `running_` false and returns.
  if (was_running) {
    host_.stop();
  }
}

}  // namespace tessaline_desktop
