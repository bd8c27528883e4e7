#include "tessaline_web/stream/route.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "json/query.hpp"
#include "json/secret_mask.hpp"
#include "json/writer.hpp"
#include "net/sse.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "tessaline_ui_contract/ops/slice_capabilities.hpp"
#include "tessaline_ui_contract/together.hpp"
#include "tessaline_web/clients/directory.hpp"
#include "tessaline_web/clients/failure.hpp"
#include "tessaline_web/clients/viewer.hpp"
#include "tessaline_web/core/hosted_core.hpp"
#include "tessaline_web/core/open.hpp"
#include "tessaline_web/pages/pages.hpp"
#include "tessaline_web/finishing/secure.hpp"
#include "tessaline_web/stream/failures.hpp"
#include "tessaline_web/stream/shared_drawing.hpp"
#include "web_text/integer.hpp"

namespace tessaline_web::stream {

namespace route_steps {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
using contract::PortError;

// The page's query; unknown keys are skipped.
struct Resume {
  std::optional<std::uint64_t> after;
  std::optional<std::uint64_t> since;
  std::optional<std::string> raw;
  std::optional<std::string> goal;
  std::optional<std::uint64_t> turns;
  std::optional<std::uint64_t> turns_from;
};

// A repeated key, or a number that is not unsigned, refuses the query.
std::optional<Resume> read_resume(std::string_view query) {
  Resume out;
  bool seen[6] = {false, false, false, false, false, false};
  for (auto& [name, value] : json::parse_form(query)) {
    int slot = -1;
    if (name == "after") slot = 0;
    if (name == "since") slot = 1;
    if (name == "raw") slot = 2;
    if (name == "goal") slot = 3;
    if (name == "turns") slot = 4;
    if (name == "turns_from") slot = 5;
    if (slot < 0) continue;
    if (seen[slot]) return std::nullopt;
    seen[slot] = true;
    switch (slot) {
      case 0:
        out.after = web_text::unsigned_decimal<std::uint64_t>(value);
        if (!out.after) return std::nullopt;
        break;
      case 1:
        out.since = web_text::unsigned_decimal<std::uint64_t>(value);
        if (!out.since) return std::nullopt;
        break;
      case 2: out.raw = std::move(value); break;
      case 3: out.goal = std::move(value); break;
      case 4:
        out.turns = web_text::unsigned_decimal<std::uint64_t>(value);
        if (!out.turns) return std::nullopt;
        break;
      default:
        out.turns_from = web_text::unsigned_decimal<std::uint64_t>(value);
        if (!out.turns_from) return std::nullopt;
        break;
    }
  }
  return out;
}

std::string code_human(std::string_view code, std::string_view human) {
  std::string out = "{\"code\":";
  json::append_escaped(out, code);
  out += ",\"human\":";
  json::append_escaped(out, human);
  out += "}";
  return out;
}

// The body of a refused stream: its one event, then the end.
class OneEvent final : public net::StreamSource {
 public:
  explicit OneEvent(std::string text) : text_(std::move(text)) {}
  asio::awaitable<std::optional<std::string>> next_piece() override {
    if (sent_) co_return std::nullopt;
    sent_ = true;
    co_return std::move(text_);
  }

 private:
  std::string text_;
  bool sent_ = false;
};

// The outbox of one accepted stream and the time of its last write.
struct Out {
  std::shared_ptr<Outbox> outbox;
  std::shared_ptr<runtime::Clock> clock;
  runtime::Clock::Instant last{};

  // Waits for room for `text`; false when the stream ends. A page that
  // left its outbox full for the stall limit is told its live position is
  // gone, as at a rotation, and its stream ends after that: it opens a
  // fresh one from what it shows.
  // A piece with room at once is queued without a wait of its own.
  asio::awaitable<bool> write(OutboxPiece text) {
    Outbox::Put put = outbox->offer(text);
    if (put == Outbox::Put::stalled) put = co_await outbox->put(std::move(text));
    last = clock->now();
    if (put == Outbox::Put::stalled) outbox->close_with(resume_gap_event());
    co_return put == Outbox::Put::queued;
  }
};

// An item's events as one piece.
std::string one_piece(Item item, std::string_view link_base, const json::SecretMask& mask) {
  std::string piece;
  for (std::string& event : page_events_with_mask(std::move(item), link_base, mask)) {
    if (piece.empty()) {
      piece = std::move(event);
    } else {
      piece += event;
    }
  }
  return piece;
}

asio::awaitable<void> feed(Producer& produce, std::shared_ptr<Out> out, std::string link_base, json::SecretMask secrets,
                           std::shared_ptr<DrawnWire> shared) {
  // An item's events go out as one piece: one hand-over to the server and
  // one write to the socket for all of them.
  // The secrets' mask is made once for the stream, not for every fragment.
  const json::SecretMask mask = finishing::rendered_mask(secrets);
  Sink sink = [out, &link_base, &mask, shared = std::move(shared)](Item item) -> asio::awaitable<bool> {
    OutboxPiece piece;
    const auto* fragments = std::get_if<std::vector<Fragment>>(&item);
    if (shared && fragments != nullptr && !fragments->empty()) {
      // The same fragments under the same link base and mask are the same
      // bytes: drawn once for every stream of the upstream that sends them,
      // and written to each from where they are kept.
      piece = shared->get(*fragments, link_base, mask, [&] { return one_piece(*fragments, link_base, mask); });
    } else {
      piece = one_piece(std::move(item), link_base, mask);
    }
    if (piece.size() == 0) co_return true;
    co_return co_await out->write(std::move(piece));
  };
  co_await produce(std::move(sink));
}

// Sends the keep-alive comment whenever the stream has been quiet for
// `KEEP_ALIVE`; ends when a write finds the page gone.
asio::awaitable<void> keep_alive(std::shared_ptr<Out> out) {
  for (;;) {
    const auto due = out->last + KEEP_ALIVE;
    if (out->clock->now() >= due) {
      // Never waits: a page with no room for the comment has bytes to read.
      if (out->outbox->try_put(std::string(KEEP_ALIVE_COMMENT)) == Outbox::Put::gone) co_return;
      out->last = out->clock->now();
      continue;
    }
    co_await out->clock->sleep_until(due);
  }
}

// Ends once the page has gone.
asio::awaitable<void> page_gone(std::shared_ptr<Out> out) { co_await out->outbox->page_gone(); }

// Whichever ends first ends the others: the items' end finishes the
// stream; the page gone stops the producer, and with it the hub
// subscription or the machine connection, at once, while it waits for the
// next item as much as at a write or a keep-alive.
asio::awaitable<void> pump(Producer produce, std::shared_ptr<Out> out, std::string link_base, json::SecretMask secrets,
                           std::shared_ptr<DrawnWire> shared) {
  std::shared_ptr<Out> for_feed = out;
  std::shared_ptr<Out> for_keep_alive = out;
  co_await tessaline_ui_contract::together::any_of(
      feed(produce, std::move(for_feed), std::move(link_base), std::move(secrets), std::move(shared)),
      keep_alive(std::move(for_keep_alive)),
      page_gone(out));
  out->outbox->finish();
}

}  // namespace route_steps

using namespace route_steps;

std::vector<std::string> page_events(Item item, std::string_view link_base, const json::SecretMask& secrets) {
  return page_events_with_mask(std::move(item), link_base, finishing::rendered_mask(secrets));
}

std::vector<std::string> page_events_with_mask(Item item, std::string_view link_base, const json::SecretMask& mask) {
  std::vector<std::string> out;
  if (auto* fragments = std::get_if<std::vector<Fragment>>(&item)) {
    for (Fragment& f : *fragments) out.push_back(decorate_with_mask(std::move(f), link_base, mask).into_event());
  } else if (auto* slow = std::get_if<Slow>(&item)) {
    out.push_back(preparation_slow(slow->step, slow->waited, slow->limit).into_event());
  } else if (auto* failure = std::get_if<PortError>(&item)) {
    out.push_back(stream_error(*failure).into_event());
  } else {
    out.push_back(resume_gap_event());
  }
  return out;
}

std::string resume_gap_event() {
  Fragment gap;
  gap.event = names::STREAM_RESUME_GAP;
  gap.data = code_human(RESUME_GAP_CODE, RESUME_GAP_HUMAN);
  return std::move(gap).into_event();
}

net::Response refusal_stream(const PortError& error) {
  const RefusalCode code = refusal_code(error.lines.agent);
  Fragment event;
  event.event = code == RefusalCode::resume_gap ? names::STREAM_RESUME_GAP : names::STREAM_REFUSED;
  const std::string_view human = code == RefusalCode::live_streams ? TOO_MANY_VIEWS : error.lines.human;
  event.data = code_human(refusal_word(code), human);
  auto response =
      net::Response::stream(200, net::SSE_CONTENT_TYPE, std::make_unique<OneEvent>(std::move(event).into_event()));
  response.headers().set("Cache-Control", "no-cache");
  response.extensions().insert(finishing::CacheChosen{});
  return response;
}

net::Response event_stream(Producer produce, std::string link_base, json::SecretMask secrets,
                           std::shared_ptr<runtime::Clock> clock, asio::any_io_executor executor) {
  Outbox::Opened outbox = Outbox::open(executor, clock);
  return event_stream(std::move(produce),
                      std::move(link_base),
                      std::move(secrets),
                      std::move(clock),
                      std::move(executor),
                      std::move(outbox));
}

net::Response event_stream(Producer produce, std::string link_base, json::SecretMask secrets,
                           std::shared_ptr<runtime::Clock> clock, asio::any_io_executor executor, Outbox::Opened outbox,
                           std::shared_ptr<DrawnWire> shared) {
  auto out = std::make_shared<Out>();
  out->outbox = std::move(outbox.outbox);
  out->clock = std::move(clock);
  out->last = out->clock->now();
  asio::co_spawn(asio::make_strand(executor),
                 pump(std::move(produce), std::move(out), std::move(link_base), std::move(secrets), std::move(shared)),
                 asio::detached);
  net::Response response = net::Response::stream(200, net::SSE_CONTENT_TYPE, std::move(outbox.body));
  response.headers().add("Cache-Control", "no-cache");
  response.extensions().insert(finishing::CacheChosen{});
  return response;
}

asio::awaitable<net::Response> route(std::shared_ptr<core::HostedCore> core, net::Request request) {
  const auto id = request.find_param("id");
  const auto channel_param = request.find_param("channel");
  const auto* viewer_found = request.extensions().get<clients::Viewer>();
  const auto* mount = request.extensions().get<pages::Mount>();
  if (!core || !id || !channel_param || !viewer_found || !mount) {
    co_return net::Response::text(500, "The session stream is missing a part of its request.\n");
  }
  const clients::Viewer viewer = *viewer_found;
  const std::string channel(*channel_param);

  // The query, read before the handler's own checks.
  const auto resume = read_resume(request.has_query() ? request.query() : std::string_view());
  if (!resume) co_return net::Response::text(400, "The stream's query could not be read.\n");

  // 1. The machine id.
  const auto parsed = clients::parse_any_uuid(*id);
  if (!parsed) co_return clients::Failure(clients::Failure::NotFound).response();
  const clients::Uuid machine = *parsed;

  // 2. The resume position.
  auto position = last_position(request.headers(), resume->after);
  if (!position) co_return std::move(position.error());

  // 3. `raw`.
  if (resume->raw && *resume->raw != "0" && *resume->raw != "1")
    co_return finishing::masked_error_answer(invalid(), {});

  // 4-8. The shared budget, how the machine is reached, the secrets masked
  // in everything the page gets, the machine's port and its capabilities
  // (kept a minute per viewer).
  auto machine_open = co_await core::open_machine(
      core,
      viewer,
      machine,
      {.budget = viewer.key.without_scopes().for_machine(machine), .capabilities = core::CapabilityRead::kept});
  if (!machine_open) {
    core::OpenFailure& stopped = machine_open.error();
    switch (stopped.step) {
      case core::OpenFailure::Step::over_budget: co_return std::move(*stopped.answer);
      case core::OpenFailure::Step::not_reached: co_return stopped.failure->response();
      default: co_return finishing::masked_error_answer(std::move(*stopped.error), stopped.opened->secrets);
    }
  }
  const access::MachineAccess& reached = machine_open->reached;
  json::SecretMask secrets = machine_open->secrets;
  auto port = machine_open->port;
  auto& caps = machine_open->capabilities;

  // 9. The page-events operation.
  if (!caps->offers(contract::Op::LivePageEvents)) {
    core->capabilities->remove(reached.key);
    co_return finishing::masked_error_answer(PortError::unknown_op(), secrets);
  }

  // 10. A known time zone (the cache stays).
  if (!caps->time_zone || !contract::ops::slice::names_time_zone(*caps->time_zone)) {
    co_return finishing::masked_error_answer(PortError::unknown_op(), secrets);
  }

  // 11. The per-stream facts.
  WatchFacts facts;
  facts.link_base = mount->path + "/" + clients::id_text(machine);
  facts.secrets = secrets;
  if (const auto* member = std::get_if<cache::Who::Member>(&reached.key.who.form)) {
    facts.member = clients::id_text(member->id);
  }
  facts.time_zone = caps->time_zone;
  facts.utc_offset = caps->utc_offset_seconds;
  const auto& cap = reached.pass.cap;
  facts.admin = std::find(cap.begin(), cap.end(), "admin") != cap.end();
  facts.clock = core->clock();
  facts.executor = core->executor();
  Watch watch{
      *position, resume->since, channel, resume->goal && *resume->goal == "1", resume->turns, resume->turns_from};

  // 12-13. The direct path or the hub.
  contract::Result<Producer> opened = std::unexpected(PortError::unknown_op());
  std::shared_ptr<DrawnWire> shared_wire;
  if (resume->raw && *resume->raw == "1") {
    std::shared_ptr<const contract::UiPort> shared = port;
    WatchFacts for_stream = facts;
    opened = co_await open_at(std::move(shared), std::move(watch), std::move(for_stream));
  } else {
    hub::HubKey key{channel, reached.key, machine};
    std::shared_ptr<const contract::UiPort> shared = port;
    WatchFacts for_watch = facts;
    auto items =
        co_await watch_items(*core->hub, std::move(key), std::move(shared), std::move(watch), std::move(for_watch));
    if (items) {
      auto held = std::make_shared<Items>(std::move(*items));
      shared_wire = held->drawn_wire();
      opened = Producer([held](Sink sink) -> asio::awaitable<void> { co_await held->run(std::move(sink)); });
    } else {
      opened = std::unexpected(std::move(items.error()));
    }
  }

  // 14. A failure: refusals as one event, the rest as the machine's answer.
  if (!opened) {
    PortError error = finishing::redact_error(std::move(opened.error()), secrets);
    if (error.code == contract::ErrorCode::refused) co_return refusal_stream(error);
    if (error.code == contract::ErrorCode::unknown_op) core->capabilities->remove(reached.key);
    co_return finishing::masked_error_answer(std::move(error), secrets);
  }
  Outbox::Opened outbox = Outbox::open(core->executor(), core->clock());
  co_return event_stream(std::move(*opened),
                         facts.link_base,
                         secrets,
                         core->clock(),
                         core->executor(),
                         std::move(outbox),
                         std::move(shared_wire));
}

}  // namespace tessaline_web::stream
