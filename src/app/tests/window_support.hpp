#pragma once

// What the window handlers' tests share: a started headless shell with the
// main window, its title bar and chat view; the agent's state on a manual
// clock; a pane that records the steps it is handed.

#include <memory>
#include <string>
#include <vector>

#include "pane/agent.hpp"
#include "platform/headless_shell.hpp"
#include "runtime/clock.hpp"
#include "tessaline_desktop/app_context.hpp"
#include "tessaline_desktop/pane_steps.hpp"
#include "tessaline_desktop/title.hpp"

namespace window_test {

using namespace tessaline_desktop;

inline constexpr std::string_view BASE = "http://127.0.0.1:4321";

class RecordingPane final : public PaneSteps {
 public:
  void later(PaneStep step) override { steps.push_back(std::move(step)); }
  // The pane's address rule, played simply: any text but "nowhere" is an https address.
  std::optional<std::string> address(std::string_view typed) const override {
    if (typed == "nowhere") return std::nullopt;
    return "https://" + std::string(typed) + "/";
  }
  void clear_store(std::function<void()> done) override {
    ++clearings;
    if (done) done();
  }

  std::vector<PaneStep> steps;
  int clearings = 0;
};

// The sending end of an agent question, recording its answer.
class RecordingSender final : public pane::sites::AnswerSender {
 public:
  explicit RecordingSender(std::shared_ptr<std::vector<pane::sites::Answer>> answers) : answers_(std::move(answers)) {}
  void send(pane::sites::Answer answer) override { answers_->push_back(answer); }

 private:
  std::shared_ptr<std::vector<pane::sites::Answer>> answers_;
};

inline platform::WindowSpec window(std::string label) {
  platform::WindowSpec spec;
  spec.label = std::move(label);
  spec.title = "Tessaline";
  spec.inner = {1280, 860};
  return spec;
}

inline platform::WebViewSpec view(std::string label, std::string url) {
  platform::WebViewSpec spec;
  spec.label = std::move(label);
  spec.url = std::move(url);
  return spec;
}

struct Window {
  Window() : shell(std::nullopt, std::string(APP_ID)) {
    shell.start(nullptr);
    (void)shell.create_window(window("main"));
    (void)shell.add_web_view("main", view("title-bar", "tessaline-shell://app/title-bar.html"), {});
    (void)shell.add_web_view("main", view("main", std::string(BASE) + "/"), {});
  }

  // Makes the title bar's state.
  Title& make_title(double lead = 16) {
    title = std::make_unique<Title>(TitleState{.window = "main",
                                               .view = "title-bar",
                                               .base = std::string(BASE),
                                               .lead = lead,
                                               .machines = {},
                                               .machines_read = {},
                                               .generation = 0,
                                               .place = {},
                                               .note = {}});
    return *title;
  }
  std::function<Title*()> title_of() {
    return [this] { return title.get(); };
  }
  // The scripts the title-bar page was sent, after the posted work ran.
  std::vector<std::string> bar_scripts() {
    shell.drain();
    return shell.view("title-bar")->scripts;
  }

  platform::HeadlessShell shell;
  std::unique_ptr<Title> title;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<pane::agent::Agent> agent = std::make_shared<pane::agent::Agent>(clock, "morvane.example");
  RecordingPane pane;
};

}  // namespace window_test
