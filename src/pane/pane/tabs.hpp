#pragma once

// The pane's tab list: at most eight tabs in strip order, with ids given
// from 1 upward and never reused, and the current (front) tab.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform_words/words.hpp"

namespace tessaline_desktop::pane::tabs {

inline constexpr std::size_t LIMIT = 8;

// The note shown when a tab cannot be added.
inline constexpr std::string_view LIMIT_NOTE =
    "This browser holds 8 tabs at most. Close one (" TESSALINE_WORD_SHORTCUT_KEY "W), then try again.";

// One tab.
struct Tab {
  // The session whose agent opened the tab; none for a tab the person
  // opened, and cleared when the person navigates it.
  std::optional<std::string> opener;
  std::uint64_t id = 0;
  // Set once the tab is given a web address: the bar shows a tab's address
  // and title only then, and a chat link may reuse the current tab only
  // while it is clear.
  bool used = false;
  // What the tab showed when its page was ended while the tab stayed (the
  // pane hidden): the address it loads again when it shows, and the title
  // the bar names it by meanwhile. None while the tab has a page.
  std::optional<std::string> kept_url;
  std::string kept_title;

  bool operator==(const Tab&) const = default;
};

// The list already holds `LIMIT` tabs.
struct Full {};

struct Tabs {
  std::optional<std::uint64_t> current;
  std::vector<Tab> list;
  std::uint64_t last = 0;

  // Adds a tab right after `after` (else after the current tab; at the end
  // when that is not in the list); it becomes current unless `background`
  // and there is a current tab.
  std::expected<std::uint64_t, Full> add(std::optional<std::string> opener, std::optional<std::uint64_t> after,
                                         bool background);

  // Removes a tab; when it was current, its right neighbour becomes current,
  // else its left one, else none. False when no tab has the id.
  bool remove(std::uint64_t id);

  Tab* find(std::uint64_t id);
  const Tab* find(std::uint64_t id) const;
  bool full() const { return list.size() >= LIMIT; }
};

}  // namespace tessaline_desktop::pane::tabs
