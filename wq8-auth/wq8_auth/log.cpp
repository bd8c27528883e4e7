/*
 * Builds one text line from a message and its fields and hands it to spdlog at the level that each
 * public function stands for.
 */
#include "wq8_auth/log.hpp"

#include <spdlog/spdlog.h>

#include "log_text/quoted.hpp"

namespace wq8_auth::log {

namespace {

// The level is tested before the line is built, so suppressed messages cost no formatting. The
// text goes in as an argument of "{}", because braces in it would otherwise be read as format
// directives.
void emit(spdlog::level::level_enum level, std::string_view message, std::initializer_list<Field> fields) {
  std::shared_ptr<spdlog::logger> named = spdlog::get(std::string(SOURCE));
  spdlog::logger* logger = named ? named.get() : spdlog::default_logger_raw();
  if (logger == nullptr || !logger->should_log(level)) return;
  logger->log(level, "{}", line(message, fields));
}

}  // namespace

std::string line(std::string_view message, std::initializer_list<Field> fields) {
  std::string out(message);
  for (const Field& f : fields) {
    log_text::append_field(out, f.key, f.value);
  }
  return out;
}

void debug(std::string_view message, std::initializer_list<Field> fields) {
  emit(spdlog::level::debug, message, fields);
}

void warn(std::string_view message, std::initializer_list<Field> fields) {
  emit(spdlog::level::warn, message, fields);
}

void error(std::string_view message, std::initializer_list<Field> fields) {
  emit(spdlog::level::err, message, fields);
}

}  // namespace wq8_auth::log
