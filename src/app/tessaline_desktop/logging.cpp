/*
 * Builds the process's default spdlog logger from one or two LineSink objects, one on standard
 * error and one on the log file when it opens. The logger drops what is below INFO, then each sink
 * filters again by target, which is the message's logger name, and formats and flushes the line
 * itself. A sink on the file that fails to write reports that straight to standard error, without
 * going through the logger.
 */
#include "tessaline_desktop/logging.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace tessaline_desktop {

namespace {

// Libraries whose INFO lines are noise for the application's log: WARN and up.
constexpr std::string_view QUIET_TARGETS[] = {"net", "gtk", "webkit"};

// Matches the library itself or a path below it: "net" takes "net" and "net::http", but not
// "network".
bool target_in(std::string_view target, std::string_view library) {
  return target == library || (target.starts_with(library) && target.substr(library.size()).starts_with("::"));
}

log_text::Level level_of(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug: return log_text::Level::debug;
    case spdlog::level::info: return log_text::Level::info;
    case spdlog::level::warn: return log_text::Level::warn;
    // Critical has no level of its own in the filter and counts as error.
    default: return log_text::Level::error;
  }
}

std::string_view level_word(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARN";
    case spdlog::level::err: return "ERROR";
    case spdlog::level::critical: return "ERROR";
    default: return "INFO";
  }
}

std::string_view level_colour(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug: return "\x1b[34m";
    case spdlog::level::info: return "\x1b[32m";
    case spdlog::level::warn: return "\x1b[33m";
    default: return "\x1b[31m";
  }
}

// One line of the log as both sinks write it.
std::string log_line(spdlog::log_clock::time_point at, spdlog::level::level_enum level, std::string_view target,
                     std::string_view payload, bool colour) {
  auto since_epoch = std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch());
  // Flooring keeps the remainder between 0 and 999999, which the six-digit field needs: 1500000
  // microseconds give second 1 and ".500000".
  auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  std::chrono::sys_seconds time{seconds};
  std::string line = fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:06}Z ", time, (since_epoch - seconds).count());
  if (colour) {
    line += level_colour(level);
  }
  // Padded on the left to five characters so that targets line up: " INFO", "ERROR".
  line += fmt::format("{:>5}", level_word(level));
  if (colour) {
    line += "\x1b[0m";
  }
  line += ' ';
  line += target;
  line += ": ";
  line += payload;
  line += '\n';
  return line;
}

// One sink: the filter, the line's form, and a lock so each line is written whole.
// The file's sink, when a line cannot be written (its disk is full, say),
// says so once on standard error, the other sink, in its form: the lines
// keep going there, and the file takes them again once it can.
class LineSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  LineSink(std::FILE* file, bool colour, bool owned, std::optional<std::filesystem::path> path = std::nullopt)
      : file_(file), colour_(colour), owned_(owned), path_(std::move(path)) {}
  // Closes only a stream handed over as owned; standard error must stay open for the rest of the
  // process.
  ~LineSink() override {
    if (owned_) {
      std::fclose(file_);
    }
  }

 protected:
  // base_sink calls this with its mutex held, so told_ and the stream need no further lock among
  // the callers of one sink.
  void sink_it_(const spdlog::details::log_msg& message) override {
    std::string_view target(message.logger_name.data(), message.logger_name.size());
    if (!log_filter_passes(level_of(message.level), target)) {
      return;
    }
    const std::string line = log_line(
        message.time, message.level, target, std::string_view(message.payload.data(), message.payload.size()), colour_);
    const bool written = std::fwrite(line.data(), 1, line.size(), file_) == line.size();
    // Flushing each line puts it in the file at once, and it also brings out a full disk here:
    // fwrite may succeed by merely filling the stream's buffer.
    const bool flushed = std::fflush(file_) == 0;
    if (written && flushed) {
      return;
    }
    // Taken before anything else runs, since the clock, the formatting and further stream calls
    // may change errno.
    const int error = errno;
    // The stream's error mark would otherwise stay set. The failed line is not written again here;
    // the next one simply tries afresh.
    std::clearerr(file_);
    // Only the file's sink has a path, so a failing standard error is not reported. told_ is never
    // reset: a file that recovers and fails a second time gives no second notice.
    if (path_ && !told_) {
      told_ = true;
      const std::string said =
          log_line(spdlog::log_clock::now(),
                   spdlog::level::warn,
                   "tessaline_desktop",
                   fmt::format("the log file cannot be written; cause: {}; fix: free space on its disk (or make it "
                               "writable): the log goes on on standard error, and into the file again once it can "
                               "path=\"{}\"",
                               std::strerror(error),
                               path_->string()),
                   log_colour(std::getenv("NO_COLOR")));
      // Written directly because logging from here would come back to this same sink and wait for
      // the mutex this thread already holds.
      std::fwrite(said.data(), 1, said.size(), stderr);
      std::fflush(stderr);
    }
  }
  void flush_() override { std::fflush(file_); }

 private:
  std::FILE* file_;
  bool colour_;
  bool owned_;
  // The file's path (the file's sink only).
  std::optional<std::filesystem::path> path_;
  bool told_ = false;
};

}  // namespace

// Quiet targets need WARN, others INFO. The comparisons rely on log_text::Level being ordered from
// less to more severe.
bool log_filter_passes(log_text::Level level, std::string_view target) {
  for (auto quiet : QUIET_TARGETS) {
    if (target_in(target, quiet)) {
      return level >= log_text::Level::warn;
    }
  }
  return level >= log_text::Level::info;
}

bool log_colour(const char* no_color) { return no_color == nullptr || *no_color == '\0'; }

std::optional<std::filesystem::path> install_logging(const std::optional<std::filesystem::path>& log_dir) {
  std::vector<spdlog::sink_ptr> sinks;
  sinks.push_back(std::make_shared<LineSink>(stderr, log_colour(std::getenv("NO_COLOR")), false));
  std::optional<std::filesystem::path> opened;
  if (log_dir) {
    std::error_code error;
    // The overload with an error code does not throw for a file system failure, and a folder that
    // already exists is no error.
    std::filesystem::create_directories(*log_dir, error);
    auto path = *log_dir / "tessaline.log";
    if (!error) {
      // Append mode keeps the lines of earlier runs. From here the sink owns the stream and closes
      // it when destroyed.
      if (std::FILE* file = std::fopen(path.c_str(), "a")) {
        sinks.push_back(std::make_shared<LineSink>(file, false, true, path));
        opened = path;
      }
    }
  }
  auto logger = std::make_shared<spdlog::logger>("tessaline_desktop", sinks.begin(), sinks.end());
  // The sinks filter by target; the logger passes INFO and up to them.
  logger->set_level(spdlog::level::info);
  spdlog::set_default_logger(logger);
  return opened;
}

}  // namespace tessaline_desktop
