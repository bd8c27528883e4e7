#include "net/server_log.hpp"

#include <spdlog/spdlog.h>

namespace net::log {

void error(std::string_view source, std::string_view message) { spdlog::error("[{}] {}", source, message); }
void warn(std::string_view source, std::string_view message) { spdlog::warn("[{}] {}", source, message); }
void debug(std::string_view source, std::string_view message) { spdlog::debug("[{}] {}", source, message); }

}  // namespace net::log
