// Reply Markdown to safe HTML (render, link addresses, sanitize) on the same
// inputs in the same run as two anchors: cmark-gfm plus gumbo's parse of
// cmark-gfm's output (the same work: render, then read the HTML back), and
// cmark-gfm alone (parse and render with the same extensions). The inputs: a
// realistic reply at the render cap and at 1 MiB, pathological inputs that
// make naive parsers quadratic, and one section of the reply (about 1 KB,
// the common short reply, where the fixed cost of a pass shows).
//
// Replies above the render cap are shown as escaped text without parsing,
// so the 1 MiB reply measures that path against the anchors rendering the
// whole megabyte.

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <gumbo.h>

#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "ratios.hpp"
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
      {"reply_section", std::string(REPLY_SECTION)},
  };
  return inputs[which];
}
constexpr int INPUT_COUNT = 9;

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

// cmark-gfm's HTML read back by gumbo as a fragment of a div, as the
// sanitizer reads it.
std::size_t cmark_then_gumbo(std::string_view text) {
  const std::string html = cmark_alone(text);
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_DIV;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  options.max_errors = 0;
  GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
  const std::size_t children = output->root->v.element.children.length;
  gumbo_destroy_output(&options, output);
  return children;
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

void BM_CmarkGfmThenGumbo(benchmark::State& state) {
  const Input& in = input(static_cast<int>(state.range(0)));
  state.SetLabel(in.name);
  for (auto _ : state) benchmark::DoNotOptimize(cmark_then_gumbo(in.text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.text.size()));
}

}  // namespace

int main(int argc, char** argv) {
  // Each input three times in a row, ours first, so the three sit side by
  // side; the ratios of ours to each anchor close the report.
  for (int i = 0; i < INPUT_COUNT; ++i) {
    benchmark::RegisterBenchmark("ReplyToSafeHtml", BM_ReplyToSafeHtml)->Arg(i)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("CmarkGfmThenGumbo", BM_CmarkGfmThenGumbo)->Arg(i)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("CmarkGfmAlone", BM_CmarkGfmAlone)->Arg(i)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter("ReplyToSafeHtml", {"CmarkGfmThenGumbo", "CmarkGfmAlone"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
