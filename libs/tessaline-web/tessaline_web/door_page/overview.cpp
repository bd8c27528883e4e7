/*
 * Draws a machine's session list as HTML, appended piece by piece to one string that becomes
 * `Markup` at the end. `overview` walks the rows once to count states and choose which to list,
 * then writes the head, the counts and the lists. `append_row` writes each list item and also
 * serves `row`, so a row drawn alone has the same markup as one in the page. Mount, channel and
 * time texts go through `text`, while class names, labels and numbers are appended as they are;
 * `assume_safe` rests on that split.
 */
#include "tessaline_web/door_page/overview.hpp"

#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include "tessaline_web/clients/records.hpp"
#include "web_text/integer.hpp"
#include "web_text/percent.hpp"
#include "web_text/rfc3339.hpp"

namespace tessaline_web::door_page {

namespace {

using tessaline_ui_contract::attention::NeedsReason;
using tessaline_ui_contract::ops::phone::PersonStatus;

// Appends text escaped for element content and attribute values.
void text(std::string& out, std::string_view value) { markup::append_escaped(out, value); }

// `dot` completes the class name "rail-dot--" and `activity` is the visible wording. Both are
// views that `append_row` writes unescaped, so they must stay string literals.
struct Dot {
  std::string_view dot;
  std::string_view activity;
};

Dot dot_of(const PhoneSession& s) {
  // Needing the person outranks everything else: a working session with an unread reply that waits
  // for approval shows "Wants approval".
  if (s.needs_you) {
    if (!s.reason) return {"attention", "Needs you"};
    switch (*s.reason) {
      case NeedsReason::approval: return {"attention", "Wants approval"};
      case NeedsReason::decision: return {"attention", "Decision"};
      case NeedsReason::question: return {"attention", "Asks"};
      case NeedsReason::limit: return {"attention", "Hit a usage limit"};
      case NeedsReason::error: return {"attention", "Stopped on an error"};
    }
    // Reached when the reason is a value the switch does not name.
    return {"attention", "Needs you"};
  }
  std::string_view dot = "closed";
  std::string_view activity = "Status unknown";
  if (s.status) {
    switch (*s.status) {
      case PersonStatus::working:
        dot = "inturn";
        activity = "Busy";
        break;
      case PersonStatus::idle:
        dot = "idle";
        activity = "Idle";
        break;
      case PersonStatus::asleep:
        dot = "asleep";
        activity = "Asleep";
        break;
    }
  }
  // Replaces the words but keeps the dot: a working session with an unread reply has the "inturn"
  // dot and reads "Unread reply".
  if (s.unread) activity = "Unread reply";
  return {dot, activity};
}

// The nanoseconds of an RFC 3339 fraction beyond the microsecond that
// `UtcTime` keeps (its seventh to ninth digits; further digits dropped).
// The date and time of day hold no ".", so the first one opens the fraction.
std::chrono::nanoseconds beyond_micros(std::string_view text) {
  const auto dot = text.find('.');
  if (dot == std::string_view::npos) return {};
  const auto fraction = text.substr(dot + 1);
  // Expects text that `UtcTime::parse` has accepted, as the result is dereferenced untested.
  // Cutting at the last leading digit drops the zone. A fraction of ".123456789" gives 123456789,
  // of which 789 remains; ".5" gives 500000000 and remains 0.
  const auto nanos = *web_text::decimal_fraction(fraction.substr(0, web_text::leading_decimal_digits(fraction)), 9);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(nanos % 1000));
}

// The time in UTC with "+00:00", fractional seconds in groups of three only
// when there are any.
std::string utc_text(std::chrono::sys_time<std::chrono::nanoseconds> instant) {
  return web_text::rfc3339_utc(instant, web_text::Fraction::groups_of_three, "+00:00");
}

// Writes `num_class` and `label` unescaped, so callers pass literals only.
void stat(std::string& out, std::string_view num_class, std::size_t count, std::string_view label) {
  out += R"(<div class="overview__stat"><span class=")";
  out += num_class;
  out += R"(">)";
  out += std::to_string(count);
  out += R"(</span><span class="overview__label">)";
  out += label;
  out += "</span></div>";
}

void append_row(std::string& out, std::string_view mount, const std::string& machine, const PhoneSession& s,
                std::chrono::system_clock::time_point now) {
  const Dot dot = dot_of(s);
  out += R"(<li><a href=")";
  // Two layers: the channel is percent-encoded as a path segment, then the whole address is
  // escaped for the attribute. Channel "a b&c" becomes "a%20b%26c".
  text(out, std::string(mount) + "/" + machine + "/sessions/" + encode_channel(s.channel) + "/chat");
  out += R"("><span class="overview__session"><span class="rail-dot rail-dot--)";
  out += dot.dot;
  out += R"(" aria-hidden="true"></span><span class="overview__name">)";
  text(out, s.channel);
  out += R"(</span></span><span class="overview__activity">)";
  out += dot.activity;
  if (s.last_reply_at) {
    // A time that does not parse costs the row only its age; the rest is still drawn.
    if (const auto at = clients::UtcTime::parse(*s.last_reply_at)) {
      const auto instant =
          std::chrono::sys_time<std::chrono::nanoseconds>(at->instant) + beyond_micros(*s.last_reply_at);
      const std::string when = utc_text(instant);
      // Negative when the reply lies ahead of `now`, which `relative_age` words as "now".
      const auto ago = std::chrono::duration_cast<std::chrono::seconds>(now - instant);
      out += " \u00b7 <time datetime=\"";
      text(out, when);
      out += "\" title=\"Last reply: ";
      text(out, when);
      out += "\">";
      text(out, relative_age(ago));
      out += "</time>";
    }
  }
  out += "</span></a></li>";
}

}  // namespace

std::string encode_channel(std::string_view channel) { return web_text::component_encoded(channel); }

// Division rounds down: 3599 seconds give "59m" and 3600 give "1h". Months are the largest unit,
// so 400 days read "13mo". The limits must stay in rising order, since the first match wins.
std::string relative_age(std::chrono::seconds ago) {
  const auto s = ago.count();
  if (s < 60) return "now";
  if (s < 3600) return std::to_string(s / 60) + "m";
  if (s < 86'400) return std::to_string(s / 3600) + "h";
  if (s < 2'592'000) return std::to_string(s / 86'400) + "d";
  return std::to_string(s / 2'592'000) + "mo";
}

markup::Markup row(std::string_view mount, const boost::uuids::uuid& machine, const PhoneSession& session,
                   std::chrono::system_clock::time_point now) {
  std::string out;
  append_row(out, mount, boost::uuids::to_string(machine), session, now);
  // Written above from literals and escaped texts only.
  return markup::Markup::assume_safe(std::move(out));
}

markup::Markup overview(std::string_view mount, const boost::uuids::uuid& machine,
                        const std::optional<std::uint64_t>& total, const std::vector<PhoneSession>& sessions,
                        std::chrono::system_clock::time_point now) {
  const std::string id = boost::uuids::to_string(machine);
  std::size_t needing = 0, busy = 0, idle = 0, asleep = 0;
  // Pointers into `sessions`, which is not changed while they are in use.
  std::vector<const PhoneSession*> needs;
  std::vector<const PhoneSession*> others;
  for (const PhoneSession& s : sessions) {
    if (s.needs_you) {
      ++needing;
      needs.push_back(&s);
      // Keeps a session that needs the person out of the busy, idle and asleep counts, so none is
      // counted twice.
      continue;
    }
    // The cap limits only the listing; later rows still reach the counts below.
    if (others.size() < OTHERS_SHOWN) others.push_back(&s);
    if (!s.status) continue;
    switch (*s.status) {
      case PersonStatus::working: ++busy; break;
      case PersonStatus::idle: ++idle; break;
      case PersonStatus::asleep: ++asleep; break;
    }
  }
  const std::uint64_t shown = needs.size() + others.size();
  const std::uint64_t rows = sessions.size();
  // The door's total may exceed the rows it sent, but a smaller one is overruled. With 3 needing
  // and 30 others, 23 are shown; without a total, or with a total of 10, the hint says 23 of 33,
  // and with a total of 50 it says 23 of 50.
  const std::uint64_t all = total ? std::max(*total, rows) : rows;

  std::string out;
  out +=
      R"(<div class="detail__head"><h1 class="detail__title vy-display">Sessions</h1><a class="detail__action" href=")";
  text(out, std::string(mount) + "/" + id + "/?new=1");
  out += R"(" data-pending="Opening…">New session</a></div><div class="detail__body"><div class="overview">)";
  if (needing > 0)
    stat(out, "overview__num overview__num--attention", needing, needing == 1 ? "needs you" : "need you");
  // These three always appear, muted at zero, unlike the attention count above, which is left out
  // at zero.
  for (const auto& [count, label] : {std::pair{busy, "busy"}, std::pair{idle, "idle"}, std::pair{asleep, "asleep"}}) {
    stat(out, count > 0 ? "overview__num" : "overview__num overview__num--muted", count, label);
  }
  // Closes the block of counts; "detail__body" stays open until after the lists.
  out += "</div>";
  if (sessions.empty()) {
    out += R"(<p class="overview__hint">No sessions yet.</p>)";
  } else {
    if (!needs.empty()) {
      out +=
          R"(<h2 class="overview__heading">Needs you</h2><ol class="overview__recent" aria-label="Sessions that need you">)";
      for (const PhoneSession* s : needs) append_row(out, mount, id, *s, now);
      out += "</ol>";
      // The heading only separates the two lists; without a "Needs you" list the others stand
      // under the page title.
      if (!others.empty()) out += R"(<h2 class="overview__heading">Other sessions</h2>)";
    }
    if (!others.empty()) {
      out += R"(<ol class="overview__recent" aria-label="Sessions">)";
      for (const PhoneSession* s : others) append_row(out, mount, id, *s, now);
      out += "</ol>";
    }
    if (shown < all) out += fmt::format(R"(<p class="overview__hint">Showing {} of {} sessions.</p>)", shown, all);
  }
  out += "</div>";
  // Written above from literals, numbers and escaped texts only.
  return markup::Markup::assume_safe(std::move(out));
}

markup::Markup overview(std::string_view mount, const boost::uuids::uuid& machine, const door::Listed& listed,
                        std::chrono::system_clock::time_point now) {
  return overview(mount, machine, listed.total, listed.sessions, now);
}

}  // namespace tessaline_web::door_page
