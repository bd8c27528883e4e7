// The stand-in machine's machine-level operations: the handshake, accounts
// and usage, preferences, store and voice reads, subscriptions, the browser
// link, agents, settings, new-session facts, schedules and flows.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "json/record_impl.hpp"
#include "tessaline_ui_contract/ops/live_events.hpp"
#include "test_support/cron.hpp"
#include "test_support/stand_in_machine_state.hpp"
#include "web_text/integer.hpp"
#include "web_text/percent.hpp"

namespace test_support {

namespace {

using State = StandInMachine::State;
using Clock = runtime::Clock;

live::LiveFrame admin_frame(live::LiveFrame::Data data) { return live::LiveFrame{std::move(data)}; }

// Builds the not_found answer shared by the subscription, agent, schedule, flow and flow run
// operations. The first line is the sentence for a person and the second carries the cause with
// the id and what to do. For what "agent" and id "a1" the second line reads "not_found; cause: no
// agent a1 on this machine; fix: reload the list".
PortError missing(std::string_view what, std::string_view id) {
  return PortError{contract::ErrorCode::not_found,
                   contract::ErrorLines{"This " + std::string(what) + " no longer exists on the machine.",
                                        "not_found; cause: no " + std::string(what) + " " + std::string(id) +
                                            " on this machine; fix: reload the list"}};
}

// A short silent WAV file (8 kHz, 8-bit, mono, 4 samples), as base64.
constexpr std::string_view SILENCE_WAV = "UklGRigAAABXQVZFZm10IBAAAAABAAEAQB8AAEAfAAABAAgAZGF0YQQAAACAgICA";

// Splits on commas and trims spaces from each part, dropping parts that are empty or all spaces:
// "a, b,,c " gives "a", "b" and "c". Tabs and line breaks are not trimmed. Absent text gives an
// empty list, so a caller cannot tell it from empty text.
std::vector<std::string> split_list(const std::optional<std::string>& text) {
  std::vector<std::string> out;
  if (!text) return out;
  std::size_t start = 0;
  // The bound includes size() so that the part after the last comma is still looked at; for "a,"
  // that is an empty part, which is dropped. The loop ends because a missing comma is taken to be
  // at size(), which sets start to size() + 1.
  while (start <= text->size()) {
    std::size_t comma = text->find(',', start);
    if (comma == std::string::npos) comma = text->size();
    std::string item = text->substr(start, comma - start);
    const auto first = item.find_first_not_of(' ');
    const auto last = item.find_last_not_of(' ');
    if (first != std::string::npos) out.push_back(item.substr(first, last - first + 1));
    start = comma + 1;
  }
  return out;
}

}  // namespace

// Like the other operations here this is a coroutine, so the request comes by value and lives in
// its frame. The methods are const and can still change the machine, because the state sits behind
// a shared pointer. The answer is copied out while the lock is held.
contract::Pending<slice::Capabilities> StandInMachine::capabilities(slice::Read) const {
  std::lock_guard lock(state_->mutex);
  co_return state_->data.capabilities;
}

// ---------------------------------------------------------------------------
// Accounts, usage, preferences

// How long a refresh of the accounts' readings takes on the stand-in.
constexpr std::int64_t REFRESH_SECONDS = 8;

// Answers the accounts as of now. The kept data stays in the time of the data file; one shift,
// fixed at the first call, is added to the times of the returned copy. With a data file whose now
// is 1000, read first at 5000, the shift is 4000 and a window resetting at 1600 is answered as
// 5600. The caller holds the lock.
slice::AccountsRead StandInMachine::State::accounts_now() {
  const std::int64_t now = now_seconds();
  slice::AccountsRead& kept = data.accounts;
  // Runs once, at the first call, since the shift stays set from then on. A data file without a
  // now of its own gets a shift of zero, so its times are answered as written.
  if (!account_shift) {
    account_shift = now - kept.now.value_or(now);
    for (const slice::Account& a : kept.accounts.value_or(std::vector<slice::Account>{})) {
      // An account the data shows refreshing has no start time to count from, so its refresh is
      // taken to start at this first call and to end REFRESH_SECONDS later.
      if (a.refreshing.value_or(false)) settle_at.emplace(a.name, now + REFRESH_SECONDS);
    }
  }
  // An empty vector to loop over when there are no accounts. It is a named variable so that the
  // conditional below yields a reference, and the loop changes the accounts in `out` rather than a
  // temporary copy.
  std::vector<slice::Account> none;
  // Settling comes after the shift is set, which it reads, and before the copy is made, so that
  // the answer already shows the refreshes that have just ended.
  if (!refreshes_held) settle_refreshes(now);
  slice::AccountsRead out = kept;
  const std::int64_t shift = *account_shift;
  // Adds the shift to a time that is present and leaves an absent one absent. It is applied to
  // `out` alone; applied to the kept data, the times would move again at each read.
  auto moved = [shift](std::optional<std::int64_t>& t) {
    if (t) *t += shift;
  };
  moved(out.last_refresh_at);
  for (slice::Account& a : out.accounts ? *out.accounts : none) {
    if (a.five_hour) moved(a.five_hour->resets_at);
    if (a.seven_day) moved(a.seven_day->resets_at);
    moved(a.rejected_until);
    moved(a.last_seen);
    if (a.refresh_error) moved(a.refresh_error->at);
  }
  if (out.providers) {
    for (slice::ProviderAccount& p : *out.providers) {
      moved(p.read_at);
      moved(p.windows_read_at);
      if (p.windows) {
        for (slice::ProviderWindow& w : *p.windows) moved(w.resets_at);
      }
    }
  }
  out.now = now;
  return out;
}

// Ends the refreshes whose time is up by `now`. The account shift must already be set, which is
// why callers go through accounts_now first. It does not look at the hold itself; accounts_now
// checks that before calling, and hold_refreshes calls it on purpose while held.
void StandInMachine::State::settle_refreshes(std::int64_t now) {
  slice::AccountsRead& kept = data.accounts;
  std::vector<slice::Account> none;
  // A refresh whose time is up ends with a reading taken then.
  for (auto it = settle_at.begin(); it != settle_at.end();) {
    if (now < it->second) {
      ++it;
      continue;
    }
    for (slice::Account& a : kept.accounts ? *kept.accounts : none) {
      if (a.name != it->first) continue;
      a.refreshing = false;
      // The settling time is in the present and the kept data is in the data file's time, so the
      // shift is taken off here and put back by accounts_now. With a shift of 4000, a refresh
      // ending at 5008 is kept as 1008 and answered as 5008. The stamp is the refresh's own end,
      // not the moment somebody read it.
      a.last_seen = it->second - *account_shift;
      a.refresh_error.reset();
    }
    kept.last_refresh_at = it->second - *account_shift;
    // erase returns the next entry, so the loop does not advance on this path. The entry goes even
    // when no account of that name was found.
    it = settle_at.erase(it);
  }
}

void StandInMachine::hold_refreshes(bool held, std::size_t steps) {
  std::lock_guard lock(state_->mutex);
  State& st = *state_;
  // The first read moves the data's times to the world's present and
  // starts the refreshes the data shows under way.
  st.accounts_now();
  st.refreshes_held = held;
  // Releasing settles nothing by itself; the next call of accounts_now does that. A refresh has a
  // single step, so any count of steps above zero has the same effect.
  if (!held || steps == 0) return;
  const std::int64_t now = st.now_seconds();
  // Bringing an end forward must not push one back, hence the minimum. At 103 a refresh due at 108
  // now ends at 103, while one that was due at 101 and had been held keeps 101.
  for (auto& [name, at] : st.settle_at) at = std::min(at, now);
  st.settle_refreshes(now);
}

contract::Pending<slice::AccountsRead> StandInMachine::accounts_read(slice::Read) const {
  std::lock_guard lock(state_->mutex);
  co_return state_->accounts_now();
}

contract::Pending<slice::AccountsRefresh> StandInMachine::accounts_refresh(slice::Read) const {
  std::lock_guard lock(state_->mutex);
  // Called for its effects: refreshes already due are settled before new ones begin, and the shift
  // read further down is set.
  state_->accounts_now();
  const std::int64_t now = state_->now_seconds();
  slice::AccountsRead& accounts = state_->data.accounts;
  std::vector<std::string> names;
  if (accounts.accounts) {
    for (slice::Account& a : *accounts.accounts) {
      names.push_back(a.name);
      a.refreshing = true;
      // Assignment rather than emplace, so a second refresh starts the wait again: asked for at
      // 100 the end is 108, and asked for again at 104 it becomes 112.
      state_->settle_at[a.name] = now + REFRESH_SECONDS;
    }
  }
  // The answer names the last refresh that has ended, not the one just begun, moved to the present
  // in the same way as accounts_now does it.
  std::optional<std::int64_t> last = accounts.last_refresh_at;
  if (last) *last += *state_->account_shift;
  co_return slice::AccountsRefresh{std::move(names), last};
}

contract::Pending<slice::UsageReport> StandInMachine::usage_report(slice::Read) const {
  std::lock_guard lock(state_->mutex);
  co_return state_->data.usage;
}

// Changes the account of a session in up to two calls. An unknown account is refused; a change
// that needs a confirmation is answered with confirm_required and the account still in use, with
// nothing changed; the same request with confirm set then makes the change.
contract::Pending<slice::AccountSet> StandInMachine::sessions_set_account(slice::SetAccount request) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  const auto accounts = state_->data.accounts.accounts.value_or(std::vector<slice::Account>{});
  // The empty name is the machine's own login, always there.
  if (!request.account.empty() && std::none_of(accounts.begin(), accounts.end(), [&](const slice::Account& a) {
        return a.name == request.account;
      })) {
    co_return std::unexpected(refused(
        "This machine has no account of that name.",
        "refused; cause: no account " + request.account + " on this machine; fix: choose one of the accounts listed"));
  }
  slice::AccountSet out;
  out.channel = s->channel();
  out.last_context_tokens = s->data.row.last_context_tokens;
  // A session that already holds context asks for a confirmation first: the
  // new account starts with a cold cache.
  const std::optional<std::string> wanted =
      request.account.empty() ? std::nullopt : std::optional<std::string>(request.account);
  // The question is asked when three things hold: no confirmation was given, the session holds
  // context, and the account would really change. With 42000 context tokens and a change from "a"
  // to "b" it is asked; with zero or unknown tokens, or from "a" to "a", the request goes straight
  // through.
  if (!request.confirm.value_or(false) && s->data.row.last_context_tokens.value_or(0) > 0 &&
      s->data.row.account != wanted) {
    out.account = s->data.row.account;
    out.confirm_required = true;
    co_return out;
  }
  s->data.row.account = wanted;
  state_->list_changed();
  out.account = wanted;
  out.confirm_required = false;
  co_return out;
}

contract::Pending<slice::AccountEligibility> StandInMachine::sessions_account_eligibility(
    slice::AccountEligibilityRequest request) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  slice::AccountEligibility out;
  out.channel = s->channel();
  out.account = s->data.row.account;
  // The harness comes from the session's own settings when they name one and is "claude-code"
  // otherwise. Both the settings and the harness in them may be absent, so both are tested before
  // use.
  out.harness = s->data.settings && s->data.settings->harness ? s->data.settings->harness
                                                              : std::optional<std::string>("claude-code");
  // The operation reports a blocker and does not refuse: a working session is answered as "busy",
  // an idle one with no blocker code.
  if (s->working()) out.blocker_code = "busy";
  co_return out;
}

contract::Pending<slice::Prefs> StandInMachine::prefs_read(slice::Read) const {
  std::lock_guard lock(state_->mutex);
  co_return state_->data.prefs;
}

// A partial write: a preference missing from the request keeps its value. The answer is the whole
// set after the write, so the caller need not read again.
contract::Pending<slice::Prefs> StandInMachine::prefs_write(slice::WritePrefs request) const {
  std::lock_guard lock(state_->mutex);
  if (request.enter_key) state_->data.prefs.enter_key = request.enter_key;
  if (request.cache_alert) state_->data.prefs.cache_alert = request.cache_alert;
  co_return state_->data.prefs;
}

contract::Pending<sessions::RecapSettings> StandInMachine::recap_settings_read(slice::Read) const {
  std::lock_guard lock(state_->mutex);
  co_return sessions::RecapSettings{state_->data.settings.recap_enabled.value_or(false)};
}

contract::Pending<sessions::RecapSettings> StandInMachine::recap_settings_write(
    sessions::SaveRecapSettings request) const {
  std::lock_guard lock(state_->mutex);
  state_->data.settings.recap_enabled = request.enabled;
  co_return sessions::RecapSettings{request.enabled};
}

// ---------------------------------------------------------------------------
// Store, voice, subscriptions, browser

contract::Pending<store::StoreTags> StandInMachine::tags_read(slice::Read) const {
  std::lock_guard lock(state_->mutex);
  // Every session of the store, as a machine lists them: one without tags
  // carries an empty list (the board gathers those in its last column).
  std::vector<store::StoreTaggedSession> rows;
  for (const auto& s : state_->sessions) {
    const sessions::SessionRow& row = s->data.row;
    rows.push_back(store::StoreTaggedSession{row.id,
                                             row.channel,
                                             row.tags.value_or(std::vector<std::string>{}),
                                             row.status,
                                             row.project_dir,
                                             row.model,
                                             row.updated_at});
  }
  co_return store::StoreTags{std::move(rows)};
}

// The completions come from the data file, while the channels are taken from the sessions held
// now, archived ones included, so a session made or deleted since the start shows at once.
contract::Pending<store::StoreCompletions> StandInMachine::completions_read(store::StoreOptionalChannel) const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> channels;
  for (const auto& s : state_->sessions) channels.push_back(s->channel());
  co_return store::StoreCompletions{state_->data.completions, true, std::move(channels)};
}

// The palette's rows as a daemon offers them: its own commands from the
// data file, then one row for each session on its lists (archived ones
// aside), in the lists' order, leading to the session's chat.
contract::Pending<store::StoreCommands> StandInMachine::commands_read(store::StoreOptionalChannel) const {
  std::lock_guard lock(state_->mutex);
  // A copy of the data's commands. The session rows are added to the copy on each read, so they do
  // not pile up in the kept data and they follow the current list.
  std::vector<store::StoreCommand> rows = state_->data.commands.commands.value_or(std::vector<store::StoreCommand>{});
  for (const auto& s : state_->sessions) {
    if (s->data.row.archived.value_or(false)) continue;
    const auto& project = s->data.row.project_dir;
    rows.push_back(store::StoreCommand{s->channel(),
                                       project ? "Open the session, in " + *project : std::string("Open the session"),
                                       "/ui/sessions/" + web_text::unreserved_encoded(s->channel()) + "/chat"});
  }
  co_return store::StoreCommands{std::move(rows)};
}

contract::Pending<voice::VoiceAudio> StandInMachine::voice_audio_read(voice::VoiceAudioRequest request) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  co_return voice::VoiceAudio{s->channel(), std::string(SILENCE_WAV), "audio/wav"};
}

contract::Pending<voice::VoiceCatalog> StandInMachine::voice_voices_read(slice::Read) const {
  std::lock_guard lock(state_->mutex);
  co_return state_->data.voices;
}

// Takes no lock, since it reads nothing of the machine's state: the text asked for is not looked
// at and the answer is the same silence for any request.
contract::Pending<voice::VoiceSynthesis> StandInMachine::voice_synthesize(voice::VoiceSynthesizeRequest) const {
  co_return voice::VoiceSynthesis{std::string(SILENCE_WAV), "audio/wav"};
}

contract::Pending<slice::SubscriptionsRead> StandInMachine::subscriptions_read(slice::Read) const {
  std::lock_guard lock(state_->mutex);
  co_return state_->data.subscriptions;
}

// Adds a subscription in this order: compare the pin, draw an id, open the sealed token if the
// machine has a key to do so, then store the row. A refusal at the pin or at the opening leaves
// the list of subscriptions as it was.
contract::Pending<slice::SubscriptionChange> StandInMachine::subscriptions_add(slice::SubscriptionAdd request) const {
  std::lock_guard lock(state_->mutex);
  slice::SubscriptionsRead& subs = state_->data.subscriptions;
  // The pin says which key the sender sealed for. It is compared before the token is opened, so a
  // changed key gets its own message in place of a failure to open. Data without a fingerprint
  // skips this comparison.
  if (subs.fingerprint && request.pin != *subs.fingerprint) {
    co_return std::unexpected(refused("The machine's key changed since this page was drawn. Reload and try again.",
                                      "refused; cause: the pin does not match the machine's key fingerprint; fix: "
                                      "reload the subscriptions page and seal the credential again"));
  }
  slice::Subscription sub;
  // The id is drawn before the token is opened because the record of opened tokens carries it. An
  // attempt refused below has therefore already used up an id.
  sub.id = state_->make_id("sub");
  if (state_->seal_key) {
    // Open the credential as a machine would, and keep only what says
    // which token it was.
    auto token = state_->seal_key->open(request.sealed_b64, subs.instance_id.value_or(""), request.pin);
    if (!token) {
      co_return std::unexpected(refused(
          "This Tessaline could not open the sealed subscription. Reload the page and "
          "paste the token again.",
          "subscription_unsealable; cause: " + token.error() + "; fix: seal the token for this machine's current key"));
    }
    sub.fingerprint = token_fingerprint(*token);
    state_->opened.push_back(OpenedToken{sub.id, token->size(), *sub.fingerprint});
  } else {
    // Without a key to open with, the token stays sealed and has no fingerprint to take. The row
    // then shows the machine's own key fingerprint, and nothing is added to the opened tokens.
    sub.fingerprint = subs.fingerprint;
  }
  sub.label = request.label;
  sub.added_by = request.added_by;
  sub.added_at = state_->now_seconds();
  sub.status = "ready";
  sub.status_human = "Ready for new sessions.";
  sub.sessions = 0;
  // The list itself may be absent in the data; it is created on the first addition.
  auto& list = subs.subscriptions ? *subs.subscriptions : subs.subscriptions.emplace();
  list.push_back(sub);
  co_return slice::SubscriptionChange{sub.id, "added", "Subscription added.", sub, 0u, 0u};
}

std::vector<OpenedToken> StandInMachine::opened_tokens() const {
  std::lock_guard lock(state_->mutex);
  return state_->opened;
}

// An absent list and an unknown id both answer not_found. The record kept for opened_tokens is
// left alone, so a test can still see a token whose subscription was removed.
contract::Pending<slice::SubscriptionChange> StandInMachine::subscriptions_remove(
    slice::SubscriptionTarget request) const {
  std::lock_guard lock(state_->mutex);
  auto& list = state_->data.subscriptions.subscriptions;
  if (!list || std::erase_if(*list, [&](const slice::Subscription& s) { return s.id == request.id; }) == 0) {
    co_return std::unexpected(missing("subscription", request.id));
  }
  co_return slice::SubscriptionChange{request.id, "removed", "Subscription removed.", std::nullopt, 0u, 0u};
}

// One poll does two things: it stores the reports of finished commands and then hands out at most
// one command. The reports are stored first, so they are kept even when there is no further
// command to give.
contract::Pending<browser::BrowserLinked> StandInMachine::browser_link(browser::BrowserLink request) const {
  // The pane's reports are kept; a session with a script gets its next
  // command, any other poll answers at once with none.
  std::lock_guard lock(state_->mutex);
  if (!request.done.empty()) {
    auto& kept = state_->browser_done[request.channel];
    kept.insert(kept.end(), request.done.begin(), request.done.end());
  }
  auto script = state_->browser_script.find(request.channel);
  // A script that ran out stays in the map as an empty queue, so it is treated like a session
  // without one.
  if (script == state_->browser_script.end() || script->second.empty()) {
    co_return browser::BrowserLinked{request.channel, std::nullopt};
  }
  std::vector<browser::BrowserCommand> next{std::move(script->second.front())};
  // The command is taken off the queue as it is handed out, so each scripted command is given
  // once, whether or not a report about it comes back.
  script->second.pop_front();
  co_return browser::BrowserLinked{request.channel, std::move(next)};
}

// Appends to what is left of an earlier script for the channel instead of replacing it. The
// channel is not checked against the sessions, so a script may be given before its session exists.
void StandInMachine::script_browser(std::string channel, std::vector<browser::BrowserCommand> commands) {
  std::lock_guard lock(state_->mutex);
  auto& script = state_->browser_script[std::move(channel)];
  script.insert(script.end(), std::make_move_iterator(commands.begin()), std::make_move_iterator(commands.end()));
}

std::vector<browser::BrowserDone> StandInMachine::browser_done(std::string_view channel) const {
  std::lock_guard lock(state_->mutex);
  auto found = state_->browser_done.find(channel);
  return found == state_->browser_done.end() ? std::vector<browser::BrowserDone>{} : found->second;
}

// ---------------------------------------------------------------------------
// Agents and settings

contract::Pending<machine::AgentsRead> StandInMachine::agents_read(machine::AgentReadRequest request) const {
  std::lock_guard lock(state_->mutex);
  if (!request.id) co_return machine::AgentsRead{state_->data.agents};
  std::vector<machine::PublicAgent> one;
  for (const auto& a : state_->data.agents) {
    if (a.id == *request.id) one.push_back(a);
  }
  co_return machine::AgentsRead{std::move(one)};
}

contract::Pending<machine::AgentModelsRead> StandInMachine::agents_models(machine::AgentReadRequest) const {
  std::lock_guard lock(state_->mutex);
  co_return machine::AgentModelsRead{state_->data.settings.models.value_or(std::vector<machine::ModelChoice>{})};
}

// Makes an agent from the request as it stands; names are not compared with those of other agents.
// The creation time is copied into the update time, so the two are equal even if the clock moves
// between lines.
contract::Pending<machine::MachineMutation> StandInMachine::agents_create(machine::AgentWriteRequest request) const {
  std::lock_guard lock(state_->mutex);
  machine::PublicAgent agent;
  agent.id = state_->make_id("agent");
  agent.name = request.name;
  agent.description = request.description;
  agent.prompt = request.prompt;
  agent.model = request.model;
  agent.tools = split_list(request.tools);
  agent.tags = split_list(request.tags);
  agent.source = "machine";
  agent.enabled = request.enabled;
  agent.created_at = state_->now_text();
  agent.updated_at = agent.created_at;
  state_->data.agents.push_back(agent);
  machine::MachineMutation out;
  out.id = agent.id;
  out.outcome = "created";
  out.agent = std::move(agent);
  co_return out;
}

// Replaces the editable fields as a whole: a request without tools or tags empties those lists.
// The id, the source and the creation time are not touched. A request without an id looks for the
// empty id, which ends in not_found unless an agent has it.
contract::Pending<machine::MachineMutation> StandInMachine::agents_update(machine::AgentWriteRequest request) const {
  std::lock_guard lock(state_->mutex);
  const std::string id = request.id.value_or("");
  auto it = std::find_if(state_->data.agents.begin(), state_->data.agents.end(), [&](const machine::PublicAgent& a) {
    return a.id == id;
  });
  if (it == state_->data.agents.end()) co_return std::unexpected(missing("agent", id));
  it->name = request.name;
  it->description = request.description;
  it->prompt = request.prompt;
  it->model = request.model;
  it->tools = split_list(request.tools);
  it->tags = split_list(request.tags);
  it->enabled = request.enabled;
  it->updated_at = state_->now_text();
  machine::MachineMutation out;
  out.id = it->id;
  out.outcome = "updated";
  out.agent = *it;
  co_return out;
}

contract::Pending<machine::MachineMutation> StandInMachine::agents_delete(machine::MachineTarget request) const {
  std::lock_guard lock(state_->mutex);
  // erase_if returns how many it removed, so finding and deleting take one pass, and a count of
  // zero means that the id was unknown.
  if (std::erase_if(state_->data.agents, [&](const machine::PublicAgent& a) { return a.id == request.id; }) == 0) {
    co_return std::unexpected(missing("agent", request.id));
  }
  machine::MachineMutation out;
  out.id = request.id;
  out.outcome = "deleted";
  co_return out;
}

contract::Pending<machine::MachineSettings> StandInMachine::settings_read(slice::Read) const {
  std::lock_guard lock(state_->mutex);
  co_return state_->data.settings;
}

contract::Pending<machine::MachineMutation> StandInMachine::settings_save(machine::DefaultsSaveRequest request) const {
  std::lock_guard lock(state_->mutex);
  machine::MachineSettings& settings = state_->data.settings;
  machine::PublicSettings& defaults = settings.defaults ? *settings.defaults : settings.defaults.emplace();
  // The sleep time has three cases: absent leaves it as it is, empty text clears it, and other
  // text must be a number. It is dealt with first so that a refused number leaves the other
  // defaults as they were.
  if (request.idle_timeout_secs && request.idle_timeout_secs->empty()) {
    // The empty text is the machine's own sleep time.
    defaults.idle_timeout_secs.reset();
  } else if (request.idle_timeout_secs) {
    const std::string& text = *request.idle_timeout_secs;
    // The length limit keeps the conversion in range: at most 11 digits, so at most 99999999999,
    // which fits in 64 bits and cannot make stoull throw. The digit check rules out signs, spaces
    // and fractions, parts of which stoull would accept.
    const bool number = !text.empty() && text.size() < 12 && web_text::all_decimal_digits(text);
    if (!number) {
      co_return std::unexpected(refused("The sleep time must be a whole number of seconds.",
                                        "refused; cause: idle_timeout_secs is not a whole number; fix: send seconds"));
    }
    defaults.idle_timeout_secs = std::stoull(text);
  }
  defaults.model = request.model;
  defaults.system_prompt = request.system_prompt;
  defaults.append_system_prompt = request.append_system_prompt;
  defaults.concurrency_group = request.concurrency_group;
  machine::MachineMutation out;
  out.id = "defaults";
  out.outcome = "saved";
  co_return out;
}

contract::Pending<machine::MachineMutation> StandInMachine::features_save(machine::FeaturesSaveRequest request) const {
  std::lock_guard lock(state_->mutex);
  machine::MachineSettings& settings = state_->data.settings;
  machine::PublicFeatures& f = settings.features ? *settings.features : settings.features.emplace();
  // The request carries names and values; the features it does not name keep their value, and a
  // name that matches none of these is passed over without an error. A new feature needs a line
  // here before it can be saved.
  for (const auto& [name, value] : request.features) {
    if (name == "widgets") f.widgets = value;
    if (name == "audio") f.audio = value;
    if (name == "surface_tools") f.surface_tools = value;
    if (name == "watch") f.watch = value;
    if (name == "session_mgmt") f.session_mgmt = value;
    if (name == "secret_sharing") f.secret_sharing = value;
    if (name == "interaction") f.interaction = value;
  }
  machine::MachineMutation out;
  out.id = "features";
  out.outcome = "saved";
  co_return out;
}

// Answers a session's settings with the gaps in two permission fields filled, together with the
// choices a settings form offers. The filling happens in the answer, so a later change of the
// machine's defaults still reaches sessions that have no value of their own.
contract::Pending<machine::SessionSettingsRead> StandInMachine::session_settings_read(
    sessions::SessionTarget request) const {
  std::lock_guard lock(state_->mutex);
  const State& st = *state_;
  auto s = st.find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  if (s->data.no_stored_settings) co_return std::unexpected(PortError::not_found());
  machine::SessionSettingsRead out;
  out.channel = s->channel();
  // A session without settings of its own reads the machine's permission
  // prompt defaults, as a machine does.
  out.settings = s->data.settings.value_or(machine::PublicSettings{});
  const machine::PublicSettings defaults = st.data.settings.defaults.value_or(machine::PublicSettings{});
  // Each field is looked up in three places: the session, then the machine's defaults, then a
  // fixed value of true or 600. A session with no time-out on a machine whose default is 300 reads
  // 300, and without that default it reads 600.
  if (!out.settings->interactive_permissions) {
    out.settings->interactive_permissions = defaults.interactive_permissions.value_or(true);
  }
  if (!out.settings->permission_timeout) out.settings->permission_timeout = defaults.permission_timeout.value_or(600);
  out.idle_timeout_default_secs = st.data.settings.idle_timeout_default_secs;
  out.sleep_choices = st.data.settings.sleep_choices;
  out.efforts = st.data.efforts;
  out.permission_modes = st.data.permission_modes;
  out.models = st.data.settings.models;
  co_return out;
}

// Saves the settings form of a session. A bad time-out is an ordinary answer with the outcome
// "invalid" and not an error, and it is checked before the form's other fields are stored.
contract::Pending<machine::SessionSettingsWrite> StandInMachine::sessions_settings_save(
    machine::SessionSettingsSaveRequest request) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  machine::PublicSettings& settings = s->data.settings ? *s->data.settings : s->data.settings.emplace();
  if (request.permission_timeout) {
    const std::string& text = *request.permission_timeout;
    const bool number = !text.empty() && text.size() < 12 && web_text::all_decimal_digits(text);
    if (!number) {
      co_return machine::SessionSettingsWrite{
          s->channel(), "invalid", "The permission time-out must be a whole number of seconds."};
    }
    // Same limit as for the machine's defaults: up to 11 digits, so the conversion cannot
    // overflow.
    settings.permission_timeout = std::stoull(text);
  }
  // The source takes precedence over the model: with "global" the session's own model is cleared
  // even when the request also names one. A request with neither leaves the model as it is. A
  // model set here also goes into the row, which is what the session list shows.
  if (request.model_source == "global") {
    settings.model.reset();
  } else if (request.model) {
    settings.model = request.model;
    s->data.row.model = request.model;
  }
  // These fields are taken from the request without a test for presence, so a caller has to send
  // the whole form. The interactive flag below differs: left out, it keeps its value.
  settings.effort = request.effort;
  settings.permission_mode = request.permission_mode;
  settings.system_prompt = request.system_prompt;
  settings.append_system_prompt = request.append_system_prompt;
  settings.concurrency_group = request.concurrency_group;
  if (request.interactive_permissions) settings.interactive_permissions = request.interactive_permissions;
  state_->list_changed();
  co_return machine::SessionSettingsWrite{s->channel(), "saved", "Settings saved."};
}

contract::Pending<machine::SessionSettingsWrite> StandInMachine::sessions_sleep_after(
    machine::SessionSleepAfterRequest request) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  machine::PublicSettings& settings = s->data.settings ? *s->data.settings : s->data.settings.emplace();
  // The text has three readings: "default" clears the session's value, "never" stores zero, and up
  // to 11 digits store that many seconds. "0" and "never" therefore store the same value. Other
  // text, the empty one included, is answered as "invalid" and leaves the sleep time unchanged.
  const std::string& text = request.sleep_after;
  if (text == "default") {
    settings.idle_timeout_secs.reset();
  } else if (text == "never") {
    settings.idle_timeout_secs = 0;
  } else if (!text.empty() && text.size() < 12 && web_text::all_decimal_digits(text)) {
    settings.idle_timeout_secs = std::stoull(text);
  } else {
    co_return machine::SessionSettingsWrite{
        s->channel(), "invalid", "The sleep time must be default, never or a number of seconds."};
  }
  co_return machine::SessionSettingsWrite{s->channel(), "saved", "Sleep time saved."};
}

contract::Pending<machine::NewSessionFacts> StandInMachine::sessions_create_facts(
    machine::CreateFactsRequest request) const {
  std::lock_guard lock(state_->mutex);
  const State& st = *state_;
  // A copy, so the choices filled in below and the harness asked for stay in this answer. Lists
  // the data gives for new sessions win; the machine's general lists stand in where the data has
  // none.
  machine::NewSessionFacts out = st.data.create_facts;
  if (request.harness) out.harness = request.harness;
  if (!out.models) out.models = st.data.settings.models;
  if (!out.efforts) out.efforts = st.data.efforts;
  if (!out.permission_modes) out.permission_modes = st.data.permission_modes;
  std::vector<std::string> recent;
  for (const auto& s : st.sessions) {
    const auto& dir = s->data.row.project_dir;
    // Each directory is named once, at the place of the first session that uses it: sessions in
    // /a, /b and /a give /a, /b. Sessions without a directory add nothing.
    if (dir && std::find(recent.begin(), recent.end(), *dir) == recent.end()) recent.push_back(*dir);
  }
  out.recent_project_dirs = std::move(recent);
  // A request to start like another session is answered even if that session is gone: the copy
  // then carries the channel asked for and missing set to true, so the caller still gets the rest
  // of the facts.
  if (request.like) {
    machine::SessionCopy copy;
    copy.channel = *request.like;
    if (auto s = st.find(*request.like)) {
      copy.missing = false;
      const auto settings = s->data.settings.value_or(machine::PublicSettings{});
      copy.harness = settings.harness.value_or("claude-code");
      copy.model = s->data.row.model;
      copy.effort = settings.effort;
      copy.permission_mode = settings.permission_mode;
      copy.account = s->data.row.account;
      copy.project_dir = s->data.row.project_dir;
      copy.tags = s->data.row.tags;
      copy.tags_left_out = false;
    } else {
      copy.missing = true;
    }
    out.like = std::move(copy);
  }
  co_return out;
}

// ---------------------------------------------------------------------------
// Schedules

namespace {

// Adds up a schedule's recorded runs. Missing costs and token counts add zero, and a run still
// under way is in run_count but in neither the completed nor the failed count. The count covers
// recorded runs, so after a long catch-up it can be lower than the schedule's own run_count.
schedules::ScheduleCostRead cost_of(const State& st, const schedules::ScheduleRead& schedule) {
  schedules::ScheduleCostRead c;
  c.schedule_id = schedule.id;
  c.schedule_name = schedule.name;
  double total = 0;
  std::int64_t in = 0, out = 0, runs = 0, completed = 0, failed = 0;
  for (const auto& r : st.data.schedule_runs) {
    if (r.schedule_id != schedule.id) continue;
    ++runs;
    total += r.cost_usd.value_or(0);
    in += r.tokens_in.value_or(0);
    out += r.tokens_out.value_or(0);
    if (r.status == "completed") ++completed;
    if (r.status == "failed") ++failed;
  }
  c.total_cost_usd = total;
  c.total_tokens_in = in;
  c.total_tokens_out = out;
  c.run_count = runs;
  c.completed_count = completed;
  c.failed_count = failed;
  c.last_run_at = schedule.last_run_at;
  return c;
}

// Returns a pointer into the vector of schedules, or null for an unknown id. It holds until a
// schedule is added or removed; settling adds runs but no schedules, so a pointer survives that.
schedules::ScheduleRead* schedule_by_id(State& st, std::string_view id) {
  for (auto& s : st.data.schedules) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

// How long a schedule's run takes on the stand-in, from its start to its end.
constexpr std::int64_t SCHEDULE_RUN_SECONDS = 12;
// The most runs one catching up records for a schedule; older firings are
// counted in its run count only, as a machine that trims its history has it.
constexpr std::size_t CATCH_UP_KEPT = 50;

// Gives whole seconds since the epoch, with fractions rounded down. Absent text and text that does
// not parse both give no value, so callers treat a broken time like a missing one.
std::optional<std::int64_t> seconds_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto at = parse_rfc3339(*text);
  if (!at) return std::nullopt;
  return std::chrono::floor<std::chrono::seconds>(at->time_since_epoch()).count();
}

std::string text_at(std::int64_t seconds) { return rfc3339(Clock::WallTime(std::chrono::seconds(seconds))); }

// The session a schedule's run uses: the resumed one, or the schedule's
// own; a fresh run starts one of its own that the run does not name.
std::optional<std::string> run_channel(const schedules::ScheduleRead& s) {
  if (s.session_strategy == "dedicated") return "sched-" + s.name;
  if (s.session_strategy == "resume") return s.channel;
  return std::nullopt;
}

// Closes a run with fixed figures, so that costs add up the same on each machine. The caller
// chooses the end, and the duration follows from it: started at 100 and ended at 112 gives 12000
// ms. Without a readable start the duration is zero. The caller also takes the run out of
// schedule_runs_ending.
void end_schedule_run(schedules::ScheduleRunRead& run, std::int64_t end) {
  const std::int64_t started = seconds_of(run.started_at).value_or(end);
  run.status = "completed";
  run.output = run.reason == "manual" ? "Ran on request." : "Ran on schedule.";
  run.tokens_in = 3100;
  run.tokens_out = 240;
  run.cost_usd = 0.014;
  run.duration_ms = (end - started) * 1000;
  run.completed_at = text_at(end);
}

// Records a run of the schedule started at `at` (under way until its time
// is up). The caller counts it in the schedule's runs.
void record_schedule_run(State& st, schedules::ScheduleRead& s, std::int64_t at, std::string reason) {
  schedules::ScheduleRunRead run;
  run.id = st.make_id("srun");
  run.schedule_id = s.id;
  run.channel = run_channel(s);
  run.status = "running";
  run.reason = std::move(reason);
  run.started_at = text_at(at);
  run.created_at = run.started_at;
  const std::int64_t end = at + SCHEDULE_RUN_SECONDS;
  // A firing found late may already be over. With now at 200, a run started at 150 is recorded as
  // completed at 162; one started at 195 is recorded as running, with its end at 207 noted for
  // settle_schedules to act on.
  if (end <= st.now_seconds()) {
    end_schedule_run(run, end);
  } else {
    st.schedule_runs_ending[run.id] = end;
  }
  // The last run moves forward in time and not back. An absent value is replaced by `at` for the
  // comparison, which makes it true, so a first run is stored as well.
  if (seconds_of(s.last_run_at).value_or(at) <= at) s.last_run_at = run.started_at;
  st.data.schedule_runs.push_back(std::move(run));
}

}  // namespace

// Brings the schedules up to the present when somebody looks, in place of a timer: first it ends
// the runs whose time is up, then it plays the firings passed since the last call. Operations that
// show or change existing schedules call it first, under the lock, or they would work on old next
// and last run times.
void StandInMachine::State::settle_schedules() {
  const std::int64_t now = now_seconds();
  for (auto& run : data.schedule_runs) {
    // The hold stops this loop, which ends runs that were under way. The loop over the schedules
    // below still goes on, so firings are recorded and next runs worked out while held.
    if (schedules_held) break;
    auto ending = schedule_runs_ending.find(run.id);
    if (ending == schedule_runs_ending.end() || ending->second > now) continue;
    // Stamped with the end noted when the run was recorded, so a late look does not lengthen the
    // run. The runs are settled before the second loop, because that loop appends to the same
    // vector.
    end_schedule_run(run, ending->second);
    schedule_runs_ending.erase(ending);
  }
  for (auto& s : data.schedules) {
    // fired_through holds, for each schedule, the time up to which its firings have been played. A
    // schedule met for the first time starts at the later of its last run and its creation; with
    // neither known it starts at now, so no past is made up for it.
    auto [mark, fresh] = fired_through.try_emplace(s.id, now);
    if (fresh) {
      mark->second = std::max(seconds_of(s.last_run_at).value_or(0), seconds_of(s.created_at).value_or(0));
      if (mark->second == 0) mark->second = now;
    }
    // Data can name a last run or a creation later than the clock. The minimum keeps the span from
    // running backwards: it is then empty and nothing fires.
    const std::int64_t from = std::min(mark->second, now);
    // The mark moves for disabled schedules too. That is how firings passed over while a schedule
    // was off are dropped and not made up when it is switched on again.
    mark->second = now;
    const bool enabled = s.enabled.value_or(false);
    if (s.trigger_type == "cron") {
      auto expression = cron::parse(s.cron_expr.value_or(""));
      if (enabled && expression) {
        // Every firing since the schedule was last played, as a machine
        // that was up all along ran them: counted, with the last few kept
        // as runs.
        for (const std::int64_t at : cron::last_firings(*expression, from, now, CATCH_UP_KEPT)) {
          record_schedule_run(*this, s, at, "cron");
        }
        // The count takes in the whole span, while the loop above records at most CATCH_UP_KEPT
        // runs: after 200 missed firings there are 50 new runs and run_count grows by 200. A
        // disabled schedule or an expression that does not parse gets no next run instead.
        s.run_count = s.run_count.value_or(0) + cron::count_between(*expression, from, now);
        const auto next = cron::next_after(*expression, now);
        s.next_run_at = next ? std::optional<std::string>(text_at(*next)) : std::nullopt;
      } else {
        s.next_run_at.reset();
      }
    } else if (s.trigger_type == "once") {
      const auto at = seconds_of(s.once_at);
      // The start of the span is left out and its end is taken in. Since the mark then stands at
      // now, the same once_at is not after the next span's start, and the schedule fires one time.
      // For once_at 150, a span from 100 to 160 fires and the next one, from 160, does not.
      if (enabled && at && *at > from && *at <= now) {
        record_schedule_run(*this, s, *at, "once");
        s.run_count = s.run_count.value_or(0) + 1;
      }
      // The next run is shown while it is still ahead; once it has passed, or while the schedule
      // is off, there is none. The stored text is used as it was written.
      s.next_run_at = enabled && at && *at > now ? s.once_at : std::nullopt;
    }
  }
}

namespace {

// A refusal of a schedule write, as a machine's store words it.
PortError save_failed(std::string why, std::string cause, std::string fix) {
  return refused("Save failed: " + why,
                 "machine_write_refused; cause: " + std::move(cause) + "; fix: " + std::move(fix));
}

}  // namespace

contract::Pending<schedules::SchedulesList> StandInMachine::schedules_list(slice::Read) const {
  std::lock_guard lock(state_->mutex);
  state_->settle_schedules();
  const State& st = *state_;
  schedules::SchedulesList out;
  out.schedules = st.data.schedules;
  std::vector<schedules::ScheduleCostRead> costs;
  std::vector<schedules::ScheduleRunRead> latest;
  for (const auto& s : st.data.schedules) {
    costs.push_back(cost_of(st, s));
    const schedules::ScheduleRunRead* last = nullptr;
    for (const auto& r : st.data.schedule_runs) {
      // Times written here by rfc3339 have one width and are in UTC, so comparing their text
      // compares the times. Of runs with equal times the first one found stays. A schedule without
      // runs adds no entry, so latest_runs can be shorter than the list of schedules.
      if (r.schedule_id == s.id && (last == nullptr || r.created_at > last->created_at)) last = &r;
    }
    if (last != nullptr) latest.push_back(*last);
  }
  out.costs = std::move(costs);
  out.latest_runs = std::move(latest);
  co_return out;
}

// Answers one page of a schedule's runs, newest first. With 45 runs and no limit given, offset 20
// answers 20 runs and next_offset 40; offset 40 answers the last 5 and leaves next_offset absent,
// which tells the caller to stop.
contract::Pending<schedules::ScheduleRunsRead> StandInMachine::schedules_runs(
    schedules::ScheduleRunsRequest request) const {
  std::lock_guard lock(state_->mutex);
  State& st = *state_;
  st.settle_schedules();
  const schedules::ScheduleRead* schedule = schedule_by_id(st, request.id);
  if (schedule == nullptr) co_return std::unexpected(missing("schedule", request.id));
  std::vector<schedules::ScheduleRunRead> runs;
  for (const auto& r : st.data.schedule_runs) {
    if (r.schedule_id == request.id) runs.push_back(r);
  }
  std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.created_at > b.created_at; });
  const std::uint64_t total = runs.size();
  // An offset past the end is brought back to the total, which gives an empty page. Without this
  // the iterators below would point outside the vector.
  const std::uint64_t offset = std::min<std::uint64_t>(request.offset.value_or(0), total);
  const std::uint64_t end = std::min<std::uint64_t>(total, offset + request.limit.value_or(20));
  schedules::ScheduleRunsRead out;
  out.schedule = *schedule;
  out.runs = std::vector<schedules::ScheduleRunRead>(runs.begin() + static_cast<std::ptrdiff_t>(offset),
                                                     runs.begin() + static_cast<std::ptrdiff_t>(end));
  out.total = total;
  if (end < total) out.next_offset = end;
  co_return out;
}

// An expression that does not parse is an answer with its error text set, not a failed operation,
// so a form can show the words while a person is still typing. Nothing is stored.
contract::Pending<schedules::CronPreviewRead> StandInMachine::schedules_preview(
    machine::CronPreviewRequest request) const {
  std::lock_guard lock(state_->mutex);
  schedules::CronPreviewRead out;
  auto expression = cron::parse(request.cron_expr);
  if (!expression) {
    out.error = "Invalid cron expression: " + expression.error() + ".";
    co_return out;
  }
  out.normalized = expression->normalized;
  out.description = cron::describe(*expression);
  // An expression that fires no more (the 31st of February) has words and
  // no next run.
  if (auto next = cron::next_after(*expression, state_->now_seconds())) out.next_run_at = text_at(*next);
  co_return out;
}

// The checks run in a fixed order, expression, name, duplicate name, then the session to resume,
// and the first that fails decides the answer. Nothing is made before all have passed, so a
// refused request draws no id.
contract::Pending<machine::MachineMutation> StandInMachine::schedules_create(
    machine::ScheduleCreateRequest request) const {
  std::lock_guard lock(state_->mutex);
  State& st = *state_;
  auto expression = cron::parse(request.cron_expr);
  if (!expression) {
    co_return std::unexpected(save_failed("invalid cron expression: " + expression.error(),
                                          "cron_expr does not read: " + expression.error(),
                                          "send five cron fields (minute, hour, day of month, month, day of week)"));
  }
  // A name of nothing but spaces, tabs and line breaks counts as empty. A name that passes is
  // stored as it came, outer spaces included, and is compared letter by letter with the others.
  if (request.name.find_first_not_of(" \t\r\n") == std::string::npos) {
    co_return std::unexpected(save_failed("a schedule needs a name", "name is empty", "name the schedule"));
  }
  // Names are unique on a machine, as its schedule store keeps them.
  for (const auto& other : st.data.schedules) {
    if (other.name == request.name) {
      co_return std::unexpected(refused("UNIQUE constraint failed: schedules.name",
                                        "refused; cause: UNIQUE constraint failed: schedules.name; fix: pick another "
                                        "name"));
    }
  }
  const std::string strategy = request.session_strategy.value_or("fresh");
  if (strategy == "resume" && (!request.channel || !st.find(*request.channel))) {
    co_return std::unexpected(
        PortError{contract::ErrorCode::not_found,
                  contract::ErrorLines{"The session this schedule resumes is not on this machine.",
                                       "not_found; cause: no session " + request.channel.value_or("") +
                                           " to resume; fix: name a session of this machine"}});
  }
  schedules::ScheduleRead s;
  s.id = st.make_id("sched");
  s.name = request.name;
  s.enabled = true;
  s.trigger_type = "cron";
  s.cron_expr = request.cron_expr;
  s.prompt = request.prompt;
  s.session_strategy = strategy;
  s.channel = request.channel;
  s.project_dir = request.project_dir;
  s.run_count = 0;
  s.created_at = st.now_text();
  s.updated_at = s.created_at;
  if (auto next = cron::next_after(*expression, st.now_seconds())) s.next_run_at = text_at(*next);
  // The new schedule counts as played up to this moment, so settle_schedules starts with the first
  // firing after its creation.
  st.fired_through[s.id] = st.now_seconds();
  st.data.schedules.push_back(s);
  machine::MachineMutation out;
  out.id = s.id;
  out.outcome = "created";
  out.schedule = std::move(s);
  co_return out;
}

// Settling before and after the change does two separate jobs. The first call plays firings due
// under the old setting and moves the mark to now; the second works out next_run_at for the new
// setting, or clears it when the schedule is switched off.
contract::Pending<machine::MachineMutation> StandInMachine::schedules_toggle(machine::MachineTarget request) const {
  std::lock_guard lock(state_->mutex);
  state_->settle_schedules();
  schedules::ScheduleRead* s = schedule_by_id(*state_, request.id);
  if (s == nullptr) co_return std::unexpected(missing("schedule", request.id));
  s->enabled = !s->enabled.value_or(false);
  s->updated_at = state_->now_text();
  // Switched on, it runs from now on; what it missed while off stays missed.
  state_->settle_schedules();
  machine::MachineMutation out;
  out.id = s->id;
  // The flag was assigned a few lines up, so it holds a value here and can be read without a
  // fallback.
  out.outcome = *s->enabled ? "enabled" : "disabled";
  out.schedule = *s;
  co_return out;
}

contract::Pending<machine::MachineMutation> StandInMachine::schedules_trigger(machine::MachineTarget request) const {
  std::lock_guard lock(state_->mutex);
  State& st = *state_;
  st.settle_schedules();
  schedules::ScheduleRead* s = schedule_by_id(st, request.id);
  if (s == nullptr) co_return std::unexpected(missing("schedule", request.id));
  // The machine's sweep takes it at once: the run starts now and ends
  // when its time is up.
  record_schedule_run(st, *s, st.now_seconds(), "manual");
  s->run_count = s->run_count.value_or(0) + 1;
  machine::MachineMutation out;
  out.id = s->id;
  out.outcome = "triggered";
  out.schedule = *s;
  co_return out;
}

void StandInMachine::hold_schedules(bool held, std::size_t steps) {
  std::lock_guard lock(state_->mutex);
  State& st = *state_;
  st.schedules_held = held;
  // Releasing ends nothing at this point; the next settle_schedules does, with the ends noted
  // earlier. Any number of steps above zero ends each run under way, since a run has that one
  // step.
  if (!held || steps == 0) return;
  const std::int64_t now = st.now_seconds();
  for (auto& run : st.data.schedule_runs) {
    auto ending = st.schedule_runs_ending.find(run.id);
    if (ending == st.schedule_runs_ending.end()) continue;
    // A run cut short ends now and one overdue ends at its own time: started at 100 with its end
    // at 112, it ends at 105 when now is 105, for 5000 ms, and at 112 when now is 130.
    end_schedule_run(run, std::min(now, ending->second));
    st.schedule_runs_ending.erase(ending);
  }
}

contract::Pending<machine::MachineMutation> StandInMachine::schedules_delete(machine::MachineTarget request) const {
  std::lock_guard lock(state_->mutex);
  State& st = *state_;
  if (std::erase_if(st.data.schedules, [&](const auto& s) { return s.id == request.id; }) == 0) {
    co_return std::unexpected(missing("schedule", request.id));
  }
  // The runs go with their schedule. Their noted ends are erased in the same pass, because the run
  // ids are gone afterwards and the entries would stay in the map.
  std::erase_if(st.data.schedule_runs, [&](const auto& r) {
    if (r.schedule_id != request.id) return false;
    st.schedule_runs_ending.erase(r.id);
    return true;
  });
  st.fired_through.erase(request.id);
  machine::MachineMutation out;
  out.id = request.id;
  out.outcome = "deleted";
  co_return out;
}

// ---------------------------------------------------------------------------
// Flows

namespace {

// The pointer leads into the vector of flows and holds until a flow is added or removed. Null
// means the id is unknown.
flows::FlowDefinition* flow_by_id(State& st, std::string_view id) {
  for (auto& f : st.data.flows) {
    if (f.id == id) return &f;
  }
  return nullptr;
}

// Both ids must match: a run asked for under another flow's id is not found. The pointer holds
// until the vector of runs changes, so drive_run looks its run up again at each step instead of
// keeping it.
FlowRunSeed* run_by_id(State& st, std::string_view flow, std::string_view run) {
  for (auto& r : st.data.flow_runs) {
    if (r.run.id == run && r.run.flow_id.value_or("") == flow) return &r;
  }
  return nullptr;
}

// Names the three statuses in which a run has ended. Any other status, "queued" and "running"
// among them, counts as live: it blocks a second run of the flow and keeps the run's stream open.
bool finished(const flows::FlowRunRead& run) {
  return run.status == "completed" || run.status == "failed" || run.status == "aborted";
}

std::vector<flows::FlowName> flow_names(const State& st) {
  std::vector<flows::FlowName> names;
  for (const auto& f : st.data.flows) names.push_back(flows::FlowName{f.id, f.name});
  return names;
}

// Appends an event to a run's log and sends it to the run's readers.
void run_event(State& st, FlowRunSeed& run, std::string type, std::optional<std::string> node, json::Value payload) {
  flows::FlowEventRead e;
  e.run_id = run.run.id;
  e.seq = static_cast<std::int64_t>(run.events.size() + 1);
  e.at = st.now_text();
  e.event_type = std::move(type);
  e.node_id = std::move(node);
  e.payload = std::move(payload);
  run.events.push_back(e);
  live::LiveEvent frame;
  frame.position = static_cast<std::uint64_t>(*e.seq);
  frame.source = "flow_run";
  frame.event = json::to_value(e);
  State::offer(st.runs[run.run.id], admin_frame(std::move(frame)));
}

// Ends the streams of a run's readers and forgets them; without an entry there is nothing to do.
// Call it after the run's last event has been sent, since later frames no longer reach these
// readers.
void end_run(State& st, const std::string& run_id) {
  auto it = st.runs.find(run_id);
  if (it == st.runs.end()) return;
  State::end_all(it->second);
  st.runs.erase(it);
}

// Moves a run through its nodes on the clock: queued, running, one step per
// node, completed; an abort in between ends it. While the machine holds its
// runs, a run stays where it is.
asio::awaitable<void> drive_run(std::weak_ptr<State> weak, std::string flow_id, std::string run_id,
                                std::uint64_t epoch) {
  std::shared_ptr<runtime::Clock> clock;
  Clock::Duration step{};
  std::vector<flows::FlowNodeRead> nodes;
  {
    auto st = weak.lock();
    if (!st) co_return;
    std::lock_guard lock(st->mutex);
    clock = st->clock;
    step = st->options.flow_step;
    if (auto* flow = flow_by_id(*st, flow_id); flow && flow->nodes) nodes = *flow->nodes;
  }
  bool held = false;
  // The index reaches one past the last node on purpose: that extra pass completes the run. With
  // two nodes and a step of 1 s the nodes end at 1 s and 2 s and the run at 3 s; a flow without
  // nodes starts and completes in its first step.
  for (std::size_t i = 0; i <= nodes.size();) {
    // A held run looks again a step later (and never at once, so that a
    // machine without steps does not spin while held).
    const Clock::Duration wait = held ? std::max(step, Clock::Duration(std::chrono::milliseconds(100))) : step;
    if (wait > Clock::Duration::zero() && !co_await clock->sleep_for(wait)) co_return;
    // The pointer is declared before the lock and so is destroyed after it. If this were the last
    // owner, the mutex would still be there when the lock lets go of it.
    auto st = weak.lock();
    if (!st) co_return;
    std::lock_guard lock(st->mutex);
    // The epoch was read when the run was started. A different value now means the work of that
    // time has been called off, and the driver leaves without changing the run.
    if (st->epoch != epoch) co_return;
    FlowRunSeed* run = run_by_id(*st, flow_id, run_id);
    // An abort or a delete does not reach into this coroutine; it changes the data, and the driver
    // finds out here at its next step.
    if (run == nullptr || finished(run->run)) co_return;
    auto budget = st->steps_before_hold.find(run_id);
    // While runs are held, a run may still move if it has steps left in its own budget. With a
    // budget of 2 it takes two more steps and then waits; a run with no entry in the map is held
    // at once.
    held = st->runs_held && (budget == st->steps_before_hold.end() || budget->second == 0);
    // Goes back to the wait with the index unchanged, and the lock is released as the pass ends.
    // The next pass looks at the hold again.
    if (held) continue;
    // The iterator is valid here: the runs are held and this one got past the test above, which
    // takes an entry with a count above zero.
    if (st->runs_held) --budget->second;
    const std::string now = st->now_text();
    // Starting is not a step of its own: the same pass goes on to the first node. A run that was
    // already under way skips this and keeps its start time.
    if (run->run.status == "queued") {
      run->run.status = "running";
      run->run.started_at = now;
      run_event(*st, *run, "run_started", std::nullopt, json::Value::object({}));
    }
    // A run taken up part-way (one the data shows under way) goes on with
    // the first node it has not completed.
    auto result_of = [&](const std::string& node) {
      return std::find_if(run->results.begin(), run->results.end(), [&](const flows::FlowNodeResultRead& r) {
        return r.node_id == node;
      });
    };
    // If the first two of four nodes are completed or skipped, the work goes on with the third. A
    // node whose result has another status, such as one caught in the middle, is done again. When
    // none is left, this same pass completes the run.
    while (i < nodes.size()) {
      auto done = result_of(nodes[i].id);
      if (done == run->results.end() || (done->status != "completed" && done->status != "skipped")) break;
      ++i;
    }
    if (i < nodes.size()) {
      const flows::FlowNodeRead& node = nodes[i];
      // Each node starts where the last one to end ended.
      std::optional<std::string> last_end = run->run.started_at;
      for (const auto& r : run->results) {
        if (r.completed_at && (!last_end || *r.completed_at > *last_end)) last_end = r.completed_at;
      }
      auto kept = result_of(node.id);
      flows::FlowNodeResultRead result;
      if (kept != run->results.end()) {
        result = *kept;
        // An unfinished result keeps its id and start time but is taken out and added again at the
        // end, so the results stand in the order in which they ended and a node is not listed
        // twice.
        run->results.erase(kept);
      } else {
        result.id = st->make_id("res");
        result.started_at = last_end;
      }
      if (!result.started_at) result.started_at = last_end;
      result.run_id = run_id;
      result.node_id = node.id;
      result.node_key = node.node_key;
      result.node_type = node.node_type;
      result.level = static_cast<std::int32_t>(i);
      if (node.node_type == "note") {
        // A note is the canvas's own text: it is passed over, with no
        // output, no time taken and nothing spent.
        result.status = "skipped";
        result.output.reset();
        result.cost_usd = 0.0;
        result.tokens_in = 0;
        result.tokens_out = 0;
        result.duration_ms = 0;
        result.started_at.reset();
        result.completed_at.reset();
        run->results.push_back(result);
        run_event(*st, *run, "node_skipped", node.id, json::Value::object({{"status", "skipped"}}));
        ++i;
        // Goes on with the outer loop, so a note uses up one step of the clock like any node. The
        // index is advanced by hand because the loop header does not do it, and the totals of the
        // run stay as they are.
        continue;
      }
      result.status = "completed";
      // Outputs of each kind in turn, as the run page shows them: a text,
      // an object, a list.
      const std::string key = node.node_key.value_or(node.id);
      // The index of the node chooses the form: nodes 0 and 3 give a text, node 1 an object and
      // node 2 a list. It depends on nothing else, so the same flow gives the same outputs again.
      switch (i % 3) {
        case 0: result.output = json::Value(key + ": ok"); break;
        case 1: result.output = json::Value::object({{"text", "ok"}}); break;
        default: result.output = json::Value(json::Value::Array{json::Value(key), json::Value("ok")}); break;
      }
      result.cost_usd = 0.002;
      result.tokens_in = 800;
      result.tokens_out = 120;
      result.duration_ms = 900;
      result.completed_at = now;
      // A node run by a named agent, or in a named session, says so, as the
      // editor's trace groups its lanes by them.
      if (node.config) {
        if (const json::Value* agent = node.config->find("agent"); agent && agent->as_string()) {
          result.agent_name = *agent->as_string();
        }
        if (const json::Value* channel = node.config->find("channel"); channel && channel->as_string()) {
          result.channel = *channel->as_string();
        }
      }
      run->results.push_back(result);
      run_event(*st, *run, "node_completed", node.id, json::Value::object({{"status", "completed"}}));
      // The same figures as in the node's result, so the totals match the sum of the results:
      // three nodes that are not notes give a cost of 0.006, 2400 tokens in and 360 out.
      run->run.total_cost_usd = run->run.total_cost_usd.value_or(0) + 0.002;
      run->run.total_tokens_in = run->run.total_tokens_in.value_or(0) + 800;
      run->run.total_tokens_out = run->run.total_tokens_out.value_or(0) + 120;
    } else {
      run->run.status = "completed";
      run->run.completed_at = now;
      run_event(*st, *run, "run_completed", std::nullopt, json::Value::object({{"status", "completed"}}));
      // The readers get the completion event first and then see their stream end. Returning here
      // also skips the keep-alive below, whose lookup would create an empty entry for a run that
      // is over.
      end_run(*st, run_id);
      co_return;
    }
    // A keep-alive after each step: its readers (the run page among them)
    // read the run at keep-alives, so each step shows as it happens.
    State::offer(st->runs[run_id], admin_frame(live::LiveFrame::KeepAlive{}));
    ++i;
  }
}

}  // namespace

// Starts a driver for each run the data shows as live. Runs that have ended and runs without a
// flow id are passed over; the second kind could not be found by run_by_id. Each driver finds out
// for itself which nodes are already done.
void StandInMachine::State::carry_on_runs(const std::shared_ptr<State>& self) {
  for (const auto& r : data.flow_runs) {
    if (finished(r.run) || !r.run.flow_id) continue;
    spawn_detached(executor, self, drive_run(self, *r.run.flow_id, r.run.id, epoch));
  }
}

// Pairs each flow with its newest run by creation time; a flow that has not run has no last_run.
contract::Pending<flows::FlowsList> StandInMachine::flows_list(slice::Read) const {
  std::lock_guard lock(state_->mutex);
  std::vector<flows::FlowListRow> rows;
  for (const auto& f : state_->data.flows) {
    flows::FlowListRow row;
    row.flow = f;
    for (const auto& r : state_->data.flow_runs) {
      if (r.run.flow_id == f.id && (!row.last_run || r.run.created_at > row.last_run->created_at)) {
        row.last_run = r.run;
      }
    }
    rows.push_back(std::move(row));
  }
  co_return flows::FlowsList{std::move(rows)};
}

contract::Pending<flows::FlowRead> StandInMachine::flows_read(machine::MachineTarget request) const {
  std::lock_guard lock(state_->mutex);
  flows::FlowDefinition* flow = flow_by_id(*state_, request.id);
  if (flow == nullptr) co_return std::unexpected(missing("flow", request.id));
  co_return flows::FlowRead{*flow, flow_names(*state_), state_->data.palette};
}

contract::Pending<flows::FlowRunsRead> StandInMachine::flows_runs(machine::MachineTarget request) const {
  std::lock_guard lock(state_->mutex);
  if (flow_by_id(*state_, request.id) == nullptr) co_return std::unexpected(missing("flow", request.id));
  std::vector<flows::FlowRunRead> runs;
  for (const auto& r : state_->data.flow_runs) {
    if (r.run.flow_id == request.id) runs.push_back(r.run);
  }
  std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.created_at > b.created_at; });
  co_return flows::FlowRunsRead{std::move(runs)};
}

contract::Pending<flows::FlowRunDetail> StandInMachine::flow_run_read(machine::FlowRunTarget request) const {
  std::lock_guard lock(state_->mutex);
  FlowRunSeed* run = run_by_id(*state_, request.id, request.run_id);
  if (run == nullptr) co_return std::unexpected(missing("flow run", request.run_id));
  co_return flows::FlowRunDetail{run->run, run->results};
}

// Answers the events after a given number along with the number to ask from next time. With a log
// of 1 to 7 and after 5 it gives events 6 and 7 and last 7; when nothing is new, last stays at 5,
// so a caller can keep passing it back.
contract::Pending<flows::FlowEventsRead> StandInMachine::flow_run_events(machine::FlowRunTarget request) const {
  std::lock_guard lock(state_->mutex);
  FlowRunSeed* run = run_by_id(*state_, request.id, request.run_id);
  if (run == nullptr) co_return std::unexpected(missing("flow run", request.run_id));
  std::vector<flows::FlowEventRead> events;
  std::int64_t last = request.after.value_or(0);
  for (const auto& e : run->events) {
    // Without a starting point the comparison is with -1, so an event from the data that has no
    // number, taken as 0, is included too.
    if (e.seq.value_or(0) > request.after.value_or(-1)) {
      events.push_back(e);
      last = std::max(last, e.seq.value_or(0));
    }
  }
  co_return flows::FlowEventsRead{std::move(events), last};
}

contract::Pending<flows::FlowEditorFacts> StandInMachine::flow_editor_facts(machine::MachineTarget request) const {
  std::lock_guard lock(state_->mutex);
  if (flow_by_id(*state_, request.id) == nullptr) co_return std::unexpected(missing("flow", request.id));
  co_return state_->data.editor;
}

contract::Pending<machine::FlowQueueRead> StandInMachine::flow_queue_read(machine::FlowQueueRequest request) const {
  std::lock_guard lock(state_->mutex);
  machine::FlowQueueRead out = state_->data.queue;
  if (out.items) {
    // Filters a copy, so the queue itself stays whole. An item must match both the lane and the
    // kind when both are given. The limit is applied after this, so it counts matching items and
    // not items looked at.
    std::erase_if(*out.items, [&](const machine::FlowQueueItem& item) {
      return (request.lane && item.lane != request.lane) || (request.kind && item.kind != request.kind);
    });
    if (request.limit && out.items->size() > *request.limit) out.items->resize(*request.limit);
  }
  // The filter goes back to the caller as it was asked for, so an answer can be matched to its
  // question.
  out.source = machine::FlowQueueSource{
      "stand-in", machine::FlowQueueFilter{request.lane, request.kind, request.mine, request.blocking, request.limit}};
  co_return out;
}

contract::Pending<machine::MachineMutation> StandInMachine::flows_create(flows::FlowCreateRequest request) const {
  std::lock_guard lock(state_->mutex);
  State& st = *state_;
  if (request.name.empty()) {
    co_return std::unexpected(refused("A flow needs a name.", "refused; cause: the flow name is empty; fix: name it"));
  }
  // Names are unique on a machine, as its flow store keeps them.
  for (const auto& f : st.data.flows) {
    if (f.name == request.name) {
      co_return std::unexpected(
          refused("UNIQUE constraint failed: flows.name",
                  "refused; cause: UNIQUE constraint failed: flows.name; fix: pick another name"));
    }
  }
  flows::FlowDefinition flow;
  flow.id = st.make_id("flow");
  flow.name = request.name;
  flow.description = request.description;
  flow.nodes = std::vector<flows::FlowNodeRead>{};
  flow.edges = std::vector<flows::FlowEdgeRead>{};
  // A new flow stops when a node fails to go through, as far as its settings say "stop"; the other
  // three settings are left unset.
  flow.settings = flows::FlowSettingsRead{std::nullopt, std::nullopt, std::nullopt, "stop"};
  flow.tags = std::vector<std::string>{};
  flow.created_at = st.now_text();
  flow.updated_at = flow.created_at;
  st.data.flows.push_back(flow);
  machine::MachineMutation out;
  out.id = flow.id;
  out.outcome = "created";
  out.flow = std::move(flow);
  co_return out;
}

namespace {

// Applies an editor's changes: an object whose members replace the flow's
// own ("name", "description", "nodes", "edges", "viewport", "settings",
// "tags", "variables"); members that do not read are refused whole.
contract::Result<void> apply_changes(flows::FlowDefinition& flow, const json::Value& changes) {
  if (changes.is_null()) return {};
  if (changes.as_object() == nullptr) {
    return std::unexpected(refused("The flow editor sent changes this machine cannot read.",
                                   "refused; cause: the changes are not a JSON object; fix: send the editor's object"));
  }
  flows::FlowDefinition next = flow;
  bool ok = true;
  // Reads a member as the type the flow already has for it. A failure is noted and the remaining
  // members are still read; the flag is looked at once, after the last one.
  auto take = [&](std::string_view key, auto& member) {
    const json::Value* v = changes.find(key);
    if (v == nullptr) return;
    using T = std::remove_reference_t<decltype(member)>;
    auto read = json::from_value<T>(*v);
    if (read) {
      member = std::move(*read);
    } else {
      ok = false;
    }
  };
  take("name", next.name);
  take("description", next.description);
  take("nodes", next.nodes);
  take("edges", next.edges);
  take("viewport", next.viewport);
  take("settings", next.settings);
  take("tags", next.tags);
  // The variables are free-form JSON, so they are taken as they come and cannot fail to read.
  if (const json::Value* v = changes.find("variables")) next.variables = *v;
  if (!ok) {
    return std::unexpected(refused("The flow editor sent changes this machine cannot read.",
                                   "refused; cause: a member of the changes does not read as the flow's own; fix: "
                                   "reload the editor"));
  }
  flow = std::move(next);
  return {};
}

// The common path of both save operations: it applies the changes, stamps the flow and then tells
// the readers of its canvas. A refusal from apply_changes returns before the stamp and the frame,
// so readers hear of saved changes alone. The caller holds the lock.
contract::Result<machine::MachineMutation> save_flow(State& st, const machine::FlowSaveRequest& request) {
  flows::FlowDefinition* flow = flow_by_id(st, request.id);
  if (flow == nullptr) return std::unexpected(missing("flow", request.id));
  if (auto applied = apply_changes(*flow, request.changes); !applied) return std::unexpected(applied.error());
  flow->updated_at = st.now_text();
  live::LiveEvent event;
  // One counter serves the canvases of all flows. For one flow the positions go up but may skip
  // numbers: saving flow A, then B, then A gives A the positions 1 and 3.
  event.position = ++st.canvas_position;
  event.source = "flow_canvas_update";
  // The frame carries the whole of the nodes and edges, not the difference, so a reader that
  // missed earlier frames is up to date after this one.
  event.event = json::Value::object({{"nodes", json::to_value(flow->nodes)}, {"edges", json::to_value(flow->edges)}});
  State::offer(st.canvas[flow->id], admin_frame(std::move(event)));
  machine::MachineMutation out;
  out.id = flow->id;
  out.outcome = "saved";
  out.flow = *flow;
  return out;
}

}  // namespace

contract::Pending<machine::MachineMutation> StandInMachine::flows_save(machine::FlowSaveRequest request) const {
  std::lock_guard lock(state_->mutex);
  co_return save_flow(*state_, request);
}

contract::Pending<machine::MachineMutation> StandInMachine::flows_canvas_save(machine::FlowSaveRequest request) const {
  std::lock_guard lock(state_->mutex);
  co_return save_flow(*state_, request);
}

contract::Pending<machine::MachineMutation> StandInMachine::flows_delete(machine::MachineTarget request) const {
  std::lock_guard lock(state_->mutex);
  State& st = *state_;
  if (std::erase_if(st.data.flows, [&](const auto& f) { return f.id == request.id; }) == 0) {
    co_return std::unexpected(missing("flow", request.id));
  }
  // The streams are ended while the runs are still listed, because their ids are needed for it;
  // the runs are erased after that. A driver still waiting finds its run gone at the next step and
  // stops.
  for (const auto& r : st.data.flow_runs) {
    if (r.run.flow_id == request.id) end_run(st, r.run.id);
  }
  std::erase_if(st.data.flow_runs, [&](const auto& r) { return r.run.flow_id == request.id; });
  if (auto it = st.canvas.find(request.id); it != st.canvas.end()) {
    State::end_all(it->second);
    st.canvas.erase(it);
  }
  machine::MachineMutation out;
  out.id = request.id;
  out.outcome = "deleted";
  co_return out;
}

// Starts a run, or answers with the one already going: a flow has one live run at a time, and
// asking again is an ordinary answer whose outcome says so and which carries the existing run.
contract::Pending<machine::MachineMutation> StandInMachine::flows_run(machine::FlowLaunchRequest request) const {
  std::lock_guard lock(state_->mutex);
  State& st = *state_;
  flows::FlowDefinition* flow = flow_by_id(st, request.id);
  if (flow == nullptr) co_return std::unexpected(missing("flow", request.id));
  machine::MachineMutation out;
  out.id = flow->id;
  for (const auto& r : st.data.flow_runs) {
    if (r.run.flow_id == flow->id && !finished(r.run)) {
      out.outcome = std::string(machine::RUN_ALREADY_ACTIVE);
      out.run = r.run;
      co_return out;
    }
  }
  FlowRunSeed run;
  run.run.id = st.make_id("run");
  run.run.flow_id = flow->id;
  run.run.flow_name = flow->name;
  run.run.status = "queued";
  // The definition as it stands at the launch is kept with the run, so the run can be shown as it
  // was even after the flow is edited.
  run.run.flow_snapshot = json::to_value(*flow);
  if (!request.variables.is_null()) run.run.variables = request.variables;
  run.run.total_cost_usd = 0.0;
  run.run.total_tokens_in = 0;
  run.run.total_tokens_out = 0;
  run.run.created_at = st.now_text();
  // The run is stored before its driver is started, because the driver looks it up by id and gives
  // up when it is not there. The flow pointer stays valid, as this vector holds runs and not
  // flows.
  st.data.flow_runs.push_back(run);
  spawn_detached(st.executor, state_, drive_run(state_, flow->id, run.run.id, st.epoch));
  out.outcome = std::string(machine::RUN_QUEUED);
  out.run = run.run;
  co_return out;
}

// Aborting a run that has ended is not an error: it answers "already_finished" with the run
// unchanged. For a live run the status is set first, the event is sent next, and the streams end
// last, so readers learn why their stream closed.
contract::Pending<machine::MachineMutation> StandInMachine::flows_abort(machine::FlowRunTarget request) const {
  std::lock_guard lock(state_->mutex);
  State& st = *state_;
  FlowRunSeed* run = run_by_id(st, request.id, request.run_id);
  if (run == nullptr) co_return std::unexpected(missing("flow run", request.run_id));
  machine::MachineMutation out;
  out.id = request.id;
  if (finished(run->run)) {
    out.outcome = "already_finished";
  } else {
    run->run.status = "aborted";
    run->run.completed_at = st.now_text();
    run_event(st, *run, "run_aborted", std::nullopt, json::Value::object({{"status", "aborted"}}));
    end_run(st, run->run.id);
    out.outcome = "aborted";
  }
  out.run = run->run;
  co_return out;
}

contract::Pending<machine::MachineMutation> StandInMachine::flow_run_delete(machine::FlowRunTarget request) const {
  std::lock_guard lock(state_->mutex);
  State& st = *state_;
  if (run_by_id(st, request.id, request.run_id) == nullptr) {
    co_return std::unexpected(missing("flow run", request.run_id));
  }
  // Works for a live run too. Its readers see the stream end without a closing event, and the
  // driver stops at its next step when it no longer finds the run.
  end_run(st, request.run_id);
  std::erase_if(st.data.flow_runs,
                [&](const auto& r) { return r.run.id == request.run_id && r.run.flow_id == request.id; });
  machine::MachineMutation out;
  out.id = request.id;
  out.outcome = "deleted";
  co_return out;
}

// Replays the logged events after the reader's position and then follows the run. Both happen
// under one lock, so no event can be added in between and be missed or sent twice. For a log of 1
// to 5 and after 3, the reader gets 4 and 5 and then what comes.
contract::Pending<live::LiveEvents> StandInMachine::flow_run_stream(machine::FlowRunTarget request) const {
  std::lock_guard lock(state_->mutex);
  State& st = *state_;
  FlowRunSeed* run = run_by_id(st, request.id, request.run_id);
  if (run == nullptr) co_return std::unexpected(missing("flow run", request.run_id));
  const std::optional<std::uint64_t> after =
      request.after && *request.after >= 0 ? std::optional<std::uint64_t>(*request.after) : std::nullopt;
  auto feed = std::make_shared<StreamFeed>(st.executor, run->events.size() + 1024);
  bool sent = false;
  for (const auto& e : run->events) {
    const auto seq = static_cast<std::uint64_t>(std::max<std::int64_t>(e.seq.value_or(0), 0));
    // Positions start at 1, so an event from the data without a usable number is left out of the
    // stream.
    if (seq == 0 || (after && seq <= *after)) continue;
    live::LiveEvent frame;
    frame.position = seq;
    frame.source = "flow_run";
    frame.event = json::to_value(e);
    feed->frame(admin_frame(std::move(frame)));
    sent = true;
  }
  // A run that is over has nothing more to send, so the feed is ended after the replay. It is not
  // registered as a reader, since no later step would come to end it.
  if (finished(run->run)) {
    feed->end();
  } else {
    // With nothing to replay, a keep-alive goes out at once, so the reader has a first frame
    // without having to wait for the next step of the run.
    if (!sent) feed->frame(admin_frame(live::LiveFrame::KeepAlive{}));
    st.follow(st.runs[run->run.id], Follower{feed, false, false});
  }
  co_return live::LiveEvents::upstream(run->run.id, after, StreamFeed::body(feed), st.clock);
}

// There is no replay here: the reader reads the flow itself for its present state and gets changes
// from now on. The keep-alive gives it a first frame right away. The entry made for the flow is
// removed when the flow is deleted, which also ends the stream.
contract::Pending<live::LiveEvents> StandInMachine::flow_canvas_stream(machine::MachineTarget request) const {
  std::lock_guard lock(state_->mutex);
  State& st = *state_;
  if (flow_by_id(st, request.id) == nullptr) co_return std::unexpected(missing("flow", request.id));
  auto feed = std::make_shared<StreamFeed>(st.executor, 1024);
  feed->frame(admin_frame(live::LiveFrame::KeepAlive{}));
  st.follow(st.canvas[request.id], Follower{feed, false, false});
  co_return live::LiveEvents::upstream(request.id, std::nullopt, StreamFeed::body(feed), st.clock);
}

}  // namespace test_support
