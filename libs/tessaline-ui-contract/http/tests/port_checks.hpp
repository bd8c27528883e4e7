#pragma once

// What the tests of the machine client share: the bearer token and key they
// give the port, and two ways to wait for another thread without ever
// measuring a time limit.

#include <string_view>

#include "test_support/eventually.hpp"

namespace port_checks {

inline constexpr std::string_view TOKEN = "tok-SECRET-123";
// A key that needs the form encoding: space, "&" and "/".
inline constexpr std::string_view KEY = "k e&y/42";
inline constexpr std::string_view KEY_FORM = "k+e%26y%2F42";

// Waiting for another thread without ever measuring a time limit.
using test_support::eventually;
using test_support::take;

}  // namespace port_checks
