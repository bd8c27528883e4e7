#pragma once

// The inert row writer: a row of a session's log, rendered from what a
// machine sent, rewritten into HTML that runs nothing and loads nothing from
// another origin. Scripts, frames, embedded objects, animation elements and
// event handlers go; every address is resolved against the chat page the row
// is shown on and stays only where that is harmless; pictures and media from
// other origins become a visible note; diagram and widget blocks are
// scrubbed and shown as plain text when they hold anything doubtful. Tags
// are rewritten where they stand, never balanced or repaired; the output
// holds no raw line break.

#include <string>
#include <string_view>

#include "tessaline_web/inert/address.hpp"

namespace tessaline_web::inert {

// The inert form of one rendered row.
std::string row(std::string_view html, const RowAddress& address);

// One note: a span of class "tessaline-outside-note" saying that `label`
// from `host` was not loaded.
std::string note(std::string_view label, std::string_view host);

// Appends text escaped for element content (& < > and line breaks) or for a
// double-quoted attribute value (the same and ").
void escape_text(std::string& out, std::string_view text);
void escape_attribute(std::string& out, std::string_view text);

}  // namespace tessaline_web::inert
