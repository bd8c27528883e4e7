#pragma once

// The web host's log lines: a plain English message followed by key=value
// fields, each line with its target (the source it is logged under). A line
// goes to the spdlog logger named after its target when the application
// registered one, else to the default logger.
//
// Field values are written as they are when they hold only printable ASCII
// without spaces, quotes, backslashes or "="; otherwise as quoted literals
// (log_text), so that a value from outside cannot forge a line or a field.
// Callers never pass a credential, a key or a pass token.

#include <initializer_list>
#include <string>
#include <string_view>

namespace tessaline_web::log {

// The library's own target.
inline constexpr std::string_view TARGET = "tessaline_web";
// The "machine call" lines of calls that leave for a machine on this Mac or
// at a ready base address.
inline constexpr std::string_view MACHINE_CALLS = "tessaline_web::machine_calls";

struct Field {
  std::string_view key;
  std::string_view value;
};

void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});
void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});
void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});

// The line as it is logged: the message and its fields.
std::string line(std::string_view message, std::initializer_list<Field> fields);

}  // namespace tessaline_web::log
