#pragma once

// The two event streams of the flow pages, served outside the flow page
// module: a run as it advances, GET
// `{mount}/{id}/flows/{flow}/_api/api/flow-runs/{run}/stream` (`run`,
// resumable by `Last-Event-ID`), and a flow's canvas, GET
// `{mount}/{id}/flows/{flow}/_api/api/flows/{target}/events` (`canvas`).
// Both share the opening (`open`): the machine id, the moved-pages list
// naming `flows`, the budget, the reach, the port, and the machine's
// capabilities asked afresh, which must offer the stream's operations.
// Each then starts the flow module's task and answers `sse`.

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "net/request.hpp"
#include "net/response.hpp"
#include "tessaline_ui_contract/op.hpp"
#include "tessaline_web/stream/frames.hpp"

namespace json {
class SecretMask;
}  // namespace json

namespace tessaline_web::core {
class HostedCore;
}
namespace tessaline_web::pages {
struct Mount;
}  // namespace tessaline_web::pages

namespace tessaline_web::flow_stream {

// The largest run position a page may resume from (the largest signed
// 64-bit value).
inline constexpr std::uint64_t LAST_RUN_POSITION = 9223372036854775807ULL;
// The plain-text body of a position past it.
inline constexpr std::string_view PAST_LAST_POSITION = "Last-Event-ID is past the largest run event position.\n";

// The machine's port and the secrets of a stream that may open.
using Opened = stream::StreamMachine;

// The shared opening; its failure is the route's finished answer.
boost::asio::awaitable<std::expected<Opened, net::Response>> open(std::shared_ptr<core::HostedCore> core,
                                                                  std::string_view machine_id,
                                                                  std::span<const tessaline_ui_contract::Op> required,
                                                                  const clients::Viewer& viewer,
                                                                  const pages::Mount& mount);

// The event stream of a task's frames, as the sessions watch writes it,
// with a frame's id written after its data.
net::Response sse(stream::FrameSource source, json::SecretMask secrets, std::shared_ptr<runtime::Clock> clock,
                  boost::asio::any_io_executor executor);

// The handlers.
boost::asio::awaitable<net::Response> run(std::shared_ptr<core::HostedCore> core, net::Request request);
boost::asio::awaitable<net::Response> canvas(std::shared_ptr<core::HostedCore> core, net::Request request);

}  // namespace tessaline_web::flow_stream
