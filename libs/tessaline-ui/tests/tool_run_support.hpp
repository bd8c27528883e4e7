#pragma once

// Helpers of the tool-run tests (the run on its own and the log window
// around it): numbered call and result events, and the outline of the rows
// drawn from them.

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace tessaline_ui::testing {

// A call of tool `name` with id "t<n>" and the one input `key`:
// "<prefix><n>".
inline std::string tool_call(int n, std::string_view name, std::string_view key, std::string_view prefix) {
  return fmt::format(
      R"({{"type":"assistant","message":{{"content":[{{"type":"tool_use","id":"t{}","name":"{}","input":{{"{}":"{}{}"}}}}]}}}})",
      n,
      name,
      key,
      prefix,
      n);
}

// The result of call "t<n>", output "o<n>", marked as an error when `error`.
inline std::string tool_result(int n, bool error = false) {
  return fmt::format(
      R"({{"type":"user","message":{{"content":[{{"type":"tool_result","tool_use_id":"t{}","content":"o{}"{}}}]}}}})",
      n,
      n,
      error ? R"(,"is_error":true)" : "");
}

// The drawn rows in order: "c" a call row, "r" a result row, "m" any other
// row, "[" and "]" around a fold. A row with class "lead" (the list's own
// first row) is left out.
inline std::string tool_outline(std::string_view html) {
  std::string out;
  std::size_t at = 0;
  while (true) {
    const std::size_t li = html.find("<li ", at);
    const std::size_t end = html.find("</ol></details></li>", at);
    if (li == std::string_view::npos && end == std::string_view::npos) break;
    if (end != std::string_view::npos && (li == std::string_view::npos || end < li)) {
      out += ']';
      at = end + 1;
      continue;
    }
    const std::string_view tag = html.substr(li, html.find('>', li) - li);
    if (tag.find("event-tool-fold") != std::string_view::npos) {
      out += '[';
    } else if (tag.find("event--tool_use") != std::string_view::npos) {
      out += 'c';
    } else if (tag.find("event--tool_result") != std::string_view::npos) {
      out += 'r';
    } else if (tag.find("class=\"lead\"") == std::string_view::npos) {
      out += 'm';
    }
    at = li + 1;
  }
  return out;
}

}  // namespace tessaline_ui::testing
