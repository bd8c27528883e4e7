/*
 * Builds hub frames from three sources: the items of a watch, windows of older transcript events,
 * and readings of pending permission requests. `typed_frames` maps notices, failures and gaps
 * directly, and runs fragments through `decorate` before it picks a frame by event name or by
 * typed form. Row HTML takes the same steps for live and older rows: decorated first, then made
 * inert, with the event's JSON masked on its own. `ApprovalsTold` remembers the last reading and
 * compares the next one with it, so readings must be handed over in the order they were taken.
 */
#include "tessaline_web/stream/typed.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "tessaline_ui/events/classify.hpp"
#include "tessaline_ui/events/log_context.hpp"
#include "tessaline_ui/events/person_view.hpp"
#include "tessaline_ui/events/rows.hpp"
#include "tessaline_web/inert/row.hpp"
#include "tessaline_web/stream/failures.hpp"
#include "tessaline_web/stream/masked.hpp"

namespace tessaline_web::stream {

namespace {

namespace hub_ops = tessaline_ui_contract::ops::hub;

constexpr std::string_view CONNECTED = "connected:";

// The channel of a hello or ready fragment: its data without every leading
// "connected:".
std::string channel_of(std::string_view data) {
  while (data.starts_with(CONNECTED)) data.remove_prefix(CONNECTED.size());
  return std::string(data);
}

// The three names map one to one; a value outside them falls through the switch and counts as
// `advance`.
hub_ops::BoundaryChange change_of(BoundaryChange change) {
  switch (change) {
    case BoundaryChange::advance: return hub_ops::BoundaryChange::advance;
    case BoundaryChange::reset: return hub_ops::BoundaryChange::reset;
    case BoundaryChange::rebase: return hub_ops::BoundaryChange::rebase;
  }
  return hub_ops::BoundaryChange::advance;
}

// A count above INT64_MAX becomes none instead of wrapping to a negative number:
// 9223372036854775807 passes, 9223372036854775808 gives none.
std::optional<std::int64_t> signed_of(std::optional<std::uint64_t> v) {
  if (!v || *v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}

// The frame of a fragment's typed form; none for forms the page link does
// not carry.
std::optional<HubFrame> frame_of(const Fragment& f, const json::SecretMask& secrets, const inert::RowAddress& address) {
  if (!f.typed) return std::nullopt;
  // `f` must already have been through `decorate`, because its data goes straight into the inert
  // row. The last branch takes whatever form the others leave over, so a new typed form without
  // `boundary` and `change` stops compiling there until it gets a branch of its own.
  return std::visit(
      [&](const auto& form) -> std::optional<HubFrame> {
        using T = std::decay_t<decltype(form)>;
        if constexpr (std::is_same_v<T, TypedEvent>) {
          HubFrame::Message m;
          m.source = form.live ? hub_ops::FrameSource::live_broadcast : hub_ops::FrameSource::transcript_replay;
          m.transcript_index = form.transcript_index;
          // The event's JSON is separate from the HTML in `f.data`, so it needs this mask of its
          // own.
          m.event = masked(*form.view, secrets);
          m.html = inert::row(f.data, address);
          return HubFrame{std::move(m)};
        } else if constexpr (std::is_same_v<T, TypedStatus>) {
          return HubFrame{HubFrame::Status{std::nullopt, form.word}};
        } else if constexpr (std::is_same_v<T, TypedCost>) {
          std::optional<hub_ops::HubCost> cost;
          // A missing cost still makes a frame, with the cost left empty.
          if (form.cost) cost = hub_ops::HubCost{form.cost->dollars, form.cost->turns};
          return HubFrame{HubFrame::Cost{std::nullopt, cost}};
        } else if constexpr (std::is_same_v<T, TypedContext>) {
          return HubFrame{HubFrame::Context{std::nullopt, signed_of(form.used), signed_of(form.window), form.measured}};
        } else if constexpr (std::is_same_v<T, TypedReplayComplete>) {
          return HubFrame{HubFrame::ReplayComplete{std::nullopt, form.count}};
        } else {
          return HubFrame{HubFrame::Boundary{std::nullopt, form.boundary, change_of(form.change)}};
        }
      },
      *f.typed);
}

// Sets the position of a frame that can carry one; false for the others.
bool set_position(HubFrame& frame, std::optional<std::uint64_t> position) {
  return std::visit(
      [&](auto& data) {
        // Settled at compile time for each frame type, so types without a `position` member
        // compile too and answer false.
        if constexpr (requires { data.position; }) {
          data.position = position;
          return true;
        } else {
          return false;
        }
      },
      frame.data);
}

HubFrame error_frame(std::string human, std::string code) {
  return HubFrame{HubFrame::Error{std::move(human), std::move(code)}};
}

}  // namespace

std::vector<HubFrame> typed_frames(Item item, std::string_view link_base, const json::SecretMask& secrets,
                                   const inert::RowAddress& address) {
  std::vector<HubFrame> frames;
  if (std::holds_alternative<Slow>(item)) {
    frames.push_back(HubFrame{
        HubFrame::Notice{std::string(hub_ops::PAGE_STREAM_SLOW.human), std::string(hub_ops::PAGE_STREAM_SLOW.code)}});
    return frames;
  }
  if (const auto* failed = std::get_if<tessaline_ui_contract::PortError>(&item)) {
    // The failure in an item is already masked, so its human line goes out as it stands; the agent
    // line is cut down to its refusal word.
    frames.push_back(error_frame(failed->lines.human, std::string(refusal_word(refusal_code(failed->lines.agent)))));
    return frames;
  }
  if (std::holds_alternative<Gap>(item)) {
    frames.push_back(error_frame(std::string(hub_ops::RESUME_GAP.human), std::string(hub_ops::RESUME_GAP.code)));
    return frames;
  }
  auto& fragments = std::get<std::vector<Fragment>>(item);
  std::optional<std::uint64_t> position;
  for (auto& fragment : fragments) {
    Fragment f = decorate(std::move(fragment), link_base, secrets);
    // The id is taken before the fragment is known to make a frame. With ids 7 and 9, where the
    // second fragment makes no frame, the frame of the first still leaves with position 9.
    if (f.id) position = f.id;
    // Both the name and the text must match; a dropped-events fragment with other words goes on to
    // `frame_of` like any other.
    if (f.event == names::EVENTS_DROPPED && f.data.find("Earlier messages were skipped") != std::string::npos) {
      frames.push_back(HubFrame{
          HubFrame::Notice{std::string(hub_ops::HISTORY_SKIPPED.human), std::string(hub_ops::HISTORY_SKIPPED.code)}});
    } else if (f.event == names::HELLO) {
      frames.push_back(HubFrame{HubFrame::Hello{channel_of(f.data)}});
    } else if (f.event == names::READY) {
      frames.push_back(HubFrame{HubFrame::Ready{channel_of(f.data)}});
    } else if (auto frame = frame_of(f, secrets, address)) {
      frames.push_back(std::move(*frame));
    }
  }
  // An item whose fragments made no frame has nothing to carry a position, and `back()` on an
  // empty vector is undefined.
  if (!frames.empty()) set_position(frames.back(), position);
  return frames;
}

std::vector<HubFrame> older_rows(std::span<const json::Value> events, std::uint64_t first,
                                 const tessaline_ui::events::LogContext& context,
                                 const tessaline_ui::events::Environment& environment, std::string_view link_base,
                                 const json::SecretMask& secrets, const inert::RowAddress& address) {
  namespace ev = tessaline_ui::events;
  ev::Environment setting = environment;
  // An empty viewer id is treated as no viewer at all.
  if (setting.viewer && setting.viewer->empty()) setting.viewer.reset();
  std::vector<HubFrame> frames;
  std::uint64_t index = first;
  for (const auto& event : events) {
    // Counted before any skip, so that hidden events keep their place: with `first` 40 and the
    // second of three events hidden, the frames carry 40 and 42.
    const std::uint64_t at = index++;
    const auto view = ev::person_view(event);
    if (!view || !ev::is_chat_relevant(*view)) continue;
    const std::string html = setting.scope([&] { return ev::render_event_partial_ctx(at, *view, context).str(); });
    Fragment f;
    f.data = collapse(html);
    // An event that renders to nothing gets no frame, though its index stays used.
    if (f.data.empty()) continue;
    f.event = names::STREAM;
    f = decorate(std::move(f), link_base, secrets);
    HubFrame::Message m;
    m.source = hub_ops::FrameSource::transcript_replay;
    m.transcript_index = at;
    m.event = masked(*view, secrets);
    m.html = inert::row(f.data, address);
    frames.push_back(HubFrame{std::move(m)});
  }
  return frames;
}

HubFrame approval_pending(const TypedSettings& settings,
                          const tessaline_ui_contract::ops::live::PermissionFact& request,
                          std::optional<bool> can_answer) {
  using tessaline_ui_contract::ops::live::PermissionFact;
  HubFrame::ApprovalPending frame;
  if (auto read = masked(request, settings.secrets)) {
    frame.request = std::move(*read);
  } else {
    // Neither form read back: every text of the request masked by hand.
    frame.request = request;
    const auto text = [&](std::optional<std::string>& field) {
      if (field) field = masked_text(std::move(*field), settings.secrets);
    };
    // This path masks field by field, so a text field added to `PermissionFact` has to be added
    // here as well, or it would leave unmasked.
    frame.request.request_id = masked_text(std::move(frame.request.request_id), settings.secrets);
    text(frame.request.tool_name);
    text(frame.request.tool_use_id);
    text(frame.request.decision_reason);
    text(frame.request.created_at);
    text(frame.request.display_name);
    text(frame.request.description);
    text(frame.request.blocked_path);
    text(frame.request.agent_id);
    if (frame.request.input) frame.request.input = masked_texts(*frame.request.input, settings.secrets);
  }
  // The machine must offer answering and the viewer must hold a capability before `can_answer`
  // counts. A viewer with only "prompt" and no `can_answer` gets false; with `can_answer` true the
  // same viewer gets true.
  const bool allowed = settings.answerable && (settings.prompt || settings.admin);
  frame.may_answer = allowed && (can_answer ? *can_answer : settings.admin);
  frame.who_can_answer = std::string(can_answer ? hub_ops::OWNER_OR_ADMIN_MAY_ANSWER : hub_ops::ADMIN_MAY_ANSWER);
  return HubFrame{std::move(frame)};
}

// Leaves out the machine's offer and the "prompt" capability; `next` tests those itself beside
// this call.
bool ApprovalsTold::may_answer(std::optional<bool> can_answer) const {
  return can_answer ? *can_answer : settings_.admin;
}

std::vector<HubFrame> ApprovalsTold::first(
    const std::vector<tessaline_ui_contract::ops::live::PermissionFact>& requests, std::optional<bool> can_answer) {
  std::vector<HubFrame> frames;
  for (const auto& request : requests) frames.push_back(approval_pending(settings_, request, can_answer));
  // Kept unmasked, since `next` compares these ids with the raw ids of the following reading.
  seen_ = requests;
  can_answer_ = can_answer;
  return frames;
}

std::vector<HubFrame> ApprovalsTold::next(const std::vector<tessaline_ui_contract::ops::live::PermissionFact>& requests,
                                          std::optional<bool> can_answer) {
  const auto holds = [](const auto& list, const std::string& id) {
    return std::any_of(list.begin(), list.end(), [&](const auto& r) { return r.request_id == id; });
  };
  std::vector<HubFrame> frames;
  for (const auto& old : seen_) {
    // Named as its pending frame named it: masked.
    if (!holds(requests, old.request_id)) {
      frames.push_back(HubFrame{HubFrame::ApprovalResolved{masked_text(old.request_id, settings_.secrets)}});
    }
  }
  // When the viewer goes from no `can_answer` to true with only "prompt", the answer flips from
  // false to true and every open request is sent again. Without the offer or a capability nothing
  // can flip.
  const bool right_changed = settings_.answerable && (settings_.prompt || settings_.admin) &&
                             may_answer(can_answer) != may_answer(can_answer_);
  for (const auto& request : requests) {
    // Requests are matched by id alone.
    if (right_changed || !holds(seen_, request.request_id)) {
      frames.push_back(approval_pending(settings_, request, can_answer));
    }
  }
  // Replaced only after both loops, which still need the old reading.
  seen_ = requests;
  can_answer_ = can_answer;
  return frames;
}

}  // namespace tessaline_web::stream
