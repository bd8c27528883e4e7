/*
 * Decides what a browser pane may load while an agent drives it, and keeps the state those
 * decisions rest on. A time window says whether an agent is driving; marks per tab, passes for one
 * tab and remembered look-ups feed the answers. A driven navigation is judged in two stages:
 * may_navigate_driven settles passes and the platform domain, then NavigationChecks goes through
 * policy, guard, memory and, if still undecided, a name look-up in a coroutine. Shared state sits
 * behind small mutexes or atomics, and ask_person carries the person's answer back to a waiting
 * coroutine through a channel.
 */
#include "pane/agent.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "pane/guard_cell.hpp"
#include "log_text/log.hpp"
#include "pane_guard/guard.hpp"
#include "tessaline_ui_contract/ops/browser_policy.hpp"
#include "tessaline_ui_contract/together.hpp"
#include "web_text/ascii.hpp"
#include "web_text/url_host.hpp"
#include "platform_words/words.hpp"

namespace tessaline_desktop::pane::agent {

namespace {

namespace asio = boost::asio;
namespace browser = tessaline_ui_contract::ops::browser;
namespace url_host = web_text::url_host;

constexpr std::string_view SOURCE = "tessaline_desktop::pane::agent";
// Marks a window that was never opened. As the smallest tick count it is not above any clock
// reading, so driving() answers false without testing for it.
constexpr Duration::rep NEVER = std::numeric_limits<Duration::rep>::min();

// Gives one spelling per host, so that the duplicate check in add_host can compare plain strings:
// "Example.COM." becomes "example.com" and "[::1]" becomes "::1".
std::string normal_host(std::string_view host) {
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return web_text::ascii_lowered(host);
}

}  // namespace

// --- the driving window -----------------------------------------------------

DrivingWindow::DrivingWindow(std::shared_ptr<runtime::Clock> clock) : clock_(std::move(clock)), until_(NEVER) {}

bool DrivingWindow::driving() const { return clock_->now().time_since_epoch().count() < until_.load(); }

// The end is replaced, not extended: with 600 s still to run, move_to(AFTER_STEP) leaves 10 s.
// Moving by zero ends the window at once, since driving() needs the clock to be strictly below the
// end.
void DrivingWindow::move_to(Duration ahead) { until_.exchange((clock_->now() + ahead).time_since_epoch().count()); }

// An end that has already passed is still returned, so a value here does not mean that an agent is
// driving.
std::optional<Instant> DrivingWindow::ends() const {
  const auto until = until_.load();
  if (until == NEVER) return std::nullopt;
  return Instant(Duration(until));
}

// --- notes for the agent ----------------------------------------------------

void Refusals::note(std::string reason) {
  std::lock_guard lock(note_mutex_);
  // A later refusal replaces one that was not yet taken.
  note_ = std::move(reason);
}

// Reads and empties under one lock, so a note reaches at most one caller even when two threads
// take at once.
std::optional<std::string> Refusals::take() {
  std::lock_guard lock(note_mutex_);
  return std::exchange(note_, std::nullopt);
}

void Refusals::add_host(std::string_view host) {
  std::string name = normal_host(host);
  std::lock_guard lock(hosts_mutex_);
  // A host seen again keeps its old place in the list, so it does not count as newer when the
  // oldest is dropped.
  if (std::find(hosts_.begin(), hosts_.end(), name) != hosts_.end()) return;
  // Makes room before the push: at 64 hosts the first goes, and the list stays at 64.
  if (hosts_.size() >= MAX_HOSTS) hosts_.erase(hosts_.begin());
  hosts_.push_back(std::move(name));
}

std::vector<std::string> Refusals::hosts() const {
  std::lock_guard lock(hosts_mutex_);
  return hosts_;
}

// The two locks are taken one after the other and never nested, so there is no lock order to keep.
void Refusals::reset() {
  {
    std::lock_guard lock(note_mutex_);
    note_.reset();
  }
  std::lock_guard lock(hosts_mutex_);
  hosts_.clear();
}

// --- names looked up --------------------------------------------------------

namespace {

// Whole seconds since `at`, or nothing when the clock reads before it.
std::optional<std::chrono::seconds::rep> age_seconds(Instant at, Instant now) {
  if (now < at) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(now - at).count();
}

}  // namespace

// Walks from the newest entry back and skips stale ones, so an older private result can answer
// again after a newer public one has expired. With private stored at 0 s and public at 10 s, a
// call at 12 s gives true, and one at 20 s gives false. The host must match exactly; nothing is
// lowered or trimmed here.
std::optional<bool> Known::find(std::string_view host, Instant now) const {
  std::lock_guard lock(mutex_);
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->host != host) continue;
    const auto age = age_seconds(it->at, now);
    // Ages are whole seconds rounded down: a public result aged 4.9 s counts as 4 and is fresh, at
    // 5.0 s it is stale. An entry dated after `now` has no age and counts as fresh.
    const bool fresh = !age || *age < (it->is_public ? 5 : 60);
    if (fresh) return it->is_public;
  }
  return std::nullopt;
}

void Known::remember(std::string host, bool is_public, Instant now) {
  std::lock_guard lock(mutex_);
  // Drops by the longer of the two limits, so public entries stay stored after their 5 s although
  // find() no longer uses them.
  std::erase_if(entries_, [&](const Entry& e) {
    const auto age = age_seconds(e.at, now);
    return age && *age >= 60;
  });
  // When 256 entries are still younger than 60 s, the new result is not stored. That costs a
  // repeated look-up later and changes no decision already made.
  if (entries_.size() < MAX_ENTRIES) entries_.push_back(Entry{std::move(host), now, is_public});
}

std::size_t Known::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// --- tabs -------------------------------------------------------------------

void TabMarks::hold(std::uint64_t tab) {
  std::lock_guard lock(held_mutex_);
  // A hold lasts until closed() erases it; committing a page elsewhere does not lift it.
  held_.insert(tab);
}

bool TabMarks::held(std::uint64_t tab) const {
  std::lock_guard lock(held_mutex_);
  return held_.contains(tab);
}

void TabMarks::set_committed(std::uint64_t tab, Url address) {
  {
    std::lock_guard lock(committed_mutex_);
    committed_.insert_or_assign(tab, std::move(address));
  }
  // A new page: a failed load before it is behind the tab.
  std::lock_guard lock(failed_mutex_);
  failed_.erase(tab);
}

void TabMarks::set_failed(std::uint64_t tab, Url address) {
  std::lock_guard lock(failed_mutex_);
  failed_.insert_or_assign(tab, std::move(address));
}

std::optional<Url> TabMarks::failed(std::uint64_t tab) const {
  std::lock_guard lock(failed_mutex_);
  auto found = failed_.find(tab);
  if (found == failed_.end()) return std::nullopt;
  // Returns a copy, so the caller can go on using the address after the lock is gone and while
  // another thread replaces the entry.
  return found->second;
}

void TabMarks::set_finished(std::uint64_t tab, Url address) {
  std::lock_guard lock(finished_mutex_);
  finished_.insert_or_assign(tab, std::move(address));
}

std::optional<Url> TabMarks::committed(std::uint64_t tab) const {
  std::lock_guard lock(committed_mutex_);
  auto found = committed_.find(tab);
  if (found == committed_.end()) return std::nullopt;
  return found->second;
}

std::optional<Url> TabMarks::finished(std::uint64_t tab) const {
  std::lock_guard lock(finished_mutex_);
  auto found = finished_.find(tab);
  if (found == finished_.end()) return std::nullopt;
  return found->second;
}

// Each map has its own mutex, released before the next is taken. Keep it so: nesting them would
// create a lock order that the other methods would have to respect.
void TabMarks::closed(std::uint64_t tab) {
  {
    std::lock_guard lock(held_mutex_);
    held_.erase(tab);
  }
  {
    std::lock_guard lock(finished_mutex_);
    finished_.erase(tab);
  }
  {
    std::lock_guard lock(committed_mutex_);
    committed_.erase(tab);
  }
  std::lock_guard lock(failed_mutex_);
  failed_.erase(tab);
}

// --- the agent side ---------------------------------------------------------

namespace {
// Replaces a null handle with the system clock, so that clock() can dereference its pointer
// unchecked.
std::shared_ptr<runtime::Clock> clock_or_system(std::shared_ptr<runtime::Clock> clock) {
  return clock ? std::move(clock) : std::make_shared<runtime::SystemClock>();
}
}  // namespace

// The platform domain is later compared by plain equality with what sites::site_of returns, so it
// must be spelled in exactly that form.
Agent::Agent(std::shared_ptr<runtime::Clock> clock, std::string platform_domain)
    : window(clock_or_system(clock)), clock_(clock_or_system(clock)), platform_domain_(std::move(platform_domain)) {}

void CleanFrom::set(std::uint64_t tab, Instant at) {
  std::lock_guard lock(mutex_);
  at_.insert_or_assign(tab, at);
}

void CleanFrom::remove(std::uint64_t tab) {
  std::lock_guard lock(mutex_);
  at_.erase(tab);
}

std::optional<Instant> CleanFrom::get(std::uint64_t tab) const {
  std::lock_guard lock(mutex_);
  auto found = at_.find(tab);
  if (found == at_.end()) return std::nullopt;
  return found->second;
}

void Agent::tab_closed(std::uint64_t tab) {
  tabs.closed(tab);
  clean_from.remove(tab);
  // The slot is shared by all tabs, so it is emptied only when the load in it belongs to the tab
  // that closed.
  agent_load.clear_if([tab](const AgentLoad& load) { return load.tab == tab; });
}

void Agent::load_failed(std::uint64_t tab, const Url& address) {
  tabs.set_failed(tab, address);
  // The engine's error page takes the tab's place: as for a page that
  // starts, the agent's own load ends here.
  load_started(tab, address.href());
}

void Agent::load_started(std::uint64_t tab, std::string_view address) {
  // The agent's load counts once: taken here, so a reload of the same
  // address (by the page, or the person) leaves what the tab shows unknown.
  bool agents = false;
  // The comparison runs inside the slot's lock and reports through `agents`, making match and
  // removal one step: two starts cannot both claim the same load. Tab and address text must both
  // match exactly; otherwise the entry stays in the slot.
  agent_load.clear_if([&](const AgentLoad& load) {
    agents = load.tab == tab && load.address == address;
    return agents;
  });
  if (agents) {
    clean_from.set(tab, clock().now());
  } else {
    // Without this, an earlier agent load's time would go on vouching for a page that something
    // else loaded.
    clean_from.remove(tab);
  }
}

void Agent::taken_back() {
  // The window is cut to ten seconds rather than ended, so driving() stays true for that time and
  // code that asks it still treats the pane as driven. A step begun 60 s ago had 540 s left and
  // now has 10.
  stops.fetch_add(1);
  gate.stop();
  window.move_to(AFTER_STEP);
  marked.fetch_add(1);
}

void Agent::refused_by_guard(std::string_view host, std::string_view reason) {
  log_text::warn(SOURCE,
                 "the browser pane's proxy refused a connection while an agent was driving it (this line stays "
                 "on " TESSALINE_WORD_THIS_COMPUTER ")",
                 {{"host", host}, {"why", reason}});
  // The host and the reason go to the log; the note itself names neither.
  refusals.note(std::string(PRIVATE_REFUSAL));
  refusals.add_host(host);
}

void Agent::refused_while_driving(std::string reason) {
  log_text::warn(SOURCE, "the browser pane refused a navigation while an agent was driving it", {{"why", reason}});
  refusals.note(std::move(reason));
}

namespace {
std::string outside_refusal(std::string_view domain) {
  return "an address outside " + std::string(domain) +
         ", which a Morvane page may not send the pane to while an agent drives; to go there, use "
         "browser_open_url (after the agent has seen a Morvane page, the person is asked)";
}
}  // namespace

// A failed load can only turn the answer to yes. If a platform page is committed and a load of
// another site then fails, the first test does not match and the committed page still gives true.
bool Agent::holds_morvane(std::uint64_t tab) const {
  // A failed load of a platform page counts as one: the tab shows that
  // address.
  if (auto failed = tabs.failed(tab)) {
    const auto site = sites::site_of(*failed);
    if (site && *site == platform_domain_) return true;
  }
  // The finished address is a fallback for a tab without a commit on record; where both exist, the
  // committed one decides.
  auto page = tabs.committed(tab);
  if (!page) page = tabs.finished(tab);
  if (!page) return false;
  const auto site = sites::site_of(*page);
  return site && *site == platform_domain_;
}

// Goes by the hold mark alone, not by the page on show as the driven checks do, and passes nullptr
// so that no outside pass plays a part.
std::expected<void, std::string> Agent::may_navigate_idle(std::uint64_t tab, const Url& address) const {
  if (sites::outside_load_allowed(address, tabs.held(tab), nullptr, platform_domain_)) return {};
  return std::unexpected(outside_refusal(platform_domain_));
}

// Runs two gates in turn, and the first refusal ends the check. Because a pass may be spent here,
// call it once per navigation: asking again for the same address can get another answer.
std::expected<void, std::string> Agent::may_navigate_driven(std::uint64_t tab, const Url& address) {
  bool had_pass = false;
  const auto site = sites::site_of(address);
  const bool platform_page = site && *site == platform_domain_;
  const bool passed = morvane_pass.with(tab, [&](sites::MorvanePass* pass) {
    // Recorded for other addresses too, since the second gate below needs to know whether this tab
    // had a pass.
    had_pass = pass != nullptr;
    // The order of the tests matters: spend() is reached only for a platform page, so a navigation
    // elsewhere does not use up the pass.
    return !platform_page || (pass != nullptr && pass->spend(address));
  });
  if (!passed) {
    return std::unexpected("a " + platform_domain_ +
                           " page, which the agent reaches only by browser_open_url with the person's answer for "
                           "that page");
  }
  bool allowed = false;
  // A held tab is judged without looking at the outside pass, so such a pass cannot take it off
  // the platform domain and is not touched.
  if (tabs.held(tab)) {
    allowed = sites::outside_load_allowed(address, true, nullptr, platform_domain_);
  } else {
    // A tab with a platform pass counts as held even before its platform page has committed. This
    // is worked out before outside_pass locks its slot, which keeps the tab locks from nesting
    // inside that one.
    const bool held = had_pass || holds_morvane(tab);
    allowed = outside_pass.with(tab, [&](sites::OutsidePass* pass) {
      return sites::outside_load_allowed(address, held, pass, platform_domain_);
    });
  }
  if (!allowed) return std::unexpected(outside_refusal(platform_domain_));
  return {};
}

std::expected<void, std::string> Agent::may_open_driven(std::uint64_t opener, const Url& address) const {
  // The opener decides, not the new tab: either its hold mark or a platform page in it is enough.
  // The nullptr below means that opening a window neither uses nor spends the outside pass.
  const bool held = tabs.held(opener) || holds_morvane(opener);
  if (sites::outside_load_allowed(address, held, nullptr, platform_domain_)) return {};
  return std::unexpected(outside_refusal(platform_domain_));
}

void mark_on_main(const std::shared_ptr<Shell>& shell, std::optional<std::string> channel) {
  // The job owns a reference to the shell and its own copy of the channel, as it may run after the
  // caller has returned.
  shell->post_to_main([shell, channel = std::move(channel)] { shell->mark(channel); });
}

void release_later(const std::shared_ptr<Agent>& agent, const std::shared_ptr<Shell>& shell,
                   const asio::any_io_executor& executor) {
  asio::co_spawn(
      executor,
      [agent, shell]() -> asio::awaitable<void> {
        // A sleep that reports false ends the coroutine without releasing anything. RELEASE_DELAY
        // is 250 ms longer than AFTER_STEP, so a window moved to 10 s just before this call has
        // ended when the sleep is over at 10.25 s.
        if (!co_await agent->clock().sleep_for(RELEASE_DELAY)) co_return;
        // The window is tested inside the posted job, right before the release, so a step that
        // starts while the job is queued still keeps its rules.
        shell->post_to_main([agent, shell] {
          // A newer step moved the window: its own release comes later.
          if (agent->driving()) return;
          for (std::uint64_t tab : shell->all_pages()) shell->release_rules(tab);
        });
      },
      asio::detached);
}

tessaline_ui_contract::ops::browser::BrowserDone failed(std::string id, std::string_view message, std::string_view code,
                                                        std::string_view detail) {
  tessaline_ui_contract::ops::browser::BrowserDone done;
  done.id = std::move(id);
  done.ok = false;
  std::string error(message);
  error += "\n\n[";
  error += code;
  error += "] ";
  error += detail;
  done.error = std::move(error);
  return done;
}

std::string url_for_log(const Url& address) {
  return address.scheme + "://" + (address.host ? url_host::serialize(*address.host) : std::string("?"));
}

// --- the person's question --------------------------------------------------

namespace {

using QuestionChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, sites::Answer)>;

// Turns the gate's hold on a question into a channel message. Whoever owns the sender either sends
// an answer or destroys it, and both wake the coroutine waiting in ask_person.
class ChannelSender final : public sites::AnswerSender {
 public:
  explicit ChannelSender(std::shared_ptr<QuestionChannel> channel) : channel_(std::move(channel)) {}
  ~ChannelSender() override {
    if (!sent_) channel_->close();  // dropped without an answer: the asker reads stop
  }
  void send(sites::Answer answer) override {
    // Keeps the destructor from closing a channel that was already used for an answer.
    sent_ = true;
    channel_->try_send(boost::system::error_code{}, answer);
  }

 private:
  std::shared_ptr<QuestionChannel> channel_;
  bool sent_ = false;
};

}  // namespace

asio::awaitable<std::optional<sites::Answer>> ask_person(std::shared_ptr<Agent> agent, std::shared_ptr<Shell> shell,
                                                         QuestionParts parts) {
  auto executor = co_await asio::this_coro::executor;
  // Room for one message lets an answer arrive before the receive below has started; with no
  // buffer, try_send would find no receiver and the answer would be lost.
  auto channel = std::make_shared<QuestionChannel>(executor, 1);
  // Opened before the bar is told to show it, so the id in the question already names an open one
  // when the person can answer.
  const std::uint64_t id = agent->gate.open(parts.site, std::make_unique<ChannelSender>(channel));
  // However the asking ends (answered, timed out, or abandoned by its caller):
  // the bar hides the question, and the question closes unless a newer one
  // took its place. Declared in this order so that the closing runs first.
  struct HideBand {
    std::shared_ptr<Shell> shell;
    ~HideBand() {
      shell->post_to_main([s = shell] { s->hide_question(); });
    }
  } hide{shell};
  struct Closes {
    Agent& agent;
    std::uint64_t id;
    ~Closes() { agent.gate.close(id); }
  } closes{*agent, id};

  sites::Question question{parts.site, parts.channel, parts.ask, id, parts.action};
  shell->post_to_main([shell, question = std::move(question)] { shell->show_question(question); });

  const Instant deadline = agent->clock().now() + QUESTION_LIMIT;
  // Races the answer against the deadline. as_tuple turns a closed channel into an error code
  // instead of an exception, which lets it be read as an answer below.
  auto raced = tessaline_ui_contract::together::unless(channel->async_receive(asio::as_tuple(asio::use_awaitable)),
                                                       agent->clock().sleep_until(deadline));
  auto outcome = co_await std::move(raced);
  // An empty outcome means the deadline came first. It stays distinct from stop, which the next
  // test gives for a channel closed without an answer.
  if (!outcome) co_return std::nullopt;
  auto [ec, answer] = *outcome;
  if (ec) co_return sites::Answer::stop;
  co_return answer;
}

// --- navigation checks ------------------------------------------------------

bool private_address(const pane_guard::SocketAddress& address) {
  if (const auto* v4 = std::get_if<pane_guard::Ipv4Bytes>(&address.ip)) return browser::private_v4(*v4);
  // An address that is not IPv4 must hold IPv6 bytes here; std::get throws for anything else.
  return browser::private_v6(std::get<pane_guard::Ipv6Bytes>(address.ip));
}

// Shared by the checks object and its running coroutines, so a look-up can finish after the object
// is gone. The fields are filled by the constructor and then only read, apart from the atomic
// counter.
struct NavigationChecks::State {
  std::shared_ptr<Agent> agent;
  std::shared_ptr<const guard::GuardCell> guard;
  asio::any_io_executor executor;
  NameLookup lookup;
  PrivateJudge private_address;
  std::function<std::expected<Url, std::string>(std::string_view)> open_policy;
  std::size_t outstanding_limit = 0;
  // Look-ups under way.
  std::atomic<std::size_t> outstanding{0};
};

namespace {

// A name still to be looked up.
struct Pending {
  // Owns its strings, because the coroutine that receives it outlives the judged address they are
  // copied from.
  std::string host;
  std::uint16_t port = 0;
  std::string for_log;
  Instant deadline;
};

// A finding about this computer or a private network goes to the local log
// only; the caller gets the general sentence.
Decision finding(std::string detail) {
  log_text::warn(SOURCE,
                 "an agent's address was refused (this line stays on " TESSALINE_WORD_THIS_COMPUTER ")",
                 {{"detail", detail}});
  return std::unexpected(std::string(PRIVATE_REFUSAL));
}

std::variant<Decision, Pending> decide_before_lookup(const NavigationChecks::State& s, const Url& address) {
  // Taken first, so time spent in the policy and the memory counts against LOOKUP_LIMIT: if they
  // take 100 ms, 1.4 s remain for the look-up.
  const Instant start = s.agent->clock().now();
  if (address.scheme != "http" && address.scheme != "https") return Decision{};
  const std::string for_log = url_for_log(address);
  // From here on the host and port come from the address as the policy returned it, not from the
  // one passed in.
  auto judged = s.open_policy(address.href());
  if (!judged) return finding(for_log + " is " + judged.error());
  const auto* domain = judged->host ? std::get_if<url_host::Domain>(&*judged->host) : nullptr;
  // Address literals were judged by the policy above.
  if (domain == nullptr) return Decision{};
  const std::string& host = domain->name;
  // Asked before the remembered look-ups, so a public result from seconds ago cannot outweigh a
  // private address the guard actually saw. The guard is optional: a null cell or an empty one
  // skips this test.
  if (const auto* guard = s.guard ? s.guard->get() : nullptr; guard != nullptr && guard->reached_private(host)) {
    return finding(for_log + " reached " TESSALINE_WORD_THIS_COMPUTER
                             " or a private network through the pane within the hour");
  }
  // A remembered result settles the matter either way without a new look-up; with nothing fresh,
  // the name goes on to the resolver.
  if (const auto known = s.agent->known.find(host, start)) {
    if (*known) return Decision{};
    return finding(for_log + " pointed at " TESSALINE_WORD_THIS_COMPUTER " or a private network moments ago");
  }
  const std::uint16_t port = judged->port.value_or(web_text::web_url::default_port(judged->scheme).value_or(443));
  return Pending{host, port, for_log, start + LOOKUP_LIMIT};
}

asio::awaitable<Decision> decide_after_lookup(std::shared_ptr<NavigationChecks::State> s, Pending p) {
  // A place among the look-ups under way, or a refusal at once.
  if (s->outstanding.fetch_add(1) >= s->outstanding_limit) {
    s->outstanding.fetch_sub(1);
    co_return std::unexpected(std::string(LOOKUP_BUSY));
  }
  // Declared after the busy refusal, which has already given its place back, so the count falls
  // exactly once on either path. The destructor also covers exceptions and cancellation.
  struct Place {
    std::atomic<std::size_t>& outstanding;
    ~Place() { outstanding.fetch_sub(1); }
  } place{s->outstanding};

  // The look-up against this check's own limit; whichever ends first cancels
  // the other, so a look-up given up holds its place no longer.
  auto racing =
      tessaline_ui_contract::together::unless(s->lookup(p.host, p.port), s->agent->clock().sleep_until(p.deadline));
  const std::optional<pane_guard::LookupResult> raced = co_await std::move(racing);
  // Slow and failed look-ups are refused but not remembered, so the next navigation to that name
  // tries again.
  if (!raced) co_return std::unexpected(std::string(LOOKUP_SLOW));
  const pane_guard::LookupResult& answer = *raced;
  if (!answer) co_return std::unexpected(std::string(LOOKUP_FAILED));
  if (answer->empty()) co_return finding(p.for_log + " has no address");
  // Read after the look-up, so the 5 s or 60 s of the remembered result run from the answer and
  // not from the question.
  const Instant now = s->agent->clock().now();
  for (const auto& address : *answer) {
    // One private address is enough to refuse the name, whatever its position: an answer with a
    // public and a private address is refused and remembered as private.
    if (s->private_address(address)) {
      s->agent->known.remember(p.host, false, now);
      co_return finding(p.for_log + " points at " + address.ip_text());
    }
  }
  // Reached only after the whole list was judged, so a name is not remembered as public on the
  // strength of its first address.
  s->agent->known.remember(p.host, true, now);
  co_return Decision{};
}

}  // namespace

NavigationChecks::NavigationChecks(std::shared_ptr<Agent> agent, std::shared_ptr<const guard::GuardCell> guard,
                                   asio::any_io_executor executor, Options options)
    : state_(std::make_shared<State>()) {
  state_->agent = std::move(agent);
  state_->guard = std::move(guard);
  state_->executor = std::move(executor);
  if (options.lookup) {
    state_->lookup = std::move(options.lookup);
  } else {
    // The resolver options live in the closure and so in the shared state, which each running
    // look-up keeps alive.
    state_->lookup = [resolver = std::move(options.resolver)](std::string host, std::uint16_t port) {
      return pane_guard::resolve(std::move(host), port, resolver);
    };
  }
  state_->private_address =
      options.private_address ? std::move(options.private_address) : PrivateJudge(&agent::private_address);
  state_->outstanding_limit = options.outstanding;
  if (options.open_policy) {
    state_->open_policy = std::move(options.open_policy);
  } else {
    // Translates the contract's refusal into text, so that a supplied policy and the default one
    // give decide_before_lookup the same kind of result.
    state_->open_policy = [](std::string_view text) -> std::expected<Url, std::string> {
      auto judged = browser::agent_may_open(text);
      if (!judged) return std::unexpected(std::string(browser::refusal_reason(judged.error())));
      return std::move(*judged);
    };
  }
}

NavigationChecks::NavigationChecks(std::shared_ptr<Agent> agent, std::shared_ptr<const guard::GuardCell> guard,
                                   asio::any_io_executor executor)
    : NavigationChecks(std::move(agent), std::move(guard), std::move(executor), Options{}) {}

// Look-ups under way hold the state and end by their own limit.
NavigationChecks::~NavigationChecks() = default;

void NavigationChecks::may_navigate(const Url& address, std::function<void(Decision)> done) {
  auto first = decide_before_lookup(*state_, address);
  if (auto* decided = std::get_if<Decision>(&first)) {
    // May run before this call returns, so the caller must not hold a lock that `done` also takes.
    done(std::move(*decided));
    return;
  }
  // The first argument of the handler must be tested before the second: after an exception asio
  // passes a default Decision, and a default Decision means allowed.
  asio::co_spawn(state_->executor,
                 decide_after_lookup(state_, std::get<Pending>(std::move(first))),
                 [done = std::move(done)](std::exception_ptr failure, Decision decision) {
                   // A look-up that broke down is a refusal like one that failed.
                   done(failure ? Decision(std::unexpected(std::string(LOOKUP_FAILED))) : std::move(decision));
                 });
}

asio::awaitable<Decision> NavigationChecks::may_navigate(Url address) {
  // The body starts when the result is awaited, not when the function is called, so the checks
  // object must still exist then. From this copy on, the state no longer depends on it.
  auto state = state_;
  auto first = decide_before_lookup(*state, address);
  if (auto* decided = std::get_if<Decision>(&first)) co_return std::move(*decided);
  auto after = decide_after_lookup(state, std::get<Pending>(std::move(first)));
  co_return co_await std::move(after);
}

}  // namespace tessaline_desktop::pane::agent
