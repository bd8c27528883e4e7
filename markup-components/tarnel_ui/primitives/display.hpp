#pragma once

// The display components: status dot, badge, card, empty state, gutter
// section, streaming cursor, message, toast with its viewport, and the alert
// dialog with its trigger and action buttons.
//
// Every component is a `render` function from its `Props` (taken by value)
// to `markup::Markup`; none keeps state and none fails. Plain text fields are
// escaped wherever they are written; `Markup` fields go in as they are, and
// the caller answers for them. An absent optional field writes nothing.
// Every class, behaviour attribute and custom property carries the prefix
// "xkr"; the sheet `tarnel-ui.css` dresses them and the script `tarnel-ui.js`
// binds the elements whose `data-xkr` names one of its behaviours.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "markup/markup.hpp"

namespace tarnel_ui::primitives {

using markup::Markup;

namespace status_dot {
enum class Status : std::uint8_t { Success, Accent, Warning, Neutral, Destructive };
struct Props {
  Status status = Status::Neutral;
  std::optional<std::string> label{};  // present: an image with this name; absent: hidden from readers
  bool outline = false;
};
Markup render(Props props);
}  // namespace status_dot

namespace badge {
enum class Variant : std::uint8_t {
  Default,
  Secondary,
  Success,
  Warning,
  Danger,
  Info,
  Accent,
  Violet,
  Rose,
  Outline,
  Ghost,
  Link
};
struct Props {
  std::string label{};
  Variant variant = Variant::Default;
  std::optional<std::string> href{};    // present: the badge is a link
  std::optional<Markup> icon{};         // leading icon
  std::optional<std::string> dot{};     // a leading dot; its text is the dot's colour when it passes `is_colour`
  std::optional<std::string> count{};   // trailing count
  std::optional<std::string> kbd{};     // trailing key hint
  std::optional<std::string> class_{};  // extra classes
  bool small = false;                   // the 18-pixel size
  bool mono = false;
  bool chip = false;
};
Markup render(Props props);
// Whether a dot's text may stand in `background: …;`: a hex colour, a
// `var(--name)`, an rgb/hsl/oklch/lch function of plain numbers, or a named
// colour. Anything else could break out of the declaration, so it is left out.
bool is_colour(std::string_view text);
}  // namespace badge

namespace card {
enum class Radius : std::uint8_t { Sm, Md, Lg, Full };
enum class Space : std::uint8_t { Zero, Xs, Sm, Md, Lg, Xl, Xxl };
struct Props {
  Markup body{};
  std::optional<std::string> title{};
  std::optional<std::string> description{};
  std::optional<Markup> action{};
  std::optional<Markup> footer{};
  std::optional<Markup> overlay{};
  std::optional<std::string> class_{};
  bool small = false;
  bool bare = false;  // the body straight into the card, without its wrapper
  std::optional<Radius> radius{};
  std::optional<Space> padding{};
  std::optional<Space> gap{};
};
Markup render(Props props);
}  // namespace card

namespace empty_state {
enum class Kind : std::uint8_t { Empty, Filtered, Failed, Inline };
struct Props {
  std::string title{};
  Kind kind = Kind::Empty;
  std::optional<std::string> icon{};
  std::optional<std::string> description{};
  std::optional<Markup> action{};
};
Markup render(Props props);
}  // namespace empty_state

namespace gutter_section {
struct Props {
  std::string title{};
  Markup body{};
};
Markup render(Props props);
}  // namespace gutter_section

namespace streaming_cursor {
enum class Variant : std::uint8_t { Cursor, Dots, Pulse };
struct Props {
  Variant variant = Variant::Cursor;
  std::optional<std::string> label{};
};
Markup render(Props props);
}  // namespace streaming_cursor

namespace message {
enum class Layout : std::uint8_t { Default, Chat };
enum class Role : std::uint8_t { Assistant, User, System };
struct Props {
  std::string author{};
  Markup body{};
  std::optional<std::string> avatar{};        // initials
  std::optional<std::string> avatar_color{};  // the avatar's background, when it passes `badge::is_colour`
  std::optional<std::string> timestamp{};
  std::optional<Markup> footer{};
  std::optional<Markup> actions{};  // chat layout only
  bool live = false;
  Layout layout = Layout::Default;
  bool plain = false;  // chat layout only
  Role role = Role::Assistant;
};
Markup render(Props props);
// The avatar's text when none is given: the author's first character in
// upper case (full Unicode mapping, possibly several characters), "?" for
// an empty author.
std::string initial(std::string_view author);
}  // namespace message

namespace toast {
enum class Variant : std::uint8_t { Info, Success, Warning, Danger };
struct Props {
  std::string title{};
  std::string id{};
  std::optional<std::string> description{};
  std::uint32_t duration_ms = 5000;  // 0 keeps the toast until it is closed
  Variant variant = Variant::Info;
};
// Begins with "<div " so that a caller may put an attribute of its own
// right after the opening.
Markup render(Props props);
// The page's one toast region; the document shells place it once.
Markup viewport();
}  // namespace toast

namespace button {
enum class Variant : std::uint8_t { Default, Primary, Secondary, Outline, Ghost, Translucent, Danger, Link };
std::string_view variant_class(Variant variant);
}  // namespace button

namespace alert_dialog {
enum class Size : std::uint8_t { Default, Sm };
struct Props {
  std::string id{};  // also the base of the title and description ids
  std::string title{};
  Markup body{};
  std::optional<std::string> description{};
  std::optional<Markup> media{};
  std::optional<Markup> footer{};
  bool open = false;
  Size size = Size::Default;
};
Markup render(Props props);
// The button that opens the dialog whose id is `target`.
Markup trigger(std::string_view target, std::string_view label, button::Variant variant);
// A button that closes the dialog it stands in.
Markup action(std::string_view label, button::Variant variant);
}  // namespace alert_dialog

}  // namespace tarnel_ui::primitives

namespace tarnel_ui::time {
// "59s", "2m 05s", "23h", "11574d".
std::string relative_time(std::uint64_t seconds);
}  // namespace tarnel_ui::time
