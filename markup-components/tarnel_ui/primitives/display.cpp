#include "tarnel_ui/primitives/display.hpp"

#include <array>
#include <cstddef>
#include <utility>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "markup/builder.hpp"
#include "web_text/hex.hpp"
#include "web_text/unicode_text.hpp"

namespace tarnel_ui {

namespace primitives {

using markup::build;
using markup::Builder;

namespace status_dot {

Markup render(Props props) {
  static constexpr std::array<std::string_view, 5> classes = {"xkr-status-dot--success",
                                                              "xkr-status-dot--accent",
                                                              "xkr-status-dot--warning",
                                                              "xkr-status-dot--neutral",
                                                              "xkr-status-dot--destructive"};
  return build([&](Builder& b) {
    b.el("span")
        .cls("xkr-status-dot")
        .cls(classes[static_cast<std::size_t>(props.status)])
        .cls_if(props.outline, "xkr-status-dot--outline")
        .attr_if(props.label.has_value(), "role", "img")
        .attr("aria-label", props.label)
        .attr_if(!props.label.has_value(), "aria-hidden", "true")
        .end();
  });
}

}  // namespace status_dot

namespace badge {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool is_colour(std::string_view text) {
  const std::string_view t = web_text::unicode_trimmed(text);
  if (t.empty() || t.size() > 64) return false;
  if (t.front() == '#') {
    if (t.size() != 4 && t.size() != 5 && t.size() != 7 && t.size() != 9) return false;
    for (char c : t.substr(1)) {
      if (!web_text::is_hex_digit(c)) return false;
    }
    return true;
  }
  if (t.size() >= 8 && t.starts_with("var(--") && t.ends_with(")")) {
    for (char c : t.substr(6, t.size() - 7)) {
      if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '-' && c != '_') return false;
    }
    return true;
  }
  for (std::string_view function : {"rgb(", "rgba(", "hsl(", "hsla(", "oklch(", "lch("}) {
    if (t.starts_with(function) && t.ends_with(")") && t.size() > function.size()) {
      const std::string_view inner = t.substr(function.size(), t.size() - function.size() - 1);
      if (inner.empty()) return false;
      for (char c : inner) {
        if (!is_ascii_digit(c) && c != ' ' && c != '%' && c != ',' && c != '-' && c != '.' && c != '/') return false;
      }
      return true;
    }
  }
  for (char c : t) {
    if (!is_ascii_letter(c)) return false;
  }
  return true;
}

Markup render(Props props) {
  static constexpr std::array<std::string_view, 12> classes = {"xkr-badge--default",
                                                               "xkr-badge--secondary",
                                                               "xkr-badge--success",
                                                               "xkr-badge--warning",
                                                               "xkr-badge--danger",
                                                               "xkr-badge--info",
                                                               "xkr-badge--accent",
                                                               "xkr-badge--violet",
                                                               "xkr-badge--rose",
                                                               "xkr-badge--outline",
                                                               "xkr-badge--ghost",
                                                               "xkr-badge--link"};
  return build([&](Builder& b) {
    auto children = [&] {
      if (props.icon) b.html(*props.icon);
      if (props.dot) {
        b.el("span")
            .cls("xkr-badge__dot")
            .attr_if(is_colour(*props.dot), "style", fmt::format("background: {};", *props.dot))
            .end();
      }
      b.text(props.label);
      if (props.count) b.el("span").cls("xkr-badge__count").text(*props.count);
      if (props.kbd) b.el("span").cls("xkr-badge__kbd").text(*props.kbd);
    };
    auto draw = [&](markup::Start&& start) {
      start.cls("xkr-badge")
          .cls(classes[static_cast<std::size_t>(props.variant)])
          .cls_if(props.small, "xkr-badge--sm-18")
          .cls_if(props.mono, "xkr-badge--mono")
          .cls_if(props.chip, "xkr-badge--chip")
          .cls_if(props.dot.has_value(), "xkr-badge--dot")
          .cls(props.class_)
          .attr("href", props.href)
          .attr_if(props.icon.has_value() || props.dot.has_value(), "data-icon", "inline-start")
          .body(children);
    };
    if (props.href) {
      draw(b.el("a"));
    } else {
      draw(b.el("span"));
    }
  });
}

}  // namespace badge

namespace card {

namespace {

std::string_view radius_value(Radius radius) {
  static constexpr std::array<std::string_view, 4> values = {
      "var(--xkr-radius-sm)", "var(--xkr-radius-md)", "var(--xkr-radius-lg)", "var(--xkr-radius-full)"};
  return values[static_cast<std::size_t>(radius)];
}

std::string_view space_value(Space space) {
  static constexpr std::array<std::string_view, 7> values = {
      "0", "0.25rem", "0.5rem", "0.75rem", "1rem", "1.5rem", "2rem"};
  return values[static_cast<std::size_t>(space)];
}

// "a: x;" and "b: y;" joined by one space, each when present.
std::optional<std::string> declarations(std::string_view a_name, std::optional<std::string_view> a,
                                        std::string_view b_name, std::optional<std::string_view> b) {
  std::string out;
  if (a) out += fmt::format("{}: {};", a_name, *a);
  if (b) {
    if (!out.empty()) out += ' ';
    out += fmt::format("{}: {};", b_name, *b);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

Markup render(Props props) {
  const std::optional<std::string_view> radius =
      props.radius ? std::optional(radius_value(*props.radius)) : std::nullopt;
  const std::optional<std::string_view> padding =
      props.padding ? std::optional(space_value(*props.padding)) : std::nullopt;
  const std::optional<std::string_view> gap = props.gap ? std::optional(space_value(*props.gap)) : std::nullopt;
  const std::optional<std::string> card_style = props.bare ? declarations("border-radius", radius, "padding", padding)
                                                           : declarations("border-radius", radius, "", std::nullopt);
  return build([&](Builder& b) {
    b.el("div")
        .cls("xkr-card")
        .cls_if(props.small, "xkr-card--sm")
        .cls(props.class_)
        .attr("style", card_style)
        .body([&] {
          if (props.title || props.description || props.action) {
            b.el("div").cls("xkr-card__header").body([&] {
              b.el("div").cls("xkr-card__header-text").body([&] {
                if (props.title) b.el("h3").cls("xkr-card__title").text(*props.title);
                if (props.description) b.el("p").cls("xkr-card__description").text(*props.description);
              });
              if (props.action) b.el("div").cls("xkr-card__action").html(*props.action);
            });
          }
          if (props.bare) {
            b.html(props.body);
          } else {
            b.el("div")
                .cls("xkr-card__body")
                .cls("xkr-stack")
                .attr("style", declarations("padding", padding, "gap", gap))
                .html(props.body);
          }
          if (props.footer) b.el("div").cls("xkr-card__footer").html(*props.footer);
          if (props.overlay) b.el("div").cls("xkr-card__overlay").html(*props.overlay);
        });
  });
}

}  // namespace card

namespace empty_state {

Markup render(Props props) {
  return build([&](Builder& b) {
    if (props.kind == Kind::Inline) {
      b.el("div").cls("xkr-empty-state").cls("xkr-empty-state--inline").attr("data-state", "inline").body([&] {
        b.el("p").cls("xkr-empty-state__line").text(props.title);
        if (props.action) b.el("div").cls("xkr-empty-state__action").html(*props.action);
      });
      return;
    }
    static constexpr std::array<std::string_view, 3> states = {"empty", "filtered", "failed"};
    static constexpr std::array<std::string_view, 3> glyphs = {"\u25C7", "\u2315", "!"};
    const auto k = static_cast<std::size_t>(props.kind);
    b.el("div").cls("xkr-empty-state").attr("data-state", states[k]).body([&] {
      b.el("div")
          .cls("xkr-empty-state__icon")
          .cls("xkr-empty-state__icon--default")
          .attr("aria-hidden", "true")
          .text(props.icon ? std::string_view(*props.icon) : glyphs[k]);
      b.el("h3").cls("xkr-empty-state__title").text(props.title);
      if (props.description) b.el("p").cls("xkr-empty-state__description").text(*props.description);
      if (props.action) b.el("div").cls("xkr-empty-state__action").html(*props.action);
    });
  });
}

}  // namespace empty_state

namespace gutter_section {

Markup render(Props props) {
  return build([&](Builder& b) {
    b.el("section").cls("xkr-gutter-section").body([&] {
      b.el("h3").cls("xkr-gutter-section__title").text(props.title);
      b.el("div").html(props.body);
    });
  });
}

}  // namespace gutter_section

namespace streaming_cursor {

Markup render(Props props) {
  static constexpr std::array<std::string_view, 3> classes = {
      "xkr-streaming--cursor", "xkr-streaming--dots", "xkr-streaming--pulse"};
  return build([&](Builder& b) {
    b.el("span")
        .cls("xkr-streaming")
        .cls(classes[static_cast<std::size_t>(props.variant)])
        .attr("data-xkr", "streaming")
        .attr("role", "status")
        .attr("aria-live", "polite")
        .body([&] {
          switch (props.variant) {
            case Variant::Cursor: b.el("span").cls("xkr-streaming__cursor").attr("aria-hidden", "true").end(); break;
            case Variant::Dots:
              b.el("span").cls("xkr-streaming__dots").attr("aria-hidden", "true").body([&] {
                for (int i = 0; i < 3; ++i) b.el("span").end();
              });
              break;
            case Variant::Pulse: b.el("span").cls("xkr-streaming__pulse").attr("aria-hidden", "true").end(); break;
          }
          if (props.label) b.el("span").cls("xkr-streaming__label").text(*props.label);
        });
  });
}

}  // namespace streaming_cursor

namespace message {

std::string initial(std::string_view author) {
  if (author.empty()) return "?";
  std::int32_t at = 0;
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(author.data()), at, static_cast<std::int32_t>(author.size()), c);
  if (c < 0) return std::string(author.substr(0, static_cast<std::size_t>(at)));  // not UTF-8: as it stands
  if (c < 0x80) {
    char ch = static_cast<char>(c);
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return std::string(1, ch);
  }
  icu::UnicodeString one(c);
  one.toUpper(icu::Locale::getRoot());
  std::string out;
  one.toUTF8String(out);
  return out;
}

Markup render(Props props) {
  static constexpr std::array<std::string_view, 3> roles = {
      "xkr-message--assistant", "xkr-message--user", "xkr-message--system"};
  const std::string_view role = roles[static_cast<std::size_t>(props.role)];
  return build([&](Builder& b) {
    if (props.layout == Layout::Default) {
      b.el("div").cls("xkr-message").cls(role).attr("data-xkr", "message").body([&] {
        b.el("div")
            .cls("xkr-message__avatar")
            .cls_if(props.live, "xkr-message__avatar--live")
            // The colour passes the badge dot's test first, so that a value
            // from outside cannot add declarations (a tracking `url()` or a
            // position) to the avatar's style.
            .attr_if(props.avatar_color.has_value() && badge::is_colour(*props.avatar_color),
                     "style",
                     fmt::format("background: {};", props.avatar_color.value_or("")))
            .attr("aria-hidden", "true")
            .text(props.avatar ? *props.avatar : initial(props.author));
        b.el("div").cls("xkr-message__body-wrap").body([&] {
          b.el("div").cls("xkr-message__header").body([&] {
            b.el("span").cls("xkr-message__author").text(props.author);
            if (props.timestamp) b.el("span").cls("xkr-message__timestamp").text(*props.timestamp);
          });
          b.el("div").cls("xkr-message__body").html(props.body);
          if (props.footer) b.el("div").cls("xkr-message__footer").html(*props.footer);
        });
      });
      return;
    }
    b.el("article")
        .cls("xkr-message")
        .cls("xkr-message--chat")
        .cls(role)
        .cls_if(props.plain, "xkr-message--plain")
        .attr("data-xkr", "message")
        .attr_if(!props.author.empty(), "aria-label", props.author)
        .body([&] {
          b.el("div").cls("xkr-message__body-wrap").body([&] {
            b.el("div").cls("xkr-message__body").cls_if(props.live, "xkr-message__body--live").html(props.body);
            if (props.timestamp) b.el("span").cls("xkr-message__timestamp").text(*props.timestamp);
            if (props.footer) b.el("div").cls("xkr-message__footer").html(*props.footer);
            if (props.actions) b.el("div").cls("xkr-message__actions").html(*props.actions);
          });
        });
  });
}

}  // namespace message

namespace toast {

Markup render(Props props) {
  static constexpr std::array<std::string_view, 4> classes = {
      "xkr-toast--info", "xkr-toast--success", "xkr-toast--warning", "xkr-toast--danger"};
  const bool danger = props.variant == Variant::Danger;
  return build([&](Builder& b) {
    b.el("div")
        .cls("xkr-toast")
        .cls(classes[static_cast<std::size_t>(props.variant)])
        .attr("id", props.id)
        .attr("role", danger ? "alert" : "status")
        .attr("aria-live", danger ? "assertive" : "polite")
        .attr("data-xkr", "toast")
        .attr("data-duration", props.duration_ms)
        .body([&] {
          b.el("div").cls("xkr-toast__title").text(props.title);
          if (props.description) b.el("div").cls("xkr-toast__description").text(*props.description);
          b.el("button").attr("type", "button").cls("xkr-toast__close").attr("aria-label", "Dismiss").text("\u00D7");
        });
  });
}

Markup viewport() {
  return markup::Literal(R"(<div id="xkr-toast-viewport" class="xkr-toast-viewport" aria-live="polite"></div>)");
}

}  // namespace toast

namespace button {

std::string_view variant_class(Variant variant) {
  static constexpr std::array<std::string_view, 8> classes = {"xkr-btn--default",
                                                              "xkr-btn--primary",
                                                              "xkr-btn--secondary",
                                                              "xkr-btn--outline",
                                                              "xkr-btn--ghost",
                                                              "xkr-btn--translucent",
                                                              "xkr-btn--danger",
                                                              "xkr-btn--link"};
  return classes[static_cast<std::size_t>(variant)];
}

}  // namespace button

namespace alert_dialog {

Markup render(Props props) {
  return build([&](Builder& b) {
    b.el("dialog")
        .cls("xkr-alert-dialog")
        .cls_if(props.size == Size::Sm, "xkr-alert-dialog--sm")
        .attr("id", props.id)
        .attr("data-xkr", "alert-dialog")
        .attr("role", "alertdialog")
        .attr("aria-labelledby", props.id + "-title")
        .attr_if(props.description.has_value(), "aria-describedby", props.id + "-desc")
        .flag_if(props.open, "open")
        .body([&] {
          if (props.media) b.html(*props.media);
          b.el("div").cls("xkr-alert-dialog__header").body([&] {
            b.el("h2").cls("xkr-alert-dialog__title").attr("id", props.id + "-title").text(props.title);
          });
          if (props.description) {
            b.el("p").cls("xkr-alert-dialog__description").attr("id", props.id + "-desc").text(*props.description);
          }
          b.el("div").cls("xkr-alert-dialog__body").html(props.body);
          if (props.footer) b.el("div").cls("xkr-alert-dialog__footer").html(*props.footer);
        });
  });
}

Markup trigger(std::string_view target, std::string_view label, button::Variant variant) {
  return build([&](Builder& b) {
    b.el("button")
        .attr("type", "button")
        .cls("xkr-btn")
        .cls(button::variant_class(variant))
        .cls("xkr-btn--md")
        .attr("data-xkr", "alert-dialog-trigger")
        .attr("data-target", target)
        .text(label);
  });
}

Markup action(std::string_view label, button::Variant variant) {
  return build([&](Builder& b) {
    b.el("button")
        .attr("type", "button")
        .cls("xkr-btn")
        .cls(button::variant_class(variant))
        .cls("xkr-btn--md")
        .flag("data-xkr-close")
        .text(label);
  });
}

}  // namespace alert_dialog

}  // namespace primitives

namespace time {

std::string relative_time(std::uint64_t seconds) {
  if (seconds < 60) return fmt::format("{}s", seconds);
  if (seconds < 3600) return fmt::format("{}m {:02}s", seconds / 60, seconds % 60);
  if (seconds < 86400) return fmt::format("{}h", seconds / 3600);
  return fmt::format("{}d", seconds / 86400);
}

}  // namespace time

}  // namespace tarnel_ui
