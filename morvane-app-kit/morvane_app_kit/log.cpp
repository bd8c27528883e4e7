#include "morvane_app_kit/log.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace morvane_app_kit::log {

namespace {

bool plain(std::string_view value) {
  if (value.empty()) return false;
  return std::all_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c > 0x20 && c < 0x7f && c != '"' && c != '=' && c != '\\';
  });
}

std::string quoted(std::string_view value) {
  std::string out = "\"";
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::string line(std::string_view message, std::initializer_list<Field> fields) {
  std::string out(message);
  for (const Field& f : fields) {
    out.push_back(' ');
    out.append(f.key);
    out.push_back('=');
    out.append(plain(f.value) ? std::string(f.value) : quoted(f.value));
  }
  return out;
}

void warn(std::string_view message, std::initializer_list<Field> fields) {
  std::shared_ptr<spdlog::logger> named = spdlog::get(std::string(SOURCE));
  spdlog::logger* logger = named ? named.get() : spdlog::default_logger_raw();
  if (logger == nullptr || !logger->should_log(spdlog::level::warn)) return;
  logger->log(spdlog::level::warn, "{}", line(message, fields));
}

}  // namespace morvane_app_kit::log
