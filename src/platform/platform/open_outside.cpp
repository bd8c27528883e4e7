#include "platform/open_outside.hpp"

namespace tessaline_desktop::platform {

bool HeadlessOpenOutside::open(const std::string& address) {
  std::lock_guard lock(mutex_);
  opened_.push_back(address);
  return true;
}

std::vector<std::string> HeadlessOpenOutside::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

bool sign_in_page_may_open(std::string_view address, std::string_view stand_in) {
  if (address.starts_with("https://")) return true;
  constexpr std::string_view LOOPBACK = "http://127.0.0.1:";
  if (!stand_in.starts_with(LOOPBACK) || stand_in.size() == LOOPBACK.size()) return false;
  for (char c : stand_in.substr(LOOPBACK.size())) {
    if (c < '0' || c > '9') return false;
  }
  return address.size() > stand_in.size() && address.starts_with(stand_in) && address[stand_in.size()] == '/';
}

}  // namespace tessaline_desktop::platform
