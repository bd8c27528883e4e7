#include "tessaline_web/stream/frames.hpp"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "net/sse.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "tessaline_ui_contract/together.hpp"
#include "tessaline_web/core/hosted_core.hpp"
#include "tessaline_web/core/open.hpp"
#include "tessaline_web/finishing/secure.hpp"
#include "web_text/space.hpp"

namespace tessaline_web::stream {

namespace frame_steps {

namespace asio = boost::asio;

// The writer of one answer and the time of its last write.
struct FrameOut {
  net::StreamWriter writer;
  std::shared_ptr<runtime::Clock> clock;
  runtime::Clock::Instant last{};

  // The quiet time restarts as the piece is handed over.
  asio::awaitable<bool> write(std::string text) {
    last = clock->now();
    co_return co_await writer.write(std::move(text));
  }
};

asio::awaitable<void> feed_frames(FrameSource& source, std::shared_ptr<FrameOut> out, json::SecretMask secrets,
                                  bool with_id) {
  while (auto frame = co_await source()) {
    std::string event = frame_event(*frame, secrets, with_id);
    if (!co_await out->write(std::move(event))) co_return;
  }
}

// The comment after every quiet `FRAME_KEEP_ALIVE`; ends when a write finds
// the page gone.
asio::awaitable<void> keep_frames_alive(std::shared_ptr<FrameOut> out) {
  for (;;) {
    const auto due = out->last + FRAME_KEEP_ALIVE;
    if (out->clock->now() >= due) {
      std::string comment = net::sse_comment("keep-alive");
      if (!co_await out->write(std::move(comment))) co_return;
      continue;
    }
    co_await out->clock->sleep_until(due);
  }
}

// Ends once the page has gone.
asio::awaitable<void> page_left(std::shared_ptr<FrameOut> out) { co_await out->writer.reader_gone(); }

// Whichever ends first ends the others; the source goes with the pump, at
// once when the page goes, not at the next write.
asio::awaitable<void> pump_frames(FrameSource source, std::shared_ptr<FrameOut> out, json::SecretMask secrets,
                                  bool with_id) {
  {
    FrameSource held = std::move(source);
    co_await tessaline_ui_contract::together::any_of(
        feed_frames(held, out, std::move(secrets), with_id), keep_frames_alive(out), page_left(out));
  }
  co_await out->writer.finish();
}

// Appends `text` as `name:` lines, split where a reader splits lines (CR
// LF, LF or CR).
void append_lines(std::string& out, std::string_view name, std::string_view text) {
  for (;;) {
    const std::size_t brk = text.find_first_of("\r\n");
    out += name;
    out += ": ";
    out += text.substr(0, brk);
    out += '\n';
    if (brk == std::string_view::npos) return;
    text.remove_prefix(brk + ((text[brk] == '\r' && brk + 1 < text.size() && text[brk + 1] == '\n') ? 2 : 1));
  }
}

}  // namespace frame_steps

using namespace frame_steps;

FrameSource from_channel(tessaline_ui::pages::flows::FrameReceiver receiver) {
  auto held = std::make_shared<tessaline_ui::pages::flows::FrameReceiver>(std::move(receiver));
  return [held]() { return held->next(); };
}

std::string frame_event(const SseFrame& frame, const json::SecretMask& secrets, bool with_id) {
  std::string data = finishing::redact_rendered(frame.data, secrets);
  std::string out = "event: ";
  out += frame.event;
  out += '\n';
  append_lines(out, "data", data);
  if (with_id && frame.id) {
    // A line break in the id would start a field of its own.
    std::string id;
    for (char c : *frame.id) {
      if (c != '\r' && c != '\n') id += c;
    }
    out += "id: " + id + "\n";
  }
  out += '\n';
  return out;
}

net::Response frame_stream(FrameSource source, json::SecretMask secrets, bool with_id,
                           std::shared_ptr<runtime::Clock> clock, asio::any_io_executor executor) {
  // One piece of room: the task's own channel is what bounds the stream.
  auto stream = net::sse_stream(executor, 1);
  auto out = std::make_shared<FrameOut>();
  out->writer = std::move(stream.writer);
  out->clock = std::move(clock);
  out->last = out->clock->now();
  asio::co_spawn(asio::make_strand(executor),
                 pump_frames(std::move(source), std::move(out), std::move(secrets), with_id),
                 asio::detached);
  net::Response response = std::move(stream.response);
  response.extensions().insert(finishing::CacheChosen{});
  return response;
}

asio::awaitable<std::expected<StreamMachine, net::Response>> reach_for_stream(std::shared_ptr<core::HostedCore> core,
                                                                              clients::Viewer viewer,
                                                                              clients::Uuid machine) {
  const cache::ViewerKey budget = viewer.key.without_scopes().for_machine(machine);
  auto opened = co_await core::open_machine(std::move(core), std::move(viewer), machine, {.budget = budget});
  if (!opened) {
    core::OpenFailure& stopped = opened.error();
    switch (stopped.step) {
      case core::OpenFailure::Step::over_budget: co_return std::unexpected(std::move(*stopped.answer));
      case core::OpenFailure::Step::not_reached: co_return std::unexpected(stopped.failure->response());
      default:
        co_return std::unexpected(finishing::masked_error_answer(std::move(*stopped.error), stopped.opened->secrets));
    }
  }
  StreamMachine out;
  out.secrets = opened->secrets;
  out.key = opened->reached.key;
  out.port = std::move(opened->port);
  co_return out;
}

bool names_module(std::string_view moved, std::string_view name) {
  while (!moved.empty()) {
    const std::size_t end = moved.find('\n');
    std::string_view line = moved.substr(0, end);
    moved = end == std::string_view::npos ? std::string_view() : moved.substr(end + 1);
    line = web_text::trim_ascii_space(line.substr(0, line.find('#')));
    if (line == name) return true;
  }
  return false;
}

}  // namespace tessaline_web::stream
