// The subagent activity section's container and its refresh island.

#include "tessaline_ui/pages/subagent_section.hpp"

#include <string>

#include "markup/builder.hpp"
#include "tessaline_ui/assets.hpp"
#include "tessaline_ui/base.hpp"

namespace tessaline_ui::pages::subagents {

using markup::Builder;
using markup::Markup;

// The word goes into both the class and the `at` parameter of the container. A value outside the
// enumerators reads as "gutter".
std::string_view place_word(Place place) {
  switch (place) {
    case Place::Gutter: return "gutter";
    case Place::Info: return "info";
    case Place::Line: return "line";
  }
  return "gutter";
}

Markup render_section_when(std::string_view channel, const Markup& body, Place place,
                           std::optional<std::string_view> when) {
  const std::string_view word = place_word(place);
  // `at` tells the activity route which place asks, so a refetch can be drawn for the same place
  // as `body`.
  const std::string src = base::href("sessions/" + base::form_segment(channel) + "/activity?at=" + std::string(word));
  return markup::build([&](Builder& b) {
    b.el("script").attr("src", assets::ui_href("islands/subagents-refresh.js")).end();
    // Gutter and Info share one id, so a page can hold only one of them; Line has its own id and
    // can stand beside either. An absent `when` leaves `data-when` out altogether, which differs
    // from an empty one.
    b.el("div")
        .attr("id", place == Place::Line ? "session-activity-line" : "session-activity")
        .cls("sa")
        .cls(std::string("sa--") + std::string(word))
        .attr("data-src", src)
        .attr_if(place != Place::Info, "data-follow", "1")
        .attr_if(when.has_value(), "data-when", when.value_or(""))
        .html(body);
  });
}

}  // namespace tessaline_ui::pages::subagents
