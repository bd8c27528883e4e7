/*
 * Relays one session's live machine stream to the browser as server-sent events. `route` checks
 * the request, the machine and its capabilities, gathers the `ObserveFacts` and calls `open_impl`,
 * which opens the machine stream and wraps an `ObserveFeed` as the source of frames. The feed's
 * `next` is then pulled once per frame: a greeting, the replay filtered by the resume bound, the
 * count, then new records. Position, catch-up state and end live in the feed, so calls to `next`
 * must follow one another and not overlap.
 */
#include "tessaline_ui_contract/ops/live.hpp"
#include "tessaline_ui_contract/ops/live_events.hpp"
#include "tessaline_web/observe/observe.hpp"

#include <algorithm>
#include <expected>
#include <limits>
#include <utility>
#include <variant>

#include "json/query.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/accounts.hpp"
#include "tessaline_ui/events/rows.hpp"
#include "tessaline_ui/events/stream_events.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "tessaline_ui_contract/ops/slice_capabilities.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"
#include "tessaline_web/clients/directory.hpp"
#include "tessaline_web/clients/failure.hpp"
#include "tessaline_web/core/hosted_core.hpp"
#include "tessaline_web/pages/pages.hpp"
#include "tessaline_web/finishing/secure.hpp"
#include "web_text/integer.hpp"

namespace tessaline_web::observe {

namespace observe_steps {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace live = contract::ops::live;
using contract::Op;
using contract::PortError;
using stream::SseFrame;
namespace stream_event = tessaline_ui::events::stream_event;

// What the machine says when it ends a lease.
constexpr std::string_view LEASE_ENDED = "stream_lease_ended;";
// Where a row goes on the page.
constexpr std::string_view ROW_OPEN = "<li hx-swap-oob=\"beforeend:#event-log\">";
constexpr std::string_view ROW_CLOSE = "</li>";
// The operations the stream and the observe page need.
constexpr Op OBSERVE_NEEDS[] = {
    Op::Capabilities, Op::PrefsRead, Op::SessionsDiscover, Op::LiveObserve, Op::SessionsTranscript};

// An absent key differs from zero: "since=0" lets the whole replay through, while a query with
// neither key lets none of it through.
struct ObserveQuery {
  std::optional<std::uint64_t> since;
  std::optional<std::uint64_t> after;
};

// A repeated key or a value that is no unsigned whole number refuses the
// query (its reason); other keys are skipped.
std::expected<ObserveQuery, std::string> read_observe_query(std::string_view query) {
  ObserveQuery out;
  for (auto& [name, value] : json::parse_form(query)) {
    std::optional<std::uint64_t>* slot = nullptr;
    if (name == "since") slot = &out.since;
    if (name == "after") slot = &out.after;
    if (!slot) continue;
    // Checked before the value is parsed, so "since=1&since=x" is refused as a duplicate, and so
    // is a repeat of the same value.
    if (slot->has_value()) return std::unexpected("duplicate field `" + name + "`");
    const auto number = web_text::unsigned_decimal<std::uint64_t>(value);
    if (!number) return std::unexpected(name + ": invalid digit found in string");
    *slot = *number;
  }
  return out;
}

// `from` must not be empty, or the search would match at every step and never end. The search goes
// on behind the inserted text, so a replacement that itself contains `from` is not replaced again.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

// A line break ends a data line in an event stream, so markup must be on one line before it goes
// into a frame. Breaks are deleted, not turned into spaces: "a\nb" becomes "ab".
std::string one_line(std::string text) {
  std::erase_if(text, [](char c) { return c == '\n' || c == '\r'; });
  return text;
}

// The frames of one stream, made as the page takes them.
class ObserveFeed {
 public:
  ObserveFeed(std::shared_ptr<const contract::UiPort> port, live::ObserveResume request, live::LiveEvents events,
              ObserveFacts facts)
      : port_(std::move(port)), request_(std::move(request)), events_(std::move(events)), facts_(std::move(facts)) {}

  asio::awaitable<std::optional<SseFrame>> next() {
    if (!greeted_) {
      greeted_ = true;
      co_return SseFrame{stream_event::HELLO, "connected:observe-" + request_.session_id, std::nullopt};
    }
    // Frames that give the page nothing are used up inside this loop. Returning an empty value for
    // one of them would tell the caller that the stream is over.
    while (!ended_) {
      auto read = co_await events_.next_frame();
      if (!read) {
        // `renew` has already swapped in the new stream, so the loop just reads on. Otherwise
        // `ended_` is set before the error frame goes out, and the following call answers with the
        // end without reading `events_` again.
        if (co_await renew(read.error())) continue;
        ended_ = true;
        co_return error_frame(std::move(read.error()));
      }
      // A read that succeeds but holds no frame is the regular end of the machine stream, so no
      // error frame is sent.
      if (!*read) {
        ended_ = true;
        break;
      }
      if (auto frame = take(**read)) co_return std::move(*frame);
    }
    co_return std::nullopt;
  }

 private:
  // A lease end, renewed from the last position seen; false when it is no
  // lease end or the renewal failed (the failure then replaces `error`).
  asio::awaitable<bool> renew(PortError& error) {
    if (!facts_.lease || !error.lines.agent.starts_with(LEASE_ENDED)) co_return false;
    // A copy, because the original request is needed again for the next lease end. The start index
    // is cleared so that the position alone says where to go on. `catching_up_` and `caught_up_`
    // stay as they are, so a lease that ends in the middle of the replay goes on with the same
    // count.
    live::ObserveResume again = request_;
    again.after = last_position_;
    again.from = std::nullopt;
    auto opened = co_await port_->live_observe(std::move(again));
    if (!opened) {
      error = std::move(opened.error());
      co_return false;
    }
    events_ = std::move(*opened);
    co_return true;
  }

  SseFrame error_frame(PortError error) const {
    // Masked while the lines are still plain text, before they are built into markup.
    error = finishing::redact_error(std::move(error), facts_.secrets);
    return SseFrame{stream_event::ERROR_EVENT,
                    one_line(tessaline_ui::accounts::error_markup(error.lines.human, error.lines.agent).str()),
                    std::nullopt};
  }

  std::optional<SseFrame> take(const live::LiveFrame& frame) {
    if (const auto* event = std::get_if<live::LiveEvent>(&frame.data)) {
      // Noted before the checks below, so a record that is not shown still moves the point a
      // renewal starts from.
      last_position_ = event->position;
      if (!event->transcript_index || !event->event) return std::nullopt;
      if (catching_up_) {
        // With a bound of 40 and a replay of 38 to 42, records 38 and 39 are dropped, 40 to 42 are
        // sent and the count ends at 3. With no bound the whole replay is dropped and the count is
        // 0. Once the catch-up is over the bound no longer applies.
        if (!facts_.bound || *event->transcript_index < *facts_.bound) return std::nullopt;
        ++caught_up_;
      }
      return SseFrame{stream_event::STREAM, decorated(*event->transcript_index, *event->event), std::nullopt};
    }
    if (const auto* done = std::get_if<live::LiveFrame::ReplayComplete>(&frame.data)) {
      last_position_ = done->position;
      // A renewed stream can report the end of its replay again; the page is told only once.
      if (!catching_up_) return std::nullopt;
      catching_up_ = false;
      return SseFrame{stream_event::CATCHUP_COMPLETE, std::to_string(caught_up_), std::nullopt};
    }
    if (const auto position = frame.position()) last_position_ = *position;  // boundaries
    return std::nullopt;
  }

  std::string decorated(std::uint64_t index, const json::Value& event) const {
    // `row` takes no viewer or zone, so the rendering has to run inside the scope of this stream's
    // environment.
    std::string html = facts_.environment.scope([&] { return row(index, event); });
    for (std::string_view attribute : {"href", "action", "hx-get"}) {
      const std::string head = std::string(attribute) + "=\"";
      // With a link base of "/m/7", href="/ui/a" becomes href="/m/7/a". The attribute name and the
      // quote are part of the search, so "/ui/" elsewhere in a record's text stays.
      replace_all(html, head + "/ui/", head + facts_.link_base + "/");
    }
    return finishing::redact_rendered(html, facts_.secrets);
  }

  std::shared_ptr<const contract::UiPort> port_;
  live::ObserveResume request_;
  live::LiveEvents events_;
  ObserveFacts facts_;
  std::optional<std::uint64_t> last_position_;
  bool greeted_ = false;
  bool catching_up_ = true;
  std::uint64_t caught_up_ = 0;
  bool ended_ = false;
};

// The one-event answer of a session the machine does not know.
stream::FrameSource session_not_found() {
  // The flag is shared, so copies of this source agree on whether the event went out: the first
  // call sends it, later ones report the end.
  auto sent = std::make_shared<bool>(false);
  return [sent]() -> asio::awaitable<std::optional<SseFrame>> {
    if (std::exchange(*sent, true)) co_return std::nullopt;
    co_return SseFrame{stream_event::HELLO, "error:session_not_found", std::nullopt};
  };
}

}  // namespace observe_steps

using namespace observe_steps;

std::optional<std::uint64_t> resume_bound(std::optional<std::uint64_t> since, std::optional<std::uint64_t> after) {
  if (since) return since;
  // An `after` of 41 gives 42, as the page already has 41. Adding one to the largest value would
  // wrap to 0 and ask for the whole session again.
  if (after) return *after == std::numeric_limits<std::uint64_t>::max() ? *after : *after + 1;
  return std::nullopt;
}

std::string row(std::uint64_t index, const json::Value& event) {
  std::string out(ROW_OPEN);
  out += one_line(tessaline_ui::events::render_event_partial(index, event).str());
  out += ROW_CLOSE;
  return out;
}

asio::awaitable<contract::Result<net::Response>> open_impl(std::shared_ptr<const contract::UiPort> port,
                                                           live::ObserveResume request, ObserveFacts facts,
                                                           std::shared_ptr<runtime::Clock> clock,
                                                           asio::any_io_executor executor) {
  // The call uses up its argument, so it gets a copy; the feed needs the request itself for
  // renewals.
  live::ObserveResume asked = request;
  auto opened = co_await port->live_observe(std::move(asked));
  // Copied before `facts` moves into the feed, because the frame stream takes its own mask.
  json::SecretMask secrets = facts.secrets;
  if (!opened) {
    if (opened.error().code != contract::ErrorCode::not_found) co_return std::unexpected(std::move(opened.error()));
    co_return stream::frame_stream(
        session_not_found(), std::move(secrets), false, std::move(clock), std::move(executor));
  }
  auto feed = std::make_shared<ObserveFeed>(std::move(port), std::move(request), std::move(*opened), std::move(facts));
  // The source owns the feed, which keeps it alive for as long as the stream can ask for frames.
  stream::FrameSource source = [feed]() { return feed->next(); };
  co_return stream::frame_stream(std::move(source), std::move(secrets), false, std::move(clock), std::move(executor));
}

asio::awaitable<net::Response> route(std::shared_ptr<core::HostedCore> core, net::Request request) {
  // 1. The path, the extensions, the query.
  const auto id = request.find_param("id");
  const auto session_id = request.find_param("session_id");
  const auto* viewer = request.extensions().get<clients::Viewer>();
  const auto* mount = request.extensions().get<pages::Mount>();
  if (!core || !id || !session_id || !viewer || !mount) {
    co_return net::Response::text(500, "The observe stream is missing a part of its request.\n");
  }
  const auto query = read_observe_query(request.has_query() ? request.query() : std::string_view());
  if (!query) co_return net::Response::text(400, "Failed to deserialize query string: " + query.error() + "\n");

  // 2. The machine id.
  const auto machine = clients::parse_any_uuid(*id);
  if (!machine) co_return clients::Failure(clients::Failure::NotFound).response();
  // 3. The observe page is hosted here.
  if (!stream::names_module(mount->moved, "observe")) co_return clients::Failure(clients::Failure::NotFound).response();

  // 4-7. The budget, the reach, the secrets, the port.
  clients::Viewer who = *viewer;
  auto reached = co_await stream::reach_for_stream(core, std::move(who), *machine);
  if (!reached) co_return std::move(reached.error());
  // Refers into `reached`, which must stay in place until the last use of `m` below.
  stream::StreamMachine& m = *reached;

  // 8. The capabilities, every time.
  contract::ops::slice::Read read{};
  auto caps = co_await m.port->capabilities(std::move(read));
  if (!caps) co_return finishing::masked_error_answer(std::move(caps.error()), m.secrets);

  // 9. What the stream and the page need.
  if (caps->contract_major != contract::ops::slice::Capabilities::CONTRACT_MAJOR || !caps->offers_all(OBSERVE_NEEDS)) {
    // Drops the kept capabilities, so a later request does not get the same unfit entry from the
    // cache.
    core->capabilities->remove(m.key);
    co_return finishing::masked_error_answer(PortError::unknown_op(), m.secrets);
  }
  // 10. A known zone (what the viewer keeps stays).
  if (!caps->time_zone || !contract::ops::slice::names_time_zone(*caps->time_zone)) {
    co_return finishing::masked_error_answer(PortError::unknown_op(), m.secrets);
  }

  // 11. The render settings, the link base, the resume bound.
  ObserveFacts facts;
  if (const auto* member = std::get_if<cache::Who::Member>(&m.key.who.form)) {
    facts.environment.viewer = clients::id_text(member->id);
  }
  facts.environment.utc_offset_seconds = caps->utc_offset_seconds;
  facts.environment.time_zone = tessaline_ui::events::Environment::find_zone(*caps->time_zone);
  // Has no slash at the end; `decorated` adds it when it rewrites links.
  facts.link_base = mount->path + "/" + clients::id_text(*machine);
  facts.bound = resume_bound(query->since, query->after);
  facts.lease = caps->takes_observe_tail();
  facts.secrets = m.secrets;

  // 12. The request and the stream.
  live::ObserveResume ask;
  ask.session_id = std::string(*session_id);
  // A machine with leases is told where to start: "since=10" asks from index 10, and no bound asks
  // from the largest index, which leaves out the older records. Without leases no start is sent,
  // and the feed's own bound check does the filtering.
  if (facts.lease) ask.from = facts.bound.value_or(std::numeric_limits<std::uint64_t>::max());
  std::shared_ptr<const contract::UiPort> port = m.port;
  std::shared_ptr<runtime::Clock> clock = core->clock();
  auto answer =
      co_await open_impl(std::move(port), std::move(ask), std::move(facts), std::move(clock), core->executor());
  if (!answer) {
    // The operation was offered but then refused, so the kept capabilities are out of date and are
    // dropped. `m.secrets` is still whole here, since `facts` took a copy.
    if (answer.error().code == contract::ErrorCode::unknown_op) core->capabilities->remove(m.key);
    co_return finishing::masked_error_answer(std::move(answer.error()), m.secrets);
  }
  co_return std::move(*answer);
}

}  // namespace tessaline_web::observe
