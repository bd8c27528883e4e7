#pragma once

// The rail's watch task: follows a machine's session-list watch
// (`sessions/watch`, a stream of live frames) and tells the page, as a
// handful of server-sent events, that the stream holds ("watching"), that
// the machine is alive ("alive"), that the list changed ("rail_changed"
// with its new print), or that the machine has no such stream
// ("unavailable"). The task never reopens the machine's stream and never
// polls: when it ends, the page's event stream ends and the page decides
// when to ask again.

#include <cstddef>
#include <memory>
#include <optional>

#include "tessaline_ui/pages/flows/frame_channel.hpp"
#include "tessaline_ui_contract/ops/live.hpp"

namespace tessaline_ui_contract {
class UiPort;
}

namespace tessaline_ui::pages::rail {

// Frames the page has not taken yet, at most.
inline constexpr std::size_t WATCH_CAPACITY = 8;

// The event a machine frame becomes: "alive" for a keep-alive,
// "rail_changed" for a `sessions_changed` event whose object's "print" is
// a text that passes `is_print` (its data only that print), nothing for
// anything else.
std::optional<flows::SseFrame> watch_event(const tessaline_ui_contract::ops::live::LiveFrame& frame);

// Starts the watch task on `executor` with the machine's port (held while
// the task runs) and answers the receiving end of its channel at once.
flows::FrameReceiver watch_stream(std::shared_ptr<const tessaline_ui_contract::UiPort> port,
                                  boost::asio::any_io_executor executor);

}  // namespace tessaline_ui::pages::rail
