// The agent program's names and the chat page's missing-facts failure.

#include "tessaline_ui/pages/composer_bar/composer_bar_facts.hpp"

#include <string>

#include "web_text/ascii.hpp"
#include "web_text/space.hpp"

namespace tessaline_ui::pages::composer_bar {

// The first text is the sentence for the reader; the second is the detailed line, led by its code
// and split into "cause:" and "fix:". The sleep post also answers with this when the machine
// reports success without a message.
tessaline_ui_contract::PortError missing_facts() {
  return tessaline_ui_contract::PortError{
      tessaline_ui_contract::ErrorCode::refused,
      {"This machine sent an incomplete conversation, so the Chat view can't be shown. Update the Tessaline on "
       "that machine, then reload this page.",
       "missing_facts; cause: the chat window read returned no status, turn count, window, transcript total, "
       "replay flag or turns, a turn without its number or records, a prompt or held message without its text "
       "or time, or the composer read returned no harness, project folder, model list or default sleep time; "
       "fix: update the machine's Tessaline so these reads send every fact"}};
}

std::optional<Harness> Harness::from_slug(std::string_view text) {
  const std::string_view trimmed = web_text::trim_ascii_space(text);
  if (trimmed.empty()) return std::nullopt;
  // Only ASCII letters are lowered, and the comparison below is exact, so every word in the table
  // has to be written in lower case.
  const std::string slug = web_text::ascii_lowered(trimmed);
  struct Alias {
    std::string_view word;
    Kind kind;
  };
  static constexpr Alias ALIASES[] = {
      {"claude-code", Kind::ClaudeCode},
      {"claude", Kind::ClaudeCode},
      {"claude-cli", Kind::ClaudeCode},
      {"pi", Kind::Pi},
      {"grok", Kind::Grok},
      {"grok-build", Kind::Grok},
      {"codex", Kind::Codex},
      {"sol", Kind::Codex},
      {"kimi", Kind::Kimi},
      {"k3", Kind::Kimi},
      {"kimi-code", Kind::Kimi},
      {"agy", Kind::Agy},
      {"gemini", Kind::Agy},
      {"antigravity", Kind::Agy},
      {"morvane-agent", Kind::MorvaneAgent},
      {"morvane", Kind::MorvaneAgent},
      {"opencode", Kind::OpenCode},
      {"open-code", Kind::OpenCode},
      {"api-direct", Kind::ApiDirect},
  };
  for (const Alias& alias : ALIASES) {
    // The whole text must equal an alias: " K3 " is trimmed and lowered to "k3" and gives Kimi,
    // while "k3x" gives none. No alias leads to Custom, so the program name stays empty here.
    if (alias.word == slug) return Harness{alias.kind, {}};
  }
  return std::nullopt;
}

}  // namespace tessaline_ui::pages::composer_bar
