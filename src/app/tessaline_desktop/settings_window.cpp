/*
 * Builds the Settings window on the shell and supplies the functions that `Settings` calls to
 * open, refresh, clear and close it. No flag records whether the window is open: each step asks
 * the shell by label, so a window closed in any way is noticed. Messages to the page travel as
 * scripts through `tell_settings`. Closing and clearing are posted and check their conditions
 * again when they run, since things may have changed meanwhile. The handlers capture the shell by
 * reference, so it must outlive them.
 */
#include "tessaline_desktop/settings_window.hpp"

#include <memory>

#include "json/value.hpp"
#include "log_text/log.hpp"
#include "tessaline_desktop/shell_commands.hpp"

namespace tessaline_desktop {

namespace {

constexpr std::string_view SETTINGS_WINDOW_TARGET = "tessaline_desktop::settings";

// The window counts as open when the shell can give its size; the size itself is not used.
bool open_now(platform::Shell& shell) { return shell.inner_size(SETTINGS_WINDOW).has_value(); }

// Keeps to one window: a second call brings the existing one forward and has its page read the
// state again. Otherwise the window is made first, then its handlers, then the view that loads the
// page.
void open(platform::Shell& shell, const std::string& over) {
  if (open_now(shell)) {
    (void)shell.show_window(SETTINGS_WINDOW);
    (void)shell.front_window(SETTINGS_WINDOW);
    tell_settings(shell, REFRESH_SCRIPT);
    return;
  }
  const platform::Size size{SETTINGS_WIDTH, SETTINGS_HEIGHT};
  // The page fits the window to its own height, down to the smallest it
  // allows; the person cannot resize it.
  auto made = shell.create_window(platform::WindowSpec{.label = std::string(SETTINGS_WINDOW),
                                                       .title = "Settings",
                                                       .inner = size,
                                                       .min_inner = {SETTINGS_WIDTH, SETTINGS_MIN_HEIGHT},
                                                       .full_size_content = false,
                                                       .resizable = false,
                                                       .over = over});
  // The handlers are set before the view is added, so they are in place when its page first loads.
  if (made) {
    // The page keeps to itself: only its own address, and no new windows.
    shell.on_navigation(SETTINGS_VIEW, [](const platform::NavigationRequest& request) {
      // The whole address must match, so even SETTINGS_PAGE with a query or fragment added is
      // denied.
      return request.url == SETTINGS_PAGE ? platform::Decision::allow : platform::Decision::deny;
    });
    shell.on_new_window(SETTINGS_VIEW, [](const platform::NavigationRequest&) { return platform::Decision::deny; });
    // The view gets fixed bounds when it is added, so each resize must stretch it again to fill
    // the window from its top left corner.
    shell.on_window_event(SETTINGS_WINDOW, [&shell](const platform::WindowEvent& event) {
      if (event.kind == platform::WindowEventKind::resized) {
        if (auto inner = shell.inner_size(SETTINGS_WINDOW)) {
          (void)shell.set_bounds(SETTINGS_VIEW, platform::Rect{0, 0, inner->width, inner->height});
        }
      }
    });
    // The result goes into `made` again so that the check below reports either failure. A window
    // left without its view would pass `open_now`, and later calls would only show it empty
    // instead of trying again.
    made = shell.add_web_view(SETTINGS_WINDOW,
                              platform::WebViewSpec{.label = std::string(SETTINGS_VIEW),
                                                    .url = std::string(SETTINGS_PAGE),
                                                    .init_scripts = {},
                                                    .title_bar = false,
                                                    .pane = false},
                              platform::Rect{0, 0, size.width, size.height});
    if (!made) {
      (void)shell.destroy_window(SETTINGS_WINDOW);
    }
  }
  if (!made) {
    log_text::warn(SETTINGS_WINDOW_TARGET, "could not open the Settings window", {{"error", made.error()}});
    return;
  }
  // The keyboard starts in the page, so that Escape and Ctrl+W reach it.
  (void)shell.front_window(SETTINGS_WINDOW);
  (void)shell.focus(SETTINGS_VIEW);
  log_text::info(SETTINGS_WINDOW_TARGET, "the Settings window opened");
}

void close(platform::Shell& shell) {
  if (!open_now(shell)) {
    return;
  }
  // The page asked from inside its own command: the window goes once that
  // call has returned.
  (void)shell.post([&shell] {
    // Checked again because the window may have gone between the post and this run; the line is
    // logged only when this call destroyed it.
    if (open_now(shell) && shell.destroy_window(SETTINGS_WINDOW)) {
      log_text::info(SETTINGS_WINDOW_TARGET, "the Settings window closed from its keyboard");
    }
  });
}

}  // namespace

void tell_settings(platform::Shell& shell, std::string_view script) {
  if (open_now(shell)) {
    (void)shell.evaluate_script(SETTINGS_VIEW, script);
  }
}

// The JSON text of the line serves as the script's string literal, so quotes and the line breaks
// of `error_line` arrive escaped: a"b becomes settingsPage.failed("a\"b"). The
// `window.settingsPage &&` guard makes the script do nothing while the page has not defined its
// object.
std::string failed_script(std::string_view line) {
  return "window.settingsPage && settingsPage.failed(" + json::to_text(json::Value(line)) + ")";
}

// `parts` is copied into the posted step, which may run after the caller's own object is gone. A
// missing `driving` counts as no agent driving.
void answered_clear(platform::Shell& shell, const SettingsWindowParts& parts, bool yes) {
  if (!yes) {
    log_text::info(SETTINGS_WINDOW_TARGET, "the person kept the browser's data");
    return;
  }
  (void)shell.post([&shell, parts] {
    // An agent may have started driving while the question was open.
    if (parts.driving && parts.driving()) {
      tell_settings(shell,
                    failed_script(error_line(
                        "A session's agent is using the browser. Press Stop in the browser, then clear its data.",
                        "browser_in_use",
                        "an agent started driving the browser while Clear data was being confirmed; press Stop in "
                        "the browser's bar")));
      return;
    }
    log_text::info(SETTINGS_WINDOW_TARGET, "the person cleared the browser's cookies and site data");
    if (parts.clear_store) {
      // The page hears of the clearing only from the store's `done`, not when the clearing starts.
      // `tell_settings` drops the script if the window was closed in the meantime.
      parts.clear_store([&shell] { tell_settings(shell, CLEARED_SCRIPT); });
    }
  });
}

SettingsWindow settings_window(platform::Shell& shell, SettingsWindowParts parts) {
  return SettingsWindow{.open = [&shell, over = parts.over] { open(shell, over); },
                        .refresh = [&shell] { tell_settings(shell, REFRESH_SCRIPT); },
                        .confirm_clear =
                            [&shell, parts] {
                              shell.show_dialog(
                                  platform::MessageDialog{.kind = platform::DialogKind::warning,
                                                          .title = "Clear the browser’s cookies and site data?",
                                                          .message = "You will be signed out of every site in the "
                                                                     "browser, and its page closes.",
                                                          .buttons = {"Clear Data", "Cancel"},
                                                          .window = std::string(SETTINGS_WINDOW)},
                                  [&shell, parts](std::optional<std::size_t> button) {
                                    // The answer is an index into `buttons`, so "Clear Data" must
                                    // stay first. Index 1 (Cancel) and an empty answer both differ
                                    // from 0 and count as no.
                                    answered_clear(shell, parts, button == std::size_t{0});
                                  });
                            },
                        .close = [&shell] { close(shell); }};
}

}  // namespace tessaline_desktop
