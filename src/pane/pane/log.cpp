/*
 * Three level functions pass their arguments to one writer, which builds the whole line in memory
 * and hands it to spdlog's default logger in a single call.
 */
#include "pane/log.hpp"

#include <string>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "log_text/quoted.hpp"

namespace tessaline_desktop::pane::log {

namespace {

void write(spdlog::level::level_enum level, std::string_view source, std::string_view message,
           std::initializer_list<Field> fields) {
  std::string line = fmt::format("[{}] {}", source, message);
  for (const auto& f : fields) {
    line += ' ';
    line += f.key;
    line += '=';
    log_text::append_quoted(line, f.value);
  }
  // The line goes in as an argument of "{}", not as the format string, so braces in a message or
  // value are printed as they stand.
  spdlog::log(level, "{}", line);
}

}  // namespace

void info(std::string_view source, std::string_view message, std::initializer_list<Field> fields) {
  write(spdlog::level::info, source, message, fields);
}

void warn(std::string_view source, std::string_view message, std::initializer_list<Field> fields) {
  write(spdlog::level::warn, source, message, fields);
}

void error(std::string_view source, std::string_view message, std::initializer_list<Field> fields) {
  write(spdlog::level::err, source, message, fields);
}

}  // namespace tessaline_desktop::pane::log
