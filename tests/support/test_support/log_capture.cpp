/*
 * Swaps spdlog's default logger for one that writes to memory while a LogCapture lives, and puts
 * the previous one back when it ends. Each record is formatted by the sink and kept with its
 * logger's name, and the reading methods work on copies taken under the sink's lock. The swap is
 * process-wide, so nested captures have to end in reverse order of construction.
 */
#include "test_support/log_capture.hpp"

#include <mutex>
#include <sstream>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace test_support {

namespace {

// Keeps each line with the target it was logged under.
class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  struct Line {
    std::string target;
    std::string text;
  };

  std::vector<Line> copy() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  // base_sink already holds mutex_ when it calls this, so calling copy() from here would lock it
  // twice. The formatter ends a record with a line break, which is cut below.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    std::string text(formatted.data(), formatted.size());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    lines_.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()), std::move(text)});
  }
  void flush_() override {}

 private:
  std::vector<Line> lines_;
};

}  // namespace

struct LogCapture::State {
  std::shared_ptr<CaptureSink> sink;
  std::shared_ptr<spdlog::logger> previous;
};

LogCapture::LogCapture() : state_(std::make_unique<State>()) {
  state_->previous = spdlog::default_logger();
  state_->sink = std::make_shared<CaptureSink>();
  state_->sink->set_pattern("%l %v");
  auto logger = std::make_shared<spdlog::logger>("capture", state_->sink);
  // A new spdlog logger starts at info, which would drop debug and trace lines before they reached
  // the sink.
  logger->set_level(spdlog::level::trace);
  spdlog::set_default_logger(logger);
}

LogCapture::~LogCapture() { spdlog::set_default_logger(state_->previous); }

std::string LogCapture::text() const {
  std::string out;
  for (const auto& line : state_->sink->copy()) {
    out += line.text;
    out += '\n';
  }
  return out;
}

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> out;
  for (auto& line : state_->sink->copy()) out.push_back(std::move(line.text));
  return out;
}

std::vector<std::string> LogCapture::lines_of(const std::string& target) const {
  std::vector<std::string> out;
  for (auto& line : state_->sink->copy()) {
    if (line.target == target) out.push_back(std::move(line.text));
  }
  return out;
}

}  // namespace test_support
