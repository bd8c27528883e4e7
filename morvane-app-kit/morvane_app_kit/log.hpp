#pragma once

// The kit's log lines: a plain English message followed by key=value fields.
// Lines go to the spdlog logger named "morvane_app_kit" when the application
// registered one (so that they carry that source), else to the default
// logger. Field values are quoted and escaped unless they are plain words, so
// a value from outside cannot forge a line or a field. Callers never pass a
// credential.

#include <initializer_list>
#include <string>
#include <string_view>

namespace morvane_app_kit::log {

inline constexpr std::string_view SOURCE = "morvane_app_kit";

struct Field {
  std::string_view key;
  std::string_view value;
};

void warn(std::string_view message, std::initializer_list<Field> fields = {});

// The line as it is logged: the message and its fields.
std::string line(std::string_view message, std::initializer_list<Field> fields);

}  // namespace morvane_app_kit::log
