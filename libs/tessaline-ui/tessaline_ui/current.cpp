// The readers of the current request's context, each declared beside the
// value it reads (base.hpp, brand.hpp, identity.hpp, theme.hpp, look.hpp)
// and defined here, beside the context (request.hpp). The value types stay
// below the context, and nothing below it includes request.hpp.

#include <string>
#include <string_view>
#include <utility>

#include "markup/markup.hpp"
#include "tessaline_ui/assets.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/brand.hpp"
#include "tessaline_ui/identity.hpp"
#include "tessaline_ui/look.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui/theme.hpp"

namespace tessaline_ui::base {

LinkBase current() { return request::current_ref().base; }

std::string href(std::string_view path) { return request::current_ref().base.href(path); }

}  // namespace tessaline_ui::base

namespace tessaline_ui::brand {

std::optional<std::string> meta_content() {
  const auto& brand = request::current_ref().brand;
  if (!brand) return std::nullopt;
  return meta_content_of(*brand);
}

}  // namespace tessaline_ui::brand

namespace tessaline_ui::identity {

std::optional<Viewer> current() { return request::current_ref().viewer; }

}  // namespace tessaline_ui::identity

namespace tessaline_ui::theme {

std::pair<std::string, Scheme> context() {
  const request::Context& ctx = request::current_ref();
  return {ctx.here, ctx.scheme};
}

}  // namespace tessaline_ui::theme

namespace tessaline_ui::look {

markup::Markup head() {
  const auto& org = request::current_ref().org_look;
  if (!org) return {};
  // The slug is letters, digits and "-" (`is_org_slug`); it is escaped all
  // the same.
  std::string out = "<link rel=\"stylesheet\" href=\"/look/";
  markup::append_escaped(out, *org);
  out += ".css\" data-morvane-look=\"/look/";
  markup::append_escaped(out, *org);
  out += ".json\"><script src=\"";
  markup::append_escaped(out, assets::ui_href("look.js"));
  out += "\"></script>";
  return markup::Markup::assume_safe(std::move(out));
}

}  // namespace tessaline_ui::look
