// One session of the rail and the helpers its row is made of.

#include "tessaline_ui/pages/rail/rail_row.hpp"

#include <algorithm>
#include <array>

#include "tessaline_ui/base.hpp"
#include "tessaline_ui/pages/accounts/account_chips.hpp"
#include "tessaline_ui/pages/rail/rail_text.hpp"
#include "web_text/unicode_text.hpp"
#include "web_text/utf8.hpp"

namespace tessaline_ui::pages::rail {

namespace {

// The dot of a session by its index: class and spoken word.
struct Dot {
  // Goes into a class attribute unescaped, so it must stay plain constant text.
  std::string_view cls;
  // Written as visually hidden text, because the dot itself is hidden from screen readers.
  std::string_view word;
};
// The order is fixed by dot_index. Entries 0 and 1 are both idle dots; the second marks a running
// session with background work.
constexpr std::array<Dot, 6> DOTS = {{
    {"rail-dot rail-dot--idle", "Idle"},
    {"rail-dot rail-dot--idle rail-dot--background", "Background"},
    {"rail-dot rail-dot--inturn", "Busy"},
    {"rail-dot rail-dot--observing", "Observing"},
    {"rail-dot rail-dot--asleep", "Asleep"},
    {"rail-dot rail-dot--closed", "Closed"},
}};

std::size_t dot_index(Status status, bool background) {
  // The background flag matters for Running only: Running with work gives 1, Busy with work still
  // gives 2.
  switch (status) {
    case Status::Starting: return 0;
    case Status::Running: return background ? 1 : 0;
    case Status::Busy: return 2;
    case Status::Observing: return 3;
    case Status::Sleeping: return 4;
    case Status::Closed:
    case Status::Historical: return 5;
  }
  // Keeps the result inside DOTS for a value that matches no case.
  return 0;
}

// The attention word of a standing (`data-attention`): approval to error,
// then "unread" for a reply the person has not opened.
constexpr std::array<std::string_view, 6> ATTENTION_WORDS = {
    "approval", "decision", "question", "limit", "error", "unread"};

// The reason of a waiting row: short words and the long sentence.
struct Reason {
  std::string_view short_words;
  std::string_view long_words;
};
// Indexed by the standing, in the same order as ATTENTION_WORDS but without "unread". A standing
// of 5 or more must not be looked up here.
constexpr std::array<Reason, 5> REASONS = {{
    {"Wants approval", "It is waiting for you to allow or deny a tool."},
    {"Decision", "It is waiting for you to make a decision. Open it to answer."},
    {"Asks", "It replied with a question for you. Open it to answer."},
    {"Hit a usage limit", "Its last turn stopped because an account's usage limit refused it."},
    {"Stopped on an error", "Its last turn stopped on an error. Open it to see what happened."},
}};

// Stands in for the sentence with minutes in clock-free rows, so that their text does not change
// from minute to minute.
constexpr std::string_view COOLING_CLOCK_FREE = "Its memory cache goes cold soon. Send it a message to keep it warm.";

std::size_t standing_index(Standing standing) {
  // The numeric value of the class serves as an index into ATTENTION_WORDS and REASONS, so
  // reordering the enumerators means reordering both tables.
  return static_cast<std::size_t>(static_cast<Standing::Class>(standing));
}

// The words of `text` (runs between Unicode white space) joined by single
// spaces.
std::string joined_words(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool gap = false;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = at;
    const auto c = web_text::decode_utf8(text, at);
    // A byte that does not decode is stepped over singly and copied as it stands, which keeps the
    // loop moving on malformed text.
    if (!c) ++at;
    if (c && web_text::is_unicode_space(*c)) {
      gap = true;
      continue;
    }
    // The space is written only once a further word turns up, and not before the first one. So "
    // a \n b " becomes "a b", with nothing left at either end.
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out.append(text.substr(start, at - start));
  }
  return out;
}

// The attention instant: an approval waits since its last activity, every
// other waiting or unread row since its turn ended (else its activity).
std::optional<Time> attention_instant(const Session& session) {
  switch (static_cast<Standing::Class>(session.standing)) {
    case Standing::approval: return session.activity_at;
    case Standing::nothing: return std::nullopt;
    default: return session.turn_ended_at ? session.turn_ended_at : session.activity_at;
  }
}

// The attention text of a decision, question, limit, error or unread row:
// its preview, trimmed and cut to 160 characters.
std::optional<std::string> attention_text(const Session& session) {
  const auto standing = static_cast<Standing::Class>(session.standing);
  if (standing == Standing::approval || standing == Standing::nothing) return std::nullopt;
  if (!session.row.activity_preview) return std::nullopt;
  // Trimming comes before the cut, so leading white space takes none of the 160 characters. The
  // view points into the preview and is copied on return.
  const std::string_view text =
      web_text::utf8_first_chars(web_text::unicode_trimmed(*session.row.activity_preview), 160);
  // A preview of white space alone counts as no text.
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// "Runs on this Mac's own Claude login" where the machine's system is
// unknown or a Mac (and outside a render), else the machine's words.
void append_own_login(std::string& out) {
  const bool mac = account_facts::on_a_mac();
  out += R"(<span class="rail-acct" title="Runs on )";
  out += mac ? "this Mac" : "this machine";
  out += R"('s own Claude login"><span class="rail-acct__label">)";
  out += mac ? "Mac login" : "Machine login";
  out += "</span></span>";
}

// The clock-free badge of an account and its version.
std::pair<std::string, std::string> clock_free_badge(const std::string& account,
                                                     const account_facts::Accounts& accounts) {
  // The badge is drawn twice: once without a mark to get the text to hash, then again with the
  // resulting version in it. A version cannot cover its own attribute.
  const std::optional<std::string> name(account);
  const markup::Markup bare =
      accounts::rail_badge_marked(name, accounts, accounts::BadgeMark{std::nullopt, accounts::BadgeMode::Clocked});
  std::string v = version(bare.str());
  markup::Markup marked =
      accounts::rail_badge_marked(name, accounts, accounts::BadgeMark{v, accounts::BadgeMode::Clocked});
  return {marked.str(), std::move(v)};
}

void append_account(std::string& out, const Session& session, const Facts& facts, bool clock_free) {
  const auto& row = session.row;
  // The first match wins: the session's account, then its provider account, then nothing for a
  // machine session, and last the machine's own login.
  if (row.account) {
    // Without loaded accounts there is nothing to build a badge from, so the bare name is shown.
    if (!facts.accounts) {
      out += R"(<span class="rail-acct"><span class="rail-acct__name">)";
      markup::append_escaped(out, *row.account);
      out += "</span></span>";
    } else if (clock_free) {
      // Only a named slot goes into a clock-free row; the badge comes from acct_defs. A change in
      // the account's badge therefore leaves the row's own text as it was.
      out += "<span";
      append_attribute(out, "data-rail-acct", *row.account);
      out += "></span>";
    } else {
      const std::optional<std::string> name(*row.account);
      const markup::Markup bare = accounts::rail_badge_marked(
          name, *facts.accounts, accounts::BadgeMark{std::nullopt, accounts::BadgeMode::Clocked});
      // The version is taken over the Clocked drawing although the Aged one is shown. It thus
      // equals the version clock_free_badge computes for the same account, and a page can name it
      // when it later asks for a difference.
      const markup::Markup badge = accounts::rail_badge_marked(
          name, *facts.accounts, accounts::BadgeMark{version(bare.str()), accounts::BadgeMode::Aged});
      out += badge.str();
    }
    return;
  }
  if (row.provider_account) {
    out += accounts::provider_badge(*row.provider_account, facts.accounts).str();
    return;
  }
  if (row.source == "machine") return;
  if (!facts.accounts) {
    append_own_login(out);
    return;
  }
  out += accounts::rail_badge_marked(std::nullopt, *facts.accounts, accounts::BadgeMark{}).str();
}

// The project folder, the background work and the account.
void append_project_parts(std::string& out, const Session& session, const Facts& facts, bool clock_free) {
  const auto& row = session.row;
  const std::string_view project = row.project_dir ? std::string_view(*row.project_dir) : "unknown";
  const std::string_view base = basename_of(project);
  // The folder is left out when it only repeats the row's name: channel "api" with project
  // "/src/api/" has the base name "api". It is also left out for a machine session without a
  // folder; other sessions without one show "unknown".
  if (base != row.channel && !(!row.project_dir && row.source == "machine")) {
    out += R"(<span class="rail-row__project")";
    append_attribute(out, "title", project);
    out += '>';
    markup::append_escaped(out, base);
    out += "</span>";
  }
  if (auto background = background_text(session)) {
    out += R"(<span class="rail-row__project rail-row__background">)";
    markup::append_escaped(out, *background);
    out += "</span>";
  }
  append_account(out, session, facts, clock_free);
}

}  // namespace

std::optional<std::string> ask_of(const Session& session) {
  const auto standing = static_cast<Standing::Class>(session.standing);
  // Only a waiting session asks something, so an unread or quiet one has no ask.
  if (standing == Standing::other || standing == Standing::nothing) return std::nullopt;
  const std::optional<std::string>* text = nullptr;
  // The row's own ask comes before the preview. When it is present but blank the result is empty,
  // and the preview is not tried. An approval does not fall back on its preview at all.
  if (session.row.ask) {
    text = &session.row.ask;
  } else if (standing != Standing::approval && session.row.activity_preview) {
    text = &session.row.activity_preview;
  }
  if (text == nullptr) return std::nullopt;
  // Words are joined before the cut, so line breaks and runs of spaces do not use up the 200
  // characters.
  const std::string words = joined_words(**text);
  if (words.empty()) return std::nullopt;
  return std::string(web_text::utf8_first_chars(words, 200));
}

markup::Markup status_dot_for(Status status, bool background) {
  const Dot& dot = DOTS[dot_index(status, background)];
  std::string out = R"(<span class=")";
  out += dot.cls;
  out += R"(" aria-hidden="true"></span><span class="xkr-visually-hidden">)";
  out += dot.word;
  out += ". </span>";
  // Built from the constants in DOTS alone, so there is no outside text to escape.
  return markup::Markup::assume_safe(std::move(out));
}

std::optional<std::string> background_text(const Session& session) {
  if (session.status != Status::Running || !session.row.background) return std::nullopt;
  const auto& work = *session.row.background;
  std::string out;
  // A count of zero is treated like an absent one. One agent and three tasks give "1 agent · 3
  // tasks"; three tasks alone give "3 tasks", without the dot.
  if (work.agents && *work.agents != 0) {
    out += std::to_string(*work.agents);
    out += *work.agents == 1 ? " agent" : " agents";
  }
  if (work.tasks && *work.tasks != 0) {
    if (!out.empty()) out += " \u00b7 ";
    out += std::to_string(*work.tasks);
    out += *work.tasks == 1 ? " task" : " tasks";
  }
  return out;
}

std::string short_ago(std::int64_t instant, std::int64_t now) {
  std::int64_t e = 0;
  // A difference that does not fit is clamped to 0 for an instant ahead of `now` and to the
  // largest value for one far behind it.
  if (__builtin_sub_overflow(now, instant, &e)) e = now < instant ? 0 : INT64_MAX;
  // Also takes negative ages, so an instant slightly in the future reads "now".
  if (e < 60) return "now";
  // Each unit is rounded down: 5400 seconds give "1h", 86400 give "1d", and from 2592000 seconds
  // (30 days) on the unit is "mo".
  if (e < 3600) return std::to_string(e / 60) + "m";
  if (e < 86400) return std::to_string(e / 3600) + "h";
  if (e < 2592000) return std::to_string(e / 86400) + "d";
  return std::to_string(e / 2592000) + "mo";
}

std::string session_path(std::string_view channel) { return base::session_path(channel); }

std::string_view basename_of(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Settles the flags and instants first, then writes the link from start to end. Clock-free rows
// carry instants as data attributes in place of worded ages, so their text changes when a state
// such as recent or cooling flips, not with each passing minute. Text from the session goes
// through an escaping helper.
void append_row(std::string& out, const Session& session, bool selected, const Facts& facts, bool clock_free,
                std::optional<std::string_view> version) {
  const auto& row = session.row;
  const std::size_t standing = standing_index(session.standing);
  const bool attention_row = session.waits();
  const bool unread_row = session.standing == Standing::other;
  const std::optional<Time> attention_at = attention_instant(session);
  // A waiting row shows how long it has waited, any other row its last activity. With no such
  // instant the time column gets a dash.
  const std::optional<Time> shown = attention_row ? attention_at : session.activity_at;
  std::int64_t elapsed = 0;
  if (shown && __builtin_sub_overflow(facts.now, shown->unix_seconds(), &elapsed)) {
    elapsed = facts.now < shown->unix_seconds() ? -1 : INT64_MAX;
  }
  const bool recent = shown && elapsed < 60;
  std::int64_t woke_by = 0;
  const bool woke =
      session.activity_at && session.updated_at &&
      !__builtin_sub_overflow(session.updated_at->unix_seconds(), session.activity_at->unix_seconds(), &woke_by) &&
      woke_by > 3600;
  const auto cooling_pair = cooling_window(session, facts.now, facts.cache_ttl_secs, facts.cache_alert_lead_secs);
  // The window is half open: the row is cooling from alert_at on and no longer at cool_at itself.
  const bool cooling = cooling_pair && cooling_pair->alert_at <= facts.now && facts.now < cooling_pair->cool_at;
  const auto text = attention_text(session);

  // 1 to 6: the link and its attributes.
  out += R"(<a class="rail-row)";
  if (selected) out += " rail-row--selected";
  if (cooling) out += " rail-row--cooling";
  if (attention_row) out += " rail-row--attention";
  if (unread_row) out += " rail-row--unread";
  out += '"';
  append_attribute(out, "href", session_path(row.channel));
  if (selected) out += R"( aria-current="page")";
  // Written as soon as a window exists, even before the row counts as cooling, so the page knows
  // both instants ahead of time.
  if (cooling_pair) {
    append_number_attribute(out, "data-alert-at", cooling_pair->alert_at);
    append_number_attribute(out, "data-cool-at", cooling_pair->cool_at);
    append_attribute(out, "data-cache-channel", row.channel);
  }
  // Keeps the index inside the six attention words; a session with nothing to attend to gets
  // neither attribute.
  if (standing <= 5) {
    append_attribute(out, "data-attention", ATTENTION_WORDS[standing]);
    if (attention_at) append_attribute(out, "data-attention-at", rfc3339_utc(*attention_at));
  }
  if (text) append_attribute(out, "data-attention-text", *text);
  if (version) append_attribute(out, "data-rail-v", *version);
  // 7 to 9: the dot and the name.
  out += R"(><span class="rail-row__line rail-row__line--primary"><span class=")";
  // Same markup as status_dot_for, written out here because a waiting row adds a class inside the
  // attribute.
  out += DOTS[dot_index(session.status, session.has_background())].cls;
  if (attention_row) out += " rail-dot--attention";
  out += R"(" aria-hidden="true"></span><span class="xkr-visually-hidden">)";
  out += DOTS[dot_index(session.status, session.has_background())].word;
  out += R"(. </span><span class="rail-row__name">)";
  markup::append_escaped(out, row.channel);
  out += "</span>";
  // 10 and 11: unread and cooling marks.
  if (unread_row) {
    out += R"(<span class="rail-row__unread" title="It replied since you last opened it.">)"
           R"(<span class="xkr-visually-hidden">Unread reply. It replied since you last opened it.</span></span>)";
  }
  if (cooling) {
    std::int64_t left = 0;
    if (__builtin_sub_overflow(cooling_pair->cool_at, facts.now, &left)) left = INT64_MAX;
    // Rounded up: 60 seconds left give 1 minute, 61 give 2. While cooling, cool_at lies after now,
    // so the sentence never says 0.
    const std::int64_t minutes = left / 60 + (left % 60 > 0 ? 1 : 0);
    const std::string sentence = clock_free ? std::string(COOLING_CLOCK_FREE)
                                            : "Its memory cache goes cold in about " + std::to_string(minutes) +
                                                  " min. Send it a message to keep it warm.";
    out += R"(<span class="rail-row__cooling")";
    append_attribute(out, "title", sentence);
    out += R"(><span aria-hidden="true">cooling</span><span class="xkr-visually-hidden">)";
    markup::append_escaped(out, sentence);
    out += "</span></span>";
  }
  // 12: the time.
  std::string title;
  std::string label;
  // A missing instant is handled first, so the branches below may read `shown`.
  if (!shown) {
    title = attention_row ? "When it started waiting is unknown." : "Last event time unavailable.";
    label = "\u2014";
  } else if (clock_free) {
    // A clock-free row that is not recent leaves title and label empty; its instant goes out as
    // data-rail-at instead.
    if (recent) {
      title = attention_row ? "Waiting for you since just now" : "Last event just now";
      label = "now";
    }
  } else {
    title = (attention_row ? "Waiting for you since " : "Last event: ") + rfc3339_utc(*shown);
    // Only the clocked title words the waking. Clock-free rows rely on data-rail-woken, which both
    // forms carry.
    if (woke) {
      const std::string ago = short_ago(session.updated_at->unix_seconds(), facts.now);
      title += ago == "now" ? "; woken just now" : "; woken " + ago + " ago";
    }
    label = short_ago(shown->unix_seconds(), facts.now);
  }
  out += session.status == Status::Busy ? R"(<span class="rail-row__time rail-row__time--elapsed")"
                                        : R"(<span class="rail-row__time")";
  if (!title.empty()) append_attribute(out, "title", title);
  // A recent row carries the flag below in place of its exact second, so activity within the last
  // minute does not alter the text each time.
  if (shown && !recent) append_number_attribute(out, "data-rail-at", shown->unix_seconds());
  if (recent) out += R"( data-rail-recent="1")";
  if (attention_row) out += R"( data-rail-wait="1")";
  if (woke) append_number_attribute(out, "data-rail-woken", session.updated_at->unix_seconds());
  out += '>';
  markup::append_escaped(out, label);
  out += "</span>";
  // 13 to 16: the second line.
  out += R"(</span><span class="rail-row__line rail-row__line--secondary">)";
  if (attention_row) {
    // Relies on waits() being true only for the first five standings, as REASONS has no further
    // entries.
    const Reason& reason = REASONS[standing];
    out += R"(<span class="rail-row__reason")";
    append_attribute(out, "title", reason.long_words);
    out += '>';
    out += reason.short_words;
    out += R"(<span class="xkr-visually-hidden">. )";
    out += reason.long_words;
    out += "</span></span>";
  }
  // The ask takes the place of the project, background work and account on the second line.
  if (auto ask = ask_of(session)) {
    out += R"(<span class="rail-row__ask")";
    append_attribute(out, "title", *ask);
    out += '>';
    markup::append_escaped(out, *ask);
    // Without an ask, an approval still shows its project parts next to the reason, while the
    // other waiting rows show the reason alone.
    out += "</span>";
  } else if (!attention_row || session.standing == Standing::approval) {
    append_project_parts(out, session, facts, clock_free);
  }
  out += "</span></a>";
}

std::string row(const Session& session, bool selected, const Facts& facts, bool clock_free,
                std::optional<std::string_view> version) {
  std::string out;
  // A starting size that saves regrowth, not a limit on the row.
  out.reserve(1024);
  append_row(out, session, selected, facts, clock_free, version);
  return out;
}

std::optional<std::vector<Piece>> acct_defs(const Facts& facts, Mode mode, const Have& have) {
  if (!facts.accounts) return std::nullopt;
  std::vector<std::string> names;
  // Goes through all the sessions, not the narrowed ones, so the set of badges does not depend on
  // the search or filter.
  for (const Session& session : facts.sessions) {
    if (session.row.account) names.push_back(*session.row.account);
  }
  // std::unique drops only neighbouring duplicates, so the names must be sorted first. The fixed
  // order also keeps the joined text, and the ETag over it, steady when sessions change places.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::vector<Piece> pieces;
  pieces.reserve(names.size());
  for (const std::string& name : names) {
    auto [badge, v] = clock_free_badge(name, *facts.accounts);
    Piece piece;
    // The placeholder names its account besides the version, which `kept` does not do, so it is
    // written out here. The full text still gets the whole badge.
    if (mode == Mode::Difference && !have.empty() && have.contains(v)) {
      piece.sent = R"(<template data-rail-keep=")";
      markup::append_escaped(piece.sent, v);
      piece.sent += R"(" data-rail-acct=")";
      markup::append_escaped(piece.sent, name);
      piece.sent += R"("></template>)";
    } else {
      piece.sent = badge;
    }
    // The badge is moved only now, after the other branch may have copied it into `sent`.
    piece.full = std::move(badge);
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

}  // namespace tessaline_ui::pages::rail
