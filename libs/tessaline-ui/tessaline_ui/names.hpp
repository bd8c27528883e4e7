#pragma once

// The names a person gives that become a segment of a page's address (a
// session's channel, a fork's, an agent's): one the pages could never open
// is refused when it is given, rather than made and then unreachable.

#include <optional>
#include <string>
#include <string_view>

namespace tessaline_ui::names {

// The most bytes a name holds.
inline constexpr std::size_t MOST_BYTES = 200;

// Whether an address made of `name` (surrounding white space trimmed) opens
// it: a segment the path rule takes as it stands (`net::segment_fault`: no
// "/", "\" or NUL, UTF-8 text, neither "." nor ".."), at most 200 bytes. A
// blank name counts as openable here; the forms refuse it in their words.
bool openable(std::string_view name);

// The sentence refusing `name` for a `what` ("session", "agent"), or none
// when it is openable.
std::optional<std::string> refusal(std::string_view name, std::string_view what);

}  // namespace tessaline_ui::names
