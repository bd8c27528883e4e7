/*
 * Each `render` writes its element tree through the `Builder` that `build` hands to the lambda,
 * and nested elements come from `body` lambdas, so the order of calls is the order of the output.
 * The controls keep no shared state; ids tie them together. The field points its label at `id` and
 * derives `-desc`, `-err` and `-err-0` upward for its lines, and a caller who wants a control
 * linked to those lines passes the same ids in its `described_by`. The input and the textarea use
 * an enum value as an index into a table of text, so enumerators and table entries must keep the
 * same order.
 */
#include "tarnel_ui/primitives/form.hpp"

#include <array>
#include <cstddef>

#include <fmt/format.h>

#include "markup/builder.hpp"

namespace tarnel_ui::primitives {

using markup::build;
using markup::Builder;
using markup::with_apostrophe;

namespace field {

Markup render(Props props) {
  // Only the presence of `error` is tested, so an empty string in it still marks the field invalid
  // and writes an alert line.
  const bool invalid = props.error.has_value() || !props.errors.empty();
  return build([&](Builder& b) {
    b.el("div")
        .cls("xkr-field")
        .cls_if(invalid, "xkr-field--invalid")
        .cls_if(props.orientation == Orientation::Horizontal, "xkr-field--horizontal")
        .cls_if(props.orientation == Orientation::Responsive, "xkr-field--responsive")
        .attr("data-xkr", "field-feedback")
        .attr("data-field-control", props.id)
        .attr_if(invalid, "data-invalid", "true")
        .body([&] {
          b.el("label").cls("xkr-field__label").attr("for", props.id).body([&] {
            b.text(props.label);
            // The star marks the label alone. The control's own `required` attribute has to be set
            // where `props.control` is built.
            if (props.required) b.el("span").cls("xkr-field__required").attr("aria-label", "required").text("*");
          });
          // The control arrives as finished markup, so `invalid` cannot reach into it; its
          // `aria-invalid` and `aria-describedby` are up to whoever rendered it.
          b.html(props.control);
          if (props.description) {
            b.el("p").cls("xkr-field__description").attr("id", props.id + "-desc").text(*props.description);
          }
          if (props.error) {
            b.el("p").cls("xkr-field__error").attr("id", props.id + "-err").attr("role", "alert").text(*props.error);
          }
          // The index keeps ids unique: for the id "email", two further errors get "email-err-0"
          // and "email-err-1", beside "email-err" for the main one.
          for (std::size_t n = 0; n < props.errors.size(); ++n) {
            b.el("p")
                .cls("xkr-field__error")
                .attr("id", fmt::format("{}-err-{}", props.id, n))
                .attr("role", "alert")
                .text(props.errors[n]);
          }
        });
  });
}

}  // namespace field

namespace input {

Markup render(Props props) {
  // Indexed by `InputType`: `File` is the eighth enumerator, index 7, and gives "file". A new
  // enumerator needs its entry at the same position and a larger array, or the lookup reads the
  // wrong text or runs past the end.
  static constexpr std::array<std::string_view, 8> types = {
      "text", "email", "password", "url", "tel", "search", "number", "file"};
  return build([&](Builder& b) {
    b.el("input")
        .cls("xkr-input")
        .cls_if(props.input_type == InputType::File, "xkr-input--file")
        .attr("type", types[static_cast<std::size_t>(props.input_type)])
        .attr("name", props.name)
        .attr("id", props.id)
        .attr("placeholder", props.placeholder)
        .attr("value", props.value)
        .flag_if(props.required, "required")
        .flag_if(props.disabled, "disabled")
        .flag_if(props.readonly, "readonly")
        .attr_if(props.invalid, "aria-invalid", "true")
        .attr("aria-describedby", props.described_by)
        .end();
  });
}

}  // namespace input

namespace textarea {

// `render` does not go through this function; it wraps each of its texts in `with_apostrophe`
// instead.
Markup escape_html(std::string_view text) { return markup::escape_with_apostrophe(text); }

Markup render(Props props) {
  // Indexed by `Resize`, in the order of its enumerators; the default, `Vertical`, is index 1.
  static constexpr std::array<std::string_view, 4> resize = {"xkr-textarea--resize-none",
                                                             "xkr-textarea--resize-vertical",
                                                             "xkr-textarea--resize-horizontal",
                                                             "xkr-textarea--resize-both"};
  // The class is joined here because it is written through `attr` as one string rather than
  // through `cls`.
  const std::string klass = fmt::format("xkr-textarea {}", resize[static_cast<std::size_t>(props.resize)]);
  return build([&](Builder& b) {
    // HTML gives a textarea no `value` attribute, so the value is the element's text. Escaping
    // matters there: a value holding "</textarea>" would otherwise close the element early.
    b.el("textarea")
        .attr("class", with_apostrophe(klass))
        .attr("name", with_apostrophe(props.name))
        .attr("id", with_apostrophe(props.id))
        .attr("placeholder", with_apostrophe(props.placeholder))
        .attr("rows", props.rows)
        .flag_if(props.required, "required")
        .flag_if(props.disabled, "disabled")
        .flag_if(props.readonly, "readonly")
        .attr_if(props.invalid || props.error, "aria-invalid", "true")
        .text(with_apostrophe(props.value));
  });
}

}  // namespace textarea

namespace checkbox {

Markup render(Props props) {
  return build([&](Builder& b) {
    b.el("label")
        .cls("xkr-checkbox")
        .cls_if(props.disabled, "xkr-checkbox--disabled")
        .cls_if(props.invalid, "xkr-checkbox--invalid")
        .attr("for", props.id)
        .body([&] {
          // The native input carries the state. Browsers submit `value` only while the box is
          // checked, so an unchecked box sends nothing under this name.
          b.el("input")
              .attr("type", "checkbox")
              .cls("xkr-checkbox__input")
              .attr("id", props.id)
              .attr("name", props.name)
              .attr("value", props.value)
              .attr_if(props.invalid, "aria-invalid", "true")
              .flag_if(props.checked, "checked")
              .flag_if(props.disabled, "disabled")
              .flag_if(props.required, "required")
              .end();
          // A drawing for the eye only, hidden from readers, who get the state from the input
          // before it.
          b.el("span")
              .cls("xkr-checkbox__indicator")
              .cls_if(props.indeterminate, "xkr-checkbox__indicator--indeterminate")
              .attr("aria-hidden", "true")
              .end();
          // With a description, both texts share one wrapper span; without it, the label span
          // stands directly in the label element.
          if (props.description) {
            b.el("span").cls("xkr-checkbox__text").body([&] {
              b.el("span").cls("xkr-checkbox__label").text(props.label);
              b.el("span").cls("xkr-checkbox__description").text(*props.description);
            });
          } else {
            b.el("span").cls("xkr-checkbox__label").text(props.label);
          }
        });
  });
}

}  // namespace checkbox

namespace switch_ {

Markup render(Props props) {
  // One text feeds both `aria-checked` and the hidden input, so they agree when first rendered.
  // Whatever toggles the switch later has to change both.
  const std::string_view state = props.checked ? "true" : "false";
  return build([&](Builder& b) {
    b.el("span").cls("xkr-switch-wrap").body([&] {
      // The type "button" matters: a button inside a form submits it by default, and a toggle must
      // not.
      b.el("button")
          .attr("type", "button")
          .cls("xkr-switch")
          .cls_if(props.small, "xkr-switch--sm")
          .attr("role", "switch")
          .attr("aria-checked", state)
          .attr("aria-label", props.aria_label ? *props.aria_label : props.label)
          .attr("id", props.id)
          .attr("data-xkr", "switch")
          .attr("data-name", props.name)
          .flag_if(props.disabled, "disabled")
          .body([&] { b.el("span").cls("xkr-switch__thumb").attr("aria-hidden", "true").end(); });
      // Browsers do not submit a button's `aria-checked`, so this input carries the state. Unlike
      // the checkbox, an unchecked switch still sends a value, "false".
      b.el("input")
          .attr("type", "hidden")
          .attr("name", props.name)
          .attr("value", state)
          .cls("xkr-switch__value")
          .attr("aria-hidden", "true")
          .attr_if(props.invalid, "aria-invalid", "true")
          .flag_if(props.required, "required")
          .end();
      // The label points at the button's id, so a click on the text presses the switch. An empty
      // label leaves out the element.
      if (!props.label.empty()) b.el("label").attr("for", props.id).cls("xkr-switch__label").text(props.label);
    });
  });
}

}  // namespace switch_

namespace native_select {

Markup render(Props props) {
  return build([&](Builder& b) {
    b.el("div").cls("xkr-native-select").body([&] {
      b.el("select")
          .cls("xkr-native-select__select")
          .attr("name", props.name)
          .attr("id", props.id)
          .flag_if(props.disabled, "disabled")
          .flag_if(props.required, "required")
          .attr_if(props.invalid, "aria-invalid", "true")
          .attr("aria-describedby", props.described_by)
          .body([&] {
            // Disabled and hidden, the placeholder shows while nothing is chosen but cannot be
            // picked from the list. An absent `selected` and an empty one both select it.
            if (props.placeholder) {
              b.el("option")
                  .attr("value", "")
                  .flag("disabled")
                  .flag_if(!props.selected || props.selected->empty(), "selected")
                  .flag("hidden")
                  .text(*props.placeholder);
            }
            // Values are compared exactly. If `selected` matches no option, none is marked here
            // and the placeholder is not marked either, so the browser makes its own choice.
            for (const NativeOption& option : props.options) {
              b.el("option")
                  .attr("value", option.value)
                  .flag_if(props.selected && *props.selected == option.value, "selected")
                  .flag_if(option.disabled, "disabled")
                  .text(option.label);
            }
          });
      // The arrow is decoration, so it is hidden from readers; `currentColor` makes it follow the
      // text colour set by the sheet.
      b.el("span").cls("xkr-native-select__chevron").attr("aria-hidden", "true").body([&] {
        b.el("svg")
            .attr("xmlns", "http://www.w3.org/2000/svg")
            .attr("width", "15")
            .attr("height", "15")
            .attr("viewBox", "0 0 24 24")
            .attr("fill", "none")
            .attr("stroke", "currentColor")
            .attr("stroke-width", "2")
            .attr("stroke-linecap", "round")
            .attr("stroke-linejoin", "round")
            .body([&] { b.el("path").attr("d", "m6 9 6 6 6-6").self_close(); });
      });
    });
  });
}

}  // namespace native_select

}  // namespace tarnel_ui::primitives
