#pragma once

// The awaitable form of one blocking name look-up on the runtime's bounded
// pool of threads (`runtime::BlockingPool`), within a deadline. A caller
// that stops waiting (its deadline passed) lets the job go on in the
// background; a job that has not started by then is skipped when its turn
// comes, so a slow resolver costs queue places, not threads.

#include <cstdint>
#include <expected>
#include <functional>
#include <system_error>

#include <boost/asio/awaitable.hpp>

#include "pane_guard/address.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/clock.hpp"

namespace pane_guard {

// The pool of the blocking look-ups: the runtime's.
using runtime::BlockingPool;

// Why a look-up on the pool gave no list of addresses.
struct LookupFailure {
  enum class Kind : std::uint8_t {
    failed,     // the resolver answered with an error (in `error`)
    busy,       // the pool's queue was full: the look-up never started
    timed_out,  // no answer before the deadline
    lost,       // the job was dropped without answering (the pool stopped)
  };
  Kind kind = Kind::failed;
  std::error_code error;
  bool operator==(const LookupFailure&) const = default;
};

using LookupAnswer = std::expected<Addresses, LookupFailure>;

// Runs `lookup` on `pool` and waits for its answer until `deadline` on
// `clock`. Must be awaited on an executor the clock's sleeps can run on.
boost::asio::awaitable<LookupAnswer> look_up_within(BlockingPool& pool, runtime::Clock& clock,
                                                    runtime::Clock::Instant deadline,
                                                    std::function<LookupResult()> lookup);

}  // namespace pane_guard
