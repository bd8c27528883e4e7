#include "tessaline_ui/base.hpp"

#include "tessaline_ui/render_stop.hpp"
#include "web_text/percent.hpp"

namespace tessaline_ui::base {

namespace {

bool is_alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// "." and ".." are path steps in every spelling a browser accepts ("%2e"
// included), so no encoding keeps them one ordinary segment. Such an
// identifier gets a segment no router accepts instead.
bool is_dot_step(std::string_view text) { return text == "." || text == ".."; }

std::string unaddressable(std::string_view dots) {
  std::string out;
  for (std::size_t i = 0; i < dots.size(); ++i) out += "%2E";
  out += "%00";
  return out;
}

std::string_view strip_leading_slashes(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return path;
}

}  // namespace

std::expected<LinkBase, std::string_view> LinkBase::make(std::string_view text) {
  auto refuse = std::unexpected(REFUSAL);
  if (text.empty() || text.front() != '/') return refuse;
  if (text != "/" && text.starts_with("//")) return refuse;
  for (char c : text) {
    if (c == '#' || c == '?' || c == '\\') return refuse;
  }
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x21 || c > 0x7E) return refuse;
  }
  std::string_view rest = text;
  while (true) {
    auto slash = rest.find('/');
    std::string_view piece = rest.substr(0, slash);
    if (piece == "." || piece == ".." || piece.find('%') != std::string_view::npos) return refuse;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return LinkBase(std::string(text));
}

LinkBase LinkBase::constant(std::string_view text) {
  auto base = make(text);
  if (!base) throw request::RenderStop("constant path");
  return std::move(*base);
}

std::string LinkBase::href(std::string_view path) const {
  path = strip_leading_slashes(path);
  std::string out;
  out.reserve(text_.size() + 1 + path.size());
  out += text_;
  out.push_back('/');
  out += path;
  return out;
}

std::string session_href(std::string_view id) { return href("sessions/" + segment(id)); }

std::string segment(std::string_view text) {
  if (is_dot_step(text)) return unaddressable(text);
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (is_alnum(c) || c == '-' || c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      web_text::append_percent_escape(out, c);
    }
  }
  return out;
}

std::string form_segment(std::string_view text) {
  if (is_dot_step(text)) return unaddressable(text);
  return web_text::component_encoded(text);
}

std::string session_path(std::string_view channel) {
  // The form encoding with a space as "%20" (a "+" of the name as "%2B");
  // a name of one or two dots, which a browser would take as a dot step,
  // gets an address every router refuses (`form_segment`).
  return href("sessions/" + form_segment(channel));
}

}  // namespace tessaline_ui::base
