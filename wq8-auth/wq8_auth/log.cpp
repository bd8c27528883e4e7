#include "wq8_auth/log.hpp"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "wq8_auth/text.hpp"

namespace wq8_auth::log {

namespace {

bool plain(std::string_view value) {
  if (value.empty()) return false;
  return std::all_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c > 0x20 && c != 0x7f && c != '"' && c != '=' && c != '\\';
  });
}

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
    out.push_back(' ');
    out.append(f.key);
    out.push_back('=');
    if (plain(f.value)) {
      out.append(f.value);
    } else {
      out.append(text::debug_quoted(f.value));
    }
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
