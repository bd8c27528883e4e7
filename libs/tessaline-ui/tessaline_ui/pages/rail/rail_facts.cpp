// The rail's checked session list.

#include "tessaline_ui/pages/rail/rail_facts.hpp"

#include <array>
#include <limits>
#include <utility>

#include "json/date_time.hpp"
#include "web_text/hex.hpp"
#include "web_text/rfc3339.hpp"

namespace tessaline_ui::pages::rail {

namespace contract = tessaline_ui_contract;
namespace slice = contract::ops::slice;

namespace {

// Channels of sessions the machine runs itself; they never get a cooling
// window.
constexpr std::array<std::string_view, 8> MACHINE_RUN_PREFIXES = {
    "sched-", "_janitor", "colleague-", "run-", "__", "seat-", "designer-", "probe-"};

// An addition overflows only when both numbers have the same sign, so the sign of `b` tells which
// limit was passed.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

// A subtraction overflows only when the signs differ: taking away a negative `b` passes the upper
// limit, a positive one the lower.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out))
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

// Values above the signed maximum stop there, since a plain cast would turn them negative.
std::int64_t as_signed(std::uint64_t value) {
  return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(value);
}

// An optional time field: absent stays absent, present must parse.
bool read_time(const std::optional<std::string>& text, std::optional<Time>& out) {
  if (!text) return true;
  out = parse_time(*text);
  return out.has_value();
}

// One row checked into a session, or none when a required fact is missing.
std::optional<Session> checked_row(slice::SessionSummary& row) {
  // Fills the session from `row` and moves the row in only at the end. A refusal on the way
  // returns none, which makes `facts_of` refuse the whole list.
  Session session;
  if (!row.status) return std::nullopt;
  const auto status = parse_status(*row.status);
  if (!status) return std::nullopt;
  if (!row.needs_you || !row.scheduled || !row.tags) return std::nullopt;
  if (!read_time(row.activity_at, session.activity_at) || !read_time(row.updated_at, session.updated_at) ||
      !read_time(row.pinned_at, session.pinned_at)) {
    return std::nullopt;
  }
  session.status = *status;
  session.needs_you = *row.needs_you;
  session.scheduled = *row.scheduled;
  session.standing = Standing::judge(*row.needs_you, row.attention, row.ask, row.ask_kind);
  if (!read_time(row.turn_ended_at, session.turn_ended_at)) return std::nullopt;
  // Copied rather than moved, because the row is kept whole and must still hold its own tags.
  session.tags = *row.tags;
  // Has to stay after every read of `row`, which is left moved-from.
  session.row = std::move(row);
  return session;
}

}  // namespace

std::optional<Time> parse_time(std::string_view text) {
  const auto read = json::read_date_time(text);
  if (!read) return std::nullopt;
  return Time{read->seconds, read->fraction};
}

std::string rfc3339_utc(const Time& time) {
  return web_text::rfc3339_utc(time.seconds + time.fraction, web_text::Fraction::groups_of_three, "+00:00");
}

Facts Facts::provisional_at(std::int64_t now) {
  Facts facts;
  facts.now = now;
  facts.provisional = true;
  return facts;
}

contract::PortError missing_facts() {
  return contract::PortError{
      contract::ErrorCode::refused,
      contract::ErrorLines{
          "This machine sent an incomplete session list, so the session list can't be shown. Update the Tessaline on "
          "that machine, then reload this page.",
          "missing_facts; cause: sessions.summary returned no sessions, clock or cache lifetime, or a session without "
          "a "
          "known status, tags, needs_you or scheduled, or a timestamp that is not RFC 3339; or accounts.read returned "
          "no accounts or clock; fix: update the machine's Tessaline so these operations send every fact"}};
}

// Order matters only for cost: the rows are checked before the clock, lifetimes and window, and
// any failure gives the same error.
contract::Result<Facts> facts_of(slice::SessionsSummary summary, std::optional<account_facts::Accounts> accounts) {
  if (!summary.sessions) return std::unexpected(missing_facts());
  Facts facts;
  facts.sessions.reserve(summary.sessions->size());
  for (slice::SessionSummary& row : *summary.sessions) {
    auto session = checked_row(row);
    if (!session) return std::unexpected(missing_facts());
    facts.sessions.push_back(std::move(*session));
  }
  // The lifetimes are unsigned seconds: a negative one is no lifetime.
  if (!summary.now || !summary.cache_ttl_secs || !summary.cache_alert_lead_secs || *summary.cache_ttl_secs < 0 ||
      *summary.cache_alert_lead_secs < 0) {
    return std::unexpected(missing_facts());
  }
  facts.now = *summary.now;
  // The negative check above has to come first; -1 cast to unsigned would become an enormous
  // lifetime.
  facts.cache_ttl_secs = static_cast<std::uint64_t>(*summary.cache_ttl_secs);
  facts.cache_alert_lead_secs = static_cast<std::uint64_t>(*summary.cache_alert_lead_secs);
  // A print of the wrong form is dropped, not refused: the list can be drawn without it.
  if (summary.print && is_print(*summary.print)) facts.print = std::move(summary.print);
  // An empty list does not count as kept, and one row from a source other than "machine" clears
  // the flag.
  facts.kept_only = !facts.sessions.empty();
  for (const Session& session : facts.sessions) {
    if (session.row.source != "machine") {
      facts.kept_only = false;
      break;
    }
  }
  if (summary.window) {
    const slice::SummaryWindow& window = *summary.window;
    // A window is optional, but one that is sent must carry all three counts.
    if (!window.asleep || !window.closed || !window.sessions) return std::unexpected(missing_facts());
    facts.window = ListWindow{*window.asleep, *window.closed, *window.sessions};
  }
  facts.accounts = std::move(accounts);
  return facts;
}

bool is_print(std::string_view text) {
  if (text.size() != 16) return false;
  for (char c : text) {
    if (!web_text::is_lower_hex_digit(c)) return false;
  }
  return true;
}

// With a reply at 1000, a lifetime of 300 and a lead of 60, `now` 1200 gives an elapsed 200 and
// the window 1240 to 1300. At 1300 the elapsed time equals the lifetime, the cache counts as cold
// and there is no window.
std::optional<CoolingWindow> cooling_window(const Session& session, std::int64_t now, std::uint64_t cache_ttl_secs,
                                            std::uint64_t cache_alert_lead_secs) {
  if (session.status != Status::Running && session.status != Status::Sleeping) return std::nullopt;
  for (std::string_view prefix : MACHINE_RUN_PREFIXES) {
    if (session.row.channel.starts_with(prefix)) return std::nullopt;
  }
  if (session.scheduled || !session.row.last_reply_at) return std::nullopt;
  // `checked_row` does not parse this time, so a malformed one gets this far and costs the session
  // only its window.
  const auto reply = parse_time(*session.row.last_reply_at);
  if (!reply) return std::nullopt;
  const std::int64_t replied = reply->unix_seconds();
  const std::int64_t elapsed = saturating_sub(now, replied);
  // A reply ahead of `now` counts as warm. The sign is tested before the cast, because a negative
  // number cast to unsigned would look like a very long wait.
  const bool warm = elapsed < 0 || static_cast<std::uint64_t>(elapsed) < cache_ttl_secs;
  if (!warm) return std::nullopt;
  // Saturating steps keep a huge lifetime from wrapping `cool_at` into the past; it stops at the
  // largest instant instead.
  const std::int64_t cool_at = saturating_add(replied, as_signed(cache_ttl_secs));
  return CoolingWindow{saturating_sub(cool_at, as_signed(cache_alert_lead_secs)), cool_at};
}

}  // namespace tessaline_ui::pages::rail
