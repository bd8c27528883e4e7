#include "tessaline_web/stream/shared_drawing.hpp"

#include <algorithm>

#include "tessaline_ui/events/classify.hpp"
#include "tessaline_ui/events/person_view.hpp"
#include "tessaline_ui/events/receipts.hpp"
#include "tessaline_ui/events/rows.hpp"
#include "tessaline_ui/events/tool_runs.hpp"
#include "tessaline_ui_contract/ops/live.hpp"

namespace tessaline_web::stream {

namespace {

// Masks with the same secrets in the same order, the same replacement and
// the same forms mask every text alike.
bool same_mask(const json::SecretMask& a, const json::SecretMask& b) {
  return a.forms() == b.forms() && a.replacement() == b.replacement() &&
         std::equal(a.secrets().begin(), a.secrets().end(), b.secrets().begin(), b.secrets().end());
}

// Lets go of the oldest drawings while more are kept than the bounds allow,
// the newest always kept.
template <class Kept, class Size>
void trim(std::vector<Kept>& kept, std::size_t& bytes, Size size) {
  std::size_t drop = 0;
  while (kept.size() - drop > 1 &&
         (kept.size() - drop > DRAWINGS_KEPT || bytes > DRAWN_BYTES_KEPT + size(kept.back()))) {
    bytes -= size(kept[drop]);
    ++drop;
  }
  kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(drop));
}

}  // namespace

ViewFacts ViewFacts::of(const json::Value& view) {
  namespace ev = tessaline_ui::events;
  ViewFacts out;
  out.chat_relevant = ev::is_chat_relevant(view);
  out.in_tool_fold = ev::is_pure_tool_event(view) || ev::permission_receipt_event(view);
  const std::string kind = ev::event_kind(view);
  out.ends_turn = kind == "result" || kind == "turn_completed" || kind == "turn_failed";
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
  for (auto kept = kept_.rbegin(); kept != kept_.rend(); ++kept) {
    if (kept->frame == frame) return kept->seen;
  }
  Seen seen;
  seen.view = own_chat_view(*frame);
  if (seen.view) seen.facts = ViewFacts::of(*seen.view);
  if (kept_.size() == VIEWS_KEPT) kept_.erase(kept_.begin());
  kept_.push_back(Kept{frame, seen});
  return seen;
}

std::shared_ptr<const std::string> DrawnRows::get(const json::Value& event, const Key& key, const Draw& draw,
                                                  const std::shared_ptr<const json::Value>& view) {
  std::lock_guard lock(mutex_);
  // The newest first: the streams of an upstream mostly ask for the row
  // last drawn.
  for (auto kept = kept_.rbegin(); kept != kept_.rend(); ++kept) {
    if (kept->key == key && ((view && kept->view == view) || kept->event == event)) return kept->row;
  }
  auto row = std::make_shared<const std::string>(draw());
  kept_.push_back(Kept{key, event, row, view});
  bytes_ += row->size();
  trim(kept_, bytes_, [](const Kept& kept) { return kept.row->size(); });
  return row;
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
  for (const Kept& kept : kept_) {
    if (same(kept, fragments, link_base, mask)) return kept.wire;
  }
  auto wire = std::make_shared<const std::string>(draw());
  Kept made{std::string(link_base), mask, {}, wire, wire->size()};
  made.parts.reserve(fragments.size());
  for (const Fragment& fragment : fragments) {
    made.parts.push_back(Part{fragment.event, fragment.id, fragment.data});
    made.bytes += fragment.data.size();
  }
  bytes_ += made.bytes;
  kept_.push_back(std::move(made));
  trim(kept_, bytes_, [](const Kept& kept) { return kept.bytes; });
  return wire;
}

}  // namespace tessaline_web::stream
