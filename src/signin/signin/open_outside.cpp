#include "signin/open_outside.hpp"

#include <utility>

#include "log_text/log.hpp"

namespace tessaline_desktop::signin {

std::function<bool(const std::string&)> browser_opener(std::shared_ptr<platform::OpenOutside> outside,
                                                       std::string stand_in) {
  return [outside = std::move(outside), stand_in = std::move(stand_in)](const std::string& address) {
    if (!platform::sign_in_page_may_open(address, stand_in)) {
      log_text::warn("tessaline_desktop::desk", "refused to open a sign-in page that is not https");
      return false;
    }
    return outside->open(address);
  };
}

}  // namespace tessaline_desktop::signin
