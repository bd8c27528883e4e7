#pragma once

// The colour scheme of a request: the theme cookie, the form that changes
// it, the check of a form's `return_to` address, and the OS-mirror sheet
// that gives a page without an explicit scheme the operating system's
// palette.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/record.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/request_view.hpp"

namespace tessaline_ui::theme {

// In this order; the wire words are "dark", "light" and "system".
enum class Scheme : std::uint8_t { dark, light, system };

std::string_view scheme_word(Scheme scheme);

inline constexpr std::string_view THEME_COOKIE = "__wq8_theme";
inline constexpr std::int64_t COOKIE_MAX_AGE = 31536000;
inline constexpr std::size_t RETURN_TO_LIMIT = 512;

// The scheme the first `__wq8_theme` pair of the request's `Cookie` headers
// names: "dark" or "light" (trimmed, exact case); anything else, or no such
// pair, is `system`. A header value holding a byte outside visible ASCII is
// skipped whole. Never fails.
Scheme from_headers(const RequestView& request);

// The current page's own address and the scheme of the current render.
// Needs a rendering scope.
std::pair<std::string, Scheme> context();

// The one check of a form's `return_to`: the trimmed text when it is a
// same-origin path (non-empty, at most 512 bytes, printable ASCII, "/" not
// followed by "/" or "\"), else the reason it is not.
std::expected<std::string, std::string> sanitize_return_to(std::string_view text);

// The `Set-Cookie` values that store `scheme`, in order. On the platform
// domain (the apps domain of `look::apps_domain`, or a host under it) the
// host-only cookie is cleared first and the value is written for the whole
// domain; elsewhere one host-only value.
std::vector<std::string> set_cookie_headers(const RequestView& request, Scheme scheme);
// The same, with the platform domain given.
std::vector<std::string> set_cookie_headers(const RequestView& request, Scheme scheme,
                                            std::string_view platform_domain);

// The scheme form's fields. Other fields are ignored.
struct SetForm {
  std::optional<std::string> mode;       // "dark", "light" or "system"
  std::optional<std::string> return_to;  // where the answer sends the person back to

  template <class = void>
  static constexpr auto json_record() {
    using R = SetForm;
    return json::record<R>("SetForm",
                           json::no_array,
                           json::field("mode", &R::mode, json::omit_if_absent),
                           json::field("return_to", &R::return_to, json::omit_if_absent));
  }
};

// ---- the OS-mirror sheet -------------------------------------------------

// What replaces a leading scheme test in a mirrored selector.
inline constexpr std::string_view MIRROR_PREFIX = ":root:where(:not([data-theme]))";

// A rule the sheet cannot carry.
struct MirrorGap {
  std::string source;
  std::string selector;
  std::string reason;

  bool operator==(const MirrorGap&) const = default;
};

struct MirrorSheet {
  std::string css;
  std::vector<MirrorGap> gaps;
};

using Source = std::pair<std::string, std::string>;  // name, text

// The embedded "morvane-theme.css" and "ui.css", in that order; a missing
// or non-UTF-8 file is left out.
std::vector<Source> mirror_sources();  // defined beside the asset table (assets.cpp)

// Repeats every top-level `[data-theme=dark|light] ...` rule of the sources
// inside a `prefers-color-scheme` block under a selector that matches only
// while the root has no `data-theme`. Rules it cannot carry are gaps,
// written into the sheet as comments. Pure.
MirrorSheet os_mirror_css(const std::vector<Source>& sources);

// A selector whose leading compound is `[data-theme=...]` with "dark" or
// "light": the selector with that test replaced by `MIRROR_PREFIX`, and the
// scheme. None for any other selector.
std::optional<std::pair<std::string, Scheme>> split_scheme_prefix(std::string_view selector);

}  // namespace tessaline_ui::theme
