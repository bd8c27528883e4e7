#pragma once

// The form controls: the field wrapper with its label, description and
// error lines, the text input, the textarea, the checkbox, the switch and the
// native select. Same convention as the display components: `render` takes
// the `Props` by value and returns `Markup`; text is escaped, `Markup` is
// inserted as it is. The script binds the field ("field-feedback") and the
// switch ("switch").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "markup/markup.hpp"

namespace tarnel_ui::primitives {

using markup::Markup;

namespace field {
enum class Orientation : std::uint8_t { Vertical, Horizontal, Responsive };
struct Props {
  std::string label = "Label";
  std::string id = "field-1";         // the id of the control the label is for
  std::vector<std::string> errors{};  // further error lines
  Markup control = markup::Literal(R"(<input class="xkr-input" type="text">)");
  std::optional<std::string> description{};
  std::optional<std::string> error{};  // the main error line
  bool required = false;
  Orientation orientation = Orientation::Vertical;
};
Markup render(Props props);
}  // namespace field

namespace input {
enum class InputType : std::uint8_t { Text, Email, Password, Url, Tel, Search, Number, File };
struct Props {
  std::string name{};
  std::string placeholder{};
  std::string value{};
  std::string id{};
  std::optional<std::string> described_by{};
  bool disabled = false;
  bool required = false;
  bool invalid = false;
  bool readonly = false;
  InputType input_type = InputType::Text;
};
Markup render(Props props);
}  // namespace input

namespace textarea {
enum class Resize : std::uint8_t { None, Vertical, Horizontal, Both };
struct Props {
  std::string name{};
  std::string placeholder{};
  std::string value{};
  std::string id{};
  std::uint32_t rows = 3;
  bool disabled = false;
  bool required = false;
  bool invalid = false;
  bool error = false;  // the same effect as `invalid`
  bool readonly = false;
  Resize resize = Resize::Vertical;
};
Markup render(Props props);
// The textarea's escaping: "&", "<", ">", the double quote and the
// apostrophe ("&#39;").
Markup escape_html(std::string_view text);
}  // namespace textarea

namespace checkbox {
struct Props {
  std::string name = "checkbox";
  std::string value = "on";
  std::string label = "Checkbox";
  std::string id = "checkbox";
  std::optional<std::string> description{};
  bool checked = false;
  bool indeterminate = false;  // drawn only (the indicator's class)
  bool disabled = false;
  bool required = false;
  bool invalid = false;
};
Markup render(Props props);
}  // namespace checkbox

// `switch` is a keyword of the language, hence the trailing underscore.
namespace switch_ {
struct Props {
  std::string name = "switch";
  std::string id = "switch";
  std::string label = "Toggle";
  std::optional<std::string> aria_label{};  // the accessible name when it differs from the label
  bool checked = false;
  bool disabled = false;
  bool small = false;
  bool invalid = false;
  bool required = false;
};
Markup render(Props props);
}  // namespace switch_

namespace native_select {
struct NativeOption {
  std::string value{};
  std::string label{};
  bool disabled = false;
};
struct Props {
  std::string name{};
  std::string id{};
  std::vector<NativeOption> options{};
  std::optional<std::string> selected{};  // the value to mark selected
  std::optional<std::string> placeholder{};
  std::optional<std::string> described_by{};
  bool disabled = false;
  bool required = false;
  bool invalid = false;
};
Markup render(Props props);
}  // namespace native_select

}  // namespace tarnel_ui::primitives
