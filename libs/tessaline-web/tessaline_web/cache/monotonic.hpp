#pragma once

// How the per-viewer tables read the time: the runtime's monotonic clock,
// behind a small handle so that the tables' headers stay free of Asio.

#include <chrono>
#include <memory>

namespace runtime {
class Clock;
}

namespace tessaline_web::cache {

using Instant = std::chrono::steady_clock::time_point;

class Monotonic {
 public:
  // The system's steady clock when `clock` is null.
  explicit Monotonic(std::shared_ptr<runtime::Clock> clock = nullptr);

  Instant now() const;
  const std::shared_ptr<runtime::Clock>& clock() const { return clock_; }

 private:
  std::shared_ptr<runtime::Clock> clock_;
};

}  // namespace tessaline_web::cache
