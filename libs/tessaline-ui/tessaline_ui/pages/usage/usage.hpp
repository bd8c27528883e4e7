#pragma once

// The "Token use" section of the Accounts page and its pieces: the table of
// tokens by model and by account, today and over 7 days, with the sessions
// that wrote the most. Without a report yet the section asks for itself
// again every 2 seconds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "markup/markup.hpp"
#include "tessaline_ui/pages/usage_facts/usage_facts.hpp"

namespace tessaline_ui::usage {

// The whole section. Needs a rendering scope (links).
markup::Markup section(const std::optional<usage_facts::Report>& report);
// The section of a report the pages cannot read: "unknown", no polling.
markup::Markup unreadable_section();
// One table row with its class (empty gives an empty attribute).
markup::Markup row(const usage_facts::Row& row, std::string_view cls);
// Four cells: the compact number, the exact one as its title.
markup::Markup cells(const std::uint64_t (&counts)[4]);
// 1234567 gives "1,234,567".
std::string exact(std::uint64_t n);
// 999 gives "999", 1234 "1.23k", 12345 "12.3k", 123456 "123k", 2500000 "2.50M".
std::string compact(std::uint64_t n);

}  // namespace tessaline_ui::usage
