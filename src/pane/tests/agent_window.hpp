#pragma once

// The window the agent tests drive on the headless shell: the main window
// (1000 by 800) with the chat view below a 44-pixel title bar, and the pane
// started in it for `agent`, with `checks` for its name checks (none: the
// pane is given no runtime for them). The shell is started by the caller.

#include <memory>

#include <gtest/gtest.h>

#include "pane/pane.hpp"
#include "platform/headless_shell.hpp"
#include "platform/window_buttons.hpp"

namespace pane_tests {

inline void open_agent_window(tessaline_desktop::platform::HeadlessShell& shell,
                              tessaline_desktop::platform::HeadlessWindowButtons& buttons,
                              std::shared_ptr<tessaline_desktop::pane::agent::Agent> agent,
                              std::shared_ptr<tessaline_desktop::pane::agent::NavigationChecks> checks) {
  namespace platform = tessaline_desktop::platform;
  platform::WindowSpec main;
  main.label = "main";
  main.title = "Tessaline";
  main.inner = {1000, 800};
  EXPECT_TRUE(shell.create_window(main));
  platform::WebViewSpec chat;
  chat.label = "main";
  chat.url = "http://127.0.0.1:4321/";
  EXPECT_TRUE(shell.add_web_view("main", chat, platform::Rect{0, 44, 1000, 756}));
  EXPECT_TRUE(tessaline_desktop::pane::init(shell,
                                            buttons,
                                            tessaline_desktop::pane::Start{.window = "main",
                                                                           .chat_view = "main",
                                                                           .title_bar = "title-bar",
                                                                           .port = 4321,
                                                                           .config_dir = std::nullopt,
                                                                           .agent = std::move(agent),
                                                                           .checks = std::move(checks)}));
}

}  // namespace pane_tests
