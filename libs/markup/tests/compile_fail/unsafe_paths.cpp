// Ways of putting text into a page unescaped, or of leaving a tag half
// written, that must not compile. CTest compiles this file once per MISUSE_*
// variant and expects the error that names it; MISUSE_NONE must compile, so
// the others cannot pass by failing for another reason.

#include <optional>
#include <string>
#include <string_view>

#include "markup/builder.hpp"

const char* name_from_outside();

markup::Markup draw(const std::string& outside, std::string_view outside_view) {
  markup::Builder b;
  // The safe forms, all of which compile.
  b.text(outside).text(outside_view);
  b.el("p").attr("title", outside).attr("data-v", outside_view).text(outside);
  b.html(markup::escape(outside));
  b.el("p").html(markup::escape(outside_view));
#if defined(MISUSE_RAW_STD_STRING)
  b.html(outside);
#elif defined(MISUSE_RAW_STRING_VIEW)
  b.html(outside_view);
#elif defined(MISUSE_MARKUP_FROM_STRING)
  markup::Markup m = outside;
  b.html(m);
#elif defined(MISUSE_LITERAL_FROM_RUNTIME)
  b.html(markup::Literal(outside.c_str()));
#elif defined(MISUSE_CHILD_MARKUP_FROM_STRING)
  b.el("p").html(outside);
#elif defined(MISUSE_ATTRIBUTE_NAME_FROM_RUNTIME)
  b.el("p").attr(name_from_outside(), "x").end();
#elif defined(MISUSE_ATTRIBUTE_NAME_WITH_SPACE)
  b.el("p").attr("on click", "x").end();
#elif defined(MISUSE_BOOL_ATTRIBUTE_VALUE)
  b.el("p").attr("hidden", true).end();
#elif defined(MISUSE_MARKUP_IN_ATTRIBUTE)
  b.el("p").attr("title", markup::escape(outside)).end();
#elif defined(MISUSE_START_TAG_LEFT_OPEN)
  b.el("p").cls("x");
#endif
  return std::move(b).finish();
}
