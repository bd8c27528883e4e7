// The programs of one check batch (see bench/CMakeLists.txt): a build that
// only checks the benchmarks compiles several programs' sources into one
// executable, each program's main() renamed, and lists them here so that
// the batch's own main (check_main.cpp) can start any of them by name.
#pragma once

#include <span>
#include <string_view>

namespace tessaline::bench {

struct CheckProgram {
  std::string_view name;
  int (*run)(int argc, char** argv);
};

// The batch's programs; defined in the batch's generated file.
std::span<const CheckProgram> check_programs();

// The main() of a program that registers its benchmarks and takes Google
// Benchmark's own: runs what is registered (in a batch, every program's).
int run_registered(int argc, char** argv);

}  // namespace tessaline::bench
