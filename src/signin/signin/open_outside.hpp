#pragma once

// The host's browser opener over the platform's "open outside" hook: only
// an https address leaves the application; anything else is refused with a
// warning, so no page can make the application open a local file or
// another program's scheme.

#include <functional>
#include <memory>
#include <string>

#include "platform/open_outside.hpp"

namespace tessaline_desktop::signin {

std::function<void(const std::string&)> browser_opener(std::shared_ptr<platform::OpenOutside> outside);

}  // namespace tessaline_desktop::signin
