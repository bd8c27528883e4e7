#include "tessaline_desktop/process_start.hpp"

#include <time.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

namespace tessaline_desktop {

std::optional<std::uint64_t> stat_start_ticks(std::string_view stat) {
  auto name_end = stat.rfind(')');
  if (name_end == std::string_view::npos || stat.find('(') > name_end) return std::nullopt;
  std::string_view rest = stat.substr(name_end + 1);
  // After the name: the state is field 3, so the start time is the 20th
  // field from here.
  for (int field = 3;; ++field) {
    auto begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(begin);
    auto end = rest.find_first_of(" \n");
    std::string_view word = rest.substr(0, end);
    if (field == 22) {
      std::uint64_t ticks = 0;
      auto [at, error] = std::from_chars(word.data(), word.data() + word.size(), ticks);
      if (error != std::errc() || at != word.data() + word.size() || word.empty()) return std::nullopt;
      return ticks;
    }
    if (end == std::string_view::npos || rest[end] == '\n') return std::nullopt;
    rest.remove_prefix(end);
  }
}

std::chrono::steady_clock::time_point start_on_steady_clock(std::uint64_t ticks, std::uint64_t ticks_per_second,
                                                            std::chrono::nanoseconds boot_now,
                                                            std::chrono::steady_clock::time_point steady_now) {
  // Whole seconds and the rest apart, so that no product overflows.
  std::chrono::nanoseconds started{
      static_cast<std::int64_t>(ticks / ticks_per_second) * 1'000'000'000 +
      static_cast<std::int64_t>((ticks % ticks_per_second) * 1'000'000'000 / ticks_per_second)};
  // A start after "now" is no start at all: the clocks' own moment then.
  if (started > boot_now) return steady_now;
  return steady_now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(boot_now - started);
}

namespace {

std::chrono::steady_clock::time_point read_process_start() {
  auto steady_now = std::chrono::steady_clock::now();
  std::ifstream file("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto ticks = stat_start_ticks(stat);
  long per_second = ::sysconf(_SC_CLK_TCK);
  timespec boot{};
  if (!ticks || per_second <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0) return steady_now;
  // The steady clock read again right beside the boot-time clock.
  steady_now = std::chrono::steady_clock::now();
  return start_on_steady_clock(*ticks,
                               static_cast<std::uint64_t>(per_second),
                               std::chrono::seconds(boot.tv_sec) + std::chrono::nanoseconds(boot.tv_nsec),
                               steady_now);
}

}  // namespace

std::chrono::steady_clock::time_point process_start() {
  static const auto start = read_process_start();
  return start;
}

}  // namespace tessaline_desktop
