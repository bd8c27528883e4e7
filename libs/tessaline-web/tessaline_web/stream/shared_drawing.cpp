#include "tessaline_web/stream/shared_drawing.hpp"

#include <algorithm>
#include <limits>

#include "tessaline_ui/events/classify.hpp"
#include "tessaline_ui/events/person_view.hpp"
#include "tessaline_ui/events/receipts.hpp"
#include "tessaline_ui/events/rows.hpp"
#include "tessaline_ui/events/tool_runs.hpp"
#include "tessaline_ui/pages/chat_view/chat_turns.hpp"
#include "tessaline_ui_contract/ops/live.hpp"

namespace tessaline_web::stream {

namespace {

// Masks with the same secrets in the same order, the same replacement and
// the same forms mask every text alike.
bool same_mask(const json::SecretMask& a, const json::SecretMask& b) {
  return a.forms() == b.forms() && a.replacement() == b.replacement() &&
         std::equal(a.secrets().begin(), a.secrets().end(), b.secrets().begin(), b.secrets().end());
}

// The number a drawing of a frame without a journal position is kept by.
constexpr std::uint64_t NO_POSITION = std::numeric_limits<std::uint64_t>::max();

std::uint64_t number_of(std::optional<std::uint64_t> position) { return position.value_or(NO_POSITION); }

// Whether two pointers share their owner: the watched frame is the one
// asked about, not another made later at its address.
template <class A, class B>
bool same_owner(const A& a, const B& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

ViewFacts ViewFacts::of(const json::Value& view) {
  namespace ev = tessaline_ui::events;
  ViewFacts out;
  out.chat_relevant = ev::is_chat_relevant(view);
  out.in_tool_fold = ev::is_pure_tool_event(view) || ev::permission_receipt_event(view);
  const std::string kind = ev::event_kind(view);
  out.ends_turn = kind == "result" || kind == "turn_completed" || kind == "turn_failed";
  out.prompt_record = tessaline_ui::pages::chat_view::is_prompt_record(view);
  return out;
}

FrameViews::View FrameViews::own_chat_view(const tessaline_ui_contract::ops::live::LiveFrame& frame) {
  const auto* item = std::get_if<tessaline_ui_contract::ops::live::LiveEvent>(&frame.data);
  if (item == nullptr || !item->event) return nullptr;
  auto view = tessaline_ui::events::chat_view(*item->event);
  if (!view) return nullptr;
  return std::make_shared<const json::Value>(std::move(*view));
}

FrameViews::View FrameViews::chat_view(const Frame& frame) { return chat_view_seen(frame).view; }

FrameViews::Seen FrameViews::chat_view_seen(const Frame& frame) {
  if (!frame) return {};
  // Made under the lock: the streams of one upstream meet the same frame at
  // about the same time, and the others wait for the one making it.
  std::lock_guard lock(mutex_);
  const auto number = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(frame.get()));
  if (auto* kept = kept_.at(number)) {
    for (auto one = kept->rbegin(); one != kept->rend(); ++one) {
      if (same_owner(one->frame, frame)) return one->seen;
    }
  }
  Seen seen;
  seen.view = own_chat_view(*frame);
  if (seen.view) seen.facts = ViewFacts::of(*seen.view);
  // The views of frames the hub let go (its body renewed) go first.
  kept_.drop_front_while([](const Kept& kept) { return kept.frame.expired(); });
  // A view counts as its compact text, as a kept row's event does.
  const std::size_t bytes = seen.view ? json::to_text(*seen.view).size() : 0;
  kept_.add(number, Kept{frame, seen}, bytes, VIEWS_KEPT, DRAWN_BYTES_KEPT);
  return seen;
}

std::shared_ptr<const std::string> DrawnRows::get(const json::Value& event, const Key& key, const Draw& draw,
                                                  const std::shared_ptr<const json::Value>& view) {
  std::lock_guard lock(mutex_);
  const std::uint64_t number = number_of(key.position);
  KeptByNumber<Kept>& kept_here = key.position ? kept_ : unnumbered_;
  if (auto* kept = kept_here.at(number)) {
    for (auto one = kept->rbegin(); one != kept->rend(); ++one) {
      if (one->key == key && ((view && one->view == view) || one->event == event)) return one->row;
    }
  }
  auto row = std::make_shared<const std::string>(draw());
  ++drawn_;
  // The row and the copy of its event kept with it, in its compact text's
  // bytes: an event far larger than its row counts as it is.
  const std::size_t bytes = row->size() + json::to_text(event).size();
  if (key.position) {
    kept_.add(number, Kept{key, event, row, view}, bytes, DRAWINGS_KEPT, DRAWN_BYTES_KEPT);
  } else {
    unnumbered_.add(number, Kept{key, event, row, view}, bytes, UNNUMBERED_KEPT, UNNUMBERED_BYTES_KEPT);
  }
  return row;
}

std::uint64_t DrawnRows::drawn() const {
  std::lock_guard lock(mutex_);
  return drawn_;
}

std::uint64_t DrawnWire::drawn() const {
  std::lock_guard lock(mutex_);
  return drawn_;
}

bool DrawnWire::same(const Kept& kept, const std::vector<Fragment>& fragments, std::string_view link_base,
                     const json::SecretMask& mask) {
  if (kept.parts.size() != fragments.size()) return false;
  for (std::size_t i = 0; i < fragments.size(); ++i) {
    const Part& part = kept.parts[i];
    const Fragment& fragment = fragments[i];
    if (part.data.size() != fragment.data.size() || part.id != fragment.id || part.event != fragment.event) {
      return false;
    }
  }
  for (std::size_t i = 0; i < fragments.size(); ++i) {
    if (kept.parts[i].data != fragments[i].data) return false;
  }
  return kept.link_base == link_base && same_mask(kept.mask, mask);
}

std::shared_ptr<const std::string> DrawnWire::get(const std::vector<Fragment>& fragments, std::string_view link_base,
                                                  const json::SecretMask& mask, const Draw& draw) {
  std::lock_guard lock(mutex_);
  const std::optional<std::uint64_t> position = fragments.empty() ? std::nullopt : fragments.back().id;
  const std::uint64_t number = number_of(position);
  KeptByNumber<Kept>& kept_here = position ? kept_ : unnumbered_;
  if (auto* kept = kept_here.at(number)) {
    for (const Kept& one : *kept) {
      if (same(one, fragments, link_base, mask)) return one.wire;
    }
  }
  auto wire = std::make_shared<const std::string>(draw());
  ++drawn_;
  Kept made{std::string(link_base), mask, {}, wire};
  std::size_t bytes = wire->size();
  made.parts.reserve(fragments.size());
  for (const Fragment& fragment : fragments) {
    made.parts.push_back(Part{fragment.event, fragment.id, fragment.data});
    bytes += fragment.data.size();
  }
  if (position) {
    kept_.add(number, std::move(made), bytes, DRAWINGS_KEPT, DRAWN_BYTES_KEPT);
  } else {
    unnumbered_.add(number, std::move(made), bytes, UNNUMBERED_KEPT, UNNUMBERED_BYTES_KEPT);
  }
  return wire;
}

}  // namespace tessaline_web::stream
