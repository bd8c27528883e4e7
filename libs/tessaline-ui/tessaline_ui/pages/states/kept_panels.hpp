#pragma once

// Two panels of the hosted machine pages.
//
// The kept-sessions panel: when a machine does not answer, the web host
// shows what it kept of the machine's sessions, either the one session the
// page asked for (its last known state and, for sessions whose conversation
// is kept, the last turns) or, on the Sessions overview, the list of
// sessions the machine showed last. A kept session whose `seen_at` is not an
// RFC 3339 time is skipped with a WARN line; the panel never fails.
//
// The sharing section: who may open a machine, a form to share it with one
// more member of the organisation and, per person, a button to stop sharing
// (`islands/machine-share.js` takes it out of the sharing route's answer).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "markup/markup.hpp"
#include "tessaline_ui_contract/session_object.hpp"

namespace tessaline_ui::states::kept {

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// `above` (the machine state panel) followed by the kept sessions: the list
// form when `list`, else the first kept session alone. `zone` is the
// viewer's offset east of UTC in seconds; `machine_label` the machine's
// trimmed name (none when blank). `above` unchanged when nothing is kept.
markup::Markup kept_panel(const markup::Markup& above,
                          const std::vector<tessaline_ui_contract::session_object::KeptSession>& kept,
                          std::optional<std::int32_t> zone, const std::optional<std::string>& machine_label,
                          Instant now, bool list);

// Short words for the kept time `seen` against `now`, both at the viewer's
// offset (UTC and a " UTC" suffix without one): "09:15", "yesterday 23:40",
// "4 Mar, 09:15", "28 Dec 2023".
std::string as_of_words(Instant seen, std::optional<std::int32_t> zone, Instant now);

// "Wants approval", "Wants N approvals", "Needs you", or none.
std::optional<std::string> needs_words(const tessaline_ui_contract::session_object::KeptSession& session);

}  // namespace tessaline_ui::states::kept

namespace tessaline_ui::states::sharing {

// A member as the sharing section shows and posts them.
struct SharedPerson {
  std::string member;  // posted back as `member`
  std::string name;    // may be blank
  std::string email;   // may be blank
};

// What the sharing section draws.
struct SharingFacts {
  std::string action;                                          // the address both forms post to
  std::vector<SharedPerson> shared;                            // shared with now
  std::vector<SharedPerson> candidates;                        // members it can still be shared with
  std::optional<std::string> done;                             // the line of a change that succeeded
  std::optional<std::pair<std::string, std::string>> failure;  // human sentence, agent line
  bool org_wide = false;                                       // everyone in the organisation can open it
};

// The trimmed name, else the trimmed e-mail, else "A member".
std::string who(std::string_view name, std::string_view email);

// `<section class="st-share" …>`.
markup::Markup sharing(const SharingFacts& facts);

}  // namespace tessaline_ui::states::sharing
