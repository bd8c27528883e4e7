#pragma once

// Typed frames and older rows: what the page link and the older-messages
// route send instead of server-sent HTML. `typed_frames` turns one item of a
// session's watch into hub frames; `older_rows` renders a window of older
// transcript events into "message" frames. Every row of HTML leaving either
// way has been decorated and made inert, and every JSON copy of an event
// masked.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/secret_mask.hpp"
#include "json/value.hpp"
#include "tessaline_ui/events/environment.hpp"
#include "tessaline_ui_contract/ops/hub.hpp"
#include "tessaline_ui_contract/ops/shared_facts.hpp"
#include "tessaline_web/stream/watch.hpp"

namespace tessaline_ui::events {
struct LogContext;
}
namespace tessaline_web::inert {
class RowAddress;
}

namespace tessaline_web::stream {

using HubFrame = tessaline_ui_contract::ops::hub::HubFrame;

// The frames of one watch item, in order (possibly none). Only the item's
// last frame carries a position: the id of the last fragment that had one.
std::vector<HubFrame> typed_frames(Item item, std::string_view link_base, const json::SecretMask& secrets,
                                   const inert::RowAddress& address);

// One "message" frame per older event a person sees and the chat shows, in
// event order; `first` is the transcript index of the first event, and
// every event, shown or not, moves the index on by one.
std::vector<HubFrame> older_rows(std::span<const json::Value> events, std::uint64_t first,
                                 const tessaline_ui::events::LogContext& context,
                                 const tessaline_ui::events::Environment& environment, std::string_view link_base,
                                 const json::SecretMask& secrets, const inert::RowAddress& address);

// What a typed watch knows of its viewer and machine, fixed when it starts.
struct TypedSettings {
  // Masked out of every request sent.
  json::SecretMask secrets;
  // The viewer's capabilities include "prompt", or "admin".
  bool prompt = false;
  bool admin = false;
  // The machine offers "live/answer".
  bool answerable = false;
};

// One `approval_pending` frame: the request masked, whether this viewer may
// answer it and who may.
HubFrame approval_pending(const TypedSettings& settings,
                          const tessaline_ui_contract::ops::live::PermissionFact& request,
                          std::optional<bool> can_answer);

// The approvals a typed watch has told its page about, and the frames each
// new reading of the session's pending requests calls for: a request that
// is gone is resolved (before anything else of the same reading), a new
// request is pending, and every request is sent again when the viewer's
// right to answer changed.
class ApprovalsTold {
 public:
  explicit ApprovalsTold(TypedSettings settings) : settings_(std::move(settings)) {}

  // The frames of the first reading: every request pending.
  std::vector<HubFrame> first(const std::vector<tessaline_ui_contract::ops::live::PermissionFact>& requests,
                              std::optional<bool> can_answer);
  // The frames of a later reading.
  std::vector<HubFrame> next(const std::vector<tessaline_ui_contract::ops::live::PermissionFact>& requests,
                             std::optional<bool> can_answer);

 private:
  bool may_answer(std::optional<bool> can_answer) const;

  TypedSettings settings_;
  std::vector<tessaline_ui_contract::ops::live::PermissionFact> seen_;
  std::optional<bool> can_answer_;
};

}  // namespace tessaline_web::stream
