#pragma once

// The rail's first window: a long session list cut down, before a page gets
// it, to the rows the rail's first paint draws. The rows of the folded
// Asleep and Closed families are dropped, the hidden children of drawn
// families become stubs that keep only their family facts, and a `window`
// object tells how many sessions and families were left out; the page asks
// for the rest with its first difference request.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace tessaline_ui::pages::rail {

// The cut answer of a `sessions.summary` value (object or array form),
// drawn for the `selected` channel with the families `open` kept open; none
// when the value should be served unchanged: it is not a whole session
// summary, it was already cut or answered from kept objects, its families
// do not cover every session once, or the first paint leaves nothing out.
std::optional<json::Value> first_window(const json::Value& value, std::optional<std::string_view> selected,
                                        std::vector<std::string> open);

}  // namespace tessaline_ui::pages::rail
