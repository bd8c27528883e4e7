#include "signin/open_outside.hpp"

#include <utility>

namespace tessaline_desktop::signin {

host::BrowserOpener browser_opener(std::shared_ptr<platform::OpenOutside> outside, std::string stand_in) {
  return [outside = std::move(outside), stand_in = std::move(stand_in)](
             const std::string& address, std::function<void(bool)> opened) {
    platform::open_in_browser(*outside, address, stand_in, std::move(opened));
  };
}

}  // namespace tessaline_desktop::signin
