#pragma once

// The session rail's checked picture of a machine's session list: `Facts`,
// one checked session in it (`Session`), the two ways they are made (`load`
// in rail_load.hpp asks the machine; `facts_of` checks its answer field by
// field and refuses a list with a gap as a whole), and the one derived fact
// several rail parts share, a session's cache-cooling window. Everything the
// rail draws reads these, never the machine's raw answer.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaline_ui/pages/account_facts/account_facts.hpp"
#include "tessaline_ui/pages/rail/rail_status.hpp"
#include "tessaline_ui_contract/attention.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/ops/slice_summary.hpp"

namespace tessaline_ui::pages::rail {

using Standing = tessaline_ui_contract::attention::Standing;

// An instant read from an RFC 3339 text: whole seconds (UTC) and what lies
// below the second. The offset it was written with is not kept.
struct Time {
  std::chrono::sys_seconds seconds{};
  std::chrono::nanoseconds fraction{};

  friend auto operator<=>(const Time&, const Time&) = default;
  friend bool operator==(const Time&, const Time&) = default;

  std::int64_t unix_seconds() const { return seconds.time_since_epoch().count(); }
};

// The instant of an RFC 3339 date-time, or none for any other text.
std::optional<Time> parse_time(std::string_view text);
// The instant as RFC 3339 in UTC with the offset "+00:00", and a fraction
// only when it has one: 3, 6 or 9 digits, the fewest that hold it.
std::string rfc3339_utc(const Time& time);

// The counts of a list cut down to its first window: how many sessions the
// list leaves out, and how many asleep and closed families they form.
struct ListWindow {
  std::uint64_t asleep = 0;
  std::uint64_t closed = 0;
  std::uint64_t sessions = 0;

  bool operator==(const ListWindow&) const = default;
};

// One session of the rail, made only by `facts_of`: the machine's summary
// row kept whole, with its required facts checked and its times parsed.
struct Session {
  tessaline_ui_contract::ops::slice::SessionSummary row;
  std::vector<std::string> tags;
  std::optional<Time> activity_at;
  std::optional<Time> updated_at;
  std::optional<Time> pinned_at;
  std::optional<Time> turn_ended_at;
  bool needs_you = false;
  bool scheduled = false;
  Status status = Status::Starting;
  Standing standing = Standing::nothing;

  bool operator==(const Session& other) const {
    return row == other.row && tags == other.tags && activity_at == other.activity_at &&
           updated_at == other.updated_at && pinned_at == other.pinned_at && turn_ended_at == other.turn_ended_at &&
           needs_you == other.needs_you && scheduled == other.scheduled && status == other.status &&
           static_cast<Standing::Class>(standing) == static_cast<Standing::Class>(other.standing);
  }

  // Whether the session waits for the person (approval to error).
  bool waits() const { return standing.waiting(); }
  // Whether the row carries a `background` record, whatever its counts.
  bool has_background() const { return row.background.has_value(); }
};

// The rail's checked session list.
struct Facts {
  std::optional<ListWindow> window;                 // only when the machine sent one
  std::vector<Session> sessions;                    // in the machine's order, never re-sorted
  std::optional<std::string> print;                 // the list print, only when `is_print`
  std::optional<account_facts::Accounts> accounts;  // only when read (an admin's page)
  std::int64_t now = 0;                             // the machine's clock, Unix seconds
  std::uint64_t cache_ttl_secs = 0;                 // how long a prompt cache lives after a reply
  std::uint64_t cache_alert_lead_secs = 0;          // how long before it goes cold the rail warns
  bool provisional = false;                         // drawn before the list arrived
  bool kept_only = false;                           // every row answered from kept session objects

  // The facts a page draws when its rail read did not finish in time: no
  // sessions, `now` from this computer's clock, `provisional` set.
  static Facts provisional_at(std::int64_t now);
};

// The rail's own failure: an incomplete session list (code `refused`).
tessaline_ui_contract::PortError missing_facts();

// Checks the summary row by row; the first row that lacks a required fact,
// a summary without its list, clock, cache lifetime or warning lead, or an
// incomplete window refuses the whole list with `missing_facts`.
tessaline_ui_contract::Result<Facts> facts_of(tessaline_ui_contract::ops::slice::SessionsSummary summary,
                                              std::optional<account_facts::Accounts> accounts);

// Exactly 16 bytes, each 0-9 or a-f.
bool is_print(std::string_view text);

// When a session's prompt cache starts to warn and when it goes cold (Unix
// seconds).
struct CoolingWindow {
  std::int64_t alert_at = 0;
  std::int64_t cool_at = 0;

  bool operator==(const CoolingWindow&) const = default;
};

// The window of a running or sleeping session that is neither scheduled nor
// run by the machine itself, whose last reply is known and whose cache is
// still warm at `now`; none otherwise.
std::optional<CoolingWindow> cooling_window(const Session& session, std::int64_t now, std::uint64_t cache_ttl_secs,
                                            std::uint64_t cache_alert_lead_secs);

}  // namespace tessaline_ui::pages::rail
