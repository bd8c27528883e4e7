#pragma once

// Captures the process's log lines for the length of a test, as
// "level message fields" (levels as spdlog names them: "debug", "info",
// "warning", "error"; the target is left out, so a test pins what a line
// says). spdlog itself stays in the source.

#include <memory>
#include <string>
#include <vector>

namespace test_support {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything logged so far, one line each.
  std::string text() const;
  std::vector<std::string> lines() const;
  // The lines logged under this target (the module path that logged).
  std::vector<std::string> lines_of(const std::string& target) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace test_support
