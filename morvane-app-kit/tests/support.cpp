#include "support.hpp"

#include <fstream>
#include <sstream>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

namespace kit_test {

struct LogCapture::State {
  std::ostringstream stream;
  std::shared_ptr<spdlog::logger> previous;
};

LogCapture::LogCapture() : state_(std::make_unique<State>()) {
  state_->previous = spdlog::default_logger();
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(state_->stream);
  sink->set_pattern("%l %v");
  auto logger = std::make_shared<spdlog::logger>("capture", sink);
  logger->set_level(spdlog::level::trace);
  spdlog::set_default_logger(logger);
}

LogCapture::~LogCapture() { spdlog::set_default_logger(state_->previous); }

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> out;
  std::istringstream in(state_->stream.str());
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string read_source_file(std::string_view relative) {
  std::ifstream in(std::string(KIT_SOURCE_DIR) + "/" + std::string(relative), std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace kit_test
