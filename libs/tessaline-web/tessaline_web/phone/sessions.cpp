/*
 * Serves a machine's session list, one session's transcript, and two live event streams to the
 * phone. The two page handlers read once through the machine's port, reshape the result and answer
 * masked JSON. The two stream handlers wrap their upstream in an `EventSource`, a function that
 * yields the next event's text, and hand it to `event_stream`. That answers at once and leaves a
 * detached pump to write events and keep-alives until the source ends, a write fails or the reader
 * goes. Because the pump outlives the handler, a source must own what it uses: the receiver or
 * watch, and the secrets where it masks.
 */
#include "tessaline_web/phone/sessions.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "json/date_time.hpp"
#include "json/query.hpp"
#include "json/record.hpp"
#include "net/sse.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/events/phone_view.hpp"
#include "tessaline_ui/pages/rail/rail_watch.hpp"
#include "tessaline_ui_contract/attention.hpp"
#include "tessaline_ui_contract/ops/sessions_queries.hpp"
#include "tessaline_ui_contract/ops/sessions_transcript.hpp"
#include "tessaline_ui_contract/ops/slice_capabilities.hpp"
#include "tessaline_ui_contract/together.hpp"
#include "tessaline_web/clients/directory.hpp"
#include "tessaline_web/core/hosted_core.hpp"
#include "tessaline_web/finishing/secure.hpp"
#include "tessaline_web/phone/machine.hpp"
#include "tessaline_web/stream/failures.hpp"
#include "tessaline_web/stream/person.hpp"
#include "tessaline_web/stream/watch.hpp"
#include "web_text/integer.hpp"
#include "web_text/rfc3339.hpp"

namespace tessaline_web::phone {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace attention = tessaline_ui_contract::attention;
namespace phone_ops = tessaline_ui_contract::ops::phone;
using contract::Op;
using contract::ops::slice::SessionSummary;
using phone_ops::PhoneSession;

namespace {

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// A time of the machine's row in UTC; none for a text that is not RFC 3339.
std::optional<Instant> instant_of(const std::optional<std::string>& text) {
  // A missing text and an unreadable one give the same result, so a malformed time costs a row its
  // waiting time but does not fail the list.
  if (!text) return std::nullopt;
  const auto read = json::read_date_time(*text);
  if (!read) return std::nullopt;
  // The fraction is kept, so two rows that began to wait within the same second still sort by
  // time.
  return Instant(read->seconds) + read->fraction;
}

// One row while the list is ordered: the row, its place in the machine's
// list and, for a waiting row, its rank and waiting time.
struct Ranked {
  PhoneSession row;
  // The place in the machine's own order, which is the sort key for rows that wait for nobody.
  std::size_t index = 0;
  // Empty for a row that is not waiting and for a waiting row without a readable time.
  std::optional<Instant> waiting;
};

// Waiting rows come first, by lower rank, then the longest wait, then the channel. With rank 1
// since 10:00, rank 1 since 09:00 and rank 2 since 08:00, the order is 09:00, 10:00, 08:00. The
// other rows keep the machine's order.
bool before(const Ranked& a, const Ranked& b) {
  if (a.row.needs_you != b.row.needs_you) return a.row.needs_you;
  if (!a.row.needs_you) return a.index < b.index;
  if (a.row.rank != b.row.rank) return a.row.rank < b.row.rank;
  // A row with no known time goes after the timed rows of its rank. Both sides must be settled
  // here, since the next line reads both times.
  if (a.waiting.has_value() != b.waiting.has_value()) return a.waiting.has_value();
  if (a.waiting && *a.waiting != *b.waiting) return *a.waiting < *b.waiting;
  // The last tie-break makes the order the same on every request, which paging by offset needs.
  return a.row.channel < b.row.channel;
}

// The single unsigned key of a query; other keys are ignored. None when the
// key is absent; the cause when it repeats or is not an unsigned number.
std::expected<std::optional<std::uint64_t>, std::string> whole_key(std::string_view query, std::string_view key) {
  // The outer result says whether the query was valid, the inner one whether the key was there.
  // "before=7" gives 7, "x=1" gives none, and "before=7&before=7" is an error even though the
  // values agree.
  std::optional<std::uint64_t> out;
  bool seen = false;
  for (const auto& [name, value] : json::parse_form(query)) {
    if (name != key) continue;
    const auto number = web_text::signed_decimal<std::uint64_t>(value);
    // The minus sign is refused on its own account, so that "-0" does not pass as zero.
    if (seen || !number || value.starts_with('-')) return std::unexpected(std::string(key) + " is not a whole number");
    seen = true;
    out = number;
  }
  return out;
}

// What feeds one phone event stream: the next event's wire text, or none
// when the stream has ended.
using EventSource = std::function<asio::awaitable<std::optional<std::string>>()>;

// The writer of one stream and the time of its last write.
struct EventOut {
  // The three loops of `pump_events` share this one object, so a write by any of them counts as
  // activity for the keep-alive.
  net::StreamWriter writer;
  std::shared_ptr<runtime::Clock> clock;
  runtime::Clock::Instant last{};

  // The quiet time restarts as each event is handed over.
  asio::awaitable<bool> write(std::string text) {
    last = clock->now();
    co_return co_await writer.write(std::move(text));
  }
};

// Takes the source by reference: a source is a lambda coroutine whose captures live in the
// function object, so that object must outlive each call. `pump_events` holds it for that time.
asio::awaitable<void> feed_events(EventSource& source, std::shared_ptr<EventOut> out) {
  while (auto event = co_await source()) {
    if (!co_await out->write(std::move(*event))) co_return;
  }
}

asio::awaitable<void> keep_alive(std::shared_ptr<EventOut> out) {
  for (;;) {
    // Worked out anew on each pass because `last` may have moved during the sleep. If the interval
    // were 15 seconds and an event went out at second 10, the wake at 15 finds the stream due at
    // 25 and sleeps again.
    const auto due = out->last + PHONE_KEEP_ALIVE;
    if (out->clock->now() >= due) {
      if (!co_await out->write(net::sse_comment("keep-alive"))) co_return;
      continue;
    }
    co_await out->clock->sleep_until(due);
  }
}

// Ends once the phone has gone: the pump then stops at once, even while it
// waits for the session's next event, rather than at its next write.
asio::awaitable<void> reader_left(std::shared_ptr<EventOut> out) { co_await out->writer.reader_gone(); }

// Whichever ends first ends the others; the source goes with the pump.
asio::awaitable<void> pump_events(EventSource source, std::shared_ptr<EventOut> out) {
  {
    // Lives in an inner block, so that the source and its upstream are released before the stream
    // is finished, and not held while `finish` waits.
    EventSource held = std::move(source);
    co_await tessaline_ui_contract::together::any_of(feed_events(held, out), keep_alive(out), reader_left(out));
  }
  co_await out->writer.finish();
}

// The 200 "text/event-stream" answer fed from `source`, marked `Answered`.
net::Response event_stream(EventSource source, const core::HostedCore& core) {
  // One piece of room: the source's own channel is what bounds the stream.
  auto stream = net::sse_stream(core.executor(), 1);
  auto out = std::make_shared<EventOut>();
  out->writer = std::move(stream.writer);
  out->clock = core.clock();
  // Must be set before the pump starts. With the default value, the first keep-alive would be
  // reckoned from the clock's zero and not from the opening of the stream.
  out->last = out->clock->now();
  // The pump owns the source and the writer and runs on a strand of its own, so it goes on after
  // the handler has returned the response. `core` is used only before that return and is not kept.
  asio::co_spawn(asio::make_strand(core.executor()), pump_events(std::move(source), std::move(out)), asio::detached);
  net::Response response = std::move(stream.response);
  response.headers().set("cache-control", "no-cache");
  response.extensions().insert(finishing::CacheChosen{});
  response.extensions().insert(Answered{});
  return response;
}

// The data of a person line: its compact JSON, already masked.
std::string line_data(const phone_ops::PersonMessage& line, const Secrets& secrets) {
  // If no masked copy can be made, an empty object goes out in place of the line. The event keeps
  // its form and its id, and the unmasked text is not sent.
  auto copy = contract::masked_copy(line, secrets);
  if (!copy) return "{}";
  return json::to_text(*copy);
}

std::string line_event(const phone_ops::PersonMessage& line, const Secrets& secrets) {
  return data_event(line_data(line, secrets), line.position);
}

}  // namespace

// Gives each row its standing, works out since when it waits, and sorts. It takes the rows by
// value and moves texts out of them, so the reads of a summary's fields must stay ahead of the
// moves at the end of the loop.
std::vector<PhoneSession> phone_rows(std::vector<SessionSummary> rows) {
  std::vector<Ranked> ranked;
  ranked.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SessionSummary& in = rows[i];
    Ranked out;
    out.index = i;
    // A missing `needs_you` counts as false. `set_standing` must come before the sort, since
    // `before` compares the row's `needs_you` and `rank`.
    const attention::Standing standing =
        attention::Standing::judge(in.needs_you.value_or(false), in.attention, in.ask, in.ask_kind);
    out.row.set_standing(standing, in.ask);
    if (standing.waiting()) {
      const auto activity = instant_of(in.activity_at);
      // An approval interrupts a turn that is still running, so its wait counts from the last
      // activity. The other kinds of waiting count from the end of the turn, or from the activity
      // when that end is missing or unreadable.
      if (standing == attention::Standing::approval) {
        out.waiting = activity;
      } else {
        const auto ended = instant_of(in.turn_ended_at);
        out.waiting = ended ? ended : activity;
      }
      if (out.waiting)
        out.row.waiting_since = web_text::rfc3339_utc(*out.waiting, web_text::Fraction::groups_of_three, "+00:00");
    }
    // The status is left unset when the machine sends none, rather than guessed.
    if (in.status) out.row.status = phone_ops::person_status_from_machine(*in.status);
    out.row.channel = std::move(in.channel);
    out.row.model = std::move(in.model);
    out.row.last_reply_at = std::move(in.last_reply_at);
    ranked.push_back(std::move(out));
  }
  std::stable_sort(ranked.begin(), ranked.end(), before);
  std::vector<PhoneSession> out;
  out.reserve(ranked.size());
  for (Ranked& r : ranked) out.push_back(std::move(r.row));
  return out;
}

// For position 42 this is the line "id: 42", a comment line and a blank line. With no data line,
// an SSE client fires no event but still remembers 42, which it sends as Last-Event-ID when it
// reconnects.
std::string position_event(std::uint64_t position) { return "id: " + std::to_string(position) + "\n: position\n\n"; }

// "{}" with id 7 becomes the lines "data: {}" and "id: 7" and a blank line. The data must hold no
// raw line break, as that would end the field early; compact JSON escapes those inside strings.
std::string data_event(std::string_view data, std::optional<std::uint64_t> id) {
  std::string out = "data: ";
  out += data;
  out += '\n';
  if (id) out += "id: " + std::to_string(*id) + "\n";
  out += '\n';
  return out;
}

// Reads and sorts the whole summary for each page, so an offset counts rows of the list as it
// stands at that request.
asio::awaitable<net::Response> sessions(Core core, clients::Viewer viewer, std::string machine, std::string query) {
  const auto offset = whole_key(query, "offset");
  if (!offset) co_return bad_request(offset.error());
  auto opened = co_await open(core, std::move(viewer), std::move(machine));
  if (!opened) co_return std::move(opened.error());
  if (auto offered = co_await require(*core, *opened, Op::SessionsSummary); !offered) {
    co_return std::move(offered.error());
  }
  contract::ops::slice::Read read{};
  auto summary = co_await opened->port.sessions_summary(std::move(read));
  if (!summary) co_return port_error(summary.error(), opened->secrets);

  auto rows = phone_rows(summary->sessions ? std::move(*summary->sessions) : std::vector<SessionSummary>{});
  const std::uint64_t total = rows.size();
  // Clamping keeps the subtraction below from wrapping round and the iterators in range. With 120
  // rows, an offset of 500 becomes 120 and gives an empty page that still carries the total.
  const std::uint64_t from = std::min<std::uint64_t>(offset->value_or(0), total);
  const std::uint64_t kept = std::min<std::uint64_t>(SESSIONS_PAGE, total - from);
  phone_ops::PhoneSessions out;
  out.sessions.assign(std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(from)),
                      std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(from + kept)));
  // Set only when rows remain. If a page held 50, offset 50 of 120 would give 100 as the next
  // offset, and offset 100 would give the last 20 rows and none.
  if (kept > 0 && from + kept < total) out.next_offset = from + kept;
  out.total = total;
  co_return masked(out, opened->secrets);
}

asio::awaitable<net::Response> watch(Core core, clients::Viewer viewer, std::string machine) {
  auto opened = co_await open(core, std::move(viewer), std::move(machine));
  if (!opened) co_return std::move(opened.error());
  if (auto offered = co_await require(*core, *opened, Op::SessionsWatch); !offered) {
    co_return std::move(offered.error());
  }
  // A copy of the port on the heap, because the stream goes on using it after `opened` has gone
  // with this coroutine.
  std::shared_ptr<const contract::UiPort> port = std::make_shared<contract::http::HttpPort>(opened->port);
  // Shared because `EventSource` is a `std::function`, whose target must be copyable; all copies
  // then read from the same receiver.
  auto receiver = std::make_shared<tessaline_ui::pages::flows::FrameReceiver>(
      tessaline_ui::pages::rail::watch_stream(std::move(port), core->executor()));
  // The rail's frames, of which only a readable change reaches the phone.
  EventSource source = [receiver, secrets = opened->secrets]() -> asio::awaitable<std::optional<std::string>> {
    // Loops until a frame is worth sending, so one call may consume several. A frame of another
    // kind, unreadable data or a `print` that is not text is passed over without ending the
    // stream.
    while (auto frame = co_await receiver->next()) {
      if (frame->event != "rail_changed") continue;
      const auto data = json::value_of_text(frame->data);
      const json::Value* print = data && data->as_object() ? data->find("print") : nullptr;
      if (!print || !print->as_string()) continue;
      auto changed = contract::masked_copy(phone_ops::PhoneSessionsChanged::of(*print->as_string()), secrets);
      // A change whose masked text no longer reads is dropped: never sent
      // unmasked.
      if (!changed) continue;
      co_return data_event(json::to_text(*changed));
    }
    co_return std::nullopt;
  };
  co_return event_stream(std::move(source), *core);
}

// Reads one window of the session: the newest when `before` is absent, otherwise the one that ends
// at that position. The parameters are checked before the machine is opened.
asio::awaitable<net::Response> transcript(Core core, clients::Viewer viewer, std::string machine, std::string channel,
                                          std::string query) {
  const auto window_before = whole_key(query, "before");
  if (!window_before) co_return bad_request(window_before.error());
  if (auto bad = channel_ok(channel)) co_return std::move(*bad);
  auto opened = co_await open(core, std::move(viewer), std::move(machine));
  if (!opened) co_return std::move(opened.error());
  if (auto offered = co_await require(*core, *opened, Op::SessionsTranscript); !offered) {
    co_return std::move(offered.error());
  }
  contract::ops::sessions::SessionTranscriptRequest asked;
  asked.channel = channel;
  asked.before = *window_before;
  asked.n = TRANSCRIPT_WINDOW;
  asked.view = "chat";
  auto read = co_await opened->port.sessions_transcript(std::move(asked));
  if (!read) co_return port_error(read.error(), opened->secrets);

  phone_ops::PhoneTranscript out;
  out.channel = read->channel;
  if (read->turns) {
    for (const json::Value& turn : *read->turns) {
      // The turns are loose JSON, so each level is tested before it is used. A turn or item of
      // another shape is skipped, and the rest of the page still arrives.
      const json::Value* events = turn.as_object() ? turn.find("events") : nullptr;
      const json::Value::Array* list = events ? events->as_array() : nullptr;
      if (!list) continue;
      for (const json::Value& item : *list) {
        const json::Value::Array* pair = item.as_array();
        // An item is a pair of index and event: [12, {…}] gives index 12 and the event to draw. An
        // index that is not an unsigned number drops the item, since the line could not be placed.
        if (!pair || pair->size() < 2) continue;
        const auto index = (*pair)[0].as_u64();
        if (!index) continue;
        // Yields nothing for an event that people do not see, so a page can hold fewer lines than
        // the window had events.
        if (auto line = tessaline_ui::events::person_message((*pair)[1], *index))
          out.messages.push_back(std::move(*line));
      }
    }
  }
  // The newest line first; a line without an index last.
  std::stable_sort(out.messages.begin(), out.messages.end(), [](const auto& a, const auto& b) {
    if (a.index.has_value() != b.index.has_value()) return a.index.has_value();
    return a.index && *a.index > *b.index;
  });
  std::optional<phone_ops::PersonStatus> word;
  if (read->status) word = phone_ops::person_status_from_machine(*read->status);
  out.status = phone_ops::PhoneTranscript::status_for(read->working.value_or(false), word);
  // Derived from the start of the window the machine actually returned, not from the size asked
  // for.
  out.before = phone_ops::PhoneTranscript::before_for(read->window_start);
  // Only the newest window says where live reading may begin. On an older page the total would
  // skip past lines the phone has not loaded. `events` reads a key of the same name.
  if (!*window_before) out.since = read->transcript_total;
  co_return masked(out, opened->secrets);
}

namespace {

// Given by `events` before it asks the hub for anything, because the zone is among the facts the
// stream is drawn with.
net::Response no_time_zone() {
  return error(502,
               "machine_error",
               READ_FAILED,
               "machine_error; cause: the machine's capabilities name no time zone this service can read; fix: check "
               "the machine's clock settings, then update Tessaline");
}

}  // namespace

// Opens the live stream of one session. All that can fail is settled before `event_stream`,
// because after that the status is already 200 and an error could no longer be sent as one.
asio::awaitable<net::Response> events(Core core, clients::Viewer viewer, std::string mount, std::string machine,
                                      std::string channel, std::string query, net::Headers headers) {
  const auto since = whole_key(query, "since");
  if (!since) co_return bad_request(since.error());
  if (auto bad = channel_ok(channel)) co_return std::move(*bad);
  // The position comes from the reconnecting client's header and is separate from the `since` of
  // the query; the watch gets both.
  const auto resume = stream::last_position(headers, std::nullopt);
  if (!resume) co_return bad_request("Last-Event-ID is not an unsigned journal position");

  auto opened = co_await open(core, viewer, std::move(machine));
  if (!opened) co_return std::move(opened.error());
  auto caps = co_await require(*core, *opened, Op::LivePageEvents);
  if (!caps) co_return std::move(caps.error());
  if (!caps->time_zone || !contract::ops::slice::names_time_zone(*caps->time_zone)) co_return no_time_zone();

  // The rows the stream draws link under the machine's own base; a mount
  // that makes no valid base leaves the machine without pages here.
  const auto base = tessaline_ui::base::LinkBase::make(mount + "/" + clients::id_text(opened->machine));
  if (!base) co_return failure(clients::Failure(clients::Failure::NotFound));

  stream::WatchFacts facts;
  facts.link_base = base->str();
  facts.secrets = opened->secrets;
  // The member is set only when the viewer's key is in the member form; for any other form it
  // stays empty.
  if (const auto* member = std::get_if<cache::Who::Member>(&opened->key.who.form)) {
    facts.member = clients::id_text(member->id);
  }
  facts.time_zone = caps->time_zone;
  facts.utc_offset = caps->utc_offset_seconds;
  facts.admin = is_admin(opened->pass);
  facts.typed = true;
  facts.clock = core->clock();
  facts.executor = core->executor();

  stream::Watch asked{*resume, *since, channel, false};
  hub::HubKey key{channel, opened->key, opened->machine};
  std::shared_ptr<const contract::UiPort> port = std::make_shared<contract::http::HttpPort>(opened->port);
  auto watched = co_await stream::watch_person(*core->hub, std::move(key), std::move(port), std::move(asked), facts);
  const Secrets secrets = opened->secrets;
  if (!watched) {
    const contract::PortError& failed = watched.error();
    // A gap in what can be resumed is not answered as an error. The phone gets a normal stream
    // with a single line that states the gap, and then its end.
    if (failed.lines.agent.starts_with(stream::RESUME_GAP_CODE)) {
      // The text sits behind a shared pointer because the lambda's own captures are const. The
      // first call takes the text out and the second finds none, which ends the stream.
      auto line = std::make_shared<std::optional<std::string>>(line_event(gap(failed.lines.human), secrets));
      EventSource once = [line]() -> asio::awaitable<std::optional<std::string>> {
        co_return std::exchange(*line, std::nullopt);
      };
      co_return event_stream(std::move(once), *core);
    }
    // `require` had found the operation on offer, yet the machine does not know it, so the
    // remembered capabilities are out of date. Dropping them makes the next request ask again.
    if (failed.code == contract::ErrorCode::unknown_op) core->capabilities->remove(opened->key);
    co_return port_error(failed, secrets);
  }

  // Each frame of the person stream as one event: a line (masked by the
  // stream) with its position as the id, or a bare position. Dropping the
  // answer drops the stream, and with it the hub subscription.
  auto held = std::make_shared<stream::PersonWatch>(std::move(*watched));
  // Takes the frames one at a time, so the next is not asked for until the last has been written.
  EventSource source = [held]() -> asio::awaitable<std::optional<std::string>> {
    auto frame = co_await held->next();
    if (!frame) co_return std::nullopt;
    if (const auto* line = std::get_if<phone_ops::PersonMessage>(&*frame)) {
      co_return data_event(json::to_text(*line), line->position);
    }
    co_return position_event(std::get<stream::PhonePosition>(*frame).position);
  };
  co_return event_stream(std::move(source), *core);
}

}  // namespace tessaline_web::phone
