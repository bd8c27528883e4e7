// Reply Markdown to safe HTML (render, link addresses, sanitize) next to
// cmark-gfm alone (parse and render with the same extensions) on the same
// inputs in the same run: a realistic reply at the render cap and at 1 MiB,
// and pathological inputs that make naive parsers quadratic.
//
// Replies above the render cap are shown as escaped text, so the 1 MiB reply
// measures that path against cmark-gfm rendering the whole megabyte.

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "tessaline_ui/events/render.hpp"

namespace {

namespace render = tessaline_ui::events::render;

std::string repeat(std::string_view piece, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + piece.size());
  while (out.size() + piece.size() <= bytes) out.append(piece);
  return out;
}

// What an agent writes: headings, prose with emphasis, inline code and
// bare addresses, lists, a table, fenced code and a quote.
constexpr std::string_view REPLY_SECTION =
    "## Changes in `src/server.rs`\n\n"
    "I moved the **retry loop** into its own function and gave it a *bounded* back-off; see "
    "https://docs.example.test/retries_(policy) for the reasoning. The old path (`fn send_all`) stays for now.\n\n"
    "- [x] split `send_all` into `send_one` and `retry`\n"
    "- [ ] add a test for the third attempt\n"
    "- update the ~~changelog~~ release notes\n\n"
    "| step | before | after |\n|---|---:|:---|\n| connect | 120 ms | 80 ms |\n| send | 40 ms | 38 ms |\n\n"
    "```rust\nfn retry<F: Fn() -> Result<(), Error>>(f: F) -> Result<(), Error> {\n    for n in 0..3 {\n"
    "        if f().is_ok() { return Ok(()); }\n        sleep(backoff(n));\n    }\n    f()\n}\n```\n\n"
    "> Note: the <em>old</em> behaviour <b>retried forever</b>, which hid the outage.\n\n";

struct Input {
  const char* name;
  std::string text;
};

const Input& input(int which) {
  static const Input inputs[] = {
      {"reply_256KiB", repeat(REPLY_SECTION, render::MARKDOWN_CAP_BYTES)},
      {"reply_1MiB", repeat(REPLY_SECTION, 1024 * 1024)},
      {"nested_quotes", repeat("> ", render::MARKDOWN_CAP_BYTES)},
      {"open_brackets", repeat("[", render::MARKDOWN_CAP_BYTES)},
      {"emphasis_run", repeat("*_", render::MARKDOWN_CAP_BYTES)},
      {"link_openers", repeat("[a](", render::MARKDOWN_CAP_BYTES)},
      {"nested_divs", repeat("<div>", render::MARKDOWN_CAP_BYTES)},
      {"backticks", repeat("`a``", render::MARKDOWN_CAP_BYTES)},
  };
  return inputs[which];
}
constexpr int INPUT_COUNT = 8;

std::string cmark_alone(std::string_view text) {
  static const bool registered = [] {
    cmark_gfm_core_extensions_ensure_registered();
    return true;
  }();
  (void)registered;
  const int options = CMARK_OPT_DEFAULT | CMARK_OPT_HARDBREAKS | CMARK_OPT_UNSAFE | CMARK_OPT_SMART;
  cmark_parser* parser = cmark_parser_new(options);
  for (const char* name : {"table", "strikethrough", "tasklist"}) {
    cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
  }
  cmark_parser_feed(parser, text.data(), text.size());
  cmark_node* document = cmark_parser_finish(parser);
  char* html = cmark_render_html(document, options, cmark_parser_get_syntax_extensions(parser));
  std::string out(html);
  free(html);
  cmark_node_free(document);
  cmark_parser_free(parser);
  return out;
}

void BM_ReplyToSafeHtml(benchmark::State& state) {
  const Input& in = input(static_cast<int>(state.range(0)));
  state.SetLabel(in.name);
  for (auto _ : state) benchmark::DoNotOptimize(render::markdown_html(in.text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.text.size()));
}

void BM_CmarkGfmAlone(benchmark::State& state) {
  const Input& in = input(static_cast<int>(state.range(0)));
  state.SetLabel(in.name);
  for (auto _ : state) benchmark::DoNotOptimize(cmark_alone(in.text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.text.size()));
}

}  // namespace

int main(int argc, char** argv) {
  // Each input twice in a row, ours first, so the pairs sit side by side.
  for (int i = 0; i < INPUT_COUNT; ++i) {
    benchmark::RegisterBenchmark("ReplyToSafeHtml", BM_ReplyToSafeHtml)->Arg(i)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("CmarkGfmAlone", BM_CmarkGfmAlone)->Arg(i)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
