#include "tessaline_desktop/window_pane.hpp"

#include "pane/pane.hpp"
#include "tessaline_desktop/app.hpp"
#include "tessaline_desktop/open_outside.hpp"
#include "web_text/web_url.hpp"

namespace tessaline_desktop {

WindowPane::~WindowPane() { pane::drop(); }

std::expected<void, std::string> WindowPane::start(const PaneStart& start) {
  auto folder = shell_.data_dir();
  return pane::init(shell_,
                    buttons_,
                    pane::Start{.window = start.window,
                                .chat_view = start.chat_view,
                                .title_bar = start.title_bar,
                                .port = start.port,
                                .config_dir = folder ? std::optional(*folder) : std::nullopt});
}

void WindowPane::later(PaneStep step) {
  pane::later(shell_, [this, step = std::move(step)] { run(step); });
}

void WindowPane::run(const PaneStep& step) {
  switch (step.action) {
    case PaneAction::toggle: pane::toggle(shell_); break;
    case PaneAction::toggle_home: pane::toggle_home(shell_); break;
    case PaneAction::close: pane::close(); break;
    case PaneAction::pop_out: pane::pop_out(shell_); break;
    case PaneAction::dock: pane::dock(); break;
    case PaneAction::follow: {
      // The pane has no tabs yet to load an address in: a link meant for it
      // opens in the person's browser rather than being dropped.
      auto target = web_text::web_url::parse(step.address);
      if (target) {
        open_outside(shell_, *target);
      } else {
        pane::show(shell_);
      }
      break;
    }
    case PaneAction::new_tab: pane::show(shell_); break;
    default: break;
  }
}

std::optional<std::string> WindowPane::address(std::string_view) const { return std::nullopt; }

void WindowPane::clear_store(std::function<void()> done) {
  if (done) {
    done();
  }
}

void WindowPane::chat_window_event(const platform::WindowEvent& event) { pane::chat_window_event(shell_, event); }

}  // namespace tessaline_desktop
