#include "tessaline_web/log.hpp"

#include <spdlog/spdlog.h>

#include "log_text/quoted.hpp"

namespace tessaline_web::log {

namespace {

void emit(spdlog::level::level_enum level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields) {
  std::shared_ptr<spdlog::logger> named = spdlog::get(std::string(target));
  spdlog::logger* logger = named ? named.get() : spdlog::default_logger_raw();
  if (logger == nullptr || !logger->should_log(level)) return;
  logger->log(level, "{}", line(message, fields));
}

}  // namespace

std::string line(std::string_view message, std::initializer_list<Field> fields) {
  std::string out(message);
  for (const Field& f : fields) log_text::append_field(out, f.key, f.value);
  return out;
}

void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  emit(spdlog::level::info, target, message, fields);
}

void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  emit(spdlog::level::warn, target, message, fields);
}

void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  emit(spdlog::level::err, target, message, fields);
}

}  // namespace tessaline_web::log
