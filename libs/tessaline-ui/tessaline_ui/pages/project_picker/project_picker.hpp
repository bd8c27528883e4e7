#pragma once

// The Project folder field of the New session form: a search box over the
// folders the machine knows, the list of those folders under it, the
// sentence that says where they come from, and the island script and sheet
// that make the box narrow the list. Typing a path that is not listed still
// posts as it is: the list is a help, never a limit.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "markup/markup.hpp"
#include "tessaline_ui/pages/registry/registry.hpp"

namespace tessaline_ui::pages::project_picker {

// The field. `now` is the current time in whole seconds since 1970 (UTC).
// Needs a rendering scope.
markup::Markup field_at(const pages::registry::Projects& projects, std::string_view initial, std::int64_t now);

// Where the rows come from, in one plain sentence (escaped by the caller).
std::string where_line(const pages::registry::Projects& projects);

// The first `count` texts (at least one) joined: "a", "a or b", "a, b or c".
std::string joined(const std::vector<std::string>& texts, std::size_t count, std::string_view word);

// The address of an embedded front-end file under the page's static folder,
// with its content version. Needs a rendering scope.
std::string asset(std::string_view name);

}  // namespace tessaline_ui::pages::project_picker
