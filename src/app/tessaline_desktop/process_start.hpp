#pragma once

// When this process started, on the steady clock: from the kernel's record
// of the start (/proc/self/stat), so that a time counted from it includes
// the dynamic loader, the libraries' and this program's static
// constructors and everything else before `main`. The kernel keeps the
// start in clock ticks after boot (1/100 s on Linux as built), so the
// instant is up to one tick early; where /proc cannot be read it is the
// first call's own time, which `main` makes first.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessaline_desktop {

// The start time field (the 22nd) of a /proc/<pid>/stat text, in clock
// ticks after boot. The program's name (the 2nd field, in parentheses) may
// hold spaces and parentheses: the fields are counted from its last ")".
// None for a text that is not such a line.
std::optional<std::uint64_t> stat_start_ticks(std::string_view stat);

// The steady clock's instant of a start `ticks` clock ticks after boot, when
// the boot-time clock (which counts from boot) reads `boot_now` and the
// steady clock `steady_now` at the same moment.
std::chrono::steady_clock::time_point start_on_steady_clock(std::uint64_t ticks, std::uint64_t ticks_per_second,
                                                            std::chrono::nanoseconds boot_now,
                                                            std::chrono::steady_clock::time_point steady_now);

// This process's start, worked out once, at the first call.
std::chrono::steady_clock::time_point process_start();

}  // namespace tessaline_desktop
