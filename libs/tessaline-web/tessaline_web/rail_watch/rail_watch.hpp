#pragma once

// The sessions watch of every page that shows the rail: a GET of
// `{mount}/{id}/sessions/_watch` (`route`). It carries no rows, only the
// news that the machine's session list changed, fed by the first source
// that can: the machine's own `sessions/watch` (through the rail's watch
// task), else the kept session objects of the machine when an object store
// is attached, else nothing, answered as one "unavailable" event and the
// end. `sse` turns the chosen source's frames into the event stream.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "net/request.hpp"
#include "net/response.hpp"
#include "tessaline_web/stream/frames.hpp"

namespace json {
class SecretMask;
}  // namespace json

namespace tessaline_web::core {
class HostedCore;
}

namespace tessaline_web::rail_watch {

// The event stream of a source's frames: masked, kept alive after 15
// quiet seconds, never an id line.
net::Response sse(stream::FrameSource source, json::SecretMask secrets, std::shared_ptr<runtime::Clock> clock,
                  boost::asio::any_io_executor executor);

// The handler.
boost::asio::awaitable<net::Response> route(std::shared_ptr<core::HostedCore> core, net::Request request);

}  // namespace tessaline_web::rail_watch
