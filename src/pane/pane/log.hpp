#pragma once

// Log lines of the pane: one line an event, the source, a short lower-case
// sentence, then key=value fields (values quoted and escaped).

#include <initializer_list>
#include <string_view>

namespace tessaline_desktop::pane::log {

struct Field {
  std::string_view key;
  std::string_view value;
};

void info(std::string_view source, std::string_view message, std::initializer_list<Field> fields = {});
void warn(std::string_view source, std::string_view message, std::initializer_list<Field> fields = {});
void error(std::string_view source, std::string_view message, std::initializer_list<Field> fields = {});

}  // namespace tessaline_desktop::pane::log
