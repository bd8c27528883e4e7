// Toasts and the recap line.

#include "tessaline_ui/pages/recap/recap.hpp"

#include <string>

#include "markup/builder.hpp"
#include "tessaline_ui/base.hpp"

namespace tessaline_ui::pages::recap {

using markup::Builder;
using markup::Markup;

namespace {

// Both toasts append this last in their body, after the title. The visible text is only a cross,
// so the label gives screen readers a word for it.
void toast_close(Builder& b) {
  b.el("button").attr("type", "button").cls("xkr-toast__close").attr("aria-label", "Dismiss").text("×");
}

// "Details" behind the right-pointing chevron, opening `body_text`.
void folded_details(Builder& b, std::string_view classes, std::string_view body_text) {
  // A native `details` element folds and unfolds by itself, without a page script. The caller's
  // classes go on the outer element, while the body paragraph has the same class in toasts and in
  // the recap.
  b.el("details").cls(classes).body([&] {
    b.el("summary").body([&] {
      b.el("svg").attr("viewBox", "0 0 20 20").attr("aria-hidden", "true").body([&] {
        b.el("path").attr("d", "M8 5l5 5-5 5").end();
      });
      b.text("Details");
    });
    b.el("p").cls("err-body").text(body_text);
  });
}

void recap_dismiss(Builder& b) {
  // The icon is hidden from screen readers, so the label names the button. `data-dismiss-recap` is
  // written as a bare flag, without a value.
  b.el("button")
      .attr("type", "button")
      .cls("recap__dismiss")
      .flag("data-dismiss-recap")
      .attr("aria-label", "Dismiss recap")
      .attr("title", "Dismiss")
      .html(dismiss_icon());
}

void recap_label(Builder& b) { b.el("span").cls("recap__label").text("※ recap:"); }

}  // namespace

// Role `alert` with `assertive` makes screen readers interrupt to read the error, where the
// success toast waits its turn.
Markup error_toast(std::string_view message, std::optional<std::string_view> details) {
  return markup::build([&](Builder& b) {
    b.el("div")
        .attr("data-toast", "error")
        .cls("xkr-toast xkr-toast--danger")
        .attr("id", "toast-error")
        .attr("role", "alert")
        .attr("aria-live", "assertive")
        .attr("data-xkr", "toast")
        .attr("data-duration", "5000")
        .body([&] {
          b.el("div").cls("xkr-toast__title").text(message);
          // The test is for presence, not content: details given as an empty text still draw the
          // fold, with nothing in it.
          if (details) folded_details(b, "err-details", *details);
          toast_close(b);
        });
  });
}

Markup success_toast(std::string_view message, std::uint32_t duration_ms) {
  return markup::build([&](Builder& b) {
    b.el("div")
        .attr("data-toast", "success")
        .cls("xkr-toast xkr-toast--success")
        .attr("id", "toast-success")
        .attr("role", "status")
        .attr("aria-live", "polite")
        .attr("data-xkr", "toast")
        .attr("data-duration", std::to_string(duration_ms))
        .body([&] {
          b.el("div").cls("xkr-toast__title").text(message);
          toast_close(b);
        });
  });
}

Markup dismiss_icon() {
  return markup::build([](Builder& b) {
    b.el("svg").attr("viewBox", "0 0 16 16").attr("aria-hidden", "true").body([&] {
      b.el("path").attr("d", "M4 4l8 8M12 4l-8 8").end();
    });
  });
}

// The address asked is the session's path plus "/recap", which must stay in step with the
// `fragment` route. The swap replaces only the inner HTML, so the slot and its triggers survive
// each fill and the return event can ask again.
Markup slot(std::string_view channel) {
  return markup::build([&](Builder& b) {
    b.el("div")
        .attr("id", "recap-slot")
        .cls("recap-slot")
        .attr("data-channel", channel)
        .attr("hx-get", base::session_path(channel) + "/recap")
        .attr("hx-trigger", "load delay:1200ms, tessaline:recap-return from:document")
        .attr("hx-swap", "innerHTML")
        .attr("aria-live", "polite")
        .end();
  });
}

// The state is tested first, then the facts that state needs. An empty markup is a normal result
// and means there is no recap to show.
Markup render(const tessaline_ui_contract::ops::sessions::SessionRecap& recap) {
  // A missing turn key becomes an empty text, so both forms of the line carry `data-recap-turn`.
  const std::string turn = recap.turn_key.value_or("");
  // Handled before the check below because a failed recap may come without a text or a source.
  if (recap.state == "failed") {
    return markup::build([&](Builder& b) {
      b.el("div").cls("recap recap--failed").attr("role", "note").attr("data-recap-turn", turn).body([&] {
        b.el("div").cls("recap__body").body([&] {
          b.el("p").cls("recap__text").body([&] {
            recap_label(b);
            b.text(" No summary this time. The summary model did not answer; it will try again in a few minutes.");
          });
          // A failure without a reason still gets its fold, with an empty body.
          folded_details(b, "err-details recap__details", recap.reason.value_or(""));
        });
        recap_dismiss(b);
      });
    });
  }
  if (recap.state != "shown" || !recap.text || !recap.source) return {};
  // The attribute takes one of three fixed words, not the machine's own text. They differ in one
  // place: "away_summary" is written as "away-summary". A source not listed here draws nothing,
  // even when the recap has a text.
  std::string_view source;
  if (*recap.source == "stored") {
    source = "stored";
  } else if (*recap.source == "generated") {
    source = "generated";
  } else if (*recap.source == "away_summary") {
    source = "away-summary";
  } else {
    return {};
  }
  return markup::build([&](Builder& b) {
    b.el("div")
        .cls("recap")
        .attr("role", "note")
        .attr("data-recap-turn", turn)
        .attr("data-recap-source", source)
        .body([&] {
          b.el("div").cls("recap__body").body([&] {
            b.el("p").cls("recap__text").body([&] {
              recap_label(b);
              b.text(" ");
              b.text(*recap.text);
            });
            // The "Next:" line needs a text; a `next` that has only its `code` flag is left out.
            if (recap.next && recap.next->text) {
              b.el("p").cls("recap__text recap__next").body([&] {
                b.el("span").cls("recap__label").text("Next:");
                b.text(" ");
                // An absent `code` counts as false, so the text is drawn as plain words.
                if (recap.next->code.value_or(false)) {
                  b.el("code").cls("recap__cmd").text(*recap.next->text);
                } else {
                  b.text(*recap.next->text);
                }
              });
            }
          });
          recap_dismiss(b);
        });
  });
}

}  // namespace tessaline_ui::pages::recap
