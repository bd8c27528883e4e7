#pragma once

// The credential library's log lines: a plain English message followed by
// key=value fields. Lines go to the spdlog logger named "wq8_auth" when the
// application registered one (so that they carry that source), else to the
// default logger.
//
// Field values are written as they are when they hold only printable ASCII
// without spaces, quotes, backslashes or "="; otherwise as quoted literals
// (log_text), so that a value from outside cannot forge a line or a field.
// Callers never pass a credential or a key.

#include <initializer_list>
#include <string>
#include <string_view>

namespace wq8_auth::log {

inline constexpr std::string_view SOURCE = "wq8_auth";

struct Field {
  std::string_view key;
  std::string_view value;
};

void debug(std::string_view message, std::initializer_list<Field> fields = {});
void warn(std::string_view message, std::initializer_list<Field> fields = {});
void error(std::string_view message, std::initializer_list<Field> fields = {});

// The line as it is logged: the message and its fields.
std::string line(std::string_view message, std::initializer_list<Field> fields);

}  // namespace wq8_auth::log
