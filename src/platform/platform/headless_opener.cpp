/*
 * Keeps the addresses under the core's mutex, so that they can be added and read from different
 * threads. A refused start shows in the result, a later failure only through the callback.
 */
#include "platform/headless_opener.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace tessaline_desktop::platform {

ShellResult<> HeadlessOpener::open_outside(std::string_view url, std::function<void(ShellResult<> opened)> ended) {
  record(fmt::format("open_outside {}", url));
  if (refuse_open) {
    return std::unexpected(std::string("could not start the opener"));
  }
  {
    // The lock's scope closes before the callback runs, so the callback can read opened_outside
    // without locking the mutex twice.
    std::lock_guard lock(mutex_);
    opened_outside_.emplace_back(url);
  }
  // The stand-in opener ends at once, on the caller's thread.
  if (ended) {
    ended(open_fails_later ? ShellResult<>(std::unexpected(std::string("the opener ended with status 4")))
                           : ShellResult<>());
  }
  return {};
}

std::vector<std::string> HeadlessOpener::opened_outside() const {
  std::lock_guard lock(mutex_);
  return opened_outside_;
}

}  // namespace tessaline_desktop::platform
