#pragma once

// The event-stream answer of the channel-fed streams (the sessions watch,
// the flow run and canvas streams): each frame a stream task hands over
// becomes one server-sent event, its data masked of the viewer's secrets;
// 15 quiet seconds bring a keep-alive comment; the answer ends when the
// task has ended and every frame it sent was written. The answer is never
// compressed (the host leaves event streams alone) and sends a frame's id
// only in the flow form. Also the steps every such route shares before it
// asks the machine: the budget, the reach, the secrets and the port.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "json/secret_mask.hpp"
#include "net/response.hpp"
#include "tessaline_ui/pages/flows/frame_channel.hpp"
#include "tessaline_web/cache/viewer_key.hpp"
#include "tessaline_web/clients/records.hpp"
#include "tessaline_web/clients/viewer.hpp"

namespace runtime {
class Clock;
}

namespace tessaline_ui_contract::http {
class HttpPort;
}

namespace tessaline_web::core {
class HostedCore;
}

namespace tessaline_web::stream {

using tessaline_ui::pages::flows::SseFrame;

// Silence towards the page before a keep-alive comment.
inline constexpr std::chrono::seconds FRAME_KEEP_ALIVE{15};

// The next frame of a stream task, or nothing once it has ended.
using FrameSource = std::function<boost::asio::awaitable<std::optional<SseFrame>>()>;

// The source that reads a channel's receiving end.
FrameSource from_channel(tessaline_ui::pages::flows::FrameReceiver receiver);

// The wire form of one frame: its `event:` line, its data masked in the
// forms of a drawn text (`redact_rendered`) as `data:` lines, and, when `with_id`
// and the frame has one, an `id:` line; then a blank line.
std::string frame_event(const SseFrame& frame, const json::SecretMask& secrets, bool with_id);

// The answer: 200 "text/event-stream", "no-cache", fed from `source`. A
// page that goes away ends the source at once, even while it waits for
// its next frame, which drops the source and with it the task's channel.
net::Response frame_stream(FrameSource source, json::SecretMask secrets, bool with_id,
                           std::shared_ptr<runtime::Clock> clock, boost::asio::any_io_executor executor);

// A machine reached for a stream: its port, the texts masked in whatever
// the page gets, and the key of the viewer's capabilities.
struct StreamMachine {
  std::shared_ptr<tessaline_ui_contract::http::HttpPort> port;  // shared with the stream's task
  json::SecretMask secrets;                                     // bearer, pass, route key, link secret
  cache::ViewerKey key;                                         // the reach's key
};

// The shared steps, in order: one request from the viewer's budget (429),
// the reach (the failure's own answer), the secrets, the port (the masked
// error answer).
boost::asio::awaitable<std::expected<StreamMachine, net::Response>> reach_for_stream(
    std::shared_ptr<core::HostedCore> core, clients::Viewer viewer, clients::Uuid machine);

// Whether the moved-pages list names the page module `name`: each line,
// cut at its first "#" and trimmed, compared whole.
bool names_module(std::string_view moved, std::string_view name);

}  // namespace tessaline_web::stream
