/*
 * Looks up request headers by name without regard to ASCII case, keeping repeated headers as
 * separate entries in the order they were added.
 */
#include "wq8_auth/headers.hpp"

#include <algorithm>

#include "web_text/ascii.hpp"

namespace wq8_auth {

std::optional<std::string_view> HeaderView::first(std::string_view name) const {
  auto all = values(name);
  if (all.empty()) return std::nullopt;
  return all.front();
}

HeaderList::HeaderList(std::initializer_list<std::pair<std::string_view, std::string_view>> entries) {
  for (const auto& [name, value] : entries) add(name, value);
}

// Both texts are copied, so the arguments need not outlive the call. Returning the list allows
// chained calls.
HeaderList& HeaderList::add(std::string_view name, std::string_view value) {
  entries_.emplace_back(std::string(name), std::string(value));
  return *this;
}

// The views point into entries_, so adding a header may invalidate them.
std::vector<std::string_view> HeaderList::values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [n, v] : entries_) {
    if (web_text::ascii_iequals(n, name)) out.emplace_back(v);
  }
  return out;
}

// Stops at the first match instead of collecting every value.
std::optional<std::string_view> HeaderList::first(std::string_view name) const {
  for (const auto& [n, v] : entries_) {
    if (web_text::ascii_iequals(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

bool is_visible_ascii(std::string_view value) { return web_text::all_tab_or_visible_ascii(value); }

}  // namespace wq8_auth
