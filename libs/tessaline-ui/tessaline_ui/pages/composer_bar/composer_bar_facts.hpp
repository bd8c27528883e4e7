#pragma once

// What the session's message box offers (`ComposerFacts`), checked by the
// chat view from the machine's composer facts, and the agent program of a
// session (`Harness`).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaline_ui_contract/error.hpp"

namespace tessaline_ui::pages::composer_bar {

// The one failure of an incomplete machine answer on the chat page (its
// window, the composer facts, a sleep time's answer): code `refused`, fixed
// lines that do not say which fact was missing.
tessaline_ui_contract::PortError missing_facts();

// The agent program of a session. A custom program carries its name.
struct Harness {
  enum class Kind : std::uint8_t { ClaudeCode, Pi, Grok, Codex, Kimi, Agy, MorvaneAgent, OpenCode, Custom, ApiDirect };

  Kind kind = Kind::ClaudeCode;
  std::string program;  // the custom program's name; empty for the others

  bool operator==(const Harness&) const = default;

  // A harness name or alias, trimmed and in any ASCII case; none for a
  // blank or unknown text ("custom:" included).
  static std::optional<Harness> from_slug(std::string_view text);
};

// One row of the model list.
struct PickerRow {
  std::string id;  // the model's identifier
  std::string label;
  std::optional<std::string> note;
  std::optional<std::string> effort;

  bool operator==(const PickerRow&) const = default;
};

// The composer facts every message box is drawn from; the required facts
// are always there.
struct ComposerFacts {
  Harness harness;
  std::string project_dir;
  std::vector<PickerRow> picker_rows;
  std::vector<std::string> picker_own;
  std::vector<std::string> accounts;
  std::uint64_t default_idle_secs = 0;
  bool interactive_permissions = false;
  bool seat = false;
  std::map<std::string, std::string> account_labels;  // possibly empty
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<std::string> permission_mode;
  std::optional<std::string> account;
  std::optional<std::string> record_model;
  std::optional<std::string> model_note;
  std::optional<std::string> default_model;
  std::optional<std::string> default_effort;
  std::optional<std::uint64_t> idle_timeout_secs;

  bool operator==(const ComposerFacts&) const = default;
};

}  // namespace tessaline_ui::pages::composer_bar
