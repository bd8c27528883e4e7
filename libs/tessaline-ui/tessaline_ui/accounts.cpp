/*
 * Builds the markup that shows a failure, as a note in the page or as a toast, and wraps the note
 * into a complete HTML answer. Both forms pass their technical line to folded_details, so the fold
 * looks the same in each. The functions keep no state; each call fills a fresh builder and returns
 * its markup.
 */
#include "tessaline_ui/accounts.hpp"

#include "markup/builder.hpp"

namespace tessaline_ui::accounts {

namespace {

// The summary of a folded detail block: a decorative chevron and "Details".
constexpr markup::Literal DETAILS_SUMMARY =
    "<summary><svg viewBox=\"0 0 20 20\" aria-hidden=\"true\"><path d=\"M8 5l5 5-5 5\"/></svg>Details</summary>";

void folded_details(markup::Builder& b, std::string_view line) {
  b.el("details").cls("err-details").body([&] {
    // The summary is fixed markup and goes in raw; the line comes from the failure and must go
    // through text, which escapes it.
    b.html(DETAILS_SUMMARY);
    b.el("p").cls("err-body").text(line);
  });
}

}  // namespace

markup::Markup error_markup(std::string_view human, std::string_view agent) {
  return markup::build([&](markup::Builder& b) {
    b.el("div").cls("acct-note acct-note--bad").attr("role", "alert").body([&] {
      b.el("span").text(human);
      folded_details(b, agent);
    });
  });
}

std::uint16_t error_status(const tessaline_ui_contract::PortError& error) { return error.http_status(); }

Answer port_error(tessaline_ui_contract::PortError error) {
  const auto status = error_status(error);
  return Answer::html(status, error_markup(error.lines.human, error.lines.agent));
}

markup::Markup error_toast(std::string_view message, std::optional<std::string_view> detail) {
  return markup::build([&](markup::Builder& b) {
    b.el("div")
        .attr("data-toast", "error")
        .cls("xkr-toast xkr-toast--danger")
        .attr("role", "alert")
        .attr("aria-live", "assertive")
        .attr("data-xkr", "toast")
        .attr("data-duration", 10000)
        .body([&] {
          b.el("div").cls("xkr-toast__title").text(message);
          // An absent detail leaves the fold out altogether, while a present but empty one still
          // draws it, with an empty paragraph.
          if (detail) folded_details(b, *detail);
          b.html("<button type=\"button\" class=\"xkr-toast__close\" aria-label=\"Dismiss\">\u00D7</button>");
        });
  });
}

}  // namespace tessaline_ui::accounts
