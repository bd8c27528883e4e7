#include "platform/open_outside.hpp"

#include "log_text/log.hpp"
#include "platform/shell.hpp"

namespace tessaline_desktop::platform {

namespace {

constexpr std::string_view OUTSIDE_TARGET = "tessaline_desktop";

}  // namespace

bool HeadlessOpenOutside::open(const std::string& address) {
  std::lock_guard lock(mutex_);
  opened_.push_back(address);
  return true;
}

std::vector<std::string> HeadlessOpenOutside::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

bool ShellOutside::open(const std::string& address) {
  // Started from the calling thread (the shell allows it from any), so the
  // caller learns whether it started.
  if (auto opened = shell_.open_outside(address); !opened) {
    log_text::warn(OUTSIDE_TARGET, "could not open the browser for the sign-in page", {{"error", opened.error()}});
    return false;
  }
  return true;
}

bool open_in_browser(OpenOutside& outside, std::string_view address, std::string_view stand_in) {
  if (!sign_in_page_may_open(address, stand_in)) {
    log_text::warn(OUTSIDE_TARGET, "refused to open a sign-in page that is not https");
    return false;
  }
  return outside.open(std::string(address));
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
