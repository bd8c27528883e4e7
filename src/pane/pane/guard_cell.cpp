#include "pane/guard_cell.hpp"

#include <utility>

namespace tessaline_desktop::pane::guard {

bool GuardCell::set(pane_guard::Guard guard) {
  std::lock_guard lock(mutex_);
  if (guard_) return false;
  guard_.emplace(std::move(guard));
  return true;
}

const pane_guard::Guard* GuardCell::get() const {
  std::lock_guard lock(mutex_);
  // Set once and never cleared: the address stays valid once handed out.
  return guard_ ? &*guard_ : nullptr;
}

}  // namespace tessaline_desktop::pane::guard
