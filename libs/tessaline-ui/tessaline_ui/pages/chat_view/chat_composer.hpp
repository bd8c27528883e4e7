#pragma once

// The chat page's reading of the machine's composer facts: the answer re-read
// as `ComposerWire` (every key optional, the model-list rows as
// `PickerRowWire`) and checked into the composer bar's `ComposerFacts`. A
// missing fact gives the chat view's `missing_facts()`.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "tessaline_ui/pages/composer_bar/composer_bar_facts.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/ops/sessions_facts.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"

namespace tessaline_ui::pages::chat_view {

// One model-list row as the machine sent it.
struct PickerRowWire {
  std::optional<std::string> id;
  std::optional<std::string> label;
  std::optional<std::string> note;
  std::optional<std::string> effort;

  bool operator==(const PickerRowWire&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = PickerRowWire;
    return json::record<R>("PickerRowWire",
                           json::no_array,
                           json::field("id", &R::id, json::omit_if_absent),
                           json::field("label", &R::label, json::omit_if_absent),
                           json::field("note", &R::note, json::omit_if_absent),
                           json::field("effort", &R::effort, json::omit_if_absent));
  }
};

// The composer facts answer as the chat view reads it; `channel` and unknown
// keys are skipped.
struct ComposerWire {
  std::optional<std::string> harness;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<std::string> permission_mode;
  std::optional<bool> interactive_permissions;
  std::optional<bool> seat;
  std::optional<std::string> account;
  std::optional<std::uint64_t> idle_timeout_secs;
  std::optional<std::string> record_model;
  std::optional<std::string> project_dir;
  std::optional<std::vector<PickerRowWire>> picker_rows;
  std::optional<std::vector<std::string>> picker_own;
  std::optional<std::string> model_note;
  std::optional<std::string> default_model;
  std::optional<std::string> default_effort;
  std::optional<std::uint64_t> default_idle_secs;
  std::optional<std::vector<std::string>> accounts;
  std::optional<std::map<std::string, std::string>> account_labels;

  bool operator==(const ComposerWire&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = ComposerWire;
    return json::record<R>("ComposerWire",
                           json::no_array,
                           json::field("harness", &R::harness, json::omit_if_absent),
                           json::field("model", &R::model, json::omit_if_absent),
                           json::field("effort", &R::effort, json::omit_if_absent),
                           json::field("permission_mode", &R::permission_mode, json::omit_if_absent),
                           json::field("interactive_permissions", &R::interactive_permissions, json::omit_if_absent),
                           json::field("seat", &R::seat, json::omit_if_absent),
                           json::field("account", &R::account, json::omit_if_absent),
                           json::field("idle_timeout_secs", &R::idle_timeout_secs, json::omit_if_absent),
                           json::field("record_model", &R::record_model, json::omit_if_absent),
                           json::field("project_dir", &R::project_dir, json::omit_if_absent),
                           json::field("picker_rows", &R::picker_rows, json::omit_if_absent),
                           json::field("picker_own", &R::picker_own, json::omit_if_absent),
                           json::field("model_note", &R::model_note, json::omit_if_absent),
                           json::field("default_model", &R::default_model, json::omit_if_absent),
                           json::field("default_effort", &R::default_effort, json::omit_if_absent),
                           json::field("default_idle_secs", &R::default_idle_secs, json::omit_if_absent),
                           json::field("accounts", &R::accounts, json::omit_if_absent),
                           json::field("account_labels", &R::account_labels, json::omit_if_absent));
  }

  // Checks the facts the message box needs (harness, both flags, project
  // folder, model list with each row's id and label, own models, default
  // sleep time, accounts); the first missing one gives `missing_facts()`.
  tessaline_ui_contract::Result<composer_bar::ComposerFacts> facts() &&;
};

// Re-reads a composer facts answer as `ComposerWire`; a row of the wrong
// JSON shape gives `missing_facts()`.
tessaline_ui_contract::Result<ComposerWire> composer_wire(tessaline_ui_contract::ops::sessions::ComposerFacts answer);

// The composer read: `sessions/composer_facts` for the channel, re-read by
// `composer_wire`; a machine failure comes back as it stands.
tessaline_ui_contract::Pending<ComposerWire> read_composer(const tessaline_ui_contract::UiPort& port,
                                                           std::string channel);

}  // namespace tessaline_ui::pages::chat_view
