/*
 * Edits the strip and the current tab together, so that `current` names a listed tab or, once the
 * list is empty, nothing. Pointers from `find` hold only until the next `add` or `remove`, which
 * may move the tabs in the vector.
 */
#include "pane/tabs.hpp"

#include <algorithm>

namespace tessaline_desktop::pane::tabs {

std::expected<std::uint64_t, Full> Tabs::add(std::optional<std::string> opener, std::optional<std::uint64_t> after,
                                             bool background) {
  if (full()) {
    return std::unexpected(Full{});
  }
  // Counted after the full check, so a refused add uses up no id.
  const std::uint64_t id = ++last;
  auto anchor = after ? after : current;
  auto at = list.end();
  if (anchor) {
    auto found = std::find_if(list.begin(), list.end(), [&](const Tab& tab) { return tab.id == *anchor; });
    if (found != list.end()) {
      at = found + 1;
    }
  }
  list.insert(at,
              Tab{.opener = std::move(opener), .id = id, .used = false, .kept_url = std::nullopt, .kept_title = {}});
  if (!background || !current) {
    current = id;
  }
  return id;
}

bool Tabs::remove(std::uint64_t id) {
  auto found = std::find_if(list.begin(), list.end(), [&](const Tab& tab) { return tab.id == id; });
  if (found == list.end()) {
    return false;
  }
  // Taken before the erase, which invalidates `found`; afterwards the same index names the right
  // neighbour. From 1, 2, 3, removing 2 gives index 1, now tab 3.
  const auto index = static_cast<std::size_t>(found - list.begin());
  list.erase(found);
  if (current == id) {
    if (index < list.size()) {
      current = list[index].id;
    } else if (index > 0) {
      current = list[index - 1].id;
    } else {
      current.reset();
    }
  }
  return true;
}

Tab* Tabs::find(std::uint64_t id) {
  for (auto& tab : list) {
    if (tab.id == id) return &tab;
  }
  return nullptr;
}

const Tab* Tabs::find(std::uint64_t id) const {
  for (const auto& tab : list) {
    if (tab.id == id) return &tab;
  }
  return nullptr;
}

}  // namespace tessaline_desktop::pane::tabs
