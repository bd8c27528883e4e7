#pragma once

// The session event stream of the open session page: a GET of
// `{mount}/{id}/sessions/{channel}/events/stream` (`route`). It checks the
// request, reaches the machine, checks what the machine offers, and feeds
// the page either through the session hub (`watch_items`, the normal way)
// or, for `raw=1`, straight from the machine (`open_at`). Every item turns
// into server-sent events (`page_events`) whose ids are journal positions;
// a quiet stream sends a keep-alive comment every 10 seconds. A refused
// stream is one event ("stream_refused" or "stream_resume_gap") whose data
// is `{"code","human"}`; every failure the page sees is masked.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "net/request.hpp"
#include "net/response.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_web/stream/direct.hpp"
#include "tessaline_web/stream/outbox.hpp"
#include "tessaline_web/stream/watch.hpp"

namespace json {
class SecretMask;
}

namespace runtime {
class Clock;
}

namespace tessaline_web::core {
class HostedCore;
}

namespace tessaline_web::stream {

// Silence towards the page before a keep-alive comment.
inline constexpr std::chrono::seconds KEEP_ALIVE{10};
// The keep-alive comment as written.
inline constexpr std::string_view KEEP_ALIVE_COMMENT = ": keep-alive\n\n";
// The human line of a refusal for too many open views.
inline constexpr std::string_view TOO_MANY_VIEWS = "Too many open views. Close another view and try again.";

// The events of one item, each in its wire form: fragments decorated with
// the link base and the secrets; a slow notice; the error event of a
// failure (already masked); the resume gap.
std::vector<std::string> page_events(Item item, std::string_view link_base, const json::SecretMask& secrets);
// The same with the secrets' mask made once for the stream.
std::vector<std::string> page_events_with_mask(Item item, std::string_view link_base, const json::SecretMask& mask);

// The "stream_resume_gap" event in its wire form.
std::string resume_gap_event();

// The one-event answer of a refused stream (`error` masked already).
net::Response refusal_stream(const tessaline_ui_contract::PortError& error);

// An accepted stream: 200 "text/event-stream", "no-cache", its body the
// events of `produce`'s items with the keep-alive comment after every
// 10 quiet seconds (on `clock`). Each item's events go through the page's
// outbox (outbox.hpp): the next item is drawn only once they are in it, and
// a page that leaves it full for the stall limit gets "stream_resume_gap"
// and the end. The body ends with the items; a page that goes away (its
// body dropped, or its waits ended) stops the producer at once, whatever
// it waits for.
net::Response event_stream(Producer produce, std::string link_base, json::SecretMask secrets,
                           std::shared_ptr<runtime::Clock> clock, boost::asio::any_io_executor executor);
// The same through an outbox the caller opened (its own limits, and a
// handle to see what it holds). With `shared`, an item's wire bytes are
// taken from there when another stream of the same link base and mask
// already wrote the same fragments (shared_drawing.hpp).
net::Response event_stream(Producer produce, std::string link_base, json::SecretMask secrets,
                           std::shared_ptr<runtime::Clock> clock, boost::asio::any_io_executor executor,
                           Outbox::Opened outbox, std::shared_ptr<DrawnWire> shared = nullptr);

// The handler.
boost::asio::awaitable<net::Response> route(std::shared_ptr<core::HostedCore> core, net::Request request);

}  // namespace tessaline_web::stream
