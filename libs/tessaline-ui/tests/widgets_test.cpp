// The page form and table widgets: fixed markup byte for byte, the model
// picker's grouping, selection and filter box, the select's first choice.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessaline_ui/widgets.hpp"

namespace {

using namespace tessaline_ui::widgets;
using markup::Literal;
using markup::Markup;

// This is the tail of every picker: it closes the select, draws the arrow, then closes the
// select's wrapper and the field, leaving the outer model-pick div open. Each expected string that
// uses it must therefore end with its own closing div, after a message paragraph if there is one.
constexpr std::string_view PICK_CHEVRON =
    R"(</select><svg class="xkr-native-select__chevron" width="16" height="16" viewBox="0 0 24 24" fill="none" )"
    R"(stroke="currentColor" stroke-width="2" aria-hidden="true"><path d="m6 9 6 6 6-6"></svg></div></div>)";

TEST(Widgets, SectionTableAndEmptyState) {
  // The title is plain text and gets escaped, while the body is Markup and goes in untouched. The
  // empty actions argument still yields its span.
  EXPECT_EQ(
      section("A & B", Markup(), Markup(Literal("<p>x</p>"))).str(),
      R"(<section class="page-section"><h2 class="section-label">A &amp; B<span class="section-label__actions"></span></h2>)"
      R"(<p>x</p></section>)");
  // With no headings and no rows, the head keeps an empty row and the wrapper stays.
  EXPECT_EQ(
      table({}, {}).str(),
      R"(<div class="xkr-table-wrapper"><table class="xkr-table xkr-table--hoverable"><thead><tr></tr></thead><tbody></tbody></table></div>)");
  // Headings are escaped like titles, but rows arrive as finished Markup, so whoever builds a row
  // must escape its cells.
  EXPECT_EQ(
      table({"Name", "<When>"}, {Markup(Literal("<tr><td>a</td></tr>"))}).str(),
      R"(<div class="xkr-table-wrapper"><table class="xkr-table xkr-table--hoverable"><thead><tr><th class="xkr-table__th">Name</th>)"
      R"(<th class="xkr-table__th">&lt;When&gt;</th></tr></thead><tbody><tr><td>a</td></tr></tbody></table></div>)");
  EXPECT_EQ(empty_state("No flows").str(),
            "<div class=\"xkr-empty-state\" data-state=\"empty\"><div class=\"xkr-empty-state__icon "
            "xkr-empty-state__icon--default\" "
            "aria-hidden=\"true\">\u25C7</div><h3 class=\"xkr-empty-state__title\">No flows</h3></div>");
}

TEST(Widgets, CardsAndFields) {
  // The readout div is present even though nothing fills it, and the body follows the header
  // without a wrapper.
  EXPECT_EQ(
      card_with_actions("Agents", Markup(Literal("<a>New</a>")), Markup(Literal("<div>b</div>"))).str(),
      R"(<header class="masthead"><div class="masthead__top"><div class="masthead__main"><h1 class="masthead__title vy-display">)"
      R"(Agents</h1><div class="masthead__readout"></div></div><div class="masthead__actions"><a>New</a></div></div>)"
      R"(<hr class="masthead__rule"></header><div>b</div>)");
  EXPECT_EQ(
      card_interruption("Stop?", Markup(Literal("b"))).str(),
      R"(<div class="xkr-card--interruption"><div class="xkr-card"><div class="xkr-card__header"><div class="xkr-card__header-text">)"
      R"(<h3 class="xkr-card__title">Stop?</h3></div></div><div class="xkr-card__body xkr-stack">b</div></div></div>)");
  // The last two arguments are the value, then the placeholder. The field name is repeated as the
  // input's id, the label's target and the feedback hook, so these must change together.
  EXPECT_EQ(
      form_field("Name", "name", "v", "p").str(),
      R"(<div class="xkr-field" data-xkr="field-feedback" data-field-control="name"><label class="xkr-field__label" for="name">Name</label>)"
      R"(<input class="xkr-input" type="text" name="name" id="name" placeholder="p" value="v"></div>)");
  // The value becomes the element's text rather than an attribute, and its apostrophe is escaped
  // there too. An empty placeholder is still written out.
  EXPECT_EQ(
      form_textarea("Prompt", "prompt", "it's", 6).str(),
      R"(<div class="xkr-field" data-xkr="field-feedback" data-field-control="prompt"><label class="xkr-field__label" for="prompt">Prompt</label>)"
      R"(<textarea class="xkr-textarea xkr-textarea--resize-vertical" name="prompt" id="prompt" placeholder="" rows="6">it&#39;s</textarea></div>)");
  EXPECT_EQ(
      form_checkbox("On", "on", true).str(),
      R"(<label class="xkr-checkbox" for="on"><input type="checkbox" class="xkr-checkbox__input" id="on" name="on" value="true" checked>)"
      R"(<span class="xkr-checkbox__indicator" aria-hidden="true"></span><span class="xkr-checkbox__label">On</span></label>)");
}

TEST(Widgets, FormSelectTakesTheFirstSelected) {
  // Both b and c are flagged, yet only b may come out selected; c must be written as a plain
  // option.
  const std::string text = form_select("Agent", "agent", {{"a", "A", false}, {"b", "B", true}, {"c", "C", true}}).str();
  EXPECT_NE(text.find(R"(<option value="b" selected>B</option><option value="c">C</option>)"), std::string::npos);
  EXPECT_NE(text.find(R"(<option value="a">A</option>)"), std::string::npos);
  // With no choice flagged, nothing is selected on the caller's behalf. The search covers the
  // whole markup, so a class name containing "selected" would also fail it.
  EXPECT_EQ(form_select("Agent", "agent", {{"a", "A", false}}).str().find("selected"), std::string::npos);
}

TEST(ModelSelect, UnreadableListKeepsTheSavedModel) {
  // A missing list still offers the saved m1 as the selected option, so submitting the form sends
  // m1 back and not the empty default.
  EXPECT_EQ(model_select(std::nullopt, "Model", "model", std::string("m1")).str(),
            R"(<div class="model-pick"><div class="xkr-field"><label class="xkr-label" for="model">Model</label>)"
            R"(<div class="xkr-native-select"><select class="xkr-native-select__select" id="model" name="model">)"
            R"(<option value="">default</option><option value="m1" selected>m1 (not in the list)</option>)" +
                std::string(PICK_CHEVRON) +
                R"(<p class="muted">Model choices could not be loaded. Try again.</p></div>)");
}

TEST(ModelSelect, GroupsNativeFirstAndSelection) {
  // An OpenAI model comes first and the two OpenAI ones are apart, so the expected order below can
  // come only from grouping and from moving the native group to the front.
  const std::vector<ModelChoice> models = {
      {"gpt-x", "OpenAI"}, {"loose", std::nullopt}, {"opus", "Claude Code (native)"}, {"gpt-y", "OpenAI"}};
  // The native group's line needs the x delimiter: its label contains a parenthesis followed by a
  // quote, which would end a plain raw string early.
  EXPECT_EQ(
      model_select(models, "Model", "m", std::string("gpt-y")).str(),
      R"(<div class="model-pick"><div class="xkr-field"><label class="xkr-label" for="m">Model</label>)"
      R"(<div class="xkr-native-select"><select class="xkr-native-select__select" id="m" name="m"><option value="">default</option>)"
      R"x(<optgroup label="Claude Code (native)"><option value="opus">opus</option></optgroup>)x"
      R"(<optgroup label="OpenAI"><option value="gpt-x">gpt-x</option><option value="gpt-y" selected>gpt-y</option></optgroup>)" +
          std::string(PICK_CHEVRON) + "</div>");
  // A choice without a group is not offered, so saving it again is "not in the list".
  const std::string loose = model_select(models, "Model", "m", std::string("lo<ose")).str();
  // The "<" in the saved name shows that escaping holds in the attribute, the option text and the
  // message below.
  EXPECT_NE(loose.find(R"(<option value="lo&lt;ose" selected>lo&lt;ose (not in the list)</option>)"),
            std::string::npos);
  EXPECT_NE(
      loose.find(
          R"(<p class="muted">Unknown model lo&lt;ose; pick one from the list. Saving will use default unless you choose a Model.</p>)"),
      std::string::npos);
  // A saved empty string counts as choosing the default, so that option carries the selected mark.
  EXPECT_NE(
      model_select(models, "Model", "m", std::string("")).str().find(R"(<option value="" selected>default</option>)"),
      std::string::npos);
}

TEST(ModelSelect, FilterBoxAboveTwentyFourChoices) {
  std::vector<ModelChoice> models;
  // This makes m0 to m23, exactly 24 choices, the largest list that gets no filter box; m24 below
  // is the 25th and brings it in.
  for (int i = 0; i < 24; ++i) models.push_back({"m" + std::to_string(i), "G"});
  EXPECT_EQ(model_select(models, "Model", "m", std::nullopt).str().find("model-pick__filter"), std::string::npos);
  models.push_back({"m24", "G"});
  EXPECT_NE(model_select(models, "Model", "m", std::nullopt)
                .str()
                .find("<input type=\"search\" class=\"xkr-input model-pick__filter\" data-model-filter=\"m\" "
                      "placeholder=\"Filter models\u2026\" aria-label=\"Filter models\" autocomplete=\"off\">"),
            std::string::npos);
}

}  // namespace
