#pragma once

// The drawable facts of a machine's `accounts/read` answer, made once per
// page: the registered Claude accounts in answer order (or the registry's
// error), the provider logins in provider order, and each account's usage,
// refresh state and last refresh failure by name. An answer that lacks a
// fact the pages cannot do without is refused whole.
//
// `AccountView` is how the pages see one account against the answer's clock:
// its name to show, whether it is set up, its state and both usage windows.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tessaline_ui_contract/ops/slice_accounts.hpp"
#include "tessaline_ui_contract/ops/slice_summary.hpp"

namespace tessaline_ui::account_facts {

// A registered account, as the answer gave it.
struct AccountEntry {
  std::string name;
  std::optional<std::string> email;
  std::optional<std::string> label;
  bool operator==(const AccountEntry&) const = default;
};

// The registry's error in place of the account list ("unknown" for a missing text).
struct AccountError {
  std::string human;
  std::string detail;
  bool operator==(const AccountError&) const = default;
};

// One usage window with a reading.
struct Window {
  double utilization = 0;
  std::optional<std::int64_t> resets_at;
  bool operator==(const Window&) const = default;
};

// A notice's two texts ("unknown" for a missing one).
struct NoticeText {
  std::string human;
  std::string detail;
  bool operator==(const NoticeText&) const = default;
};

// The usage facts of one account, registered or not.
struct AccountUsage {
  std::optional<std::int64_t> rejected_until;
  std::optional<std::int64_t> last_seen;
  std::optional<Window> five_hour;
  std::optional<Window> seven_day;
  std::optional<std::string> rate_limit_type;
  std::optional<NoticeText> unavailable;
  bool operator==(const AccountUsage&) const = default;
};

// Why the last refresh of an account failed.
struct ProbeFailure {
  std::string human;
  std::string detail;
  bool token = false;
  bool operator==(const ProbeFailure&) const = default;
};

// One usage window of a provider login.
struct ProviderUse {
  std::optional<std::int64_t> window_minutes;
  std::optional<double> used_percent;
  std::optional<std::int64_t> resets_at;
  std::string label;  // "Usage" when the machine gave none
  bool operator==(const ProviderUse&) const = default;
};

// A provider's notice as given (no defaults).
struct ProviderNotice {
  std::optional<std::string> code;
  std::optional<std::string> human;
  std::optional<std::string> detail;
  bool operator==(const ProviderNotice&) const = default;
};

// One login with another provider.
struct ProviderLogin {
  std::optional<std::int64_t> read_at;
  std::optional<std::int64_t> windows_read_at;
  std::string name;
  std::string label;  // what to show for the login
  std::vector<ProviderUse> uses;
  std::optional<std::string> provider;
  std::optional<std::string> email;  // absent when blank
  std::optional<std::string> plan;   // absent when blank
  std::string status;
  std::optional<std::string> note;  // absent when blank
  std::optional<ProviderNotice> unreadable;
  std::optional<std::uint32_t> sessions;
  bool refreshing = false;
  bool signed_in = false;
  bool signed_out = false;  // the machine reported it signed out (not merely unreported)
  bool operator==(const ProviderLogin&) const = default;

  // The login's e-mail (or the part of its name after ":", unless empty or
  // "default") and its plan, joined by " · "; none when neither is there.
  std::optional<std::string> who() const;
  // Why the login cannot be read: the unreadable notice's sentence without a
  // leading "{label}: ", in sentence case; none without one.
  std::optional<std::string> why_line() const;
};

// A provider login's state, from its status word (exact words only).
enum class ProviderState : std::uint8_t { NotSignedIn, Unreadable, Limited, Stale, Ready, NoReading, Unknown };
ProviderState provider_state(const ProviderLogin& login);

// An account's state in an `AccountView`.
struct Normal {
  bool operator==(const Normal&) const = default;
};
struct NoReadingYet {
  bool operator==(const NoReadingYet&) const = default;
};
struct AtLimit {
  std::string limit;  // "weekly limit", "5-hour limit" or "usage limit"
  std::int64_t until = 0;
  bool operator==(const AtLimit&) const = default;
};
struct Unavailable {
  std::string sentence;
  std::string detail;
  bool operator==(const Unavailable&) const = default;
};
using AccountState = std::variant<Normal, NoReadingYet, AtLimit, Unavailable>;

// A window as the pages show it: no reading, reset since the last reading,
// or the used percentage (0 to 255).
struct NoReading {
  bool operator==(const NoReading&) const = default;
};
struct ResetSince {
  bool operator==(const ResetSince&) const = default;
};
using WindowView = std::variant<NoReading, ResetSince, std::uint8_t>;

// Words and a class of an account's short state.
struct ShortState {
  std::string words;
  std::string_view cls;
  bool operator==(const ShortState&) const = default;
};

// The weekly window resets within a day with room left: spend it first.
struct UseFirst {
  std::int64_t reset_in = 0;  // seconds until the weekly reset
  double unused = 0;          // the share of the week left, above 0
  bool operator==(const UseFirst&) const = default;
};

// One Claude account as the pages see it.
struct AccountView {
  std::string name;                  // the name asked for
  std::string display;               // the listed label, else the name
  std::optional<std::string> email;  // the listed entry's, absent when not listed
  bool set_up = false;               // the name is in the registry list
  bool refreshing = false;           // the machine is reading it afresh
  std::optional<ProbeFailure> probe_failure;
  std::optional<UseFirst> use_first;
  AccountState state;
  WindowView five_hour;
  WindowView seven_day;
  std::optional<std::int64_t> five_hour_resets_at;  // the windows' reset times, when the machine gave them
  std::optional<std::int64_t> seven_day_resets_at;
  std::optional<std::int64_t> reading_age;  // seconds, never negative
  std::int64_t now = 0;

  // None for a set-up account in the normal state (needs a rendering
  // scope for the end of a limit).
  std::optional<ShortState> short_state() const;
  // The sentence that tells the account's state, with the reading's age
  // when `with_age` is set (device words by the rendering scope's system).
  std::string sentence_with_age(bool with_age) const;
  static std::string window_words(const WindowView& window);
  // "Resets in {} with {} unused: use it first" for a set-up, ready account
  // whose weekly room runs out within a day and whose 5-hour window is
  // reset or below 90 %; none otherwise.
  std::optional<std::string> use_first_words() const;
  // The reading is older than half an hour.
  bool stale() const { return reading_age && *reading_age > 1800; }
};

// The facts of one answer.
struct Accounts {
  std::variant<std::vector<AccountEntry>, AccountError> accounts;
  std::optional<std::vector<ProviderLogin>> providers;
  std::map<std::string, AccountUsage, std::less<>> usage;
  std::int64_t now = 0;
  std::set<std::string, std::less<>> refreshing;
  std::map<std::string, ProbeFailure, std::less<>> failures;

  // The refusal of an answer without `now`, without its account list, or
  // with an account lacking `registered` or `refreshing`, or with a refresh
  // failure lacking `token`. It carries no text of its own.
  struct MissingFacts {
    bool operator==(const MissingFacts&) const = default;
  };
  static std::expected<Accounts, MissingFacts> from_read(tessaline_ui_contract::ops::slice::AccountsRead read);

  AccountView view(std::string_view name) const;
};

// Whether the request's machine is a Mac: its system absent or exactly
// "macos", and true outside a rendering scope. Decides "Mac login" or
// "Machine login", "this Mac" or "this machine".
bool on_a_mac();

// Trimmed, every trailing "." dropped, the first character upper-cased
// (Unicode's full mapping) and one "." added; empty stays empty.
std::string sentence_case(std::string_view text);

// A whole share 0..1 as a percent, rounded half away from zero.
int whole_percent(double share);

// The state of a session's memory cache.
struct CacheWarm {
  std::optional<std::int64_t> tokens;  // the row's last context size
  std::int64_t remaining = 0;          // seconds it stays warm
  bool operator==(const CacheWarm&) const = default;
};
struct CacheCold {
  bool operator==(const CacheCold&) const = default;
};
struct CacheNoReply {
  bool operator==(const CacheNoReply&) const = default;
};
struct CacheUnknown {
  bool operator==(const CacheUnknown&) const = default;
};
using CacheState = std::variant<CacheWarm, CacheCold, CacheNoReply, CacheUnknown>;

// A session row's cache against the machine's clock `now` and the cache
// lifetime of the rendering scope (unknown without one, or outside a scope).
CacheState cache_of(const tessaline_ui_contract::ops::slice::SessionSummary& row, std::int64_t now);

// "read just now" under a minute, else "read {duration_words} ago".
std::string read_ago(std::int64_t age);
// "1 min" under 90 s, rounded minutes under an hour, rounded hours under two
// days, whole days after.
std::string duration_words(std::int64_t seconds);

}  // namespace tessaline_ui::account_facts
