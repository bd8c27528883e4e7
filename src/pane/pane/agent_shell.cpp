/*
 * Carries the agent side's requests to the browser pane and answers them from the pages' state.
 * The constructor subscribes to page reports and pointer-lock requests, fills the two hooks if
 * they are empty and posts the rule compilation. Requests that take a callback go through
 * post_to_main, so a true return means the job was queued and the callback brings the result. The
 * readiness, pointer and local-address queries read shared state at once instead.
 */
#include "pane/agent_shell.hpp"

#include "log_text/log.hpp"
#include "pane/capture.hpp"
#include "pane/policy.hpp"

namespace tessaline_desktop::pane {

// One slot for the whole program, built on first use. It is returned by reference so that the
// constructor can fill it and the destructor can empty it.
PageHook& release_rules_hook() {
  static PageHook hook;
  return hook;
}

AgentShell::AgentShell(platform::Shell& shell)
    : AgentShell(shell,
                 shield::Options{.platform_domain = std::string(policy::platform_domain()), .counted_public = {}}) {}

// The callbacks and hooks capture the shell, not this object, so the shell has to outlive them.
AgentShell::AgentShell(platform::Shell& shell, shield::Options options) : shell_(shell) {
  shell_.on_pane_reports([&shell](const platform::PaneReport& report) {
    shield::reported(shell, report);
    pointer::reported(report);
  });
  shell_.on_pointer_lock([](std::string_view view) { return pointer::grant(view, agent_driving()); });
  log_text::info(TARGET, "pages in the browser pane may take the mouse pointer (mouse-look)");
  if (!hold_page_hook()) {
    // Called by the tab choice on the main thread.
    hold_page_hook() = [&shell](std::uint64_t tab, std::string_view) { shield::hold_page(shell, tab); };
    // Remembered for the destructor: a second AgentShell finds the hook taken and must not clear
    // the first one's when it goes.
    own_hold_hook_ = true;
  }
  if (!release_rules_hook()) {
    // Called by the delayed release on the main thread.
    release_rules_hook() = [&shell](std::uint64_t tab, std::string_view) { shield::release(shell, tab); };
    own_release_hook_ = true;
  }
  (void)post_to_main([&shell, options = std::move(options)] { shield::compile(shell, options); });
}

AgentShell::~AgentShell() {
  if (own_hold_hook_) hold_page_hook() = nullptr;
  if (own_release_hook_) release_rules_hook() = nullptr;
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
  // An empty hook makes this call do nothing.
  if (const auto& hook = release_rules_hook()) {
    hook(tab, page_label(tab));
  }
}

void AgentShell::mark(std::optional<std::string> channel) { pane::mark(shell_, std::move(channel)); }

void AgentShell::show_question(const sites::Question& question) { pane::ask(shell_, question); }

void AgentShell::hide_question() { pane::ask(shell_, std::nullopt); }

bool AgentShell::rules_ready() {
  return shield::READY.load() && shield::HELD_READY.load() && shield::can_watch(shell_);
}

// Answers false when the rules could not be put on. With tab 3 in front, a request for tab 5 is
// answered true at once, while one for tab 3 waits for the round trip. If posting fails, answer is
// not called.
bool AgentShell::hold_rules(std::uint64_t tab, std::function<void(bool on)> answer) {
  return post_to_main([&shell = shell_, tab, answer = std::move(answer)]() mutable {
    if (!shield::put_on(shell, tab)) {
      answer(false);
      return;
    }
    if (FRONT.load() != tab) {
      answer(true);
      return;
    }
    // The page in front answers once its process has the rules.
    auto confirm = [answer] { answer(true); };
    // confirm holds its own copy of answer, so answer can still be called here.
    if (!shell.round_trip(page_label(tab), confirm)) {
      // Its view went meanwhile: nothing there to hold.
      answer(true);
    }
  });
}

bool AgentShell::stop_capture(std::uint64_t tab, std::function<void()> confirmed) {
  return post_to_main([&shell = shell_, tab, confirmed = std::move(confirmed)]() mutable {
    (void)capture::stop_page(shell, page_label(tab), std::move(confirmed));
  });
}

bool AgentShell::capture_off(std::uint64_t tab, std::function<void(bool off)> answer) {
  return post_to_main([&shell = shell_, tab, answer = std::move(answer)] {
    // When capture::off yields no value, answer is not called.
    if (auto off = capture::off(shell, page_label(tab))) {
      answer(*off);
    }
  });
}

bool AgentShell::pointer_held() { return pointer::HELD.any(); }

bool AgentShell::frame_hosts(std::uint64_t tab,
                             std::function<void(std::optional<std::vector<std::string>> hosts)> answer) {
  return post_to_main([tab, answer = std::move(answer)] { answer(shield::frame_hosts(tab)); });
}

// Without a since, a recorded time of whatever age counts. A time equal to since counts too.
bool AgentShell::local_since(std::optional<agent::Instant> since) {
  if (!shield::WATCHING.load()) return false;
  const auto at = shield::LOCAL_AT.get();
  return at && (!since || *at >= *since);
}

}  // namespace tessaline_desktop::pane
