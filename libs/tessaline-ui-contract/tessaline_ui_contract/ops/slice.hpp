#pragma once

// Records of the handshake, summary, account, account choice, usage,
// preference and subscription operations, and the two small records they
// share.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessaline_ui_contract/json/record.hpp"

namespace tessaline_ui_contract {
enum class Op : std::uint8_t;  // op.hpp
}

namespace tessaline_ui_contract::ops::slice {

// The request of every operation that takes no argument. As JSON it is any
// object (keys ignored) or an empty array; as a query it carries no pairs and
// never fails to read.
struct Read {
  bool operator==(const Read&) const = default;

  static constexpr auto json_record() { return json::record<Read>("Read", json::all_elements); }
};

// A short failure notice: a reason code, two texts and since when it holds
// (whole seconds since 1970-01-01 UTC). Every field may be unknown; an empty
// notice is still a notice.
struct Notice {
  std::optional<std::string> code;
  std::optional<std::string> human;
  std::optional<std::string> detail;
  std::optional<std::int64_t> since;

  bool operator==(const Notice&) const = default;

  static constexpr auto json_record() {
    return json::record<Notice>("Notice", json::any_length,
                                json::field("code", &Notice::code, json::optional),
                                json::field("human", &Notice::human, json::optional),
                                json::field("detail", &Notice::detail, json::optional),
                                json::field("since", &Notice::since, json::optional));
  }
};


// ---------------------------------------------------------------------------
// Sessions summary: the answer of "sessions.summary", the list beside every
// session page. Times are RFC 3339 text carried unchecked; clocks and
// lifetimes are whole seconds.

// A session's running background work. Also the `background` of the
// machine's full session row.
struct BackgroundWork {
  std::optional<std::uint32_t> agents;
  std::optional<std::uint32_t> tasks;

  bool operator==(const BackgroundWork&) const = default;

  static constexpr auto json_record() {
    return json::record<BackgroundWork>("BackgroundWork", json::any_length,
                                        json::field("agents", &BackgroundWork::agents, json::optional),
                                        json::field("tasks", &BackgroundWork::tasks, json::optional));
  }
};

// The counts of a list cut down to its first window: how many rows stand
// only as stubs, and how many asleep and closed families they form.
struct SummaryWindow {
  std::optional<std::uint64_t> sessions;
  std::optional<std::uint64_t> asleep;
  std::optional<std::uint64_t> closed;

  bool operator==(const SummaryWindow&) const = default;

  static constexpr auto json_record() {
    return json::record<SummaryWindow>("SummaryWindow", json::any_length,
                                       json::field("sessions", &SummaryWindow::sessions, json::optional),
                                       json::field("asleep", &SummaryWindow::asleep, json::optional),
                                       json::field("closed", &SummaryWindow::closed, json::optional));
  }
};

// One session of the summary list. `source` is absent for a row as the
// machine sent it, "machine" for a row made from a kept machine-session
// object and "window_stub" for a row the rail reduced to a stub.
// `needs_you`, `attention`, `ask` and `ask_kind` are the facts the attention
// rules class a session by.
struct SessionSummary {
  std::string id;
  std::string channel;
  std::optional<std::string> source;
  std::optional<std::string> status;
  std::optional<std::string> project_dir;
  std::optional<std::string> model;
  std::optional<std::string> updated_at;
  std::optional<std::string> account;
  std::optional<std::string> last_reply_at;
  std::optional<std::int64_t> last_context_tokens;
  std::optional<std::string> last_prompted_at;
  std::optional<std::string> pinned_at;
  std::optional<std::vector<std::string>> tags;
  std::optional<BackgroundWork> background;
  std::optional<bool> needs_you;
  std::optional<std::string> activity_at;
  std::optional<std::string> activity_preview;
  std::optional<bool> scheduled;
  std::optional<std::string> parent_id;
  std::optional<std::string> attention;
  std::optional<std::string> turn_ended_at;
  std::optional<std::string> ask;
  std::optional<std::string> ask_kind;
  std::optional<std::string> provider_account;

  bool operator==(const SessionSummary&) const = default;

  static constexpr auto json_record() {
    using S = SessionSummary;
    return json::record<S>(
        "SessionSummary", json::at_least(2), json::field("id", &S::id), json::field("channel", &S::channel),
        json::field("source", &S::source, json::omitted), json::field("status", &S::status, json::optional),
        json::field("project_dir", &S::project_dir, json::optional),
        json::field("model", &S::model, json::optional),
        json::field("updated_at", &S::updated_at, json::optional),
        json::field("account", &S::account, json::optional),
        json::field("last_reply_at", &S::last_reply_at, json::optional),
        json::field("last_context_tokens", &S::last_context_tokens, json::optional),
        json::field("last_prompted_at", &S::last_prompted_at, json::optional),
        json::field("pinned_at", &S::pinned_at, json::optional), json::field("tags", &S::tags, json::optional),
        json::field("background", &S::background, json::optional),
        json::field("needs_you", &S::needs_you, json::optional),
        json::field("activity_at", &S::activity_at, json::optional),
        json::field("activity_preview", &S::activity_preview, json::optional),
        json::field("scheduled", &S::scheduled, json::optional),
        json::field("parent_id", &S::parent_id, json::optional),
        json::field("attention", &S::attention, json::omitted),
        json::field("turn_ended_at", &S::turn_ended_at, json::omitted),
        json::field("ask", &S::ask, json::omitted), json::field("ask_kind", &S::ask_kind, json::omitted),
        json::field("provider_account", &S::provider_account, json::omitted));
  }
};

// The answer of "sessions.summary": the rows, the machine's clock, the
// memory-cache lifetime and warning lead, the list's fingerprint and the
// counts of a shortened list. Every field may be absent; the rail judges
// what it needs.
struct SessionsSummary {
  std::optional<std::vector<SessionSummary>> sessions;
  std::optional<std::int64_t> now;
  std::optional<std::int64_t> cache_ttl_secs;
  std::optional<std::int64_t> cache_alert_lead_secs;
  std::optional<std::string> print;
  std::optional<SummaryWindow> window;

  bool operator==(const SessionsSummary&) const = default;

  static constexpr auto json_record() {
    using S = SessionsSummary;
    return json::record<S>("SessionsSummary", json::any_length,
                           json::field("sessions", &S::sessions, json::optional),
                           json::field("now", &S::now, json::optional),
                           json::field("cache_ttl_secs", &S::cache_ttl_secs, json::optional),
                           json::field("cache_alert_lead_secs", &S::cache_alert_lead_secs, json::optional),
                           json::field("print", &S::print, json::omitted),
                           json::field("window", &S::window, json::omitted));
  }
};

// ---------------------------------------------------------------------------
// Capabilities handshake

// The clock pages show and plan a machine's times in.
struct MachineClock {
  std::optional<std::string> time_zone;  // a zone of the time-zone database, when named
  std::int32_t utc_offset_seconds = 0;   // the fixed offset, when no zone is named
};

// Whether `name` is a zone of the IANA time-zone database (the system's copy).
bool names_time_zone(std::string_view name);

// Why a machine has no clock the pages can use.
inline constexpr std::string_view NO_MACHINE_CLOCK = "capabilities sent neither time_zone nor utc_offset_seconds";

// The answer of "capabilities": the contract version the machine speaks,
// the operations it offers, its daemon, its clock, and two facts of its
// streams. Every field may be absent; an empty object is a valid answer.
struct Capabilities {
  std::optional<std::uint32_t> contract_major;
  std::optional<std::vector<std::string>> ops;
  std::optional<std::string> daemon_version;
  std::optional<std::string> build_sha;
  std::optional<std::int32_t> utc_offset_seconds;
  std::optional<bool> stream_ndjson_sse;
  std::optional<bool> observe_tail;
  std::optional<std::uint32_t> observe_lease_seconds;
  std::optional<std::string> time_zone;
  std::optional<std::string> os;

  bool operator==(const Capabilities&) const = default;

  // The contract version this side speaks.
  static constexpr std::uint32_t CONTRACT_MAJOR = 1;

  // Whether event streams may ask for the "ndjson-sse" format: the machine
  // speaks contract 1 and says it honours that format. False whenever
  // either fact is absent.
  bool ndjson_sse_ready() const { return contract_major == CONTRACT_MAJOR && stream_ndjson_sse == true; }

  // Whether `ops` lists the operation, byte for byte. Absent or empty `ops`
  // offers nothing.
  bool offers(std::string_view contract_name) const;
  bool offers(Op op) const;
  // Whether every needed operation is offered; needing none is always met.
  bool offers_all(std::span<const Op> needed) const;
  bool offers_all(std::initializer_list<Op> needed) const {
    return offers_all(std::span<const Op>(needed.begin(), needed.size()));
  }

  // Whether the observe stream takes a `tail` request.
  bool takes_observe_tail() const { return observe_tail == true; }

  // The machine's clock: `time_zone` when `names_zone(time_zone)` says it
  // names a zone of the time-zone database, else `utc_offset_seconds` when
  // it lies within a day (-86399 to 86399), else none (the pages then fail
  // with NO_MACHINE_CLOCK as the cause). Tests may give their own zone list.
  std::optional<MachineClock> machine_clock() const { return machine_clock(names_time_zone); }
  template <class NamesZone>
  std::optional<MachineClock> machine_clock(const NamesZone& names_zone) const {
    if (time_zone && names_zone(std::string_view(*time_zone))) return MachineClock{time_zone, 0};
    if (utc_offset_seconds && *utc_offset_seconds >= -86399 && *utc_offset_seconds <= 86399) {
      return MachineClock{std::nullopt, *utc_offset_seconds};
    }
    return std::nullopt;
  }

  static constexpr auto json_record() {
    using C = Capabilities;
    return json::record<C>("Capabilities", json::any_length,
                           json::field("contract_major", &C::contract_major, json::optional),
                           json::field("ops", &C::ops, json::optional),
                           json::field("daemon_version", &C::daemon_version, json::optional),
                           json::field("build_sha", &C::build_sha, json::optional),
                           json::field("utc_offset_seconds", &C::utc_offset_seconds, json::omitted),
                           json::field("stream_ndjson_sse", &C::stream_ndjson_sse, json::omitted),
                           json::field("observe_tail", &C::observe_tail, json::omitted),
                           json::field("observe_lease_seconds", &C::observe_lease_seconds, json::omitted),
                           json::field("time_zone", &C::time_zone, json::omitted),
                           json::field("os", &C::os, json::omitted));
  }
};

// ---------------------------------------------------------------------------
// Preferences and subscriptions. Every key is always written, absent values
// as null.

// The person's preferences as the machine keeps them: what Enter does in the
// message box ("enter", "mod", "alt") and whether the cache warning is on
// ("on", "off"). The answer of "prefs.read" and "prefs.write".
struct Prefs {
  std::optional<std::string> enter_key;
  std::optional<std::string> cache_alert;

  bool operator==(const Prefs&) const = default;

  static constexpr auto json_record() {
    return json::record<Prefs>("Prefs", json::any_length,
                               json::field("enter_key", &Prefs::enter_key, json::optional),
                               json::field("cache_alert", &Prefs::cache_alert, json::optional));
  }
};

// The request of "prefs.write"; the pages send one preference at a time.
struct WritePrefs {
  std::optional<std::string> enter_key;
  std::optional<std::string> cache_alert;

  bool operator==(const WritePrefs&) const = default;

  static constexpr auto json_record() {
    return json::record<WritePrefs>("WritePrefs", json::any_length,
                                    json::field("enter_key", &WritePrefs::enter_key, json::optional),
                                    json::field("cache_alert", &WritePrefs::cache_alert, json::optional));
  }
};

// One subscription on the machine: a provider account added as a credential
// sealed to the machine's key.
struct Subscription {
  std::string id;
  std::optional<std::string> label;
  std::optional<std::string> added_by;
  std::optional<std::int64_t> added_at;
  std::optional<std::string> fingerprint;
  std::optional<std::string> status;        // "ready", "limit", "unavailable" or another word
  std::optional<std::string> status_human;  // one sentence about the state
  std::optional<std::uint32_t> sessions;

  bool operator==(const Subscription&) const = default;

  static constexpr auto json_record() {
    using S = Subscription;
    return json::record<S>("Subscription", json::at_least(1), json::field("id", &S::id),
                           json::field("label", &S::label, json::optional),
                           json::field("added_by", &S::added_by, json::optional),
                           json::field("added_at", &S::added_at, json::optional),
                           json::field("fingerprint", &S::fingerprint, json::optional),
                           json::field("status", &S::status, json::optional),
                           json::field("status_human", &S::status_human, json::optional),
                           json::field("sessions", &S::sessions, json::optional));
  }
};

// The answer of "subscriptions/read": the machine's key facts and its
// subscriptions.
struct SubscriptionsRead {
  std::optional<std::string> public_key;
  std::optional<std::string> fingerprint;
  std::optional<std::string> instance_id;
  std::optional<std::vector<Subscription>> subscriptions;
  std::optional<Notice> key_error;
  std::optional<bool> isolated;
  std::optional<std::string> free_model;

  bool operator==(const SubscriptionsRead&) const = default;

  static constexpr auto json_record() {
    using S = SubscriptionsRead;
    return json::record<S>("SubscriptionsRead", json::any_length,
                           json::field("public_key", &S::public_key, json::optional),
                           json::field("fingerprint", &S::fingerprint, json::optional),
                           json::field("instance_id", &S::instance_id, json::optional),
                           json::field("subscriptions", &S::subscriptions, json::optional),
                           json::field("key_error", &S::key_error, json::optional),
                           json::field("isolated", &S::isolated, json::optional),
                           json::field("free_model", &S::free_model, json::optional));
  }
};

// The request of "subscriptions/add": the credential sealed to the machine's
// public key (Base64), and the key fingerprint the sender expects.
struct SubscriptionAdd {
  std::string label;
  std::string sealed_b64;
  std::string pin;
  std::optional<std::string> added_by;

  bool operator==(const SubscriptionAdd&) const = default;

  static constexpr auto json_record() {
    using S = SubscriptionAdd;
    return json::record<S>("SubscriptionAdd", json::at_least(3), json::field("label", &S::label),
                           json::field("sealed_b64", &S::sealed_b64), json::field("pin", &S::pin),
                           json::field("added_by", &S::added_by, json::optional));
  }
};

// The request of "subscriptions/remove".
struct SubscriptionTarget {
  std::string id;

  bool operator==(const SubscriptionTarget&) const = default;

  static constexpr auto json_record() {
    return json::record<SubscriptionTarget>("SubscriptionTarget", json::all_elements,
                                            json::field("id", &SubscriptionTarget::id));
  }
};

// The answer of "subscriptions/add" and "subscriptions/remove".
struct SubscriptionChange {
  std::string id;
  std::optional<std::string> outcome;
  std::optional<std::string> human;
  std::optional<Subscription> subscription;
  std::optional<std::uint32_t> moved;
  std::optional<std::uint32_t> stopped;

  bool operator==(const SubscriptionChange&) const = default;

  static constexpr auto json_record() {
    using S = SubscriptionChange;
    return json::record<S>("SubscriptionChange", json::at_least(1), json::field("id", &S::id),
                           json::field("outcome", &S::outcome, json::optional),
                           json::field("human", &S::human, json::optional),
                           json::field("subscription", &S::subscription, json::optional),
                           json::field("moved", &S::moved, json::optional),
                           json::field("stopped", &S::stopped, json::optional));
  }
};

// ---------------------------------------------------------------------------
// Accounts: the machine's AI-provider logins with their usage windows, and
// its provider accounts. Times are whole seconds since 1970-01-01 UTC on the
// machine's clock (`now`). The web host keeps accounts answers as held values
// and reads them back with the same rules.

// The use of one login in one of the provider's limit windows. `utilization`
// is a fraction (1 is the whole limit), kept as given even outside 0 to 1.
struct UsageWindow {
  std::optional<double> utilization;
  std::optional<std::int64_t> resets_at;

  bool operator==(const UsageWindow&) const = default;

  static constexpr auto json_record() {
    return json::record<UsageWindow>("UsageWindow", json::any_length,
                                     json::field("utilization", &UsageWindow::utilization, json::optional),
                                     json::field("resets_at", &UsageWindow::resets_at, json::optional));
  }
};

// Why the last refresh of a login failed. `token` is a flag that travels
// with the failure, never a credential.
struct ProbeFailure {
  std::optional<std::string> code;
  std::optional<std::string> human;
  std::optional<std::string> detail;
  std::optional<std::int64_t> at;
  std::optional<bool> token;

  bool operator==(const ProbeFailure&) const = default;

  static constexpr auto json_record() {
    using P = ProbeFailure;
    return json::record<P>("ProbeFailure", json::any_length, json::field("code", &P::code, json::optional),
                           json::field("human", &P::human, json::optional),
                           json::field("detail", &P::detail, json::optional),
                           json::field("at", &P::at, json::optional),
                           json::field("token", &P::token, json::optional));
  }
};

// One login that sessions run on, named by `name` (the key other records
// use), with its five-hour and seven-day windows.
struct Account {
  std::string name;
  std::optional<std::string> email;
  std::optional<bool> registered;
  std::optional<UsageWindow> five_hour;
  std::optional<UsageWindow> seven_day;
  std::optional<std::int64_t> rejected_until;
  std::optional<Notice> unavailable;
  std::optional<std::int64_t> last_seen;
  std::optional<bool> refreshing;
  std::optional<ProbeFailure> refresh_error;
  std::optional<std::string> rate_limit_type;  // "five_hour", "seven_day", ... or another word
  std::optional<std::string> label;

  bool operator==(const Account&) const = default;

  static constexpr auto json_record() {
    using A = Account;
    return json::record<A>("Account", json::at_least(1), json::field("name", &A::name),
                           json::field("email", &A::email, json::optional),
                           json::field("registered", &A::registered, json::optional),
                           json::field("five_hour", &A::five_hour, json::optional),
                           json::field("seven_day", &A::seven_day, json::optional),
                           json::field("rejected_until", &A::rejected_until, json::optional),
                           json::field("unavailable", &A::unavailable, json::optional),
                           json::field("last_seen", &A::last_seen, json::optional),
                           json::field("refreshing", &A::refreshing, json::optional),
                           json::field("refresh_error", &A::refresh_error, json::optional),
                           json::field("rate_limit_type", &A::rate_limit_type, json::optional),
                           json::field("label", &A::label, json::omitted));
  }
};

// One usage window of a provider account. `used_percent` is in percent and
// taken as given; a value that is not finite is written as null.
struct ProviderWindow {
  std::optional<std::string> label;
  std::optional<std::int64_t> window_minutes;
  std::optional<double> used_percent;
  std::optional<std::int64_t> resets_at;

  bool operator==(const ProviderWindow&) const = default;

  static constexpr auto json_record() {
    using W = ProviderWindow;
    return json::record<W>("ProviderWindow", json::any_length, json::field("label", &W::label, json::optional),
                           json::field("window_minutes", &W::window_minutes, json::optional),
                           json::field("used_percent", &W::used_percent, json::optional),
                           json::field("resets_at", &W::resets_at, json::optional));
  }
};

// One sign-in the machine holds with an AI provider. `name` is a provider
// word, a colon and an account label; `status` is one of "ready", "stale",
// "limited", "unreadable", "no_reading", "not_signed_in" or any other word,
// carried unchanged.
struct ProviderAccount {
  std::string name;
  std::optional<std::string> provider;
  std::optional<std::string> provider_label;
  std::optional<std::string> harness;
  std::optional<std::string> email;
  std::optional<std::string> plan;
  std::optional<bool> signed_in;
  std::optional<std::string> status;
  std::optional<std::vector<ProviderWindow>> windows;
  std::optional<std::string> note;
  std::optional<Notice> unreadable;
  std::optional<std::int64_t> read_at;
  std::optional<std::int64_t> windows_read_at;
  std::optional<bool> refreshing;
  std::optional<std::string> home;
  std::optional<std::uint32_t> sessions;

  bool operator==(const ProviderAccount&) const = default;

  static constexpr auto json_record() {
    using P = ProviderAccount;
    return json::record<P>("ProviderAccount", json::at_least(1), json::field("name", &P::name),
                           json::field("provider", &P::provider, json::optional),
                           json::field("provider_label", &P::provider_label, json::optional),
                           json::field("harness", &P::harness, json::optional),
                           json::field("email", &P::email, json::optional),
                           json::field("plan", &P::plan, json::optional),
                           json::field("signed_in", &P::signed_in, json::optional),
                           json::field("status", &P::status, json::optional),
                           json::field("windows", &P::windows, json::optional),
                           json::field("note", &P::note, json::optional),
                           json::field("unreadable", &P::unreadable, json::optional),
                           json::field("read_at", &P::read_at, json::optional),
                           json::field("windows_read_at", &P::windows_read_at, json::optional),
                           json::field("refreshing", &P::refreshing, json::optional),
                           json::field("home", &P::home, json::optional),
                           json::field("sessions", &P::sessions, json::optional));
  }
};

// The answer of "accounts.read". `providers` is left out when the machine
// sent no provider list.
struct AccountsRead {
  std::optional<std::vector<Account>> accounts;
  std::optional<std::int64_t> now;
  std::optional<std::int64_t> last_refresh_at;
  std::optional<Notice> registry_error;
  std::optional<std::vector<ProviderAccount>> providers;

  bool operator==(const AccountsRead&) const = default;

  static constexpr auto json_record() {
    using A = AccountsRead;
    return json::record<A>("AccountsRead", json::any_length,
                           json::field("accounts", &A::accounts, json::optional),
                           json::field("now", &A::now, json::optional),
                           json::field("last_refresh_at", &A::last_refresh_at, json::optional),
                           json::field("registry_error", &A::registry_error, json::optional),
                           json::field("providers", &A::providers, json::omitted));
  }
};

// The answer of "accounts.refresh": the logins being read afresh and when
// the machine last refreshed.
struct AccountsRefresh {
  std::optional<std::vector<std::string>> refreshing;
  std::optional<std::int64_t> last_refresh_at;

  bool operator==(const AccountsRefresh&) const = default;

  static constexpr auto json_record() {
    return json::record<AccountsRefresh>(
        "AccountsRefresh", json::any_length,
        json::field("refreshing", &AccountsRefresh::refreshing, json::optional),
        json::field("last_refresh_at", &AccountsRefresh::last_refresh_at, json::optional));
  }
};

// ---------------------------------------------------------------------------
// Token use report: the answer of "usage.report". Counts are unsigned 64-bit;
// every key is always written, absent values as null.

// Four token counts.
struct Tokens {
  std::optional<std::uint64_t> input;
  std::optional<std::uint64_t> output;
  std::optional<std::uint64_t> cache_read;
  std::optional<std::uint64_t> cache_write;

  bool operator==(const Tokens&) const = default;

  static constexpr auto json_record() {
    return json::record<Tokens>("Tokens", json::any_length, json::field("input", &Tokens::input, json::optional),
                                json::field("output", &Tokens::output, json::optional),
                                json::field("cache_read", &Tokens::cache_read, json::optional),
                                json::field("cache_write", &Tokens::cache_write, json::optional));
  }
};

// One row of the table: a model or a provider account, today and over the
// last 7 days.
struct UsageRow {
  std::optional<std::string> label;
  std::optional<Tokens> today;
  std::optional<Tokens> week;

  bool operator==(const UsageRow&) const = default;

  static constexpr auto json_record() {
    return json::record<UsageRow>("UsageRow", json::any_length,
                                  json::field("label", &UsageRow::label, json::optional),
                                  json::field("today", &UsageRow::today, json::optional),
                                  json::field("week", &UsageRow::week, json::optional));
  }
};

// One session of the list with the most output over the last 7 days.
struct SessionUse {
  std::string channel;
  std::optional<std::string> account;
  std::optional<std::uint64_t> output;

  bool operator==(const SessionUse&) const = default;

  static constexpr auto json_record() {
    return json::record<SessionUse>("SessionUse", json::at_least(1),
                                    json::field("channel", &SessionUse::channel),
                                    json::field("account", &SessionUse::account, json::optional),
                                    json::field("output", &SessionUse::output, json::optional));
  }
};

// The whole count. `earliest` is a "%Y-%m-%d" date carried unchecked.
struct Report {
  std::optional<std::vector<UsageRow>> models;
  std::optional<std::vector<UsageRow>> accounts;
  std::optional<UsageRow> total;
  std::optional<std::vector<SessionUse>> top;
  std::optional<std::uint64_t> sessions;
  std::optional<std::string> earliest;
  std::optional<std::uint64_t> took_ms;

  bool operator==(const Report&) const = default;

  static constexpr auto json_record() {
    return json::record<Report>("Report", json::any_length, json::field("models", &Report::models, json::optional),
                                json::field("accounts", &Report::accounts, json::optional),
                                json::field("total", &Report::total, json::optional),
                                json::field("top", &Report::top, json::optional),
                                json::field("sessions", &Report::sessions, json::optional),
                                json::field("earliest", &Report::earliest, json::optional),
                                json::field("took_ms", &Report::took_ms, json::optional));
  }
};

// The answer of "usage.report"; no report while the machine is still counting.
struct UsageReport {
  std::optional<Report> report;

  bool operator==(const UsageReport&) const = default;

  static constexpr auto json_record() {
    return json::record<UsageReport>("UsageReport", json::any_length,
                                     json::field("report", &UsageReport::report, json::optional));
  }
};

// ---------------------------------------------------------------------------
// Session account choice: whether a session's login can change, and the change.

// The request of "sessions.set_account": switch the session on `channel` to
// the login named `account`; `confirm` gives the confirmation the machine
// asked for.
struct SetAccount {
  std::string channel;
  std::string account;
  std::optional<bool> confirm;

  bool operator==(const SetAccount&) const = default;

  static constexpr auto json_record() {
    return json::record<SetAccount>("SetAccount", json::at_least(2), json::field("channel", &SetAccount::channel),
                                    json::field("account", &SetAccount::account),
                                    json::field("confirm", &SetAccount::confirm, json::optional));
  }
};

// The answer of "sessions.set_account".
struct AccountSet {
  std::string channel;
  std::optional<std::string> account;
  std::optional<bool> confirm_required;
  std::optional<std::int64_t> last_context_tokens;

  bool operator==(const AccountSet&) const = default;

  static constexpr auto json_record() {
    return json::record<AccountSet>("AccountSet", json::at_least(1), json::field("channel", &AccountSet::channel),
                                     json::field("account", &AccountSet::account, json::optional),
                                     json::field("confirm_required", &AccountSet::confirm_required, json::optional),
                                     json::field("last_context_tokens", &AccountSet::last_context_tokens,
                                                 json::optional));
  }
};

// Refuses a channel that is blank after trimming Unicode white space or
// longer than 200 bytes; the record keeps the channel untrimmed.
const char* check_eligibility_channel(const std::string& channel);

// The request of "sessions.account_eligibility", sent as the query pair
// `channel`.
struct AccountEligibilityRequest {
  std::string channel;

  bool operator==(const AccountEligibilityRequest&) const = default;

  static constexpr auto json_record() {
    return json::record<AccountEligibilityRequest>(
        "AccountEligibilityRequest", json::all_elements,
        json::field("channel", &AccountEligibilityRequest::channel, json::required, &check_eligibility_channel));
  }
};

// The answer of "sessions.account_eligibility": the session's login and
// harness as the machine names them, and what keeps the login from changing.
struct AccountEligibility {
  std::string channel;
  std::optional<std::string> account;
  std::optional<std::string> harness;
  std::optional<std::string> blocker_code;

  bool operator==(const AccountEligibility&) const = default;

  static constexpr auto json_record() {
    using A = AccountEligibility;
    return json::record<A>("AccountEligibility", json::at_least(1), json::field("channel", &A::channel),
                           json::field("account", &A::account, json::optional),
                           json::field("harness", &A::harness, json::optional),
                           json::field("blocker_code", &A::blocker_code, json::optional));
  }
};

}  // namespace tessaline_ui_contract::ops::slice
