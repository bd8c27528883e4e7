/*
 * Reads time through the given clock, with a system clock in place of null so `now` needs no
 * check.
 */
#include "tessaline_web/cache/monotonic.hpp"

#include "runtime/clock.hpp"

namespace tessaline_web::cache {

Monotonic::Monotonic(std::shared_ptr<runtime::Clock> clock)
    : clock_(clock ? std::move(clock) : std::make_shared<runtime::SystemClock>()) {}

Instant Monotonic::now() const { return clock_->now(); }

}  // namespace tessaline_web::cache
