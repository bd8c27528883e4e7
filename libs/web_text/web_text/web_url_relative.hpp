#pragma once

// Addresses read relative to a base address, as a browser engine resolves
// the addresses written in a page (the basic URL parser of the WHATWG URL
// Standard with a base): a text without a scheme of its own, or with the
// base's special scheme and no "//", takes what it lacks from the base
// ("../x", "?q", "#f", "//host/x", "http:x" against an http base).

#include <optional>
#include <string_view>

#include "web_text/web_url.hpp"

namespace web_text::web_url {

// Parses `input` (UTF-8; ill-formed bytes read as U+FFFD) relative to
// `base`, itself a parsed address; std::nullopt where the Standard fails.
std::optional<Url> parse(std::string_view input, const Url& base);

}  // namespace web_text::web_url
