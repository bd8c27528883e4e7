#pragma once

// The window shell as the agent side reaches it (`agent::Shell`): posting
// to the main thread, the tab pages, the bar's mark and question, and the
// release of the rules that refuse this computer's addresses, which the
// content-rule lists carry out through `release_rules_hook`.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pane/agent.hpp"
#include "pane/pane.hpp"
#include "platform/shell.hpp"

namespace tessaline_desktop::pane {

// Takes the driving rules off a tab's page; empty until the rule lists set it.
PageHook& release_rules_hook();

class AgentShell final : public agent::Shell {
 public:
  explicit AgentShell(platform::Shell& shell) : shell_(shell) {}

  bool post_to_main(std::function<void()> job) override;
  std::vector<std::uint64_t> all_pages() override;
  void release_rules(std::uint64_t tab) override;
  void mark(std::optional<std::string> channel) override;
  void show_question(const sites::Question& question) override;
  void hide_question() override;

 private:
  platform::Shell& shell_;
};

}  // namespace tessaline_desktop::pane
