/*
 * Wraps a log sink so that lines carry the world's wall time, and adds a router layer that writes
 * one line per request once its answer or exception is known.
 */
#include "test_support/world_log.hpp"

#include <cstdio>
#include <exception>

#include "net/layer.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "net/router.hpp"
#include "test_support/stand_in_machine.hpp"

namespace test_support {

LogSink stamped(std::shared_ptr<runtime::Clock> clock, LogSink sink) {
  return [clock = std::move(clock), sink = std::move(sink)](std::string_view line) {
    const auto now = clock->wall_now();
    // The remainder keeps the sign of a time before 1970, so 1000 is added below: -250 ms gives
    // .750.
    const auto millis = std::chrono::floor<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::string stamp = rfc3339(now);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(millis < 0 ? millis + 1000 : millis));
    // Goes in before the stamp's last character, which relies on a one-character zone suffix such
    // as Z.
    stamp.insert(stamp.size() - 1, fraction);
    sink(stamp + " " + std::string(line));
  };
}

void log_requests(net::Router& router, std::shared_ptr<runtime::Clock> clock, std::string who, LogSink sink) {
  router.layer([clock = std::move(clock), who = std::move(who), sink = std::move(sink)](
                   net::Request request, net::Next next) -> asio::awaitable<net::Response> {
    // Built before the request is moved into the next handler, as both outcomes need it
    // afterwards.
    const std::string said = who + " " + std::string(request.method_name()) + " " + std::string(request.path());
    // Durations use the monotonic time, so wall clock changes don't affect them.
    const auto started = clock->now();
    auto took = [&] {
      return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - started).count()) +
             " ms";
    };
    try {
      net::Response answer = co_await next(std::move(request));
      sink(said + " " + std::to_string(answer.status()) + " " + took());
      co_return answer;
    } catch (const std::exception& e) {
      sink(said + " failed after " + took() + ": " + e.what());
      // Rethrown so that logging leaves the failure to the outer layers.
      throw;
    }
  });
}

}  // namespace test_support
