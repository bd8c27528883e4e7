#pragma once

// Shared by the shells and the top bar: the installed head sources and the
// tags every embedded file is named with.

#include <memory>
#include <string>
#include <string_view>

#include "markup/builder.hpp"

namespace tessaline_ui::layout {
struct HeadSources;  // layout.hpp
}

namespace tessaline_ui::layout::detail {

// The sources installed now (never null, every callable set).
std::shared_ptr<const HeadSources> sources();

// The address of an embedded file through the installed sources.
std::string asset(std::string_view served_name);

// `<link rel="stylesheet" href="…">`
void stylesheet(markup::Builder& b, std::string_view href);
// `<script src="…"></script>`: runs while the head is read.
void script(markup::Builder& b, std::string_view src);
// `<script src="…" defer></script>`
void deferred_script(markup::Builder& b, std::string_view src);

}  // namespace tessaline_ui::layout::detail
