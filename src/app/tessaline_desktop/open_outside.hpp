#pragma once

// Sending an address out of the window, to the person's default browser.
//
// - `open_outside`: a web address (http or https) from the chat view's
//   handlers and the browser pane's Outside action;
// - `open_in_browser`: the web host's browser opener (the platform's sign-in
//   page) and the chat view's other-origin https navigations: https only,
//   by the exact lower-case prefix "https://", or the stand-in platform's
//   own http addresses when the application runs beside one on this
//   computer (`platform::open_in_browser` through the shell's opener).
//
// Any other scheme (file:, javascript:, data:, the chat view's own
// tessaline-desktop: address, ...) never reaches the launcher. Both log
// their failures and tell `opened` (when given) whether the address opened:
// false when it was refused, the opener could not start, or it ended
// without opening it (no program for such addresses).

#include <string_view>

#include "platform/open_outside.hpp"
#include "platform/opener.hpp"
#include "web_text/web_url.hpp"

namespace tessaline_desktop {

// Main thread; `opened` is told on it.
void open_outside(platform::Opener& shell, const web_text::web_url::Url& address, platform::Opened opened = {});

// Any thread; `opened` is told on the main thread, or at once on the
// calling one when the address is refused or the opener cannot start.
// `stand_in`: the stand-in platform's "http://127.0.0.1:{port}", or empty.
// `failed` is the warning a failure to open it logs.
void open_in_browser(platform::Opener& shell, std::string_view address, std::string_view stand_in = {},
                     platform::Opened opened = {}, std::string_view failed = platform::SIGN_IN_NOT_OPENED);

// The origin of an address as browsers write it: "scheme://host[:port]" for
// http, https, ws, wss and ftp; "null" for every other scheme.
std::string serialized_origin(const web_text::web_url::Url& address);

// The path of an address ("/" joined segments), or its opaque text.
std::string path_of(const web_text::web_url::Url& address);

}  // namespace tessaline_desktop
