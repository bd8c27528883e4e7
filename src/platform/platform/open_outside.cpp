/*
 * Applies the rule on what may leave for the person's browser and carries the result back to the
 * caller. `open_in_browser` checks an address first, and hands it to the given opener when it
 * passes. A refusal and a failed start both answer false, so the caller hears back either way.
 */
#include "platform/open_outside.hpp"

#include <utility>

#include "log_text/log.hpp"
#include "platform/opener.hpp"
#include "web_text/integer.hpp"

namespace tessaline_desktop::platform {

namespace {

constexpr std::string_view OUTSIDE_TARGET = "tessaline_desktop";

}  // namespace

void HeadlessOpenOutside::open(const std::string& address, Opened opened) {
  {
    std::lock_guard lock(mutex_);
    opened_.push_back(address);
  }
  // Called after the lock is released: a callback that calls `open` or `opened()` here would
  // otherwise block on the mutex its own thread holds.
  if (opened) opened(true);
}

std::vector<std::string> HeadlessOpenOutside::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

void ShellOutside::open(const std::string& address, Opened opened) {
  // Started from the calling thread (the shell allows it from any); its end
  // is told on the main thread.
  auto started = shell_.open_outside(address, [opened, failed = failed_](ShellResult<> ended) {
    if (!ended) log_text::warn(OUTSIDE_TARGET, failed, {{"error", ended.error()}});
    if (opened) opened(ended.has_value());
  });
  // The shell never calls the callback above after a failed start, so this branch has to give the
  // answer.
  if (!started) {
    log_text::warn(OUTSIDE_TARGET, failed_, {{"error", started.error()}});
    if (opened) opened(false);
  }
}

void open_in_browser(OpenOutside& outside, std::string_view address, std::string_view stand_in, Opened opened) {
  if (!sign_in_page_may_open(address, stand_in)) {
    log_text::warn(OUTSIDE_TARGET, "refused to open a sign-in page that is not https");
    if (opened) opened(false);
    return;
  }
  outside.open(std::string(address), std::move(opened));
}

bool sign_in_page_may_open(std::string_view address, std::string_view stand_in) {
  if (address.starts_with("https://")) return true;
  constexpr std::string_view LOOPBACK = "http://127.0.0.1:";
  if (!stand_in.starts_with(LOOPBACK) || stand_in.size() == LOOPBACK.size()) return false;
  if (!web_text::all_decimal_digits(stand_in.substr(LOOPBACK.size()))) return false;
  return address.size() > stand_in.size() && address.starts_with(stand_in) && address[stand_in.size()] == '/';
}

}  // namespace tessaline_desktop::platform
