// Making a machine's row inert (`inert::row`: tokenize, judge every address
// against the chat page, rewrite) beside the anchor of the same run: the
// reply sanitizer cleaning the same HTML (an HTML5 parse, the allow-list and
// its own serializer). The inputs: a 1 MiB tool-output row as the event
// renderer draws it, and a 200 KB reply rendered from Markdown.

#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "json/record.hpp"
#include "ratios.hpp"
#include "tessaline_ui/events/render.hpp"
#include "tessaline_ui/sanitize/markup.hpp"
#include "tessaline_web/inert/row.hpp"

namespace {

namespace inert = tessaline_web::inert;

std::string repeat_row(std::string_view piece, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + piece.size());
  while (out.size() + piece.size() <= bytes) out.append(piece);
  return out;
}

std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// What a build or a test run prints: paths, quotes, angle brackets,
// addresses.
constexpr std::string_view TOOL_LINES =
    "src/server.rs:120:9: warning: unused variable `retry` <Result<(), Error>> & \"quoted\"\n"
    "  --> see https://ci.example.test/job/42/console for the full log\n"
    "test tests::retry_third_attempt ... ok (0.12 s)\n";

constexpr std::string_view ROW_REPLY_SECTION =
    "## Changes in `src/server.rs`\n\n"
    "I moved the **retry loop** into its own function and gave it a *bounded* back-off; see "
    "https://docs.example.test/retries_(policy) for the reasoning. ![graph](/static/retries.png)\n\n"
    "- [x] split `send_all` into `send_one` and `retry`\n"
    "- [ ] add a test for the third attempt\n\n"
    "| step | before | after |\n|---|---:|:---|\n| connect | 120 ms | 80 ms |\n| send | 40 ms | 38 ms |\n\n"
    "```rust\nfn retry<F: Fn() -> Result<(), Error>>(f: F) -> Result<(), Error> {\n    f()\n}\n```\n\n"
    "> Note: the <em>old</em> behaviour <b>retried forever</b>.\n\n";

struct RowInput {
  const char* name;
  std::string html;
};

const RowInput& row_input(int which) {
  static const RowInput inputs[] = {
      {"tool_output_1MiB",
       "<pre class=\"event__tool-output\">" + escaped(repeat_row(TOOL_LINES, 1024 * 1024)) + "</pre>"},
      {"reply_200KB",
       tessaline_ui::events::render::markdown_html(repeat_row(ROW_REPLY_SECTION, 200 * 1000)).into_string()},
  };
  return inputs[which];
}
constexpr int ROW_INPUT_COUNT = 2;

const inert::RowAddress& chat_page() {
  static const auto address = *inert::RowAddress::make(
      "http://127.0.0.1:8080/", "/tessalines", *json::parse_uuid("0f8c3a52-1b7e-4c1d-9a2e-5d6f7a8b9c0d"), "main");
  return address;
}

void BM_InertRow(benchmark::State& state) {
  const RowInput& in = row_input(static_cast<int>(state.range(0)));
  state.SetLabel(in.name);
  for (auto _ : state) benchmark::DoNotOptimize(inert::row(in.html, chat_page()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.html.size()));
}

void BM_MarkdownSanitizer(benchmark::State& state) {
  const RowInput& in = row_input(static_cast<int>(state.range(0)));
  state.SetLabel(in.name);
  constexpr std::string_view KEPT[] = {"language-mermaid"};
  for (auto _ : state) benchmark::DoNotOptimize(tessaline_ui::sanitize::markup::markdown_keeping(in.html, KEPT));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.html.size()));
}

}  // namespace

int main(int argc, char** argv) {
  // Each input twice in a row, ours first; the ratios close the report.
  for (int i = 0; i < ROW_INPUT_COUNT; ++i) {
    benchmark::RegisterBenchmark("InertRow", BM_InertRow)->Arg(i)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("MarkdownSanitizer", BM_MarkdownSanitizer)->Arg(i)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter("InertRow", {"MarkdownSanitizer"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
