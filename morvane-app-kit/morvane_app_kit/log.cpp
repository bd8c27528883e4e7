/*
 * Builds a message with its key=value fields and logs it at WARN, choosing the logger on each
 * call.
 */
#include "morvane_app_kit/log.hpp"

#include <memory>

#include <spdlog/spdlog.h>

#include "log_text/quoted.hpp"

namespace morvane_app_kit::log {

std::string line(std::string_view message, std::initializer_list<Field> fields) {
  std::string out(message);
  for (const Field& f : fields) {
    log_text::append_field(out, f.key, f.value);
  }
  return out;
}

void warn(std::string_view message, std::initializer_list<Field> fields) {
  std::shared_ptr<spdlog::logger> named = spdlog::get(std::string(SOURCE));
  spdlog::logger* logger = named ? named.get() : spdlog::default_logger_raw();
  if (logger == nullptr || !logger->should_log(spdlog::level::warn)) return;
  // The finished line is an argument to "{}", so braces in a message or value are not read as
  // format placeholders.
  logger->log(spdlog::level::warn, "{}", line(message, fields));
}

}  // namespace morvane_app_kit::log
