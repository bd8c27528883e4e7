#pragma once

// Test helpers: log capture through spdlog's default logger, and scoped
// environment variables. spdlog itself stays in support.cpp.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace support {

// Captures every line logged while it lives, as "level message" (levels as
// spdlog names them: "warning", "error").
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const;
  std::vector<std::string> lines() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Sets (or unsets, with nothing) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

}  // namespace support
