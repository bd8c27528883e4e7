#pragma once

// The process's log pipeline: one line an event (time in UTC as RFC 3339
// with microseconds, level, target, message, then key=value fields) to
// standard error and to `tessaline.log` in the log folder, through one fixed
// filter given to each sink: INFO and above, except WARN and above for the
// HTTP server and client library and the window and web-view libraries.
// Standard error is in colour unless `NO_COLOR` is set and not empty; the
// file never is. When the folder or the file cannot be had, standard error is
// the only sink and nothing is said about it. A file that was opened but
// cannot take a line (its disk full) is said once, on standard error.

#include <filesystem>
#include <optional>
#include <string_view>

#include "log_text/log.hpp"

namespace tessaline_desktop {

// Whether the filter lets a line of `target` at `level` through.
bool log_filter_passes(log_text::Level level, std::string_view target);

// Whether standard error is coloured, given `NO_COLOR` (unset: nothing).
bool log_colour(const char* no_color);

// Installs the pipeline as the process's default logger. `log_dir`: the
// folder of `tessaline.log` (made with its parents), nothing for standard
// error only. Answers the log file's path when it is open.
std::optional<std::filesystem::path> install_logging(const std::optional<std::filesystem::path>& log_dir);

}  // namespace tessaline_desktop
