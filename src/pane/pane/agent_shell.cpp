#include "pane/agent_shell.hpp"

#include "log_text/log.hpp"

namespace tessaline_desktop::pane {

PageHook& release_rules_hook() {
  static PageHook hook;
  return hook;
}

bool AgentShell::post_to_main(std::function<void()> job) {
  auto posted = shell_.post(std::move(job));
  if (!posted) {
    log_text::warn(TARGET, "browser pane: could not reach the main thread", {{"error", posted.error()}});
  }
  return posted.has_value();
}

std::vector<std::uint64_t> AgentShell::all_pages() {
  std::vector<std::uint64_t> ids;
  for (const auto& page : pane::all_pages(shell_)) {
    ids.push_back(page.id);
  }
  return ids;
}

void AgentShell::release_rules(std::uint64_t tab) {
  if (const auto& hook = release_rules_hook()) {
    hook(tab, page_label(tab));
  }
}

void AgentShell::mark(std::optional<std::string> channel) { pane::mark(shell_, std::move(channel)); }

void AgentShell::show_question(const sites::Question& question) { pane::ask(shell_, question); }

void AgentShell::hide_question() { pane::ask(shell_, std::nullopt); }

}  // namespace tessaline_desktop::pane
