#pragma once

// The HTML cleaner every piece of outside HTML passes through before it is
// put into a page (agent replies rendered from Markdown, raw HTML inside
// them).
//
// The input is parsed as an HTML5 fragment (the content of a `div`), the
// tree is cleaned against a fixed allow-list and written again by this
// module's own serializer, which escapes every text and attribute value:
//   - 29 elements of the HTML namespace are kept (see `allowed_element`);
//     any other element is removed and its content kept in its place,
//     except `script` and `style`, removed with their content; elements of
//     other namespaces (SVG, MathML) are never kept;
//   - an `li` stays only as an item of a kept `ul` or `ol`; outside one it
//     is removed and its content kept (a browser would take a stray item
//     for the end of the list item the cleaned HTML is drawn in, such as a
//     log row);
//   - comments are removed;
//   - each kept element keeps only its own attributes and `lang`/`title`;
//     `class` survives only on `code`, reduced to the kept classes given;
//   - `href` and `src` survive only when relative or of scheme http, https
//     or mailto, the scheme read the way a browser reads it (tabs and line
//     breaks inside it ignored, leading controls and spaces skipped);
//   - every `a` gets `rel="noopener noreferrer"` and `target="_blank"`;
//   - an `img` loads only from this origin: an image whose source names a
//     scheme or a host (`//host/…`, `\\host\…`) is shown as a link to it;
//   - the result holds no raw line feed: each is written "&#10;".
// HTML whose elements would nest deeper than `NESTING_LIMIT` (an estimate
// that errs high) is not parsed at all but shown as escaped text: the
// parser's cost grows with depth times tags.
// Cleaning and serializing walk the tree with an explicit stack, so deeply
// nested input cannot overflow the call stack.

#include <cstddef>
#include <span>
#include <string_view>

#include "markup/markup.hpp"

namespace tessaline_ui::sanitize::markup {

inline constexpr std::size_t NESTING_LIMIT = 256;

// The cleaned HTML of `html`, keeping on `code` only the classes listed in
// `kept_classes`. Never fails: malformed HTML is repaired as HTML5 parsing
// defines.
::markup::Markup markdown_keeping(std::string_view html, std::span<const std::string_view> kept_classes);

// Whether an `href` or `src` value may stay: relative, or of scheme http,
// https or mailto (ASCII case ignored).
bool allowed_address(std::string_view value);

}  // namespace tessaline_ui::sanitize::markup
