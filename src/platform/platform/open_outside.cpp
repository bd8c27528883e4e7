#include "platform/open_outside.hpp"

namespace tessaline_desktop::platform {

void HeadlessOpenOutside::open(const std::string& address) {
  std::lock_guard lock(mutex_);
  opened_.push_back(address);
}

std::vector<std::string> HeadlessOpenOutside::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

}  // namespace tessaline_desktop::platform
