#pragma once

// Test helpers: the shared log capture and reading files of the kit's source
// tree.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test_support/log_capture.hpp"

namespace kit_test {

// Captures every line logged while it lives, as "level message".
using test_support::LogCapture;

// The kit's source folder, and the contents of a file under it.
std::filesystem::path source_folder();
std::string read_source_file(std::string_view relative);

}  // namespace kit_test
