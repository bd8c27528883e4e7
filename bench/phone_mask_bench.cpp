// What masking costs the relay on a large answer: a "sessions.summary"
// answer of about 10 MiB (as the relay's answer cap allows) passed back
// with the request's four secrets masked in every form they may take
// (`mask_text`: plain and JSON-escaped, strings decoded), next to the same
// bytes passed back only checked as UTF-8, in the same run. After the runs
// it prints the masked CPU time over the plain CPU time.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "json/record.hpp"
#include "tessaline_ui_contract/ops/slice_summary.hpp"
#include "tessaline_web/phone/answers.hpp"
#include "web_text/utf8.hpp"

namespace {

namespace slice = tessaline_ui_contract::ops::slice;

const tessaline_web::phone::Secrets& secrets() {
  static const tessaline_web::phone::Secrets kept(
      json::REDACTED,
      {"tok-member-52aa", "pass-token-0123456789", "ingress-key-abcdef", std::string(64, 'l')},
      json::SecretMask::Forms::encoded);
  return kept;
}

// A summary of about 10 MiB; one row in a thousand names a secret.
const std::string& summary() {
  static const std::string text = [] {
    slice::SessionsSummary s;
    s.sessions.emplace();
    std::size_t size = 0;
    for (int i = 0; size < 8'500'000; ++i) {
      slice::SessionSummary row;
      row.id = "session-" + std::to_string(i);
      row.channel = row.id;
      row.model = "model \"quoted\" \\ name";
      row.activity_preview = std::string(900, 'x') + (i % 1000 == 0 ? secrets().secrets()[0] : std::string("plain"));
      size += row.activity_preview->size() + 120;
      s.sessions->push_back(std::move(row));
    }
    return json::to_text(s);
  }();
  return text;
}

double plain_ns = 0;
double masked_ns = 0;

void Plain(benchmark::State& state) {
  const std::string& text = summary();
  for (auto _ : state) {
    std::string out = web_text::utf8_with_replacement(text);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void Masked(benchmark::State& state) {
  const std::string& text = summary();
  for (auto _ : state) {
    std::string out = tessaline_web::phone::mask_text(web_text::utf8_with_replacement(text), secrets());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(Masked)->Unit(benchmark::kMillisecond);

class Ratio : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.benchmark_name() == "Plain") plain_ns = run.GetAdjustedCPUTime();
      if (run.benchmark_name() == "Masked") masked_ns = run.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Ratio reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf(
      "summary of %zu bytes: masked / plain = %.2f\n", summary().size(), plain_ns > 0 ? masked_ns / plain_ns : 0.0);
  return 0;
}
