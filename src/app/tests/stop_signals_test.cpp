// The stop signals' watch: SIGINT and SIGTERM each call the quit, and once
// the watch is gone nothing of it is left running: its thread has ended
// and the handlers before it answer the signals again.

#include "tessaline_desktop/stop_signals.hpp"

#include <signal.h>

#include <atomic>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "test_support/eventually.hpp"

namespace {

std::atomic<int> before_watch{0};
extern "C" void count_signal(int) { before_watch.fetch_add(1); }

int threads_of_process() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

TEST(StopSignals, EachSignalQuitsAndNothingOfTheWatchOutlivesIt) {
  struct sigaction counting {};
  counting.sa_handler = count_signal;
  sigemptyset(&counting.sa_mask);
  struct sigaction old_int {
  }, old_term{};
  sigaction(SIGINT, &counting, &old_int);
  sigaction(SIGTERM, &counting, &old_term);
  const int threads = threads_of_process();

  std::atomic<int> quits{0};
  {
    tessaline_desktop::StopSignals watch([&quits] {
      quits.fetch_add(1);
      return true;
    });
    ASSERT_TRUE(watch.watching());
    for (const int signal : {SIGTERM, SIGINT}) ::raise(signal);
    EXPECT_TRUE(test_support::eventually([&] { return quits.load() == 2; })) << quits.load();
    EXPECT_EQ(before_watch.load(), 0);
  }
  // Gone: its thread ended with it, and the handlers before it are back.
  EXPECT_EQ(threads_of_process(), threads);
  for (const int signal : {SIGTERM, SIGINT}) ::raise(signal);
  EXPECT_EQ(before_watch.load(), 2);
  EXPECT_EQ(quits.load(), 2);

  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
}

}  // namespace
