// The harness's words and the choice sets of the message box.

#include <array>
#include <cstddef>
#include <utility>

#include "markup/builder.hpp"
#include "tessaline_ui/pages/composer_bar/composer_bar.hpp"

namespace tessaline_ui::pages::composer_bar {

using markup::Builder;
using markup::Markup;

namespace composer_cset_impl {

// One harness's slug, name and description, in the order of `Harness::Kind`.
struct HarnessWords {
  // For Custom this is only the prefix "custom:"; slug_of adds the program's name behind it. The
  // other nine slugs are complete and are all words that Harness::from_slug accepts.
  std::string_view slug;
  std::string_view name;
  std::string_view description;
};

// words() uses the number of the kind as the index, so a row in the wrong place still compiles but
// gives a harness another one's words. Codex, for example, is 3 in the enum and so reads the
// fourth row. A new kind needs its row at the same position here, and the array size raised with
// it.
constexpr std::array<HarnessWords, 10> HARNESS_WORDS = {{
    {"claude-code", "Claude Code", "Anthropic\u2019s coding agent"},
    {"pi", "Pi", "One agent for many model providers"},
    {"grok", "Grok", "xAI\u2019s coding agent"},
    {"codex", "Codex", "OpenAI\u2019s coding agent"},
    {"kimi", "Kimi", "Moonshot\u2019s coding agent"},
    {"agy", "Gemini (Antigravity)", "Google\u2019s coding agent"},
    {"morvane-agent", "Morvane agent", "Remembers nothing between turns"},
    {"opencode", "OpenCode", "Runs free and open models with no key"},
    {"custom:", "Custom", "A program set for this session"},
    {"api-direct", "Anthropic API", "Replies only, with no agent program"},
}};

// The index is not checked, so the kind has to be one of the ten enumerators; a number cast from
// elsewhere would read past the table.
const HarnessWords& words(const Harness& harness) { return HARNESS_WORDS[static_cast<std::size_t>(harness.kind)]; }

}  // namespace composer_cset_impl

using namespace composer_cset_impl;

// A custom harness whose program is "foo" gives "custom:foo". Harness::from_slug has no entry for
// that form, so such a slug cannot be turned back into a Harness through it.
std::string slug_of(const Harness& harness) {
  std::string out(words(harness).slug);
  if (harness.kind == Harness::Kind::Custom) out += harness.program;
  return out;
}

std::string_view name_of(const Harness& harness) { return words(harness).name; }

std::string_view description_of(const Harness& harness) { return words(harness).description; }

Markup ico(const Markup& inner) {
  return markup::build([&](Builder& b) {
    b.el("svg").cls("ui-ico").attr("viewBox", "0 0 20 20").attr("aria-hidden", "true").html(inner);
  });
}

Markup ico_sm() {
  return Markup(markup::Literal(R"(<svg class="ui-ico ui-ico--sm cset__chev" viewBox="0 0 20 20" aria-hidden="true">)"
                                R"(<path d="M7 8l3-3 3 3M7 12l3 3 3-3"/></svg>)"));
}

namespace composer_cset_impl {

// The drawing of glyphs, faces and rows straight into the menu being drawn:
// a menu holds dozens of rows, each drawn once.
void write_glyph(Builder& b, const Glyph& glyph) {
  if (const auto* icon = std::get_if<Glyph::Icon>(&glyph.what)) {
    b.el("svg").cls("ui-ico").attr("viewBox", "0 0 20 20").attr("aria-hidden", "true").html(icon->inner);
  } else if (const auto* meter = std::get_if<Glyph::Meter>(&glyph.what)) {
    b.el("span")
        .cls("cset-meter")
        .attr("data-level", meter->level)
        .attr("aria-hidden", "true")
        .html(markup::Literal("<i></i><i></i><i></i><i></i><i></i>"));
  } else {
    // A blank glyph still writes an empty span, so each menu row has the same run of children:
    // check, glyph, text, face. write_face does the opposite and leaves a blank glyph out.
    b.el("span").end();
  }
}

void write_face(Builder& b, const Glyph& glyph, std::string_view label) {
  if (!std::holds_alternative<Glyph::Blank>(glyph.what)) write_glyph(b, glyph);
  b.el("span").cls("cset__label").text(label);
}

constexpr markup::Literal CHECK_MARK(R"(<svg class="ui-ico" viewBox="0 0 20 20" aria-hidden="true">)"
                                     R"(<path d="M5 10.4l3.2 3.1L15 6.6"/></svg>)");

// The value "global" is the one that also gets data-match="inherit", which ties that row to the
// select's "inherit" option; the select itself has no such mark on its "global" option.
void write_item(Builder& b, const Choice& choice, bool checked) {
  b.el("button")
      .attr("type", "button")
      .cls("cset-item")
      .attr("role", "menuitemradio")
      .attr("tabindex", "-1")
      .attr("aria-checked", checked ? "true" : "false")
      .attr("data-value", choice.value)
      .attr_if(choice.danger, "data-tone", "danger")
      .attr_if(choice.value == "global", "data-match", "inherit")
      .body([&] {
        b.el("span").cls("cset-item__check").attr("aria-hidden", "true").html(CHECK_MARK);
        write_glyph(b, choice.glyph);
        b.el("span").cls("cset-item__text").body([&] {
          b.el("span").text(choice.name);
          if (choice.description) b.el("span").cls("cset-item__desc").text(*choice.description);
        });
        // A hidden copy of what the closed button shows for this choice. Both go through
        // write_face, so the copy and the button's face have the same markup.
        b.el("span").cls("cset-item__face").flag("hidden").body([&] {
          write_face(b, choice.glyph, choice.face_label);
        });
      });
}

}  // namespace composer_cset_impl

Markup Glyph::render() const {
  return markup::build([&](Builder& b) { write_glyph(b, *this); });
}

Markup face(const Glyph& glyph, std::string_view label) {
  return markup::build([&](Builder& b) { write_face(b, glyph, label); });
}

Markup choice_item(const Choice& choice, bool checked) {
  return markup::build([&](Builder& b) { write_item(b, choice, checked); });
}

// Draws one setting twice: as a real select that carries the form value, and as a button with a
// menu of the same choices. The choices must not be empty, because the face starts from
// choices.front(). With no current value the select marks "inherit", while the button and the
// checked row show the first choice. With a current value that matches no choice, the face is
// again the first one and no option is marked selected.
Markup select_cset(std::string_view key, std::string_view field, std::string_view what, std::span<const Choice> choices,
                   const std::optional<std::string>& current, std::string_view inherit_text, bool locked,
                   const std::optional<std::string>& note) {
  // The key "model" gives "cset-model-menu". The id ties the button's aria-controls to its menu,
  // so keys must differ within a page, and "enter" is taken by the Enter-key control's menu.
  const std::string menu_id = "cset-" + std::string(key) + "-menu";
  const Choice* face_choice = &choices.front();
  if (current) {
    for (const Choice& choice : choices) {
      if (choice.value == *current) {
        face_choice = &choice;
        break;
      }
    }
  }
  return markup::build([&](Builder& b) {
    b.el("div").cls("cset").attr("data-cset", key).attr("data-summary", "").body([&] {
      // A browser leaves a disabled select out of the form it posts, so a locked set sends no
      // value at all for its field, not even "inherit".
      b.el("select")
          .attr("name", field)
          .attr("aria-label", what)
          .attr("title",
                locked ? "A turn is running. Change this when it ends, or interrupt it first."
                       : "Applies from your next message")
          .flag_if(locked, "disabled")
          .body([&] {
            b.el("option").attr("value", "inherit").flag_if(!current, "selected").text(inherit_text);
            for (const Choice& choice : choices) {
              b.el("option")
                  .attr("value", choice.value)
                  .flag_if(current && *current == choice.value, "selected")
                  .text(choice.option_text);
            }
          });
      b.el("button")
          .attr("type", "button")
          .cls("cset__btn")
          .attr("aria-haspopup", "menu")
          .attr("aria-expanded", "false")
          .attr("aria-controls", menu_id)
          .attr("data-what", what)
          .attr("aria-label", std::string(what) + ": " + face_choice->face_label)
          .attr_if(face_choice->danger, "data-tone", "danger")
          .flag_if(locked, "disabled")
          .body([&] {
            b.el("span").cls("cset__face").body([&] { write_face(b, face_choice->glyph, face_choice->face_label); });
            b.html(ico_sm());
          });
      b.el("div")
          .cls("cset__menu")
          .attr("id", menu_id)
          .attr("role", "menu")
          .attr("aria-label", what)
          .flag("hidden")
          .body([&] {
            b.el("p").cls("menu-h").text(what);
            // Points at the group of the row before, and is null ahead of the first row. A heading
            // is written where a group begins: groups A, A, none, A give a heading before the
            // first and the fourth row, since the ungrouped row between them ends the run. Choices
            // of one group therefore have to stand next to each other to share one heading.
            const std::optional<std::string>* previous = nullptr;
            for (const Choice& choice : choices) {
              if (choice.group && (previous == nullptr || !*previous || **previous != *choice.group)) {
                b.el("p").cls("menu-h").text(*choice.group);
              }
              previous = &choice.group;
              // Compared by value and not by position, so two choices with the same value would
              // both be drawn as checked.
              write_item(b, choice, choice.value == face_choice->value);
            }
            if (note) b.el("p").cls("cset__note").text(*note);
          });
    });
  });
}

}  // namespace tessaline_ui::pages::composer_bar
