/*
 * Two coroutines turn a machine's live streams into server-sent frames for one page. `run_stream`
 * greets the page, opens the run's stream and collects its events in a `RunFollower`; a keep-alive
 * or the stream's end sets off a run read, which sends the status, then the collected events, then
 * the changed nodes. `canvas_stream` keeps no memory and passes on the nodes and edges of each
 * matching event as it comes. Both own their sender, and a send that fails ends the task.
 */
#include "tessaline_ui/pages/flows/flows_stream.hpp"

#include <map>
#include <utility>
#include <variant>
#include <vector>

#include "json/value.hpp"
#include "tessaline_ui_contract/ops/flows_runs.hpp"
#include "tessaline_ui_contract/ops/live_events.hpp"
#include "tessaline_ui_contract/ops/machine_ids.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"

namespace tessaline_ui::pages::flows {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace live = contract::ops::live;

namespace {

// The machine's source of a canvas change.
constexpr std::string_view CANVAS_UPDATE = "flow_canvas_update";

// Absent text becomes JSON null, so the key stays in the object.
json::Value text_or_null(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); }

// What was last reported for one node.
struct NodeMark {
  std::string status;
  // Only the presence of an output is kept, so a new value under the same status and completion
  // time counts as no change.
  bool has_output = false;
  std::optional<std::string> completed_at;

  bool operator==(const NodeMark&) const = default;
};

// The private memory of one run task.
class RunFollower {
 public:
  // Without `after` the highest sequence number starts at 0. The sender is kept by reference and
  // must outlive the follower; `run_stream` holds both.
  RunFollower(std::shared_ptr<const contract::UiPort> port, std::string flow_id, std::string run_id,
              std::optional<std::int64_t> after, FrameSender& sender)
      : port_(std::move(port)),
        flow_id_(std::move(flow_id)),
        run_id_(std::move(run_id)),
        highest_seq_(after.value_or(0)),
        sender_(sender) {}

  // Holds an event until the next run read.
  void hold(const live::LiveEvent& event) {
    // The number only rises: from 7, a `seq` of 5 leaves 7 and a `seq` of 9 makes it 9. An event
    // whose `seq` is missing or no integer is still held. The caller must have checked that the
    // event has a payload, which is dereferenced here.
    if (const json::Value* seq = event.event->find("seq")) {
      if (auto n = seq->as_i64(); n && *n >= 0 && *n > highest_seq_) highest_seq_ = *n;
    }
    held_.emplace_back(event.position, *event.event);
  }
  bool holds_events() const { return !held_.empty(); }
  // Empty text stands for no status yet, either before the first read or after reads that carried
  // none.
  bool status_known() const { return !status_.empty(); }

  // Reads the run and sends what changed: its status, the held events, the
  // nodes whose mark changed. False when the task must end (the read failed
  // and `error` was sent, or the page is gone).
  asio::awaitable<bool> run_read() {
    contract::ops::machine::FlowRunTarget target{flow_id_, run_id_, std::nullopt};
    auto detail = co_await port_->flow_run_read(std::move(target));
    if (!detail) {
      std::string message = detail.error().lines.human;
      co_await send_error(std::move(message));
      co_return false;
    }
    // A read without a run or status yields empty text, which equals the starting value, so a
    // first read of that kind sends no status frame.
    std::string status;
    if (detail->run && detail->run->status) status = *detail->run->status;
    if (status != status_) {
      status_ = status;
      json::Value data = json::Value::object({{"run_id", run_id_}, {"status", status_}});
      auto frame = SseFrame::make("run_status", data);
      if (!co_await sender_.send(std::move(frame))) co_return false;
    }
    // Taking the batch out leaves `held_` empty, so no event goes out twice, and the loop walks a
    // local list across its suspensions.
    auto held = std::exchange(held_, {});
    for (auto& [position, value] : held) {
      SseFrame frame{"run_event", json::to_text(value), std::to_string(position)};
      if (!co_await sender_.send(std::move(frame))) co_return false;
    }
    if (detail->results) {
      for (const auto& result : *detail->results) {
        const std::string key = result.node_id.value_or("");
        NodeMark mark{result.status.value_or(""), result.output.has_value(), result.completed_at};
        // The first sight of a node always sends. Later reads send only on a changed mark:
        // "running" twice sends once, then "completed" with an output sends again.
        auto [at, added] = nodes_.try_emplace(key, mark);
        if (!added) {
          if (at->second == mark) continue;
          at->second = mark;
        }
        if (!co_await sender_.send(node_update(result))) co_return false;
      }
    }
    co_return true;
  }

  // Carries the whole result and not just the change. Absent fields are null, except the node id,
  // which becomes empty text.
  SseFrame node_update(const contract::ops::flows::FlowNodeResultRead& result) const {
    json::Value duration = result.duration_ms ? json::Value(*result.duration_ms) : json::Value();
    return SseFrame::make("node_update",
                          json::Value::object({{"run_id", run_id_},
                                               {"node_id", result.node_id.value_or("")},
                                               {"node_key", text_or_null(result.node_key)},
                                               {"node_type", text_or_null(result.node_type)},
                                               {"status", text_or_null(result.status)},
                                               {"agent_name", text_or_null(result.agent_name)},
                                               {"output", result.output ? *result.output : json::Value()},
                                               {"error", text_or_null(result.error)},
                                               {"duration_ms", std::move(duration)},
                                               {"started_at", text_or_null(result.started_at)},
                                               {"completed_at", text_or_null(result.completed_at)}}));
  }

  asio::awaitable<bool> send_error(std::string message) {
    json::Value data = json::Value::object({{"message", json::Value(std::move(message))}});
    auto frame = SseFrame::make("error", data);
    co_return co_await sender_.send(std::move(frame));
  }

  // `last_seq` starts from the page's own `after`: resumed at 12 with no newer event, the frame
  // reports 12.
  asio::awaitable<bool> send_done() {
    json::Value data =
        json::Value::object({{"run_id", run_id_}, {"status", status_}, {"last_seq", json::Value(highest_seq_)}});
    auto frame = SseFrame::make("done", data);
    co_return co_await sender_.send(std::move(frame));
  }

 private:
  std::shared_ptr<const contract::UiPort> port_;
  std::string flow_id_;
  std::string run_id_;
  std::string status_;
  std::map<std::string, NodeMark> nodes_;
  // Stream position and payload, in order of arrival.
  std::vector<std::pair<std::uint64_t, json::Value>> held_;
  std::int64_t highest_seq_ = 0;
  FrameSender& sender_;
};

}  // namespace

// The arguments are taken by value because the coroutine keeps using them after it suspends.
// Returning drops the sender, which closes the page's stream.
asio::awaitable<void> run_stream(std::shared_ptr<const contract::UiPort> port, std::string flow_id, std::string run_id,
                                 std::optional<std::int64_t> after, FrameSender sender) {
  // Sent before the machine's stream is opened, so a page whose run is not found gets this frame
  // first and the error after it.
  auto hello = SseFrame::make("hello", json::Value::object({{"run_id", run_id}, {"source", "broadcast"}}));
  if (!co_await sender.send(std::move(hello))) co_return;
  RunFollower run(port, flow_id, run_id, after, sender);
  contract::ops::machine::FlowRunTarget target{flow_id, run_id, after};
  auto opened = co_await port->flow_run_stream(std::move(target));
  if (!opened) {
    const bool not_found = opened.error().code == contract::ErrorCode::not_found;
    std::string message = not_found ? "Run not found: " + run_id : opened.error().lines.human;
    co_await run.send_error(std::move(message));
    co_return;
  }
  live::LiveEvents events = std::move(*opened);
  std::uint32_t keep_alives = 0;
  for (;;) {
    auto read = co_await events.next_frame();
    if (!read || !*read) {
      // The end or a failure: one last read, then the closing frame.
      if (!co_await run.run_read()) co_return;
      // A failed last read has already sent its own error and returned above, so the page gets one
      // closing frame: "done" after an orderly end, "error" after a broken stream.
      if (read) {
        co_await run.send_done();
      } else {
        std::string message = read.error().lines.human;
        co_await run.send_error(std::move(message));
      }
      co_return;
    }
    const live::LiveFrame& frame = **read;
    if (const auto* event = std::get_if<live::LiveEvent>(&frame.data)) {
      // Events wait here for the next keep-alive or the end, so that a fresh status goes out ahead
      // of them. One without a payload is dropped, since `hold` dereferences it.
      if (event->event) run.hold(*event);
    } else if (std::holds_alternative<live::LiveFrame::KeepAlive>(frame.data)) {
      // A run with nothing new sends nothing for a long while; look at the
      // channel here so that a page that left does not keep the machine's
      // stream and a run read every third keep-alive until the run ends.
      if (!sender.receiver_open()) co_return;
      bool read_now = false;
      if (run.holds_events()) {
        keep_alives = 0;
        read_now = true;
      } else {
        // With a known status and nothing held, the counts 1 and 2 pass and 3 reads, then 6, and
        // so on. Held events read at once and restart the count at 0. Until a status is known,
        // each keep-alive reads.
        ++keep_alives;
        read_now = !run.status_known() || keep_alives % 3 == 0;
      }
      if (read_now && !co_await run.run_read()) co_return;
    }
  }
}

asio::awaitable<void> canvas_stream(std::shared_ptr<const contract::UiPort> port, std::string flow_id,
                                    FrameSender sender) {
  auto hello = SseFrame::make("hello", json::Value::object({{"flow_id", flow_id}}));
  if (!co_await sender.send(std::move(hello))) co_return;
  contract::ops::machine::MachineTarget target{flow_id};
  auto opened = co_await port->flow_canvas_stream(std::move(target));
  // A stream that cannot be opened ends the task without an error frame; the page has then
  // received only the hello.
  if (!opened) co_return;
  live::LiveEvents events = std::move(*opened);
  for (;;) {
    auto read = co_await events.next_frame();
    if (!read) {
      // Lagging is recognised by this word in the error's agent line. The page is told with a null
      // count of dropped events; other failures end the stream silently.
      if (read.error().lines.agent.find("lagged") != std::string::npos) {
        auto lagged = SseFrame::make("lagged", json::Value::object({{"dropped", json::Value()}}));
        co_await sender.send(std::move(lagged));
      }
      co_return;
    }
    if (!*read) co_return;
    const auto* event = std::get_if<live::LiveEvent>(&(*read)->data);
    // Keep-alives and events from other sources are passed over.
    if (!event || !event->source || *event->source != CANVAS_UPDATE) continue;
    // Both start as null, so a change whose payload lacks either list is still reported, with null
    // in its place.
    json::Value nodes;
    json::Value edges;
    if (event->event && event->event->as_object()) {
      if (const json::Value* found = event->event->find("nodes")) nodes = *found;
      if (const json::Value* found = event->event->find("edges")) edges = *found;
    }
    auto frame = SseFrame::make("canvas_updated",
                                json::Value::object({{"edges", std::move(edges)}, {"nodes", std::move(nodes)}}));
    if (!co_await sender.send(std::move(frame))) co_return;
  }
}

}  // namespace tessaline_ui::pages::flows
