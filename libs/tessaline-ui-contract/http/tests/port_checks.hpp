#pragma once

// What the tests of the machine client share: the bearer token and key they
// give the port, and two ways to wait for another thread without ever
// measuring a time limit.

#include <chrono>
#include <cstdlib>
#include <future>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

namespace port_checks {

inline constexpr std::string_view TOKEN = "tok-SECRET-123";
// A key that needs the form encoding: space, "&" and "/".
inline constexpr std::string_view KEY = "k e&y/42";
inline constexpr std::string_view KEY_FORM = "k+e%26y%2F42";

// Waits in real time for another thread; a safety net against a hang, never
// a measure of a time limit.
template <class Pred>
bool eventually(Pred pred) {
  using namespace std::chrono_literals;
  for (int i = 0; i < 10000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return pred();
}

// The value of a call running on another thread; a call that never ends
// fails the test instead of hanging it.
template <class T>
T take(std::future<T>& future) {
  using namespace std::chrono_literals;
  if (future.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "the call did not end";
    std::abort();
  }
  return future.get();
}

}  // namespace port_checks
