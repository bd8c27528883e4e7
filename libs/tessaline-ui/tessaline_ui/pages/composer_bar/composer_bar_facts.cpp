// The agent program's names.

#include "tessaline_ui/pages/composer_bar/composer_bar_facts.hpp"

#include <string>

#include "web_text/ascii.hpp"
#include "web_text/space.hpp"

namespace tessaline_ui::pages::composer_bar {

std::optional<Harness> Harness::from_slug(std::string_view text) {
  const std::string_view trimmed = web_text::trim_ascii_space(text);
  if (trimmed.empty()) return std::nullopt;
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
    if (alias.word == slug) return Harness{alias.kind, {}};
  }
  return std::nullopt;
}

}  // namespace tessaline_ui::pages::composer_bar
