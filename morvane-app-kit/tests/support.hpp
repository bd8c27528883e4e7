#pragma once

// Test helpers: log capture through spdlog's default logger, a map lookup for
// brands, and reading files of the kit's source tree.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kit_test {

// Captures every line logged while it lives, as "level message".
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The contents of a file under the kit's source directory.
std::string read_source_file(std::string_view relative);

}  // namespace kit_test
