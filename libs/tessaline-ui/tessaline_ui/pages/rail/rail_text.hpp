#pragma once

// The rail's markup is written by appending into one growing text; these
// write one attribute, its value escaped.

#include <cstdint>
#include <string>
#include <string_view>

#include "markup/markup.hpp"

namespace tessaline_ui::pages::rail {

// ` name="value"`, the value escaped.
inline void append_attribute(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  markup::append_escaped(out, value);
  out += '"';
}

// ` name="123"`.
inline void append_number_attribute(std::string& out, std::string_view name, std::int64_t value) {
  out += ' ';
  out += name;
  out += "=\"";
  out += std::to_string(value);
  out += '"';
}

}  // namespace tessaline_ui::pages::rail
