#pragma once

// The flow pages' stream tasks: `run_stream` follows one run of a flow and
// reports its status, its events (in batches, each after the status read
// it belongs to) and the state of each node; `canvas_stream` follows one
// flow's graph and reports when the machine saw the canvas change. Each
// runs on its own until the machine's stream is over or the page has gone
// (a send that finds the receiver gone ends it at once, and the run task also
// looks at each keep-alive, since an idle run may send nothing for long);
// neither retries.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "tessaline_ui/pages/flows/frame_channel.hpp"

namespace tessaline_ui_contract {
class UiPort;
}

namespace tessaline_ui::pages::flows {

// Frames of room in each stream's channel.
inline constexpr std::size_t RUN_STREAM_CAPACITY = 64;
inline constexpr std::size_t CANVAS_STREAM_CAPACITY = 16;

// Follows run `run_id` of flow `flow_id` from `after` (the last run event
// the page holds, when it resumes).
boost::asio::awaitable<void> run_stream(std::shared_ptr<const tessaline_ui_contract::UiPort> port, std::string flow_id,
                                        std::string run_id, std::optional<std::int64_t> after, FrameSender sender);

// Follows the canvas of flow `flow_id`.
boost::asio::awaitable<void> canvas_stream(std::shared_ptr<const tessaline_ui_contract::UiPort> port,
                                           std::string flow_id, FrameSender sender);

}  // namespace tessaline_ui::pages::flows
