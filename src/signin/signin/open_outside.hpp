#pragma once

// The host's browser opener over the platform's "open outside" hook: only
// an https address leaves the application (or, beside a stand-in platform
// on this computer, an address of that stand-in); anything else is refused
// with a warning, so no page can make the application open a local file or
// another program's scheme. The opener tells whether the address opened,
// which the sign-in page tells the person.

#include <functional>
#include <memory>
#include <string>

#include "host/desk.hpp"
#include "platform/open_outside.hpp"

namespace tessaline_desktop::signin {

// `stand_in`: the stand-in platform's "http://127.0.0.1:{port}", or empty.
host::BrowserOpener browser_opener(std::shared_ptr<platform::OpenOutside> outside, std::string stand_in = {});

}  // namespace tessaline_desktop::signin
