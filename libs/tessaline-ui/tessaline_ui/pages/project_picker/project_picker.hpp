#pragma once

// The Project folder field of the New session form: a search box over the
// folders the machine knows, the list of those folders under it, the
// sentence that says where they come from, and the island script and sheet
// that make the box narrow the list. Typing a path that is not listed still
// posts as it is: the list is a help, never a limit.
//
// The folders' facts (`Projects`, checked from the machine's answer) and the
// short ages the Sessions pages write sit here too, below the form that
// draws the field.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "markup/markup.hpp"
#include "tessaline_ui_contract/ops/machine_create_facts.hpp"

namespace tessaline_ui::pages::project_picker {

// One folder the project picker offers.
struct ProjectRow {
  std::string path;                                   // as the machine gave it; the posted value
  std::string name;                                   // the shown name
  std::optional<std::string> branch;                  // the branch or commit the folder is on
  std::optional<std::chrono::sys_seconds> last_used;  // when a session last used it
  bool recent = false;                                // known from recent sessions, not a listing
};

// The folders the project picker offers.
struct Projects {
  std::vector<ProjectRow> entries;  // in the machine's order
  std::vector<std::string> roots;   // where the machine looks for repositories
  std::optional<std::string> note;  // never empty
  bool from_listing = false;        // the machine listed its projects

  static Projects from_facts(std::optional<std::vector<tessaline_ui_contract::ops::machine::ProjectChoice>> projects,
                             std::optional<std::vector<std::string>> roots, std::optional<std::string> note,
                             std::vector<std::string> recent_dirs);
};

// The path's last component; a path of slashes only (or empty) unchanged.
std::string basename(std::string_view path);

// The short age of an instant at `now` (Unix seconds): "now", "{m}m",
// "{h}h", "{d}d", "{mo}mo"; the one set of thresholds of these pages.
struct Age {
  std::int64_t count = 0;       // 0 for "now"
  std::string_view short_unit;  // "", "m", "h", "d", "mo"
  std::string_view unit;        // "", "minute", "hour", "day", "month"
};
Age age_of(std::int64_t seconds);
std::string short_age(std::int64_t seconds);

// The field. `now` is the current time in whole seconds since 1970 (UTC).
// Needs a rendering scope.
markup::Markup field_at(const Projects& projects, std::string_view initial, std::int64_t now);

// Where the rows come from, in one plain sentence (escaped by the caller).
std::string where_line(const Projects& projects);

// The first `count` texts (at least one) joined: "a", "a or b", "a, b or c".
std::string joined(const std::vector<std::string>& texts, std::size_t count, std::string_view word);

// The address of an embedded front-end file under the page's static folder,
// with its content version. Needs a rendering scope.
std::string asset(std::string_view name);

}  // namespace tessaline_ui::pages::project_picker
