#pragma once

// Test helpers: log capture through spdlog's default logger, and scoped
// environment variables. spdlog itself stays in support.cpp.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace support {

// Identifiers the tests share, each a well-formed UUID.
inline constexpr const char* ORG = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
inline constexpr const char* OTHER_ORG = "11111111-2222-4333-8444-555555555555";
inline constexpr const char* MEMBER = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
inline constexpr const char* OTHER_MEMBER = "bbbbbbbb-cccc-4ddd-8eee-ffffffffffff";
inline constexpr const char* WS = "0a0b0c0d-0e0f-4a1b-8c2d-3e4f5a6b7c8d";
inline constexpr const char* OTHER_WS = "0a0b0c0d-0e0f-4a1b-8c2d-000000000000";
inline constexpr const char* PROJECT = "12345678-90ab-4cde-8f01-234567890abc";
inline constexpr const char* GRANT = "feedface-0000-4000-8000-00000000beef";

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
