#pragma once

// Work to run once a delay has passed, on the runtime and its clock, that
// the application's teardown cancels: after `cancel` no work starts any
// more, and work that had started has ended, so no timer ever reaches an
// application that is gone.

#include <chrono>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

namespace runtime {
class Clock;
}

namespace tessaline_desktop {

class Timers {
 public:
  Timers(boost::asio::any_io_executor executor, std::shared_ptr<runtime::Clock> clock);
  ~Timers();
  Timers(const Timers&) = delete;
  Timers& operator=(const Timers&) = delete;

  // Runs `work` on the runtime once `delay` has passed on the clock, unless
  // `cancel` came first. Nothing happens after `cancel`. `work` must not
  // call `cancel`.
  void after(std::chrono::milliseconds delay, std::function<void()> work);
  // Ends every timer: the waiting ones are cancelled, a work that runs is
  // waited for. Any thread; again does nothing.
  void cancel();
  // Timers started and not yet ended.
  std::size_t waiting() const;

  struct State;

 private:
  boost::asio::any_io_executor executor_;
  std::shared_ptr<runtime::Clock> clock_;
  std::shared_ptr<State> state_;
};

}  // namespace tessaline_desktop
