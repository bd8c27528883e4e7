/*
 * Sends lines through the log calls and compares what a sink received. Lines swaps the process's
 * default logger for one with an in-memory sink and puts the old one back on destruction, so two
 * captures must not overlap in different threads. The last test needs no capture, since it looks
 * at fields and the joined text directly.
 */
#include "log_text/log.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

namespace {

// Routes the default logger into a ring buffer for one test, with the
// pattern an application would use for the target.
class Lines {
 public:
  // previous_ is filled in the initialiser list, before the body replaces the default logger; read
  // any later, it would hold the capture itself. The ring keeps the last 16 lines.
  explicit Lines(spdlog::level::level_enum level = spdlog::level::trace)
      : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16)), previous_(spdlog::default_logger()) {
    // write hands its records straight to the sinks, so %n shows the target and not "process".
    sink_->set_pattern("%l %n: %v");
    auto logger = std::make_shared<spdlog::logger>("process", sink_);
    logger->set_level(level);
    spdlog::set_default_logger(logger);
  }
  ~Lines() { spdlog::set_default_logger(previous_); }
  std::vector<std::string> all() const { return sink_->last_formatted(); }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

std::string strip_newline(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

TEST(LogFacade, ALineCarriesItsTargetMessageAndFields) {
  Lines lines;
  const std::string outside = "a \"quoted\"\nline";
  log_text::info("tessaline_web::machine_calls",
                 "door bundle",
                 {{"status", 200}, {"reads", std::size_t{3}}, {"encoding", "gzip"}, {"peer", outside}});
  log_text::warn("net::server", "accept failed", {{"negative", std::int64_t{-5}}, {"ok", false}});
  const auto got = lines.all();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(strip_newline(got[0]),
            "info tessaline_web::machine_calls: door bundle status=200 reads=3 encoding=gzip "
            "peer=\"a \\\"quoted\\\"\\nline\"");
  EXPECT_EQ(strip_newline(got[1]), "warning net::server: accept failed negative=-5 ok=false");
}

TEST(LogFacade, LinesBelowTheLoggersLevelAreNotWritten) {
  Lines lines(spdlog::level::warn);
  EXPECT_FALSE(log_text::enabled(log_text::Level::info));
  EXPECT_TRUE(log_text::enabled(log_text::Level::error));
  log_text::debug("net::client", "call failed");
  log_text::info("net::client", "call failed");
  log_text::error("net::client", "call failed");
  const auto got = lines.all();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(strip_newline(got[0]), "error net::client: call failed");
}

TEST(LogFacade, ACopiedNumberFieldKeepsItsOwnDigits) {
  const log_text::Field first("n", 12345);
  const log_text::Field copy = first;
  EXPECT_EQ(copy.value(), "12345");
  // The two views must point into different objects: a stored view of the digits would, once
  // copied, still refer to first.
  EXPECT_NE(copy.value().data(), first.value().data());
  EXPECT_EQ(log_text::line("m", {{"a", 1}, {"b", "two words"}}), "m a=1 b=\"two words\"");
}

}  // namespace
