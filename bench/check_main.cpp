// The main() of a check batch: starts the program named by the link the
// batch was started through (build/bench/<program>) or by its first
// argument. Its benchmarks run beside the rest of the batch's, compiled
// without optimisation: a check build's figures mean nothing (the notice
// each program prints says so).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string_view>

#include "check_programs.hpp"

namespace tessaline::bench {

int run_registered(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace tessaline::bench

namespace {

const tessaline::bench::CheckProgram* find(std::string_view name) {
  for (const auto& program : tessaline::bench::check_programs()) {
    if (program.name == name) return &program;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view self = argc > 0 ? argv[0] : "";
  if (auto slash = self.rfind('/'); slash != std::string_view::npos) self.remove_prefix(slash + 1);
  if (const auto* program = find(self)) return program->run(argc, argv);
  if (argc > 1) {
    if (const auto* program = find(argv[1])) return program->run(argc - 1, argv + 1);
  }
  std::fprintf(stderr,
               "usage: %s PROGRAM [ARGUMENTS...], or start it as build/bench/PROGRAM; its programs:\n",
               argc > 0 ? argv[0] : "bench_check");
  for (const auto& program : tessaline::bench::check_programs()) {
    std::fprintf(stderr, "  %.*s\n", static_cast<int>(program.name.size()), program.name.data());
  }
  return 2;
}
