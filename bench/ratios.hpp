#pragma once

// A console reporter that also prints, at the end of the run, the ratio of
// our benchmark's time to each anchor's on the same input: runs are matched
// by the part of their name after the first "/" (the argument) and compared
// by real time per iteration. A benchmark registered more than once (to
// alternate with its anchors) counts with the median of its runs. The
// anchors and ours are named by the program; a ratio below 1 means ours
// took less time.
//
//   bench::RatioReporter reporter("ReplyToSafeHtml", {"CmarkGfmThenGumbo", "CmarkGfmAlone"});
//   benchmark::RunSpecifiedBenchmarks(&reporter);

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter(std::string ours, std::vector<std::string> anchors)
      : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular),
        ours_(std::move(ours)),
        anchors_(std::move(anchors)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      const std::string name = run.benchmark_name();
      const auto slash = name.find('/');
      const std::string family = name.substr(0, slash);
      const std::string input = slash == std::string::npos ? "" : name.substr(slash + 1);
      if (!labels_.contains(input)) order_.push_back(input);
      labels_[input] = run.report_label;
      times_[{family, input}].push_back(run.real_accumulated_time / static_cast<double>(run.iterations));
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nratios of %s's time to each anchor's (below 1: ours is faster)\n", ours_.c_str());
    std::printf("%-28s", "input");
    for (const auto& anchor : anchors_) std::printf(" %22s", anchor.c_str());
    std::printf("\n");
    for (const auto& input : order_) {
      const double ours = median({ours_, input});
      if (ours <= 0) continue;
      const std::string shown = labels_[input].empty() ? input : labels_[input];
      std::printf("%-28s", shown.c_str());
      for (const auto& anchor : anchors_) {
        const double other = median({anchor, input});
        if (other <= 0) {
          std::printf(" %22s", "-");
        } else {
          std::printf(" %22.2f", ours / other);
        }
      }
      std::printf("\n");
    }
  }

 private:
  // The median time of a benchmark's runs on an input; 0 when it has none.
  double median(const std::pair<std::string, std::string>& key) const {
    const auto found = times_.find(key);
    if (found == times_.end() || found->second.empty()) return 0;
    std::vector<double> times = found->second;
    std::sort(times.begin(), times.end());
    const std::size_t n = times.size();
    return n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
  }

  std::string ours_;
  std::vector<std::string> anchors_;
  std::vector<std::string> order_;
  std::map<std::string, std::string> labels_;
  std::map<std::pair<std::string, std::string>, std::vector<double>> times_;
};

}  // namespace bench
