#pragma once

// Test helpers: the shared log capture, and scoped environment variables.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_support/log_capture.hpp"
#include "test_support/scoped_env.hpp"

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

// Captures every line logged while it lives, as "level message".
using test_support::LogCapture;

// Sets (or unsets, with nothing) an environment variable for one scope.
using test_support::ScopedEnv;

}  // namespace support
