#include "signin/open_outside.hpp"

#include <utility>

#include "log_text/log.hpp"

namespace tessaline_desktop::signin {

std::function<void(const std::string&)> browser_opener(std::shared_ptr<platform::OpenOutside> outside) {
  return [outside = std::move(outside)](const std::string& address) {
    if (!address.starts_with("https://")) {
      log_text::warn("tessaline_desktop::desk", "refused to open a sign-in page that is not https");
      return;
    }
    outside->open(address);
  };
}

}  // namespace tessaline_desktop::signin
