#pragma once

// The direct stream of a raw view (`open_at`): the page asked for the raw
// stream, so this one view reads the machine's page events over its own
// connection, without the session hub. The same steps as the hub watch:
// hello, preparation (the machine's replay for a fresh view, the head and
// the latest window for a resumed one) with its slow notices and retries,
// catch-up, the renderer (raw), the opening fragments, ready, and then every
// frame of the journal until the machine's stream ends or fails. It asks
// the machine for no reply pieces.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "tessaline_ui_contract/error.hpp"
#include "tessaline_web/stream/watch.hpp"

namespace tessaline_web::stream {

// Runs the stream into a sink until it ends; dropping it closes the
// machine's connection.
using Producer = std::function<boost::asio::awaitable<void>(Sink)>;

// Opens the machine's stream (with `watch.after` as its resume position,
// raw, goal updates only when asked); its failure comes back masked.
boost::asio::awaitable<tessaline_ui_contract::Result<Producer>> open_at(
    std::shared_ptr<const tessaline_ui_contract::UiPort> port, Watch watch, WatchFacts facts);

}  // namespace tessaline_web::stream
