/*
 * Splits request targets and looks up header values, with `HeaderList` answering from its own
 * stored pairs.
 */
#include "tessaline_ui/request_view.hpp"

#include "web_text/ascii.hpp"
#include "web_text/space.hpp"

namespace tessaline_ui {

RequestTarget RequestTarget::parse(std::string_view target) {
  // The fragment goes first, so a "?" behind "#" never starts a query. "/a?x=1?y" gives path "/a"
  // and query "x=1?y".
  target = target.substr(0, target.find('#'));
  RequestTarget out;
  auto question = target.find('?');
  if (question == std::string_view::npos) {
    out.path = std::string(target);
  } else {
    out.path = std::string(target.substr(0, question));
    out.query = std::string(target.substr(question + 1));
  }
  return out;
}

std::optional<std::string_view> RequestView::header(std::string_view name) const {
  auto values = header_values(name);
  if (values.empty()) return std::nullopt;
  // The view stays usable after `values` is gone, since it points at the request's text and not
  // into the vector.
  return values.front();
}

HeaderList::HeaderList(std::initializer_list<std::pair<std::string, std::string>> headers, std::string target)
    : headers_(headers), target_(std::move(target)) {}

HeaderList& HeaderList::add(std::string name, std::string value) {
  // Growing the vector can move short strings, so views taken from `header_values` earlier must
  // not be used after an add.
  headers_.emplace_back(std::move(name), std::move(value));
  return *this;
}

std::vector<std::string_view> HeaderList::header_values(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const auto& [n, v] : headers_) {
    if (web_text::ascii_iequals(n, name)) values.emplace_back(v);
  }
  return values;
}

namespace text {

bool is_visible(std::string_view value) { return web_text::all_tab_or_visible_ascii(value); }

std::string_view trim_start(std::string_view value) { return web_text::trim_ascii_space_start(value); }

std::string_view trim(std::string_view value) { return web_text::trim_ascii_space(value); }

}  // namespace text

}  // namespace tessaline_ui
