// The kept-sessions panel and the sharing section.

#include "tessaline_ui/pages/states/kept_panels.hpp"

#include <fmt/format.h>

#include <array>

#include "json/value.hpp"
#include "log_text/log.hpp"
#include "tarnel_ui/primitives/display.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/events/environment.hpp"
#include "tessaline_ui/events/live_fragments.hpp"
#include "tessaline_ui/events/prompt_marks.hpp"
#include "tessaline_ui/pages/chat_view/chat_reply.hpp"
#include "tessaline_ui/pages/chat_view/chat_turns.hpp"
#include "tessaline_ui/pages/rail/rail_status.hpp"
#include "tessaline_ui/states.hpp"
#include "web_text/space.hpp"
#include "web_text/rfc3339.hpp"

namespace tessaline_ui::states {

namespace kept_panels_impl {

using markup::append_escaped;

// Indexed by the month number minus one, so month 3 reads `MONTHS[2]`, "Mar".
constexpr std::array<std::string_view, 12> MONTHS{
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// One instant split up at a viewer's offset. `day` is a plain day count, which makes "is it the
// day before" a subtraction that also works across month and year ends; `date` gives the day,
// month and year to print.
struct Civil {
  std::chrono::sys_days day;
  std::chrono::year_month_day date;
  std::chrono::hh_mm_ss<std::chrono::seconds> time;
};

// The offset is added before the cut into days, so a day starts at the viewer's midnight: 23:30
// UTC with an offset of 3600 becomes 00:30 on the next day. `floor` rounds towards the past, which
// keeps the time of day from going negative for instants before 1970.
Civil civil(kept::Instant at, std::int32_t offset) {
  const auto local = std::chrono::floor<std::chrono::seconds>(at) + std::chrono::seconds(offset);
  const auto day = std::chrono::floor<std::chrono::days>(local);
  return {day, std::chrono::year_month_day(day), std::chrono::hh_mm_ss<std::chrono::seconds>(local - day)};
}

// For the `datetime` attribute, which stays in UTC whatever the viewer's zone is. Parts of a
// second are cut off first.
std::string rfc3339_utc(kept::Instant at) {
  return web_text::rfc3339_utc(std::chrono::floor<std::chrono::seconds>(at), web_text::Fraction::shortest, "+00:00");
}

// A kept session whose `seen_at` could be read, with the parsed time beside it so that the forms
// need not parse again. `session` points into the vector given to `kept_panel` and is valid only
// as long as that vector.
struct Taken {
  const tessaline_ui_contract::session_object::KeptSession* session;
  kept::Instant seen;
};

// The word for a row of the list form. Starting and Running share "Idle", Closed and Historical
// share "Closed". The switch has no default, so a compiler can point out a status added later; the
// empty text after it only serves a value that is none of the enumerators.
std::string_view list_word(pages::rail::Status status) {
  using S = pages::rail::Status;
  switch (status) {
    case S::Starting:
    case S::Running: return "Idle";
    case S::Busy: return "Busy";
    case S::Sleeping: return "Asleep";
    case S::Closed:
    case S::Historical: return "Closed";
    case S::Observing: return "Observing";
  }
  return "";
}

// The word for the single form, where it stands in the middle of a line. Only Running is replaced;
// Starting keeps the rail's own word here, while `list_word` turns it into "Idle".
std::string_view single_word(pages::rail::Status status) {
  return status == pages::rail::Status::Running ? "idle" : pages::rail::word_of(status);
}

// None when the session carries no status; both forms then show the time without a status word.
std::optional<pages::rail::Status> status_of(const tessaline_ui_contract::session_object::KeptSession& s) {
  if (!s.status) return std::nullopt;
  return pages::rail::parse_status(*s.status);
}

// Writes the same instant twice: in UTC for programs, and in the short words of `as_of_words` at
// the viewer's offset for the reader.
void time_element(std::string& out, kept::Instant seen, std::optional<std::int32_t> zone, kept::Instant now) {
  out += "<time datetime=\"";
  out += rfc3339_utc(seen);
  out += "\">";
  append_escaped(out, kept::as_of_words(seen, zone, now));
  out += "</time>";
}

// One link per session, in the order of `taken`. Each row ends in the time it was seen, because
// the state before it is what the host kept and not what the machine says now.
void list_form(std::string& out, const std::vector<Taken>& taken, std::optional<std::int32_t> zone, kept::Instant now) {
  out +=
      "<section class=\"st-kept\" aria-labelledby=\"st-kept-h\"><h2 class=\"st-kept-h\" id=\"st-kept-h\">Sessions "
      "it showed last</h2><ul class=\"st-kept-list\">";
  for (const auto& t : taken) {
    const auto& s = *t.session;
    out += "<li><a class=\"st-kept-row\" href=\"";
    // Two encodings for two readers: `form_segment` makes the channel one path segment, then
    // `append_escaped` makes the finished address fit for an attribute.
    append_escaped(out, base::href("sessions/" + base::form_segment(s.channel)));
    out += "\"><span class=\"st-kept-row-name\">";
    append_escaped(out, s.channel);
    out += "</span><span class=\"st-kept-row-state\">";
    const auto needs = kept::needs_words(s);
    const auto status = status_of(s);
    // A request for attention takes the place of the status word. A busy session with two pending
    // approvals reads "Wants 2 approvals · as of 09:15", without "Busy"; `single_form` shows both.
    if (needs) {
      out += "<span class=\"st-kept-needs\">";
      append_escaped(out, *needs);
      out += "</span> \u00B7 as of ";
    } else if (status) {
      out += "<span class=\"st-kept-word\">";
      append_escaped(out, list_word(*status));
      out += "</span> \u00B7 as of ";
    } else {
      // Nothing stands before the time in this case, so the phrase starts with a capital.
      out += "As of ";
    }
    time_element(out, t.seen, zone, now);
    out += "</span></a></li>";
  }
  out += "</ul></section>";
}

// The kept turns as cards: a prompt opens a card; other turns join the
// last card's reply (or open a card without a prompt).
void conversation(std::string& out, const std::vector<tessaline_ui_contract::session_object::KeptTurn>& turns,
                  std::optional<std::int32_t> zone) {
  namespace message = tarnel_ui::primitives::message;
  // One card. `prompt` points into `turns`, and stays null for replies that come before the first
  // prompt; the reply texts are copies.
  struct Group {
    const tessaline_ui_contract::session_object::KeptTurn* prompt = nullptr;
    std::vector<std::string> replies;
  };
  std::vector<Group> groups;
  // The roles assistant, user, assistant, assistant, user give three cards: one reply without a
  // prompt, a prompt with two replies, and a prompt with none. Any role other than "user" counts
  // as a reply.
  for (const auto& turn : turns) {
    if (turn.role == "user") {
      groups.push_back({&turn, {}});
    } else {
      // `back()` needs an element, so a conversation that starts with a reply first gets a card
      // without a prompt.
      if (groups.empty()) groups.push_back({});
      groups.back().replies.push_back(turn.text);
    }
  }
  out += "<div class=\"chat-turns xkr-thread st-kept-thread\">";
  for (const auto& g : groups) {
    out += "<section class=\"turn-card chat-turn\">";
    if (g.prompt) {
      const std::string text = events::spoken::strip_voice_instruction(web_text::trim_ascii_space(g.prompt->text));
      message::Props props;
      props.author = "You";
      props.body = pages::chat_view::prompt_body(false, 0, std::string_view(text));
      props.layout = message::Layout::Chat;
      props.role = message::Role::User;
      // The time is an extra: if it is missing or unreadable, the prompt is drawn without one. It
      // shows hours and minutes at the viewer's offset and not at the one written in the text, so
      // 07:05 UTC with an offset of 7200 gives "09:05"; without a zone it is "07:05 UTC".
      if (g.prompt->at) {
        if (const auto at = events::parse_rfc3339(*g.prompt->at)) {
          const Civil c = civil(at->instant, zone.value_or(0));
          props.timestamp =
              fmt::format("{:02}:{:02}{}", c.time.hours().count(), c.time.minutes().count(), zone ? "" : " UTC");
        }
      }
      out += message::render(std::move(props)).view();
    }
    // The card's replies become one text with a blank line between them. Blank replies are skipped
    // before the separator is added, so "a", " ", "b" gives "a", a blank line and "b", with no gap
    // left by the middle one.
    std::string joined;
    for (const auto& reply : g.replies) {
      const std::string_view text = web_text::trim_ascii_space(reply);
      if (text.empty()) continue;
      if (!joined.empty()) joined += "\n\n";
      joined += text;
    }
    json::Value::Array blocks;
    blocks.push_back(json::Value::object({{"type", json::Value("text")}, {"text", json::Value(joined)}}));
    // The kept text is wrapped in the shape of an assistant event so that the chat view's own
    // `build_reply` and `render_reply_text` draw it. `build_reply` gets a pointer, so `event` is a
    // local that lives to the end of this card.
    const json::Value event =
        json::Value::object({{"type", json::Value("assistant")},
                             {"message", json::Value::object({{"content", json::Value(std::move(blocks))}})}});
    const auto reply = pages::chat_view::build_reply({&event});
    // `joined` is empty for a prompt that has no reply yet. When no message comes out of
    // `build_reply`, the card holds the prompt alone and no empty "Assistant" entry.
    if (!reply.messages.empty()) {
      message::Props props;
      props.author = "Assistant";
      props.body = pages::chat_view::render_reply_text(reply.messages, false);
      props.layout = message::Layout::Chat;
      props.role = message::Role::Assistant;
      out += message::render(std::move(props)).view();
    }
    out += "</section>";
  }
  out += "</div>";
}

// Draws one session: a head with name, time, status, needs, cost and context, each of the last
// four only when it was kept, then either the conversation or one sentence telling why it is not
// here.
void single_form(std::string& out, const Taken& t, std::optional<std::int32_t> zone,
                 const std::optional<std::string>& machine_label, kept::Instant now) {
  const auto& s = *t.session;
  out +=
      "<section class=\"st-kept\" aria-labelledby=\"st-kept-name\"><div class=\"st-kept-head\"><h2 "
      "class=\"detail__title st-kept-name\" id=\"st-kept-name\" title=\"";
  append_escaped(out, s.channel);
  out += "\">";
  append_escaped(out, s.channel);
  out += "</h2><p class=\"st-kept-facts\"><span class=\"st-kept-state\">As of ";
  time_element(out, t.seen, zone, now);
  if (const auto status = status_of(s)) {
    out += "<span class=\"st-sep\" aria-hidden=\"true\"> \u00B7 </span><span class=\"st-kept-word\">";
    out += single_word(*status);
    out += "</span>";
  }
  out += "</span>";
  if (const auto needs = kept::needs_words(s)) {
    out += "<span class=\"st-kept-needs\">";
    append_escaped(out, *needs);
    out += "</span>";
  }
  // The pill needs both numbers, so a cost without its turn count is left out.
  if (s.cost.total_usd && s.cost.turn_count) {
    out += events::render_cost_pill({*s.cost.total_usd, *s.cost.turn_count}).view();
  }
  // Here one of the two values is enough, and the other stays empty in the reading. A negative
  // `used` is raised to 0 before the cast, since -1 as an unsigned 64-bit number would be
  // 18446744073709551615.
  if (s.context.used || s.context.window) {
    events::ContextReading reading;
    if (s.context.used) reading.used = static_cast<std::uint64_t>(std::max<std::int64_t>(0, *s.context.used));
    reading.window = s.context.window;
    reading.measured = true;
    out += "<span class=\"st-kept-ctx\">";
    out += events::render_ctx_meter(reading).view();
    out += "</span>";
  }
  out += "</p></div>";
  // Holds markup and not plain text: the label is escaped once here and then appended as it is in
  // the notes below. Escaping it again there would show entities to the reader.
  std::string machine;
  if (machine_label) {
    append_escaped(machine, *machine_label);
  } else {
    machine = "your machine";
  }
  // The order of the branches matters. An empty transcript means that nothing was said and gets
  // its own note, while an absent one falls through to the notes that send the reader to the
  // machine, as for a session of another class. Pending approvals are tested before the general
  // note because that note does not mention them.
  if (s.class_ == "morvane" && s.transcript && !s.transcript->empty()) {
    conversation(out, *s.transcript, zone);
    out += "<p class=\"st-kept-note st-kept-note--end\">That is the conversation as of ";
    append_escaped(out, kept::as_of_words(t.seen, zone, now));
    out += ". Anything newer shows here when " + machine + " is back.</p>";
  } else if (s.class_ == "morvane" && s.transcript) {
    out += "<p class=\"st-kept-note\">No messages were kept for this session.</p>";
  } else if (s.pending_approvals && *s.pending_approvals != 0) {
    out += "<p class=\"st-kept-note\">The chat and the approval it is waiting for live on " + machine +
           ". Both show here again when " + machine + " is back.</p>";
  } else {
    out += "<p class=\"st-kept-note\">The chat lives on " + machine + ", so it shows here again when " + machine +
           " is back.</p>";
  }
  out += "</section>";
}

}  // namespace kept_panels_impl

using namespace kept_panels_impl;

namespace kept {

// Compares calendar days at one common offset, not the time passed: seen at 23:40 and read at
// 00:10 gives "yesterday 23:40" after only 30 minutes. Older times in the same year keep the clock
// time, and those of another year trade it for the year.
std::string as_of_words(Instant seen, std::optional<std::int32_t> zone, Instant now) {
  const std::int32_t offset = zone.value_or(0);
  const Civil s = civil(seen, offset);
  const Civil n = civil(now, offset);
  const auto hm = fmt::format("{:02}:{:02}", s.time.hours().count(), s.time.minutes().count());
  const unsigned day = static_cast<unsigned>(s.date.day());
  const std::string_view month = MONTHS[static_cast<unsigned>(s.date.month()) - 1];
  std::string words;
  // `>=` also takes in a kept time later than `now`, for instance when two clocks disagree; it
  // then shows as a plain clock time, even if it falls on the next day.
  if (s.day >= n.day) {
    words = hm;
  } else if (s.day == n.day - std::chrono::days(1)) {
    words = "yesterday " + hm;
  } else if (s.date.year() == n.date.year()) {
    words = fmt::format("{} {}, {}", day, month, hm);
  } else {
    words = fmt::format("{} {} {}", day, month, static_cast<int>(s.date.year()));
  }
  if (!zone) words += " UTC";
  return words;
}

// A count of pending approvals wins over `needs_you`, being the more exact fact. An absent count
// is unequal to 1 and a count of 0 fails both tests, so these two cases are decided by `needs_you`
// alone, where absent means no.
std::optional<std::string> needs_words(const tessaline_ui_contract::session_object::KeptSession& session) {
  if (session.pending_approvals == 1u) return "Wants approval";
  if (session.pending_approvals && *session.pending_approvals > 1) {
    return fmt::format("Wants {} approvals", *session.pending_approvals);
  }
  if (session.needs_you.value_or(false)) return "Needs you";
  return std::nullopt;
}

markup::Markup kept_panel(const markup::Markup& above,
                          const std::vector<tessaline_ui_contract::session_object::KeptSession>& kept,
                          std::optional<std::int32_t> zone, const std::optional<std::string>& machine_label,
                          Instant now, bool list) {
  // Sessions are filtered before a form is chosen. The single form therefore shows the first
  // session with a readable time, which is the second of `kept` if the first one was skipped.
  std::vector<Taken> taken;
  for (const auto& s : kept) {
    const auto seen = events::parse_rfc3339(s.seen_at);
    if (!seen) {
      log_text::warn("tessaline_ui::states::kept",
                     "kept session skipped: its seen_at is not an RFC 3339 time, so no \"As of\" can be drawn");
      continue;
    }
    taken.push_back({&s, seen->instant});
  }
  // Reached for an empty `kept` and also when each session was skipped. It leaves out the frame
  // around `above`, and it guarantees the element that `taken.front()` needs below.
  if (taken.empty()) return above;
  std::string out = "<div class=\"st-frame st-frame--kept\">";
  out += above.view();
  if (list) {
    list_form(out, taken, zone, now);
  } else {
    single_form(out, taken.front(), zone, machine_label, now);
  }
  out += "</div>";
  // From here on the string counts as finished markup, so plain text added to the forms has to
  // pass through `append_escaped` before this point.
  return markup::Markup::assume_safe(std::move(out));
}

}  // namespace kept

namespace sharing {

// A name made up of spaces counts as missing and gives way to the e-mail.
std::string who(std::string_view name, std::string_view email) {
  if (const auto n = web_text::trim_ascii_space(name); !n.empty()) return std::string(n);
  if (const auto e = web_text::trim_ascii_space(email); !e.empty()) return std::string(e);
  return "A member";
}

// Draws one of three states: open to the whole org, which shows neither people nor forms; shared
// with some, a row per person; or shared with nobody, a note. The form to add a person and the
// result of the last change follow.
markup::Markup sharing(const SharingFacts& facts) {
  // True when the e-mail adds something to the label. If the name is blank, `who` has already used
  // the e-mail as the label, and showing it again would double it.
  auto both = [](const SharedPerson& p) {
    return !web_text::trim_ascii_space(p.name).empty() && !web_text::trim_ascii_space(p.email).empty();
  };
  std::string out =
      "<section class=\"st-share\" aria-labelledby=\"st-share-h\"><h3 class=\"st-share-title\" "
      "id=\"st-share-h\">Sharing</h3>";
  // Set only when there is a candidate to choose and the machine is not open to the whole org, so
  // the select below has at least one person in it.
  bool form = false;
  if (facts.org_wide) {
    out += "<p class=\"st-pane-note\">Everyone in this org can open this machine.</p>";
  } else if (!facts.shared.empty()) {
    out += "<ul class=\"st-share-list\">";
    for (const auto& p : facts.shared) {
      const std::string label = who(p.name, p.email);
      out += "<li class=\"st-share-row\"><span class=\"st-share-who\"><span class=\"st-share-name\">";
      append_escaped(out, label);
      out += "</span>";
      if (both(p)) {
        out += "<span class=\"st-share-mail\">";
        append_escaped(out, p.email);
        out += "</span>";
      }
      // Each person has a form of their own. It posts to the same address as the form for adding,
      // and the hidden `op`, "stop" or "share", tells the two apart. The label goes into
      // `aria-label` because the visible button text is the same in each row.
      out += "</span><form method=\"post\" action=\"";
      append_escaped(out, facts.action);
      out += "\"><input type=\"hidden\" name=\"op\" value=\"stop\"><input type=\"hidden\" name=\"member\" value=\"";
      append_escaped(out, p.member);
      out +=
          "\"><button type=\"submit\" class=\"xkr-btn xkr-btn--ghost xkr-btn--sm st-share-stop\" "
          "aria-label=\"Stop sharing with ";
      append_escaped(out, label);
      out += "\">Stop sharing</button></form></li>";
    }
    out += "</ul>";
    form = !facts.candidates.empty();
  } else {
    out +=
        "<p class=\"st-pane-note\">Not shared with anyone. Share it with a person to let them open it and use its "
        "sessions.</p>";
    if (facts.candidates.empty()) {
      out += "<p class=\"st-pane-note\">There is nobody else in this org to share it with yet.</p>";
    } else {
      form = true;
    }
  }
  if (form) {
    out += "<form class=\"st-share-add\" method=\"post\" action=\"";
    append_escaped(out, facts.action);
    // The first option is selected, disabled and has an empty value. Together with `required` this
    // makes the browser hold back the form until a person is chosen, so nobody is preselected by
    // accident.
    out +=
        "\"><input type=\"hidden\" name=\"op\" value=\"share\"><label class=\"st-share-label\" "
        "for=\"st-share-who\">Share with</label><div class=\"xkr-native-select st-share-pick\"><select "
        "class=\"xkr-native-select__select\" id=\"st-share-who\" name=\"member\" required><option value=\"\" "
        "disabled selected>Choose a person</option>";
    for (const auto& p : facts.candidates) {
      out += "<option value=\"";
      append_escaped(out, p.member);
      out += "\">";
      append_escaped(out, who(p.name, p.email));
      if (both(p)) {
        out += " (";
        append_escaped(out, p.email);
        out += ")";
      }
      out += "</option>";
    }
    out +=
        "</select><svg class=\"xkr-native-select__chevron\" width=\"16\" height=\"16\" viewBox=\"0 0 24 24\" "
        "fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" aria-hidden=\"true\"><path d=\"m6 9 6 6 "
        "6-6\"></svg></div><button type=\"submit\" class=\"xkr-btn xkr-btn--outline xkr-btn--md "
        "st-share-go\">Share</button></form>";
  }
  // Drawn even without a message: screen readers announce a change inside a live region more
  // reliably when the region is already on the page. The failure block is an alert and appears
  // only when there is one.
  out += "<p class=\"st-share-done\" role=\"status\" aria-live=\"polite\">";
  if (facts.done) append_escaped(out, *facts.done);
  out += "</p>";
  if (facts.failure) {
    out += "<div class=\"st-share-fail\" role=\"alert\"><p class=\"st-share-fail-line\">";
    append_escaped(out, facts.failure->first);
    out += "</p>";
    out += states::details(facts.failure->second, {}).view();
    out += "</div>";
  }
  out += "</section>";
  return markup::Markup::assume_safe(std::move(out));
}

}  // namespace sharing

}  // namespace tessaline_ui::states
