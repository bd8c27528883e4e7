// The form controls and the composer byte for byte.

#include <gtest/gtest.h>

#include <string>

#include "tarnel_ui/primitives/composer.hpp"
#include "tarnel_ui/primitives/form.hpp"

namespace {

using namespace tarnel_ui::primitives;
using markup::Literal;
using markup::Markup;

// Nothing passed here says that the field is invalid. The invalid modifier class and data-invalid
// follow from there being an error message.
TEST(Field, DefaultsAndLines) {
  // With no arguments the field supplies its own label text, the id "field-1" and a bare text
  // input as its control. That id appears twice, in data-field-control and in the label's for.
  EXPECT_EQ(
      field::render({}).str(),
      R"(<div class="xkr-field" data-xkr="field-feedback" data-field-control="field-1"><label class="xkr-field__label" for="field-1">)"
      R"(Label</label><input class="xkr-input" type="text"></div>)");
  // Two sources of errors are given at once. The single error takes the id "n-err", and the list
  // entries add a zero-based index to it, so E1 is "n-err-0" and E2 is "n-err-1". The control is
  // Markup and goes in unescaped, between the label and the description, with the error paragraphs
  // last.
  EXPECT_EQ(
      field::render({.label = "Name",
                     .id = "n",
                     .errors = {"E1", "E2"},
                     .control = Markup(Literal("<x>")),
                     .description = "Help",
                     .error = "Main",
                     .required = true,
                     .orientation = field::Orientation::Responsive})
          .str(),
      R"(<div class="xkr-field xkr-field--invalid xkr-field--responsive" data-xkr="field-feedback" data-field-control="n" data-invalid="true">)"
      R"(<label class="xkr-field__label" for="n">Name<span class="xkr-field__required" aria-label="required">*</span></label><x>)"
      R"(<p class="xkr-field__description" id="n-desc">Help</p><p class="xkr-field__error" id="n-err" role="alert">Main</p>)"
      R"(<p class="xkr-field__error" id="n-err-0" role="alert">E1</p><p class="xkr-field__error" id="n-err-1" role="alert">E2</p></div>)");
  // The list alone, without a main error, must be enough to mark the field as invalid.
  const std::string only_list =
      field::render({.id = "n", .errors = {"E1"}, .orientation = field::Orientation::Horizontal}).str();
  EXPECT_NE(only_list.find(R"(class="xkr-field xkr-field--invalid xkr-field--horizontal")"), std::string::npos);
  // The closing quote in the search text matters: without it the search would also match
  // "n-err-0", which this field does contain.
  EXPECT_EQ(only_list.find(R"(id="n-err")"), std::string::npos);
}

// Designated initialisers must follow the order in which the struct declares its members, so the
// order of the arguments says nothing about the order of the attributes. Here placeholder is
// passed before id but written after it.
TEST(Input, AttributeOrder) {
  // The quote in the value must become &quot;, or it would end the attribute early. The flags come
  // out as required, disabled, readonly, followed by the two aria attributes.
  EXPECT_EQ(
      input::render({.name = "n",
                     .placeholder = "p",
                     .value = "v\"",
                     .id = "i",
                     .described_by = "i-desc",
                     .disabled = true,
                     .required = true,
                     .invalid = true,
                     .readonly = true,
                     .input_type = input::InputType::Email})
          .str(),
      R"(<input class="xkr-input" type="email" name="n" id="i" placeholder="p" value="v&quot;" required disabled readonly )"
      R"(aria-invalid="true" aria-describedby="i-desc">)");
  // Unset text attributes are still written, as empty strings, while unset flags and aria
  // attributes are left out altogether. The file type also brings its own modifier class.
  EXPECT_EQ(input::render({.input_type = input::InputType::File}).str(),
            R"(<input class="xkr-input xkr-input--file" type="file" name="" id="" placeholder="" value="">)");
}

TEST(Textarea, EscapesTheApostropheToo) {
  // The value is written as the element's content and not as an attribute, yet it gets the same
  // escaping as name and placeholder, quotes and apostrophe included. The error flag shows up only
  // as aria-invalid.
  EXPECT_EQ(
      textarea::render({.name = "n'",
                        .placeholder = "it's",
                        .value = "<a href=\"x\">it's & more</a>",
                        .id = "t",
                        .rows = 4,
                        .disabled = true,
                        .required = true,
                        .error = true,
                        .readonly = true,
                        .resize = textarea::Resize::None})
          .str(),
      R"(<textarea class="xkr-textarea xkr-textarea--resize-none" name="n&#39;" id="t" placeholder="it&#39;s" rows="4" )"
      R"(required disabled readonly aria-invalid="true">&lt;a href=&quot;x&quot;&gt;it&#39;s &amp; more&lt;/a&gt;</textarea>)");
  // Escaping is not idempotent: text that already holds an entity has its ampersand escaped again,
  // so "&amp;" turns into "&amp;amp;". Callers must pass raw text and escape it once.
  EXPECT_EQ(textarea::escape_html("&amp;'").str(), "&amp;amp;&#39;");
}

TEST(Checkbox, PlainAndDescribed) {
  // Without a description the label span follows the indicator directly; the wrapping text span
  // appears only in the described case below.
  EXPECT_EQ(
      checkbox::render({}).str(),
      R"(<label class="xkr-checkbox" for="checkbox"><input type="checkbox" class="xkr-checkbox__input" id="checkbox" name="checkbox" value="on">)"
      R"(<span class="xkr-checkbox__indicator" aria-hidden="true"></span><span class="xkr-checkbox__label">Checkbox</span></label>)");
  // HTML has no attribute for the indeterminate state, so it shows only as a modifier class on the
  // indicator, and the input keeps its checked attribute. Disabled and invalid each appear twice,
  // as a class on the outer label and as an attribute on the input.
  EXPECT_EQ(
      checkbox::render({.name = "a",
                        .value = "true",
                        .label = "A",
                        .id = "a",
                        .description = "d",
                        .checked = true,
                        .indeterminate = true,
                        .disabled = true,
                        .required = true,
                        .invalid = true})
          .str(),
      R"(<label class="xkr-checkbox xkr-checkbox--disabled xkr-checkbox--invalid" for="a"><input type="checkbox" class="xkr-checkbox__input" )"
      R"(id="a" name="a" value="true" aria-invalid="true" checked disabled required><span class="xkr-checkbox__indicator )"
      R"(xkr-checkbox__indicator--indeterminate" aria-hidden="true"></span><span class="xkr-checkbox__text">)"
      R"(<span class="xkr-checkbox__label">A</span><span class="xkr-checkbox__description">d</span></span></label>)");
}

// The namespace ends in an underscore because switch is a C++ keyword. A button of type "button"
// adds nothing to a form submission, so the hidden input beside it carries the name and the value.
TEST(Switch, ButtonHiddenValueAndLabel) {
  // The default label "Toggle" is used twice, as the button's aria-label and as the visible label
  // element tied to it by id.
  EXPECT_EQ(
      switch_::render({}).str(),
      R"(<span class="xkr-switch-wrap"><button type="button" class="xkr-switch" role="switch" aria-checked="false" aria-label="Toggle" )"
      R"(id="switch" data-xkr="switch" data-name="switch"><span class="xkr-switch__thumb" aria-hidden="true"></span></button>)"
      R"(<input type="hidden" name="switch" value="false" class="xkr-switch__value" aria-hidden="true">)"
      R"(<label for="switch" class="xkr-switch__label">Toggle</label></span>)");
  // Checked has to agree in two places, aria-checked on the button and the value of the hidden
  // input. An empty label removes the label element but leaves an empty aria-label. Disabled goes
  // on the button, while aria-invalid and required go on the hidden input.
  EXPECT_EQ(
      switch_::render({.name = "s",
                       .id = "s",
                       .label = "",
                       .checked = true,
                       .disabled = true,
                       .small = true,
                       .invalid = true,
                       .required = true})
          .str(),
      R"(<span class="xkr-switch-wrap"><button type="button" class="xkr-switch xkr-switch--sm" role="switch" aria-checked="true" aria-label="" )"
      R"(id="s" data-xkr="switch" data-name="s" disabled><span class="xkr-switch__thumb" aria-hidden="true"></span></button>)"
      R"(<input type="hidden" name="s" value="true" class="xkr-switch__value" aria-hidden="true" aria-invalid="true" required></span>)");
  // An explicit aria_label names the button when there is no visible label to take the name from.
  EXPECT_NE(switch_::render({.label = "", .aria_label = "Named"}).str().find(R"(aria-label="Named")"),
            std::string::npos);
}

// The common tail of the expected select markup. It includes the closing div of the outer wrapper,
// so an expected string that ends with it must not close that div itself.
constexpr std::string_view CHEVRON =
    R"(<span class="xkr-native-select__chevron" aria-hidden="true"><svg xmlns="http://www.w3.org/2000/svg" width="15" height="15" )"
    R"(viewBox="0 0 24 24" fill="none" )"
    R"(stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="m6 9 6 6 6-6"/></svg></span></div>)";

TEST(NativeSelect, PlaceholderSelectionAndChevron) {
  // The third member of an option marks it as disabled.
  const std::vector<native_select::NativeOption> options = {{"claude", "Claude", false}, {"codex", "Codex", true}};
  // An empty selection matches neither option, so the placeholder takes the selected attribute.
  // Being disabled and hidden as well, it is shown at first but cannot be picked from the list.
  EXPECT_EQ(
      native_select::render({.name = "a",
                             .id = "a",
                             .options = options,
                             .selected = "",
                             .placeholder = "Pick",
                             .described_by = "d",
                             .disabled = true,
                             .required = true,
                             .invalid = true})
          .str(),
      std::string(
          R"(<div class="xkr-native-select"><select class="xkr-native-select__select" name="a" id="a" disabled required )"
          R"(aria-invalid="true" aria-describedby="d"><option value="" disabled selected hidden>Pick</option>)"
          R"(<option value="claude">Claude</option><option value="codex" disabled>Codex</option></select>)") +
          std::string(CHEVRON));
  // Once a real option is selected, the placeholder stays in the list but loses its selected
  // attribute, so that only one option claims the selection.
  const std::string chosen =
      native_select::render({.name = "a", .id = "a", .options = options, .selected = "codex", .placeholder = "Pick"})
          .str();
  EXPECT_NE(chosen.find(R"(<option value="" disabled hidden>Pick</option>)"), std::string::npos);
  // Being disabled does not stop an option from being rendered as the current selection.
  EXPECT_NE(chosen.find(R"(<option value="codex" selected disabled>Codex</option>)"), std::string::npos);
  EXPECT_EQ(native_select::render({.name = "e", .id = "e"}).str(),
            R"(<div class="xkr-native-select"><select class="xkr-native-select__select" name="e" id="e"></select>)" +
                std::string(CHEVRON));
}

TEST(Composer, DefaultIsReady) {
  // An empty action makes the browser post to the page's own address. The spacer is written even
  // with no chips or tools around it, and the optional parts, such as the status line and the
  // aria-label, leave no empty elements behind.
  EXPECT_EQ(
      composer::render({}).str(),
      R"(<div class="xkr-composer xkr-composer--ready"><form class="xkr-composer__form" action="" method="post">)"
      R"(<div class="xkr-composer__field"><textarea class="xkr-composer__input" name="message" rows="2" placeholder=""></textarea>)"
      R"(<div class="xkr-composer__actions"><span class="xkr-composer__spacer"></span>)"
      R"(<button type="submit" class="xkr-composer__send">Send</button></div></div></form></div>)");
}

// HTML does not allow a form inside a form, so the secondary form is written after the main one.
// The interrupt button sits within the main form and reaches the other through its form attribute,
// which must equal that form's id.
TEST(Composer, ExecutingWithEverySlot) {
  EXPECT_EQ(composer::render({.action = "/s/x/send",
                              .placeholder = "Say",
                              .value = "draft <b>",
                              .chips = {{.label = "opus",
                                         .leading = Markup(Literal("<i>")),
                                         .trailing = Markup(Literal("</i>")),
                                         .accent = true},
                                        {.label = "plain"}},
                              .controls = {Markup(Literal("<select></select>"))},
                              .tools = {Markup(Literal("<button>t</button>"))},
                              .interrupt_label = "Stop",
                              .secondary_action = "/s/x/stop",
                              .kbd = "\u21B5",
                              .status = Markup(Literal("ok")),
                              .aria_label = "Message",
                              .prefix = Markup(Literal("<p>")),
                              .voice = true,
                              .flat = true,
                              .state = composer::State::Executing})
                .str(),
            "<div class=\"xkr-composer xkr-composer--executing xkr-composer--flat\"><form class=\"xkr-composer__form\" "
            "action=\"/s/x/send\" "
            "method=\"post\"><div class=\"xkr-composer__field\"><p><textarea class=\"xkr-composer__input\" "
            "name=\"message\" rows=\"2\" "
            "aria-label=\"Message\" placeholder=\"Say\">draft &lt;b&gt;</textarea><div class=\"xkr-composer__actions\">"
            "<span class=\"xkr-composer__chip xkr-composer__chip--accent\"><i>opus</i></span><span "
            "class=\"xkr-composer__chip\">plain</span>"
            "<span class=\"xkr-composer__chip xkr-composer__chip--control\"><select></select></span><span "
            "class=\"xkr-composer__spacer\"></span>"
            "<button type=\"button\" class=\"xkr-composer__voice\" aria-label=\"Voice input\">\u25C9</button>"
            "<button type=\"submit\" form=\"xkr-composer-secondary\" "
            "class=\"xkr-composer__interrupt\">Stop</button><button>t</button>"
            "<button type=\"submit\" class=\"xkr-composer__send\">Send<span "
            "class=\"xkr-composer__kbd\">\u21B5</span></button></div></div>"
            "<div class=\"xkr-composer__status\">ok</div></form><form id=\"xkr-composer-secondary\" "
            "class=\"xkr-composer__secondary\" "
            "action=\"/s/x/stop\" method=\"post\"></form></div>");
}

TEST(Composer, InterruptAndSecondaryByState) {
  // Executing with a secondary action and no label: the form, no button.
  const std::string no_label =
      composer::render({.secondary_action = "/stop", .state = composer::State::Executing}).str();
  // The secondary action alone must not produce a button, since there would be no text to put on
  // it.
  EXPECT_EQ(no_label.find("xkr-composer__interrupt"), std::string::npos);
  EXPECT_NE(no_label.find(R"(<form id="xkr-composer-secondary")"), std::string::npos);
  // A label without a secondary action: a plain button.
  EXPECT_NE(composer::render({.interrupt_label = "Stop", .state = composer::State::Executing})
                .str()
                .find(R"(<button type="button" class="xkr-composer__interrupt">Stop</button>)"),
            std::string::npos);
  // Ready and growing ignore both.
  for (auto state : {composer::State::Ready, composer::State::Growing}) {
    const std::string text =
        composer::render({.interrupt_label = "Stop", .secondary_action = "/stop", .state = state}).str();
    // The bare words are searched for so that a class, an id or a form attribute left over from
    // either part would fail the test.
    EXPECT_EQ(text.find("interrupt"), std::string::npos);
    EXPECT_EQ(text.find("secondary"), std::string::npos);
  }
  // The icon send button hides its label and drops the key hint.
  EXPECT_NE(
      composer::render({.kbd = "K", .icon_send = true})
          .str()
          .find(
              R"(<button type="submit" class="xkr-composer__send xkr-composer__send--icon"><span class="xkr-sr-only">Send</span></button>)"),
      std::string::npos);
}

TEST(Composer, Asleep) {
  // An empty send label falls back to "Wake" in this state, and an empty placeholder to "Type to
  // wake". The input shrinks to one row.
  EXPECT_EQ(
      composer::render({.send_label = "", .state = composer::State::Asleep}).str(),
      R"(<div class="xkr-composer xkr-composer--asleep"><form class="xkr-composer__form" action="" method="post">)"
      R"(<div class="xkr-composer__sleepbar"><span class="xkr-composer__state-tag">ASLEEP</span>)"
      R"(<textarea class="xkr-composer__input xkr-composer__input--sleep" name="message" rows="1" placeholder="Type to wake"></textarea>)"
      R"(<button type="submit" class="xkr-composer__wake">Wake</button></div></form></div>)");
  // Every slot is filled to show which ones survive sleep. Prefix, controls, tools, aria-label and
  // the flat modifier stay; chips, status, voice, key hint, interrupt and the secondary form are
  // dropped. The send label is not set here, so its default "Send" is used instead of "Wake".
  EXPECT_EQ(
      composer::render({.placeholder = "p",
                        .chips = {{.label = "gone"}},
                        .controls = {Markup(Literal("c"))},
                        .tools = {Markup(Literal("t"))},
                        .interrupt_label = "Stop",
                        .secondary_action = "/x",
                        .kbd = "K",
                        .status = Markup(Literal("s")),
                        .aria_label = "A",
                        .prefix = Markup(Literal("P")),
                        .voice = true,
                        .flat = true,
                        .state = composer::State::Asleep})
          .str(),
      R"(<div class="xkr-composer xkr-composer--asleep xkr-composer--flat"><form class="xkr-composer__form" action="" method="post">)"
      R"(<div class="xkr-composer__sleepbar">P<span class="xkr-composer__state-tag">ASLEEP</span>)"
      R"(<textarea class="xkr-composer__input xkr-composer__input--sleep" name="message" rows="1" aria-label="A" placeholder="p"></textarea>)"
      R"(<span class="xkr-composer__chip xkr-composer__chip--control">c</span>t<button type="submit" class="xkr-composer__wake">Send</button>)"
      R"(</div></form></div>)");
}

}  // namespace
