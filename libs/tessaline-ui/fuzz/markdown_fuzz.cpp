// Fuzz target: hostile Markdown and HTML through both Markdown profiles and
// the sanitizer alone. Whatever goes in, what comes out must parse (as a
// browser would) to a tree of allowed elements, attributes, schemes and
// classes only; a violation aborts with the input that caused it.
//
// Built with clang's libFuzzer and the address and undefined-behaviour
// sanitizers by scripts/fuzz-markdown.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sanitized_tree.hpp"
#include "tessaline_ui/events/render.hpp"
#include "tessaline_ui/sanitize/markup.hpp"

namespace {

void check(const char* path, std::string_view input, const markup::Markup& out) {
  const auto found = tessaline_ui::testing::violations(out.view());
  if (found.empty()) return;
  std::fprintf(stderr,
               "%s let through: %s\ninput: %.*s\noutput: %s\n",
               path,
               found.front().c_str(),
               static_cast<int>(input.size()),
               input.data(),
               out.str().c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace render = tessaline_ui::events::render;
  check("reply markdown", text, render::markdown_html(text));
  check("prompt markdown", text, render::prompt_markdown_html(text));
  check("sanitizer", text, tessaline_ui::sanitize::markup::markdown_keeping(text, render::REPLY_CODE_CLASSES));
  return 0;
}
