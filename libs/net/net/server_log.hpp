#pragma once

// The net library's log lines, in one place. They go to the process's
// spdlog logger; no line carries a query string, a header value or a body.

#include <string_view>

namespace net::log {

void error(std::string_view source, std::string_view message);
void warn(std::string_view source, std::string_view message);
void debug(std::string_view source, std::string_view message);

}  // namespace net::log
