#include "log_text/log.hpp"

#include <charconv>
#include <memory>

#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include "log_text/quoted.hpp"

namespace log_text {

namespace {

spdlog::level::level_enum spdlog_level(Level level) {
  switch (level) {
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::warn: return spdlog::level::warn;
    case Level::error: return spdlog::level::err;
  }
  return spdlog::level::err;
}

}  // namespace

void Field::set_number(std::int64_t number) {
  digits_length_ = static_cast<std::size_t>(std::to_chars(digits_, digits_ + sizeof digits_, number).ptr - digits_);
}

void Field::set_unsigned(std::uint64_t number) {
  digits_length_ = static_cast<std::size_t>(std::to_chars(digits_, digits_ + sizeof digits_, number).ptr - digits_);
}

bool enabled(Level level) {
  // The default logger may be swapped at any time (a test's capture does),
  // so hold it for the length of the call.
  const std::shared_ptr<spdlog::logger> logger = spdlog::default_logger();
  return logger && logger->should_log(spdlog_level(level));
}

std::string line(std::string_view message, Fields fields) {
  std::string out(message);
  for (const Field& field : fields) append_field(out, field.key(), field.value());
  return out;
}

void write(Level level, std::string_view target, std::string_view message, Fields fields) {
  const std::shared_ptr<spdlog::logger> logger = spdlog::default_logger();
  const auto at = spdlog_level(level);
  if (!logger || !logger->should_log(at)) return;
  const std::string text = line(message, fields);
  // The record goes to the logger's sinks with the target as its logger
  // name, so that the pattern's `%n` shows the module that logged rather
  // than the one process-wide logger.
  const spdlog::details::log_msg record(spdlog::source_loc{},
                                        spdlog::string_view_t(target.data(), target.size()),
                                        at,
                                        spdlog::string_view_t(text.data(), text.size()));
  // A sink that fails (a full disk) must not take the caller with it: the
  // line is lost, as spdlog's own logger would lose it.
  try {
    for (const auto& sink : logger->sinks()) {
      if (sink->should_log(at)) sink->log(record);
    }
    if (at >= logger->flush_level()) logger->flush();
  } catch (...) {
  }
}

}  // namespace log_text
