#pragma once

// `GuardCell`: where the pane's running network guard is kept once it
// listens (guard.hpp starts it). The agent's navigation checks read it; the
// guard's rule never does, so this small cell sits below both.

#include <mutex>
#include <optional>

#include "pane_guard/guard.hpp"

namespace tessaline_desktop::pane::guard {

// The running guard (`GUARD`): set once, never cleared.
class GuardCell {
 public:
  // Keeps the guard; false (and the new one dropped) when one is there.
  bool set(pane_guard::Guard guard);
  // The guard, or nothing while none runs.
  const pane_guard::Guard* get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<pane_guard::Guard> guard_;
};

}  // namespace tessaline_desktop::pane::guard
