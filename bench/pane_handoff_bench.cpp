// The pane's hand-off to the main thread: how long from `pane::later` to the
// step running on the main thread, beside the shell's bare `post`, in the
// same run, while the main loop is kept busy with other work (each turn of
// it spins for 50 µs and queues itself again, as a loop drawing pages
// would).
//
// A caller thread alternates the two hand-offs, waiting for each step to
// run before the next call; the figures are the latencies' p50 and p99 and
// their ratio, later / post.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "pane/pane.hpp"
#include "platform/headless_shell.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> values, double p) {
  std::ranges::sort(values);
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[at];
}

}  // namespace

int main(int, char**) {
  tessaline_desktop::platform::HeadlessShell shell(std::nullopt, "bench");
  std::atomic<bool> stop{false};
  std::atomic<bool> ready{false};
  std::function<void()> busy = [&] {
    const auto until = Clock::now() + std::chrono::microseconds(50);
    while (Clock::now() < until) {
    }
    if (!stop) (void)shell.post(busy);
  };
  std::thread main_thread([&] {
    shell.run([&](tessaline_desktop::platform::RunEvent& event) {
      if (event.kind == tessaline_desktop::platform::RunEventKind::ready) {
        (void)shell.post(busy);
        ready = true;
      }
    });
  });
  while (!ready) std::this_thread::yield();

  constexpr int rounds = 4000;
  std::vector<double> later_us;
  std::vector<double> post_us;
  later_us.reserve(rounds);
  post_us.reserve(rounds);
  for (int round = 0; round < rounds * 2; ++round) {
    std::atomic<bool> ran{false};
    Clock::time_point at;
    const auto called = Clock::now();
    auto step = [&] {
      at = Clock::now();
      ran = true;
    };
    const bool via_later = round % 2 == 0;
    if (via_later) {
      tessaline_desktop::pane::later(shell, step);
    } else {
      (void)shell.post(step);
    }
    while (!ran) std::this_thread::yield();
    const double us = std::chrono::duration<double, std::micro>(at - called).count();
    (via_later ? later_us : post_us).push_back(us);
  }
  stop = true;
  shell.request_exit(0);
  main_thread.join();

  const double later50 = percentile(later_us, 0.50);
  const double later99 = percentile(later_us, 0.99);
  const double post50 = percentile(post_us, 0.50);
  const double post99 = percentile(post_us, 0.99);
  std::printf("hand-off to a busy main loop (50 us a turn), %d each\n", rounds);
  std::printf("pane::later  p50 %8.1f us  p99 %8.1f us\n", later50, later99);
  std::printf("shell post   p50 %8.1f us  p99 %8.1f us\n", post50, post99);
  std::printf("ratio later / post: p50 %.2f, p99 %.2f\n", later50 / post50, later99 / post99);
  return 0;
}
