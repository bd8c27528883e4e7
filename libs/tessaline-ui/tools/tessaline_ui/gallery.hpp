#pragma once

// A page that draws every markup component once, inside the full document
// shell: the browser tests load it from the real server to check the
// component script's behaviours (dialogs, switch, toasts, field feedback),
// the shells' loading without console errors, keyboard reach, and to take a
// screenshot in the light and the dark scheme.
//
// Ids the browser tests rely on:
//   #gallery-dialog-open   the alert dialog's trigger; #gallery-dialog the dialog,
//                          #gallery-dialog-cancel / #gallery-dialog-ok its buttons
//   #gallery-general-open  a general dialog's trigger; #gallery-general the dialog
//   #gallery-toast-default a toast without data-duration (5 s)
//   #gallery-toast-sticky  a toast with data-duration "0"
//   #gallery-toast-short   a toast with data-duration "2000"
//   #gallery-switch        a switch; its hidden value input follows it
//   #gallery-switch-off    a disabled switch
//   #gallery-swap-form     a form that posts to `FIELD_SWAP_PATH` and swaps
//                          #gallery-email-field (outerHTML) with the answer
//   #gallery-email         the text input inside that field

#include <string_view>

#include "markup/markup.hpp"

namespace tessaline_ui::gallery {

// Where the swap form posts, under the page's base path.
inline constexpr std::string_view FIELD_SWAP_PATH = "gallery/field";

// The whole document (needs a rendering scope, like every shell).
markup::Markup page();
// The answer of the swap form: the e-mail field with an error line when
// `invalid`, without one otherwise.
markup::Markup field_swap_fragment(bool invalid);

}  // namespace tessaline_ui::gallery
