/*
 * Builds HTML fragments as `Markup` from plain arguments and keeps no state between calls. The
 * field, checkbox, select, card and empty-state functions copy their string views into owned
 * strings and hand them to the shared UI components, while the section, the table and the model
 * picker write their tags themselves through a `Builder`. In those, strings from outside go
 * through `text` and literal tags or ready `Markup` go through `html`, so swapping the two either
 * shows tags as words or lets raw input into the page. The model picker works in two passes: it
 * first sorts the choices into groups and settles what is selected, then draws from that result.
 */
#include "tessaline_ui/widgets.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "markup/builder.hpp"
#include "tarnel_ui/primitives/display.hpp"
#include "tarnel_ui/primitives/form.hpp"
#include "tessaline_ui/layout.hpp"

namespace tessaline_ui::widgets {

using markup::Builder;
using namespace markup::literals;
namespace ui = tarnel_ui::primitives;

Markup card_with_actions(std::string_view title, const Markup& actions, const Markup& body) {
  return layout::masthead(title, Markup(), actions) + body;
}

// The actions sit inside the `h2`, after the title, while `body` follows the heading as its
// sibling within the section.
Markup section(std::string_view title, const Markup& actions, const Markup& body) {
  return markup::build([&](Builder& b) {
    b.html(R"(<section class="page-section"><h2 class="section-label">)"_html);
    b.text(title);
    b.html(R"(<span class="section-label__actions">)"_html);
    b.html(actions);
    b.html("</span></h2>"_html);
    b.html(body);
    b.html("</section>"_html);
  });
}

// The component draws the card itself; the outer `div` is there to carry the extra class.
Markup card_interruption(std::string_view title, const Markup& body) {
  return markup::build([&](Builder& b) {
    b.el("div").cls("xkr-card--interruption").html(ui::card::render({.body = body, .title = std::string(title)}));
  });
}

// `name` serves three times: as the field's id, the input's id and the submitted name. The label
// and its input are tied by that shared id, so two fields of one name on a page would collide.
Markup form_field(std::string_view label, std::string_view name, std::string_view value, std::string_view placeholder) {
  return ui::field::render({
      .label = std::string(label),
      .id = std::string(name),
      .control = ui::input::render({.name = std::string(name),
                                    .placeholder = std::string(placeholder),
                                    .value = std::string(value),
                                    .id = std::string(name),
                                    .input_type = ui::input::InputType::Text}),
  });
}

Markup form_textarea(std::string_view label, std::string_view name, std::string_view value, std::uint32_t rows) {
  return ui::field::render({
      .label = std::string(label),
      .id = std::string(name),
      .control = ui::textarea::render({.name = std::string(name),
                                       .placeholder = "",
                                       .value = std::string(value),
                                       .id = std::string(name),
                                       .rows = rows}),
  });
}

// A browser submits nothing for an unchecked box, so the reader of the form sees either "true" or
// no field at all. The label goes to the checkbox component itself, without the field wrapper the
// other inputs use.
Markup form_checkbox(std::string_view label, std::string_view name, bool checked) {
  return ui::checkbox::render({.name = std::string(name),
                               .value = "true",
                               .label = std::string(label),
                               .id = std::string(name),
                               .checked = checked});
}

Markup form_select(std::string_view label, std::string_view name, const std::vector<SelectChoice>& options) {
  ui::native_select::Props select{.name = std::string(name), .id = std::string(name)};
  for (const SelectChoice& choice : options) {
    select.options.push_back({.value = choice.value, .label = choice.label});
    // The first marked choice wins: with a, b and c where b and c are marked, b is taken. With
    // none marked, `selected` is left as it was.
    if (choice.selected && !select.selected) select.selected = choice.value;
  }
  return ui::field::render(
      {.label = std::string(label), .id = std::string(name), .control = ui::native_select::render(std::move(select))});
}

Markup model_select(const std::optional<std::vector<ModelChoice>>& models, std::string_view label,
                    std::string_view name, const std::optional<std::string>& current) {
  // Both members are views into the strings of `models`, so groups may be used only while the
  // caller's list lives, which covers this call.
  struct Group {
    std::string_view label;
    std::vector<std::string_view> ids;
  };
  std::vector<Group> groups;
  // Counts offered choices over all groups, not the groups; the filter box depends on it.
  std::size_t kept = 0;
  bool listed = false;
  if (models) {
    for (const ModelChoice& choice : *models) {
      // Skipped before the comparison with `current`, so a saved model whose choice has no group
      // counts as not listed.
      if (!choice.group) continue;
      ++kept;
      if (current && choice.id == *current) listed = true;
      // Groups keep the order in which their labels first appear, and scattered choices of one
      // label are joined: labels B, A, B give the groups B and A.
      auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.label == *choice.group; });
      if (group == groups.end()) {
        groups.push_back({*choice.group, {}});
        // `push_back` may move the vector's storage, so the iterator is taken anew rather than
        // reused.
        group = std::prev(groups.end());
      }
      group->ids.push_back(choice.id);
    }
    // Moves the native group to the front and leaves the others in their order: X, Y, native
    // becomes native, X, Y. The discarded return value is merely the boundary between the two
    // parts.
    std::stable_partition(
        groups.begin(), groups.end(), [](const Group& g) { return g.label == "Claude Code (native)"; });
  }
  const bool default_selected = !current || current->empty();
  // When the list could not be read, `listed` is still false, so a non-empty saved model is
  // unlisted here too and gets an option of its own.
  const bool unlisted = !default_selected && !listed;
  return markup::build([&](Builder& b) {
    b.html(R"(<div class="model-pick"><div class="xkr-field"><label class="xkr-label" for=")"_html);
    b.text(name);
    b.html(R"(">)"_html);
    b.text(label);
    b.html("</label>"_html);
    // 24 choices give no filter box, 25 do.
    if (kept > 24) {
      b.html(R"(<input type="search" class="xkr-input model-pick__filter" data-model-filter=")"_html);
      b.text(name);
      b.html(R"(" placeholder="Filter models)"
             "\u2026"
             R"(" aria-label="Filter models" autocomplete="off">)"_html);
    }
    b.html(R"(<div class="xkr-native-select"><select class="xkr-native-select__select" id=")"_html);
    b.text(name);
    b.html(R"(" name=")"_html);
    b.text(name);
    b.html(default_selected ? R"("><option value="" selected>default</option>)"_html
                            : R"("><option value="">default</option>)"_html);
    if (unlisted) {
      b.html(R"(<option value=")"_html);
      b.text(*current);
      b.html(R"(" selected>)"_html);
      b.text(*current);
      b.html(" (not in the list)</option>"_html);
    }
    for (const Group& group : groups) {
      b.html(R"(<optgroup label=")"_html);
      b.text(group.label);
      b.html(R"(">)"_html);
      for (std::string_view id : group.ids) {
        b.html(R"(<option value=")"_html);
        b.text(id);
        // `default_selected` is tested first because `current` may be absent, and then it must not
        // be dereferenced.
        b.html(!default_selected && id == *current ? R"(" selected>)"_html : R"(">)"_html);
        b.text(id);
        b.html("</option>"_html);
      }
      b.html("</optgroup>"_html);
    }
    // The path is written as a plain start tag; the HTML parser closes it
    // with the svg's end tag, so the tree is the same as with "/>".
    b.html(
        R"(</select><svg class="xkr-native-select__chevron" width="16" height="16" viewBox="0 0 24 24" fill="none" )"
        R"(stroke="currentColor" stroke-width="2" aria-hidden="true"><path d="m6 9 6 6 6-6"></svg></div></div>)"_html);
    // At most one note is written. A list that was read but is empty is not a failed read: it
    // falls under the first branch if a model is saved, and otherwise gives no note.
    if (models && unlisted) {
      b.html(R"(<p class="muted">Unknown model )"_html);
      b.text(*current);
      b.html("; pick one from the list. Saving will use default unless you choose a Model.</p>"_html);
    } else if (!models) {
      b.html(R"(<p class="muted">Model choices could not be loaded. Try again.</p>)"_html);
    }
    b.html("</div>"_html);
  });
}

// Header texts are escaped and rows are not, so each row's cells must already be escaped by
// whoever made them.
Markup table(const std::vector<std::string>& headers, std::vector<Markup> rows) {
  return markup::build([&](Builder& b) {
    b.html(R"(<div class="xkr-table-wrapper"><table class="xkr-table xkr-table--hoverable"><thead><tr>)"_html);
    for (const std::string& header : headers) b.el("th").cls("xkr-table__th").text(header);
    b.html("</tr></thead><tbody>"_html);
    for (Markup& row : rows) b.html(row);
    b.html("</tbody></table></div>"_html);
    // `rows` was taken by value, so this empties the function's own vector and not the caller's.
    rows.clear();
  });
}

Markup empty_state(std::string_view text) {
  return ui::empty_state::render({.title = std::string(text), .kind = ui::empty_state::Kind::Empty});
}

}  // namespace tessaline_ui::widgets
