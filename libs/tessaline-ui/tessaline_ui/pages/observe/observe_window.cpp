// The observe page's transcript window: a whole replay folded into its last
// 50 records (`read_window`), or a tail replay checked (`tail_history`).

#include <algorithm>
#include <limits>
#include <utility>
#include <variant>

#include "runtime/clock.hpp"
#include "tessaline_ui/events/classify.hpp"
#include "tessaline_ui/events/person_view.hpp"
#include "tessaline_ui/pages/observe/observe.hpp"
#include "tessaline_ui_contract/ops/live_events.hpp"
#include "tessaline_ui_contract/together.hpp"

namespace tessaline_ui::pages::observe {

namespace asio = boost::asio;
namespace live = tessaline_ui_contract::ops::live;
using tessaline_ui_contract::ErrorCode;
using tessaline_ui_contract::PortError;
using tessaline_ui_contract::Result;

namespace observe_window_detail {

// Turns a stream of live events into a `History` of at most 50 rows plus the log context that goes
// with them. `read_window` takes a whole replay: records go through `Window::push`, holes in the
// numbering through `Window::skip`, and `Window::finish` merges what the fold gathered.
// `tail_history` takes a replay already cut to the window, so it folds nothing and checks the
// stated range against the records received. Both refuse with `history_incomplete` when indexes or
// totals disagree. `NO_LIMIT` stands for a missing `before`, so the same comparisons serve both
// cases.
constexpr std::uint64_t NO_LIMIT = std::numeric_limits<std::uint64_t>::max();

// The most steps the receipt merge at the finish may take, whatever the
// replay's length: the merge runs in one go without suspending, so the
// reading's time limit could not end it.
constexpr std::uint64_t MERGE_STEP_CAP = std::uint64_t{1} << 26;

// The merge's budget for `pushed` records: as many steps per record as a
// window built from its events gets, never above the cap.
std::uint64_t merge_budget(std::uint64_t pushed) {
  // Dividing the cap first keeps the product below from overflowing on a huge count. The added one
  // gives an empty replay one record's worth of steps: at 100 steps per record, 9 records would
  // get 1000.
  const std::uint64_t per_record = events::MERGE_STEPS_PER_EVENT;
  if (pushed >= MERGE_STEP_CAP / per_record) return MERGE_STEP_CAP;
  return std::min(MERGE_STEP_CAP, per_record * (pushed + 1));
}

// A record without a person view becomes null instead of being dropped, so rows and transcript
// indexes stay in step.
json::Value view_of(const json::Value& record) { return events::person_view(record).value_or(json::Value()); }

// Marks the first chat-relevant, non-meta record with a time as the start
// of a date, whatever came before the window; later records add nothing.
void mark_first_date(events::LogContext& context, const std::vector<json::Value>& records,
                     const std::vector<std::uint64_t>& indexes) {
  // Entry i of both lists describes the same row; what goes into the set is the transcript index,
  // not the position in the window.
  for (std::size_t i = 0; i < records.size() && i < indexes.size(); ++i) {
    const json::Value& record = records[i];
    if (events::is_chat_relevant(record) && !events::is_meta_event(record) && events::event_datetime(record)) {
      context.date_starts.insert(indexes[i]);
      return;
    }
  }
}

}  // namespace observe_window_detail

using observe_window_detail::NO_LIMIT;

PortError history_incomplete() {
  return PortError{ErrorCode::refused,
                   {"This machine did not finish sending the session's transcript, so it can't be shown here. Update "
                    "the Tessaline on that machine, then reload this page.",
                    "observe_history_incomplete; cause: live/observe ended without its replay_complete control, or "
                    "sent a record without its transcript index, out of order, or a boundary that disagrees with the "
                    "records; fix: update the machine's Tessaline so live/observe ends its replay with "
                    "replay_complete (run gap observe G1), then reload"}};
}

// `reason` goes only into the agent line, so the person reads the same sentence for the size limit
// and for the time limit.
PortError history_too_large(std::string_view reason) {
  return PortError{ErrorCode::refused,
                   {"This session's transcript is too large or too slow to arrive from its machine, so it can't be "
                    "shown here. Try again when the machine is less busy.",
                    "observe_history_too_large; cause: " + std::string(reason) +
                        "; fix: retry later; the page reads the whole replay but keeps only its 50 rows, and gives "
                        "up after 600 s or 64 MiB of retained tool-result and receipt facts"}};
}

// ---- Window --------------------------------------------------------------------

Window::Window(std::optional<std::uint64_t> before)
    : fold_(0, events::SeqRange{0, before.value_or(NO_LIMIT)}), limit_(before.value_or(NO_LIMIT)) {}

// Moves the fold's keep boundary up to the first row the window still holds. With `before` 120 and
// 200 records counted, the end is 120 and the boundary 70; with 50 or fewer it stays 0.
void Window::follow_window_start() {
  const std::uint64_t end = std::min(limit_, count_);
  fold_.raise_keep_from(end > WINDOW_ROWS ? end - WINDOW_ROWS : 0);
}

void Window::push(const events::Environment& environment, const json::Value& record) {
  json::Value view = observe_window_detail::view_of(record);
  const std::uint64_t index = count_++;
  ++pushed_;
  // The fold reads the view before it is moved into the rows below. Records at or past the limit
  // are folded too, though they take no row.
  environment.scope([&] { fold_.push(view); });
  if (index >= limit_) return;
  if (rows_.size() == WINDOW_ROWS) rows_.pop_front();
  rows_.push_back(std::move(view));
  follow_window_start();
}

void Window::skip(std::uint64_t missing) {
  if (missing == 0) return;
  // Never past the largest index: the caller's indexes are 64-bit numbers.
  missing = std::min(missing, NO_LIMIT - count_);
  // After the clamp above this sum cannot wrap. At count 10 with limit 40, a skip of 100 gives 30
  // null rows and moves the count to 110.
  const std::uint64_t kept_end = std::min(count_ + missing, limit_);
  if (kept_end > count_) {
    // More nulls than the window holds would only push each other out, so a huge gap costs no more
    // than one window of work.
    const std::uint64_t nulls = std::min<std::uint64_t>(kept_end - count_, WINDOW_ROWS);
    for (std::uint64_t i = 0; i < nulls; ++i) {
      if (rows_.size() == WINDOW_ROWS) rows_.pop_front();
      rows_.emplace_back();
    }
  }
  count_ += missing;
  // A null record folds to nothing: only the position moves.
  fold_.skip_to(count_);
  follow_window_start();
}

History Window::finish(const events::Environment& environment) && {
  History out;
  // The same arithmetic as `follow_window_start`. `push` and `skip` keep one row for each index
  // from start to end, so the generated indexes match the rows: limit 120 and count 200 give 70 to
  // 119, while the total stays 200.
  const std::uint64_t end = std::min(limit_, count_);
  const std::uint64_t start = end > WINDOW_ROWS ? end - WINDOW_ROWS : 0;
  out.records.assign(std::make_move_iterator(rows_.begin()), std::make_move_iterator(rows_.end()));
  out.indexes.reserve(out.records.size());
  for (std::uint64_t i = start; i < end; ++i) out.indexes.push_back(i);
  environment.scope([&] {
    // A merge that runs out of steps leaves its remaining receipts as rows
    // of their own; the rest of the context stands.
    out.context = std::move(fold_).finish(observe_window_detail::merge_budget(pushed_)).context;
    // Only the window's first dated row opens a date: the changes of day the
    // fold saw are not marked here.
    out.context.date_starts.clear();
    observe_window_detail::mark_first_date(out.context, out.records, out.indexes);
  });
  out.total = count_;
  out.start = start;
  return out;
}

// ---- read_window -----------------------------------------------------------------

asio::awaitable<Result<History>> read_window(live::LiveEvents& events, std::optional<std::uint64_t> before,
                                             const events::Environment& environment) {
  // The window's count is the next index expected, while `received` counts the records that really
  // arrived; a gap makes the two differ.
  Window window(before);
  std::uint64_t received = 0;
  bool gap = false;
  while (true) {
    auto read = co_await events.next_frame();
    if (!read) co_return std::unexpected(std::move(read.error()));
    // A stream that simply ends is accepted only when its indexes had no gap, since no replay
    // count can then vouch for the missing ones.
    if (!*read) {
      if (gap) co_return std::unexpected(history_incomplete());
      break;
    }
    live::LiveFrame& frame = **read;
    if (auto* error = std::get_if<PortError>(&frame.data)) co_return std::unexpected(std::move(*error));
    if (auto* event = std::get_if<live::LiveEvent>(&frame.data)) {
      // The largest index leaves no count past it, and a count already at
      // it leaves no index for this record.
      if (!event->transcript_index || *event->transcript_index < window.count() ||
          *event->transcript_index == NO_LIMIT || window.count() == NO_LIMIT) {
        co_return std::unexpected(history_incomplete());
      }
      ++received;
      if (*event->transcript_index > window.count()) {
        gap = true;
        window.skip(*event->transcript_index - window.count());
      }
      if (!event->event) co_return std::unexpected(history_incomplete());
      window.push(environment, *event->event);
      // Checked after each record, so the reading stops soon after the retained facts pass the
      // limit instead of at the end of the replay.
      if (window.retained_bytes() > RETAINED_LIMIT) {
        co_return std::unexpected(history_too_large("tool-result and receipt facts exceed 64 MiB"));
      }
      continue;
    }
    // Frames that are neither an error, an event nor this control are passed over.
    if (auto* done = std::get_if<live::LiveFrame::ReplayComplete>(&frame.data)) {
      const auto boundary = done->transcript_boundary;
      if (boundary && window.count() > *boundary) co_return std::unexpected(history_incomplete());
      // A stated replay count must match what arrived, and then gaps are accepted. Indexes 0, 1
      // and 4 with boundary 6 and count 3 give a total of 6; without the count the same replay is
      // refused.
      if (done->replay_count) {
        if (*done->replay_count != received) co_return std::unexpected(history_incomplete());
      } else if (gap || (boundary && *boundary != window.count())) {
        co_return std::unexpected(history_incomplete());
      }
      // Records missing at the end still count towards the total. The subtraction cannot wrap,
      // because a count above the boundary was refused above.
      if (boundary) window.skip(*boundary - window.count());
      break;
    }
  }
  co_return std::move(window).finish(environment);
}

asio::awaitable<Result<History>> read_window_within(live::LiveEvents& events, std::optional<std::uint64_t> before,
                                                    const events::Environment& environment, runtime::Clock& clock) {
  // One deadline is fixed for the whole reading, so frames that keep trickling in do not extend
  // it.
  const auto deadline = clock.now() + READ_LIMIT;
  auto raced = co_await tessaline_ui_contract::together::unless(read_window(events, before, environment),
                                                                clock.sleep_until(deadline));
  if (!raced) co_return std::unexpected(history_too_large("the replay did not end within 600 s"));
  co_return std::move(*raced);
}

// ---- tail_history ----------------------------------------------------------------

asio::awaitable<Result<History>> tail_history(live::LiveEvents& events, std::optional<std::uint64_t> before,
                                              const events::Environment& environment) {
  std::vector<json::Value> records;
  std::vector<std::uint64_t> indexes;
  while (true) {
    auto read = co_await events.next_frame();
    if (!read) co_return std::unexpected(std::move(read.error()));
    // Stricter than `read_window`: the range facts come with the completion control, so a stream
    // that ends without it is refused even if it had no gap.
    if (!*read) co_return std::unexpected(history_incomplete());
    live::LiveFrame& frame = **read;
    if (auto* error = std::get_if<PortError>(&frame.data)) co_return std::unexpected(std::move(*error));
    if (auto* event = std::get_if<live::LiveEvent>(&frame.data)) {
      // Indexes must rise strictly but may leave gaps, and a record beyond a full window is
      // refused.
      if (!event->transcript_index || (!indexes.empty() && *event->transcript_index <= indexes.back()) ||
          indexes.size() == WINDOW_ROWS) {
        co_return std::unexpected(history_incomplete());
      }
      indexes.push_back(*event->transcript_index);
      if (!event->event) co_return std::unexpected(history_incomplete());
      records.push_back(std::move(*event->event));
      continue;
    }
    auto* done = std::get_if<live::LiveFrame::ReplayComplete>(&frame.data);
    if (done == nullptr) continue;
    History out;
    environment.scope([&] {
      out.records.reserve(records.size());
      for (const json::Value& record : records) out.records.push_back(observe_window_detail::view_of(record));
    });
    if (!done->snapshot || !done->snapshot->observe_window) co_return std::unexpected(history_incomplete());
    const live::ObserveWindowFact& fact = *done->snapshot->observe_window;
    // With total 200 and `before` 120 the bound is 120: the stated end must be 120, and each index
    // must lie from the stated start up to 119.
    const std::uint64_t bound = before ? std::min(fact.total, *before) : fact.total;
    const bool indexes_inside =
        std::all_of(indexes.begin(), indexes.end(), [&](std::uint64_t i) { return i >= fact.start && i < bound; });
    // An absent boundary or replay count compares unequal to a number and so refuses the history.
    // A full window must begin exactly at the stated start; a shorter one may begin later, because
    // records can be missing.
    const bool consistent = done->transcript_boundary == fact.total && fact.end == bound && fact.start <= bound &&
                            done->replay_count == indexes.size() && indexes_inside &&
                            (indexes.size() != WINDOW_ROWS || indexes.front() == fact.start);
    if (!consistent) co_return std::unexpected(history_incomplete());
    auto context = events::LogContext::from_wire(events::person_context(fact.log_context));
    if (!context) co_return std::unexpected(history_incomplete());
    out.context = std::move(*context);
    // Must run before the indexes are moved out on the next line, or there would be none left to
    // mark.
    environment.scope([&] { observe_window_detail::mark_first_date(out.context, out.records, indexes); });
    out.indexes = std::move(indexes);
    out.total = fact.total;
    out.start = fact.start;
    co_return out;
  }
}

}  // namespace tessaline_ui::pages::observe
