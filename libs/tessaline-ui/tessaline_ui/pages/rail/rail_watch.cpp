/*
 * Relays the machine's announcements of a changed session list to one page as server-sent frames.
 * `watch_stream` makes a frame channel, starts `watch_task` with the sending end and returns the
 * receiving end. The task opens the machine's watch, sends `watching`, then passes each frame
 * through `watch_event`, which gives a frame to send or none. Both waits on the machine are raced
 * against the receiver going away, and a failed send ends the task, so the relay stops with its
 * page.
 */
#include "tessaline_ui/pages/rail/rail_watch.hpp"

#include <utility>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "json/value.hpp"
#include "tessaline_ui/pages/rail/rail_facts.hpp"
#include "tessaline_ui_contract/ops/live_events.hpp"
#include "tessaline_ui_contract/together.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"

namespace tessaline_ui::pages::rail {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace live = contract::ops::live;
using flows::SseFrame;

namespace {

// The machine's source of a session-list change announcement.
constexpr std::string_view SESSIONS_CHANGED = "sessions_changed";

json::Value empty_object() { return json::Value::object({}); }

// Both parameters are taken by value so that the coroutine owns them: it goes on running after
// `watch_stream` has returned.
asio::awaitable<void> watch_task(std::shared_ptr<const contract::UiPort> port, flows::FrameSender sender) {
  // 1. The opening, raced against the page going away.
  contract::ops::slice::Read read{};
  auto opening = co_await contract::together::unless(port->sessions_watch(std::move(read)), sender.receiver_gone());
  // Empty means that the page left first; the machine's own success or failure is the inner value,
  // tested next.
  if (!opening) co_return;
  auto opened = std::move(*opening);
  // 2. A machine without the operation is told once; any other failure
  // ends the stream without a word.
  if (!opened) {
    if (opened.error().code == contract::ErrorCode::unknown_op) {
      auto unavailable = SseFrame::make("unavailable", empty_object());
      co_await sender.send(std::move(unavailable));
    }
    co_return;
  }
  live::LiveEvents events = std::move(*opened);
  // 3. Open.
  auto watching = SseFrame::make("watching", empty_object());
  if (!co_await sender.send(std::move(watching))) co_return;
  // 4. Each frame, raced against the page going away.
  for (;;) {
    auto next = co_await contract::together::unless(events.next_frame(), sender.receiver_gone());
    if (!next) co_return;
    auto read_frame = std::move(*next);
    if (!read_frame || !*read_frame) co_return;  // failed (the idle limit too) or ended
    auto event = watch_event(**read_frame);
    // A frame of no interest to the rail is skipped and the stream goes on.
    if (!event) continue;
    if (!co_await sender.send(std::move(*event))) co_return;
  }
}

}  // namespace

std::optional<SseFrame> watch_event(const live::LiveFrame& frame) {
  if (std::holds_alternative<live::LiveFrame::KeepAlive>(frame.data)) return SseFrame::make("alive", empty_object());
  const auto* event = std::get_if<live::LiveEvent>(&frame.data);
  if (!event || !event->source || *event->source != SESSIONS_CHANGED || !event->event) return std::nullopt;
  const json::Value* print = event->event->find("print");
  const std::string* text = print ? print->as_string() : nullptr;
  // An absent print, one that is not a string and one that `is_print` refuses all give none, so
  // `rail_changed` always carries a print.
  if (!text || !is_print(*text)) return std::nullopt;
  return SseFrame::make("rail_changed", json::Value::object({{"print", json::Value(*text)}}));
}

flows::FrameReceiver watch_stream(std::shared_ptr<const contract::UiPort> port, asio::any_io_executor executor) {
  auto channel = flows::frame_channel(executor, WATCH_CAPACITY);
  asio::co_spawn(executor, watch_task(std::move(port), std::move(channel.sender)), asio::detached);
  // The move is spelled out because a member of a local is not moved implicitly on return.
  return std::move(channel.receiver);
}

}  // namespace tessaline_ui::pages::rail
