// Account facts: the checked, ordered form of an `accounts/read` answer, and
// one account's view against the answer's clock.

#include "tessaline_ui/pages/account_facts/account_facts.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <utility>

#include "json/date_time.hpp"
#include "tessaline_ui/request.hpp"
#include "web_text/unicode_text.hpp"

namespace tessaline_ui::account_facts {

namespace slice = tessaline_ui_contract::ops::slice;

namespace account_facts_impl {

// Turns a machine's answer into values and words that can be drawn without checking the answer
// again. `Accounts::from_read` refuses an answer that lacks a required fact, otherwise files each
// account's facts under its name and sorts the provider logins that `login_of` builds.
// `Accounts::view` joins those facts for one name and settles its state against the answer's own
// `now`, not the system clock. The `AccountView` methods then put that settled state into words.
// Device wording and the cache lifetime come from the rendering scope, and both readers ask
// `request::in_scope()` before they touch it.
bool has_visible(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](unsigned char c) { return !std::isspace(c); });
}

// Only tests for blankness: a text that passes keeps its outer spaces, and one of nothing but
// whitespace becomes absent.
std::optional<std::string> unless_blank(std::optional<std::string> text) {
  if (text && has_visible(*text)) return text;
  return std::nullopt;
}

std::string or_unknown(const std::optional<std::string>& text) { return text.value_or("unknown"); }

// An absent provider and one outside the list share rank 5, so the stable sort in `from_read`
// leaves them last, in answer order.
int provider_rank(const std::optional<std::string>& provider) {
  static constexpr std::string_view ORDER[] = {"codex", "kimi", "glm", "gemini", "grok"};
  if (!provider) return 5;
  for (int i = 0; i < 5; ++i) {
    if (ORDER[i] == *provider) return i;
  }
  return 5;
}

// Takes the login by value so its strings can be moved out. The label has to be chosen first,
// because it may copy `provider` or `name`, which are moved further down.
ProviderLogin login_of(slice::ProviderAccount p) {
  ProviderLogin login;
  if (p.provider_label && has_visible(*p.provider_label)) {
    login.label = *p.provider_label;
  } else if (p.provider) {
    login.label = *p.provider;
  } else {
    login.label = p.name;
  }
  login.email = unless_blank(std::move(p.email));
  login.plan = unless_blank(std::move(p.plan));
  login.note = unless_blank(std::move(p.note));
  if (p.windows) {
    for (auto& w : *p.windows) {
      login.uses.push_back({w.window_minutes, w.used_percent, w.resets_at, w.label.value_or("Usage")});
    }
    // Shortest window first, those without a length last: 10080, none, 300 becomes 300, 10080,
    // none. Two windows without a length compare equal, which keeps the ordering strict and leaves
    // them in answer order. `provider_card` relies on this order when it names the limit that was
    // reached.
    std::stable_sort(login.uses.begin(), login.uses.end(), [](const ProviderUse& a, const ProviderUse& b) {
      if (!a.window_minutes) return false;
      if (!b.window_minutes) return true;
      return *a.window_minutes < *b.window_minutes;
    });
  }
  if (p.unreadable) login.unreadable = ProviderNotice{p.unreadable->code, p.unreadable->human, p.unreadable->detail};
  login.name = std::move(p.name);
  login.provider = std::move(p.provider);
  // An absent status becomes "", which matches no word in `provider_state`, so `signed_out`
  // decides there.
  login.status = p.status.value_or("");
  login.read_at = p.read_at;
  login.windows_read_at = p.windows_read_at;
  login.sessions = p.sessions;
  login.refreshing = p.refreshing.value_or(false);
  login.signed_in = p.signed_in.value_or(false);
  // True only for a reported false. An absent `signed_in` leaves both this and `signed_in` false.
  login.signed_out = p.signed_in == false;
  return login;
}

// A window without a utilization counts as no reading at all, and its reset time is dropped with
// it.
std::optional<Window> window_of(const std::optional<slice::UsageWindow>& w) {
  if (!w || !w->utilization) return std::nullopt;
  return Window{*w->utilization, w->resets_at};
}

WindowView window_view(const std::optional<Window>& w, std::int64_t now) {
  if (!w) return NoReading{};
  // Once the reset time is reached, equality included, the stored share belongs to a window that
  // is over, so no percentage is given.
  if (w->resets_at && *w->resets_at <= now) return ResetSince{};
  // `std::clamp` hands NaN straight back, and casting NaN to an integer is undefined, so NaN is
  // turned into 0 first. A share of 0.42 ends as 42, and 1.3 as 100.
  const double fraction = std::isnan(w->utilization) ? 0.0 : std::clamp(w->utilization, 0.0, 1.0);
  const double percent = std::round(fraction * 100.0);
  return static_cast<std::uint8_t>(std::clamp(percent, 0.0, 255.0));
}

std::string_view device_words() { return on_a_mac() ? "this Mac" : "this machine"; }

}  // namespace account_facts_impl

using namespace account_facts_impl;

bool on_a_mac() {
  if (!request::in_scope()) return true;
  const auto& os = request::current_ref().os;
  return !os || *os == "macos";
}

// Minutes and hours round to the nearest by adding half a unit, days are cut: 90 gives "2 min",
// 5400 gives "2 h", 250000 gives "2 d". Anything below 90, negatives included, gives "1 min".
std::string duration_words(std::int64_t seconds) {
  if (seconds < 90) return "1 min";
  if (seconds < 3600) return fmt::format("{} min", (seconds + 30) / 60);
  if (seconds < 172800) return fmt::format("{} h", (seconds + 1800) / 3600);
  return fmt::format("{} d", seconds / 86400);
}

std::string read_ago(std::int64_t age) {
  if (age < 60) return "read just now";
  return "read " + duration_words(age) + " ago";
}

std::string sentence_case(std::string_view text) {
  std::string_view trimmed = web_text::unicode_trimmed(text);
  while (trimmed.ends_with('.')) trimmed.remove_suffix(1);
  if (trimmed.empty()) return {};
  std::string out = web_text::unicode_first_upper(trimmed);
  out += '.';
  return out;
}

int whole_percent(double share) {
  if (std::isnan(share)) return 0;
  return static_cast<int>(std::round(std::clamp(share, 0.0, 1.0) * 100.0));
}

CacheState cache_of(const slice::SessionSummary& row, std::int64_t now) {
  // The lifetime is asked for before the reply, so without one the answer is unknown even for a
  // session that never replied.
  if (!request::in_scope() || !request::current_ref().cache_ttl_secs) return CacheUnknown{};
  const std::int64_t lifetime = *request::current_ref().cache_ttl_secs;
  if (!row.last_reply_at) return CacheNoReply{};
  const auto replied = json::read_date_time(*row.last_reply_at);
  // A time that cannot be parsed is treated like no reply.
  if (!replied) return CacheNoReply{};
  const std::int64_t age = now - replied->seconds.time_since_epoch().count();
  // With a lifetime of 3600 and a reply 600 seconds ago, 3000 seconds remain. An age equal to the
  // lifetime is already cold, so `remaining` is above 0 in every warm result.
  if (age < lifetime) return CacheWarm{row.last_context_tokens, lifetime - age};
  return CacheCold{};
}

std::optional<std::string> ProviderLogin::why_line() const {
  if (!unreadable || !unreadable->human) return std::nullopt;
  std::string_view human = *unreadable->human;
  const std::string prefix = label + ": ";
  // The label is shown beside this line, so a label of "Codex" turns "Codex: token expired" into
  // "Token expired."
  if (human.starts_with(prefix)) human.remove_prefix(prefix.size());
  return sentence_case(human);
}

ProviderState provider_state(const ProviderLogin& login) {
  static constexpr std::pair<std::string_view, ProviderState> WORDS[] = {
      {"not_signed_in", ProviderState::NotSignedIn},
      {"unreadable", ProviderState::Unreadable},
      {"limited", ProviderState::Limited},
      {"stale", ProviderState::Stale},
      {"ready", ProviderState::Ready},
      {"no_reading", ProviderState::NoReading},
  };
  for (const auto& [word, state] : WORDS) {
    if (login.status == word) return state;
  }
  // Reached for an empty or unfamiliar status word; a login reported as signed out is still
  // recognised here.
  return login.signed_out ? ProviderState::NotSignedIn : ProviderState::Unknown;
}

std::optional<std::string> ProviderLogin::who() const {
  std::vector<std::string> parts;
  if (email) {
    // The e-mail wins over the name. Without it, "codex:work" gives "work", while "codex:default",
    // "codex:" and a name without a colon give nothing.
    parts.push_back(*email);
  } else if (const auto colon = name.find(':'); colon != std::string::npos) {
    const std::string rest = name.substr(colon + 1);
    if (!rest.empty() && rest != "default") parts.push_back(rest);
  }
  if (plan) {
    std::string p = *plan;
    // Only a plan without capitals is touched: "pro" becomes "Pro", and a name with its own
    // capitals stays as given.
    const bool all_lower = std::none_of(p.begin(), p.end(), [](unsigned char c) { return std::isupper(c); });
    if (all_lower && !p.empty()) p[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
    parts.push_back(std::move(p));
  }
  if (parts.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(parts, " \u00B7 "));
}

std::expected<Accounts, Accounts::MissingFacts> Accounts::from_read(slice::AccountsRead read) {
  // An empty account list passes; only an absent one is refused.
  if (!read.now || !read.accounts) return std::unexpected(MissingFacts{});
  Accounts facts;
  std::vector<AccountEntry> entries;
  // For a name that occurs twice, the later usage and failure replace the earlier ones. Usage is
  // kept for unregistered accounts too, so a session running on one can still show its numbers.
  for (auto& a : *read.accounts) {
    if (!a.registered || !a.refreshing) return std::unexpected(MissingFacts{});
    if (*a.registered) entries.push_back({a.name, a.email, a.label});
    if (*a.refreshing) facts.refreshing.insert(a.name);
    if (a.refresh_error) {
      // A failure that does not say whether the sign-in token was at fault
      // is not one: one account's unclear failure never refuses the others.
      facts.failures.insert_or_assign(a.name,
                                      ProbeFailure{or_unknown(a.refresh_error->human),
                                                   or_unknown(a.refresh_error->detail),
                                                   a.refresh_error->token.value_or(false)});
    }
    AccountUsage usage{
        a.rejected_until, a.last_seen, window_of(a.five_hour), window_of(a.seven_day), a.rate_limit_type, std::nullopt};
    if (a.unavailable)
      usage.unavailable = NoticeText{or_unknown(a.unavailable->human), or_unknown(a.unavailable->detail)};
    facts.usage.insert_or_assign(a.name, std::move(usage));
  }
  // A registry error replaces the list only. The usage, refresh and failure facts gathered above
  // stay, and the logins below are still read.
  if (read.registry_error) {
    facts.accounts = AccountError{or_unknown(read.registry_error->human), or_unknown(read.registry_error->detail)};
  } else {
    facts.accounts = std::move(entries);
  }
  if (read.providers) {
    std::vector<ProviderLogin> logins;
    for (auto& p : *read.providers) logins.push_back(login_of(std::move(p)));
    std::stable_sort(logins.begin(), logins.end(), [](const ProviderLogin& a, const ProviderLogin& b) {
      return provider_rank(a.provider) < provider_rank(b.provider);
    });
    facts.providers = std::move(logins);
  }
  facts.now = *read.now;
  return facts;
}

AccountView Accounts::view(std::string_view name) const {
  AccountView view;
  view.name = std::string(name);
  view.display = std::string(name);
  view.now = now;
  // With a registry error there is no list to search, so every name comes out as not set up. The
  // first entry with the name wins.
  if (const auto* entries = std::get_if<std::vector<AccountEntry>>(&accounts)) {
    for (const auto& e : *entries) {
      if (e.name != name) continue;
      view.set_up = true;
      view.email = e.email;
      if (e.label) view.display = *e.label;
      break;
    }
  }
  view.refreshing = refreshing.contains(name);
  if (const auto failed = failures.find(name); failed != failures.end()) view.probe_failure = failed->second;
  const auto found = usage.find(name);
  if (found == usage.end()) {
    // Must be set explicitly: `Normal` is the first alternative of `AccountState`, so an untouched
    // view would claim that the account is ready.
    view.state = NoReadingYet{};
    view.five_hour = NoReading{};
    view.seven_day = NoReading{};
    return view;
  }
  const AccountUsage& u = found->second;
  // The order ranks the states: an unavailable account outranks a running limit, and a limit
  // outranks a plain reading. A limit ends at the very second of `rejected_until`, after which the
  // account falls through to the later cases.
  if (u.unavailable) {
    view.state = Unavailable{u.unavailable->human, u.unavailable->detail};
  } else if (u.rejected_until && now < *u.rejected_until) {
    // `value_or` answers a new string: kept whole, not viewed, so it outlives this line.
    const std::string type = u.rate_limit_type.value_or("");
    std::string limit = (type == "seven_day" || type == "seven_day_opus" || type == "seven_day_sonnet") ? "weekly limit"
                        : type == "five_hour"                                                           ? "5-hour limit"
                                                                                                        : "usage limit";
    view.state = AtLimit{std::move(limit), *u.rejected_until};
  } else if (u.last_seen) {
    view.state = Normal{};
  } else {
    view.state = NoReadingYet{};
  }
  view.five_hour = window_view(u.five_hour, now);
  view.seven_day = window_view(u.seven_day, now);
  if (u.five_hour) view.five_hour_resets_at = u.five_hour->resets_at;
  if (u.seven_day) view.seven_day_resets_at = u.seven_day->resets_at;
  // A reading stamped later than the answer's clock would give a negative age, so it counts as 0.
  if (u.last_seen) view.reading_age = std::max<std::int64_t>(0, now - *u.last_seen);
  // Weekly room that lapses within a day: the 5-hour window plays no part.
  if (u.seven_day && u.seven_day->resets_at) {
    const std::int64_t reset_in = *u.seven_day->resets_at - now;
    const double used = std::isnan(u.seven_day->utilization) ? 0.0 : std::clamp(u.seven_day->utilization, 0.0, 1.0);
    // With 60 % used and a reset 7200 seconds away, this stores 7200 and 0.4. A reset already
    // past, more than 86400 seconds off, or a week fully used stores nothing.
    if (reset_in > 0 && reset_in <= 86400 && 1.0 - used > 0) view.use_first = UseFirst{reset_in, 1.0 - used};
  }
  return view;
}

std::optional<ShortState> AccountView::short_state() const {
  if (!set_up) return ShortState{"not set up", "acct-state--bad"};
  if (const auto* limit = std::get_if<AtLimit>(&state)) {
    return ShortState{"at limit until " + request::local_time_words(limit->until, now), "acct-state--bad"};
  }
  if (std::holds_alternative<Unavailable>(state)) return ShortState{"login expired", "acct-state--bad"};
  if (std::holds_alternative<NoReadingYet>(state)) return ShortState{"no reading yet", "acct-state--quiet"};
  return std::nullopt;
}

std::string AccountView::window_words(const WindowView& window) {
  if (std::holds_alternative<NoReading>(window)) return "no reading";
  if (std::holds_alternative<ResetSince>(window)) return "reset since the last reading";
  return fmt::format("{}%", std::get<std::uint8_t>(window));
}

std::optional<std::string> AccountView::use_first_words() const {
  if (!set_up || !std::holds_alternative<Normal>(state) || !use_first) return std::nullopt;
  // A 5-hour window without a reading does not count as room, so no advice is given on a guess.
  const bool room_now = std::holds_alternative<ResetSince>(five_hour) ||
                        (std::holds_alternative<std::uint8_t>(five_hour) && std::get<std::uint8_t>(five_hour) < 90);
  if (!room_now) return std::nullopt;
  const int percent = whole_percent(use_first->unused);
  // A sliver such as 0.004 rounds to 0 and would read as nothing left, hence "under 1%". A share
  // of 0.4 with 7200 seconds gives "Resets in 2 h with 40% unused: use it first".
  const std::string unused = percent == 0 ? "under 1%" : fmt::format("{}%", percent);
  return fmt::format("Resets in {} with {} unused: use it first", duration_words(use_first->reset_in), unused);
}

std::string AccountView::sentence_with_age(bool with_age) const {
  if (!set_up) {
    return fmt::format("{} is not in {}'s account list, so the session cannot start on it.", display, device_words());
  }
  if (const auto* limit = std::get_if<AtLimit>(&state)) {
    return fmt::format("{} reached its {}. It can take work again at {}.",
                       display,
                       limit->limit,
                       request::local_time_words(limit->until, now));
  }
  if (std::holds_alternative<NoReadingYet>(state)) return display + ": no reading yet.";
  if (const auto* gone = std::get_if<Unavailable>(&state)) return gone->sentence;
  // Only `Normal` is left here, as the other three states returned above. An age of 300 adds "
  // (read 5 min ago)" before the full stop.
  std::string sentence = fmt::format(
      "{}: {} of the 5-hour limit, {} of the weekly limit", display, window_words(five_hour), window_words(seven_day));
  if (with_age && reading_age) sentence += " (" + read_ago(*reading_age) + ")";
  sentence += ".";
  return sentence;
}

}  // namespace tessaline_ui::account_facts
