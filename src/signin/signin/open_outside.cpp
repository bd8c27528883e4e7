#include "signin/open_outside.hpp"

#include <utility>

namespace tessaline_desktop::signin {

std::function<bool(const std::string&)> browser_opener(std::shared_ptr<platform::OpenOutside> outside,
                                                       std::string stand_in) {
  return [outside = std::move(outside), stand_in = std::move(stand_in)](const std::string& address) {
    return platform::open_in_browser(*outside, address, stand_in);
  };
}

}  // namespace tessaline_desktop::signin
