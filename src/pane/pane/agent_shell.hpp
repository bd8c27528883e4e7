#pragma once

// The window shell as the agent side reaches it (`agent::Shell`): posting
// to the main thread, the tab pages, the bar's mark and question, and what
// the command runner asks of the pages before a step: the rules that refuse
// this computer's addresses (`shield`), capture and pointer lock
// (`capture`, `pointer`), and a page's frame hosts.
//
// Making one sets the pane up for an agent: the rule lists are compiled on
// the main thread, the pages' reports and pointer-lock requests come to the
// shield and the pointer mark, and the pane's hooks for holding a tab's
// page and releasing the rules lead to the shield (a hook set earlier is
// kept). The hooks it set go with it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pane/agent.hpp"
#include "pane/pane.hpp"
#include "pane/shield.hpp"
#include "platform/shell.hpp"

namespace tessaline_desktop::pane {

// Takes the driving rules off a tab's page.
PageHook& release_rules_hook();

class AgentShell final : public agent::Shell {
 public:
  // The rules are built for the configured platform domain.
  explicit AgentShell(platform::Shell& shell);
  AgentShell(platform::Shell& shell, shield::Options options);
  ~AgentShell() override;
  AgentShell(const AgentShell&) = delete;
  AgentShell& operator=(const AgentShell&) = delete;

  bool post_to_main(std::function<void()> job) override;
  std::vector<std::uint64_t> all_pages() override;
  void release_rules(std::uint64_t tab) override;
  void mark(std::optional<std::string> channel) override;
  void show_question(const sites::Question& question) override;
  void hide_question() override;

  bool rules_ready() override;
  // The front page confirms its rules with a round trip to its process.
  bool hold_rules(std::uint64_t tab, std::function<void(bool on)> answer) override;
  bool stop_capture(std::uint64_t tab, std::function<void()> confirmed) override;
  bool capture_off(std::uint64_t tab, std::function<void(bool off)> answer) override;
  bool pointer_held() override;
  bool frame_hosts(std::uint64_t tab,
                   std::function<void(std::optional<std::vector<std::string>> hosts)> answer) override;
  bool local_since(std::optional<agent::Instant> since) override;

 private:
  platform::Shell& shell_;
  bool own_hold_hook_ = false;
  bool own_release_hook_ = false;
};

}  // namespace tessaline_desktop::pane
