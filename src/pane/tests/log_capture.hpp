#pragma once

// The shared capture of the process's log lines, under the pane tests' names.

#include "test_support/log_capture.hpp"

namespace pane_test {

using test_support::LogCapture;

}  // namespace pane_test
