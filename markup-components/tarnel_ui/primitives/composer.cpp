#include "tarnel_ui/primitives/composer.hpp"

#include <array>
#include <cstddef>

#include "markup/builder.hpp"

namespace tarnel_ui::primitives::composer {

using markup::Builder;

namespace {

void control_chips(Builder& b, const std::vector<Markup>& controls) {
  for (const Markup& control : controls) {
    b.el("span").cls("xkr-composer__chip").cls("xkr-composer__chip--control").html(control);
  }
}

void asleep(Builder& b, const Props& p) {
  b.el("div").cls("xkr-composer").cls("xkr-composer--asleep").cls_if(p.flat, "xkr-composer--flat").body([&] {
    b.el("form").cls("xkr-composer__form").attr("action", p.action).attr("method", p.method).body([&] {
      b.el("div").cls("xkr-composer__sleepbar").body([&] {
        if (p.prefix) b.html(*p.prefix);
        b.el("span").cls("xkr-composer__state-tag").text("ASLEEP");
        b.el("textarea")
            .cls("xkr-composer__input")
            .cls("xkr-composer__input--sleep")
            .attr("name", p.name)
            .attr("rows", "1")
            .attr("aria-label", p.aria_label)
            .attr("placeholder", p.placeholder.empty() ? std::string_view("Type to wake") : p.placeholder)
            .text(p.value);
        control_chips(b, p.controls);
        for (const Markup& tool : p.tools) b.html(tool);
        b.el("button")
            .attr("type", "submit")
            .cls("xkr-composer__wake")
            .text(p.send_label.empty() ? std::string_view("Wake") : p.send_label);
      });
    });
  });
}

}  // namespace

Markup render(Props p) {
  static constexpr std::array<std::string_view, 4> states = {
      "xkr-composer--ready", "xkr-composer--growing", "xkr-composer--executing", "xkr-composer--asleep"};
  return markup::build([&](Builder& b) {
    if (p.state == State::Asleep) {
      asleep(b, p);
      return;
    }
    const bool executing = p.state == State::Executing;
    b.el("div")
        .cls("xkr-composer")
        .cls(states[static_cast<std::size_t>(p.state)])
        .cls_if(p.flat, "xkr-composer--flat")
        .body([&] {
          b.el("form").cls("xkr-composer__form").attr("action", p.action).attr("method", p.method).body([&] {
            b.el("div").cls("xkr-composer__field").body([&] {
              if (p.prefix) b.html(*p.prefix);
              b.el("textarea")
                  .cls("xkr-composer__input")
                  .attr("name", p.name)
                  .attr("rows", "2")
                  .attr("aria-label", p.aria_label)
                  .attr("placeholder", p.placeholder)
                  .text(p.value);
              b.el("div").cls("xkr-composer__actions").body([&] {
                for (const Chip& chip : p.chips) {
                  b.el("span").cls("xkr-composer__chip").cls_if(chip.accent, "xkr-composer__chip--accent").body([&] {
                    if (chip.leading) b.html(*chip.leading);
                    b.text(chip.label);
                    if (chip.trailing) b.html(*chip.trailing);
                  });
                }
                control_chips(b, p.controls);
                b.el("span").cls("xkr-composer__spacer").end();
                if (p.voice) {
                  b.el("button")
                      .attr("type", "button")
                      .cls("xkr-composer__voice")
                      .attr("aria-label", "Voice input")
                      .text("\u25C9");
                }
                if (executing && p.interrupt_label) {
                  if (p.secondary_action) {
                    b.el("button")
                        .attr("type", "submit")
                        .attr("form", "xkr-composer-secondary")
                        .cls("xkr-composer__interrupt")
                        .text(*p.interrupt_label);
                  } else {
                    b.el("button").attr("type", "button").cls("xkr-composer__interrupt").text(*p.interrupt_label);
                  }
                }
                for (const Markup& tool : p.tools) b.html(tool);
                if (p.icon_send) {
                  b.el("button")
                      .attr("type", "submit")
                      .cls("xkr-composer__send")
                      .cls("xkr-composer__send--icon")
                      .body([&] { b.el("span").cls("xkr-sr-only").text(p.send_label); });
                } else {
                  b.el("button").attr("type", "submit").cls("xkr-composer__send").body([&] {
                    b.text(p.send_label);
                    if (p.kbd) b.el("span").cls("xkr-composer__kbd").text(*p.kbd);
                  });
                }
              });
            });
            if (p.status) b.el("div").cls("xkr-composer__status").html(*p.status);
          });
          if (executing && p.secondary_action) {
            b.el("form")
                .attr("id", "xkr-composer-secondary")
                .cls("xkr-composer__secondary")
                .attr("action", *p.secondary_action)
                .attr("method", "post")
                .end();
          }
        });
  });
}

}  // namespace tarnel_ui::primitives::composer
