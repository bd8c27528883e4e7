#pragma once

// The stand-in world's log: one line for each request its servers answer
// and for what it does on its own (a device code approved), so that a
// person running the application against it can tell what the world was
// asked and what it said.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/clock.hpp"

namespace net {
class Router;
}

namespace test_support {

// Takes one line at a time (without its line end); may be called from any
// thread.
using LogSink = std::function<void(std::string_view line)>;

// The sink that stamps each line with the clock's wall time to the
// millisecond ("2026-12-28T07:00:13.250Z <line>") and hands it to `sink`.
LogSink stamped(std::shared_ptr<runtime::Clock> clock, LogSink sink);

// A layer on `router` that writes, for each request it answers, `who`, the
// method, the path (never the query, which may carry what a log must not)
// and the answer's status with the time it took on `clock`:
// "studio GET /ui-data/v1/sessions/summary 200 3 ms".
void log_requests(net::Router& router, std::shared_ptr<runtime::Clock> clock, std::string who, LogSink sink);

}  // namespace test_support
