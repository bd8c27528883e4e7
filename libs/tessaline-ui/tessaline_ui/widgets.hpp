#pragma once

// Small composite widgets the machine-level pages share (agents, schedules,
// flows, settings): a heading with actions, a labelled section, form fields
// built from the markup components, the model picker and a plain table.
// Each is a pure function of its arguments; none reads the request scope.
// Text is escaped; `Markup` arguments are inserted as they are. Page modules
// use them under their own names (`agents::form_field`, `flows::table`, …).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "markup/markup.hpp"

namespace tessaline_ui::widgets {

using markup::Markup;

// The page heading with an empty readout and these actions, then `body`.
Markup card_with_actions(std::string_view title, const Markup& actions, const Markup& body);
// `section.page-section` with its `h2.section-label` (the actions span is
// written even when empty), then `body`.
Markup section(std::string_view title, const Markup& actions, const Markup& body);
// A card with a header title, inside `div.xkr-card--interruption`.
Markup card_interruption(std::string_view title, const Markup& body);
// A labelled text input; name and id are both `name`.
Markup form_field(std::string_view label, std::string_view name, std::string_view value, std::string_view placeholder);
// A labelled textarea of `rows` rows.
Markup form_textarea(std::string_view label, std::string_view name, std::string_view value, std::uint32_t rows);
// A checkbox whose value is "true".
Markup form_checkbox(std::string_view label, std::string_view name, bool checked);

struct SelectChoice {
  std::string value;
  std::string label;
  bool selected = false;
};
// A labelled native select; the first choice marked selected is selected.
Markup form_select(std::string_view label, std::string_view name, const std::vector<SelectChoice>& options);

// One model the machine offers; a choice without a group label is not
// offered.
struct ModelChoice {
  std::string id;
  std::optional<std::string> group;
};
// The model picker: "default", the saved model when it is no longer listed,
// then the choices by group ("Claude Code (native)" first); a filter box
// above more than 24 choices. `models` absent: the list could not be read.
Markup model_select(const std::optional<std::vector<ModelChoice>>& models, std::string_view label,
                    std::string_view name, const std::optional<std::string>& current);

// `div.xkr-table-wrapper > table.xkr-table` with one header row and the
// given rows (each a complete `tr`).
Markup table(const std::vector<std::string>& headers, std::vector<Markup> rows);
// The block empty state with this title.
Markup empty_state(std::string_view text);

}  // namespace tessaline_ui::widgets
