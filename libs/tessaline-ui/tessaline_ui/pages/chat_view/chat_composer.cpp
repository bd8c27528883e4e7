// The composer facts read and check.

#include "tessaline_ui/pages/chat_view/chat_composer.hpp"

#include <utility>

#include "json/record_impl.hpp"
#include "tessaline_ui/pages/chat_view/chat_window.hpp"
#include "tessaline_ui_contract/ops/sessions_rows.hpp"

TESSALINE_JSON_COMPILE(tessaline_ui::pages::chat_view::PickerRowWire);
TESSALINE_JSON_COMPILE(tessaline_ui::pages::chat_view::ComposerWire);

namespace tessaline_ui::pages::chat_view {

namespace contract = tessaline_ui_contract;
using composer_bar::ComposerFacts;
using composer_bar::Harness;

// Goes through JSON text because the two types share no conversion, just key names. A failed parse
// loses its own reason and becomes `missing_facts()`; absent keys pass here and are caught later
// by `facts()`.
contract::Result<ComposerWire> composer_wire(contract::ops::sessions::ComposerFacts answer) {
  auto wire = json::from_text<ComposerWire>(json::to_text(answer));
  if (!wire) return std::unexpected(composer_bar::missing_facts());
  return std::move(*wire);
}

contract::Pending<ComposerWire> read_composer(const contract::UiPort& port, std::string channel) {
  // A named request: g++ 12 destroys a braced temporary inside a co_await
  // twice.
  contract::ops::sessions::SessionTarget request{std::move(channel)};
  auto answer = co_await port.sessions_composer_facts(std::move(request));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return composer_wire(std::move(*answer));
}

// Callable on an rvalue because it moves the strings and lists out. Rows are moved while later
// facts are still unchecked, so the wire is spent even when this fails.
contract::Result<ComposerFacts> ComposerWire::facts() && {
  const auto missing = [] { return std::unexpected(composer_bar::missing_facts()); };
  if (!harness) return missing();
  std::optional<Harness> checked;
  constexpr std::string_view CUSTOM = "custom:";
  // "custom:foo" becomes a custom harness named "foo". Any other text must be a slug that
  // `from_slug` accepts, or the fact counts as missing.
  if (harness->starts_with(CUSTOM)) {
    checked = Harness{Harness::Kind::Custom, harness->substr(CUSTOM.size())};
  } else {
    checked = Harness::from_slug(*harness);
  }
  if (!checked) return missing();
  // These test presence, not value: a `seat` of false or an empty `picker_rows` passes, and an
  // absent key fails.
  if (!interactive_permissions || !seat || !project_dir || !picker_rows) return missing();
  std::vector<composer_bar::PickerRow> rows;
  rows.reserve(picker_rows->size());
  for (PickerRowWire& row : *picker_rows) {
    // One row without an id or label fails the whole answer instead of being skipped; `note` and
    // `effort` may be absent.
    if (!row.id || !row.label) return missing();
    rows.push_back({std::move(*row.id), std::move(*row.label), std::move(row.note), std::move(row.effort)});
  }
  if (!picker_own || !default_idle_secs || !accounts) return missing();

  ComposerFacts out;
  out.harness = std::move(*checked);
  out.project_dir = std::move(*project_dir);
  out.picker_rows = std::move(rows);
  out.picker_own = std::move(*picker_own);
  out.accounts = std::move(*accounts);
  out.default_idle_secs = *default_idle_secs;
  out.interactive_permissions = *interactive_permissions;
  out.seat = *seat;
  // Absent labels become an empty map, so the bar can't tell "no labels sent" from "none exist".
  // The optional facts below keep that difference.
  out.account_labels = account_labels ? std::move(*account_labels) : std::map<std::string, std::string>{};
  out.model = std::move(model);
  out.effort = std::move(effort);
  out.permission_mode = std::move(permission_mode);
  out.account = std::move(account);
  out.record_model = std::move(record_model);
  out.model_note = std::move(model_note);
  out.default_model = std::move(default_model);
  out.default_effort = std::move(default_effort);
  out.idle_timeout_secs = idle_timeout_secs;
  return out;
}

}  // namespace tessaline_ui::pages::chat_view
