#pragma once

// The agent's side of the browser pane that needs no window: the driving
// window and its delayed release, the refusal notes for the agent, the
// memory of looked-up names, the tabs held on the platform domain, the
// person's question, and the navigation checks while an agent drives.
//
// The driving window runs on the monotonic clock: a wall-clock step (the
// person or the network setting the time) neither ends the window in the
// middle of a step nor stretches it.
//
// Navigation checks never block their caller's thread: the name look-up runs
// asynchronously (c-ares, holding no thread) within 1.5 s, and the decision
// is handed to the caller's completion when it is known. No look-up waits
// behind another, so a name that never resolves delays only its own check;
// the number of look-ups under way is bounded, and one more is refused
// instead of waiting.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "pane/sites.hpp"
#include "pane_guard/address.hpp"
#include "pane_guard/resolver.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui_contract/ops/browser.hpp"
#include "web_text/web_url.hpp"
#include "platform_words/words.hpp"

namespace tessaline_desktop::pane {

namespace guard {
class GuardCell;
}

namespace agent {

using web_text::web_url::Url;
using Instant = runtime::Clock::Instant;
using Duration = runtime::Clock::Duration;

// How far the window moves.
inline constexpr std::chrono::milliseconds STEP_WINDOW{600'000};  // a step starts
inline constexpr std::chrono::milliseconds AFTER_STEP{10'000};    // a step ends; Stop; a sign-in change
inline constexpr std::chrono::milliseconds RELEASE_DELAY{10'250};

// The refusal the agent learns when an address points at this computer or a
// private network; the details stay in the local log.
inline constexpr std::string_view PRIVATE_REFUSAL =
    "an address on the person's own " TESSALINE_WORD_COMPUTER " or private network, or a name pointing at one";

// While the monotonic clock is before its end, an agent drives the pane.
class DrivingWindow {
 public:
  explicit DrivingWindow(std::shared_ptr<runtime::Clock> clock);

  bool driving() const;
  // Moves the end to `ahead` from now (one atomic exchange).
  void move_to(Duration ahead);
  // The end, or nothing when the window was never opened.
  std::optional<Instant> ends() const;

 private:
  std::shared_ptr<runtime::Clock> clock_;
  std::atomic<Duration::rep> until_;  // ticks since the clock's epoch
};

// The notes for the agent's current command: the last refusal, and the hosts
// the guard refused (at most 64, oldest first, no duplicates).
class Refusals {
 public:
  static constexpr std::size_t MAX_HOSTS = 64;

  void note(std::string reason);
  std::optional<std::string> take();
  void add_host(std::string_view host);  // lower case, brackets and trailing dots removed
  std::vector<std::string> hosts() const;
  // The runner empties both at the start of each command.
  void reset();

 private:
  mutable std::mutex note_mutex_;
  std::optional<std::string> note_;
  mutable std::mutex hosts_mutex_;
  std::vector<std::string> hosts_;
};

// The results of the agent's own name look-ups: public ones are trusted for
// 5 s, private ones refused for 60 s; at most 256.
class Known {
 public:
  static constexpr std::size_t MAX_ENTRIES = 256;

  // The newest fresh entry for exactly this host: whether it was public.
  std::optional<bool> find(std::string_view host, Instant now) const;
  void remember(std::string host, bool is_public, Instant now);
  std::size_t size() const;

 private:
  struct Entry {
    std::string host;
    Instant at;
    bool is_public = false;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;  // oldest first
};

// What the agent side keeps per tab: the tabs held on the platform domain,
// the addresses whose load last started and last finished in each, and the
// address whose load failed there since (the tab then shows the engine's
// error page at it, until a page commits again).
class TabMarks {
 public:
  void hold(std::uint64_t tab);
  bool held(std::uint64_t tab) const;
  // Also forgets the tab's failed load.
  void set_committed(std::uint64_t tab, Url address);
  void set_finished(std::uint64_t tab, Url address);
  void set_failed(std::uint64_t tab, Url address);
  std::optional<Url> committed(std::uint64_t tab) const;
  std::optional<Url> finished(std::uint64_t tab) const;
  std::optional<Url> failed(std::uint64_t tab) const;
  // Forgets everything kept for the tab, each lock in turn.
  void closed(std::uint64_t tab);

 private:
  mutable std::mutex held_mutex_;
  std::set<std::uint64_t> held_;
  mutable std::mutex committed_mutex_;
  std::map<std::uint64_t, Url> committed_;
  mutable std::mutex finished_mutex_;
  std::map<std::uint64_t, Url> finished_;
  mutable std::mutex failed_mutex_;
  std::map<std::uint64_t, Url> failed_;
};

// One tab's pass in a mutex-held slot: the agent's open step puts it, a
// navigation of that tab checks (and may spend) it in place with `with`.
// `Mutex` is std::mutex but for a test that watches the slot's locking.
template <class Pass, class Mutex = std::mutex>
class PassSlot {
 public:
  // Runs `check` on this tab's pass, or on nullptr when the slot holds none
  // or another tab's, with the slot locked throughout: a pass put meanwhile
  // by the open step is never overwritten by an older one put back.
  template <class Check>
  auto with(std::uint64_t tab, Check&& check) {
    std::lock_guard lock(mutex_);
    Pass* pass = slot_ && slot_->first == tab ? &slot_->second : nullptr;
    return std::forward<Check>(check)(pass);
  }
  void put(std::uint64_t tab, Pass pass) {
    std::lock_guard lock(mutex_);
    slot_.emplace(tab, std::move(pass));
  }
  // The pass when it is this tab's; the slot is then empty until put back.
  std::optional<Pass> take(std::uint64_t tab) {
    std::lock_guard lock(mutex_);
    if (!slot_ || slot_->first != tab) return std::nullopt;
    auto pass = std::move(slot_->second);
    slot_.reset();
    return pass;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    slot_.reset();
  }

 private:
  Mutex mutex_;
  std::optional<std::pair<std::uint64_t, Pass>> slot_;
};

// A value in a mutex-held slot, each use taken alone.
template <class T>
class Slot {
 public:
  void put(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // The value, leaving the slot empty.
  std::optional<T> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, std::nullopt);
  }
  std::optional<T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    value_.reset();
  }
  // Empties the slot when `drop` holds for its value.
  template <class Drop>
  void clear_if(Drop&& drop) {
    std::lock_guard lock(mutex_);
    if (value_ && std::forward<Drop>(drop)(*value_)) value_.reset();
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

// The load the agent's open step started: its tab and its address text.
struct AgentLoad {
  std::uint64_t tab = 0;
  std::string address;
};

// Per tab, the moment the agent's own load started there: what the tab
// shows counts from then.
class CleanFrom {
 public:
  void set(std::uint64_t tab, Instant at);
  void remove(std::uint64_t tab);
  std::optional<Instant> get(std::uint64_t tab) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Instant> at_;
};

// The agent side's process-wide state. One is made at start-up and shared
// by the runner, the guard's rule, the navigation checks and the bar.
class Agent {
 public:
  Agent(std::shared_ptr<runtime::Clock> clock, std::string platform_domain);

  runtime::Clock& clock() const { return *clock_; }
  const std::shared_ptr<runtime::Clock>& clock_handle() const { return clock_; }
  const std::string& platform_domain() const { return platform_domain_; }

  bool driving() const { return window.driving(); }

  // The person took the pane back (the bar's Stop) or the app's sign-in
  // changed: the stop count rises, an open question ends with stop, the
  // window ends ten seconds from now, and the mark count rises so that no
  // delayed unmark of an earlier step applies. The caller then takes the
  // mark away (and, for Stop, schedules the release and ends the loan).
  void taken_back();

  // The guard refused a connection while an agent drove: logs it (on this
  // computer only), notes the generic refusal for the agent and lists the
  // host.
  void refused_by_guard(std::string_view host, std::string_view reason);
  // A page view refused a navigation while an agent drove.
  void refused_while_driving(std::string reason);

  // Whether a tab shows (or last loaded) a page on the platform domain.
  bool holds_morvane(std::uint64_t tab) const;
  // The check of a tab's navigation while no agent drives: a tab held on the
  // platform domain stays there.
  std::expected<void, std::string> may_navigate_idle(std::uint64_t tab, const Url& address) const;
  // The checks of a tab's navigation while an agent drives that need no
  // look-up, in order: the platform pass (a platform page needs the tab's
  // pass: its exact address once, then its host), then leaving the platform
  // domain. May mark a pass used. The name check comes after
  // (`NavigationChecks::may_navigate`).
  std::expected<void, std::string> may_navigate_driven(std::uint64_t tab, const Url& address);
  // Whether a page's new window may open in a tab while an agent drives.
  std::expected<void, std::string> may_open_driven(std::uint64_t opener, const Url& address) const;
  void hold_tab(std::uint64_t tab) { tabs.hold(tab); }
  bool tab_held(std::uint64_t tab) const { return tabs.held(tab); }
  // Forgets everything kept for a closed tab.
  void tab_closed(std::uint64_t tab);
  // A page view's load started (at its commit) in a tab: when it is the
  // agent's own load (which is then taken), the tab's page counts from now;
  // any other load there makes what it shows unknown.
  void load_started(std::uint64_t tab, std::string_view address);
  // A page view's load of `address` failed in a tab: the tab holds the
  // failed load, and the agent's own load there ends as at a start.
  void load_failed(std::uint64_t tab, const Url& address);

  // The person's answer applied to the always-allowed sites.
  sites::Settled settle(const sites::Ask& ask, std::optional<sites::Answer> outcome,
                        std::optional<std::uint64_t> forgotten_before) {
    return sites.settle(ask, outcome, forgotten_before, platform_domain_);
  }
  std::optional<std::uint64_t> sites_forgotten() const { return sites.forgotten(); }
  void remove_site(std::string_view site) { sites.remove(site); }
  void forget_sites() { sites.forget(); }

  DrivingWindow window;
  std::atomic<std::uint64_t> stops{0};   // how often the pane was taken back
  std::atomic<std::uint64_t> marked{0};  // how often the mark was set or taken back
  Refusals refusals;
  Known known;
  TabMarks tabs;
  sites::Gate gate;
  sites::SiteList sites;
  // The passes of the agent's open step (one tab each).
  PassSlot<sites::MorvanePass> morvane_pass;
  PassSlot<sites::OutsidePass> outside_pass;
  // Loads finished, and loads failed, in the front tab.
  std::atomic<std::uint64_t> loads{0};
  std::atomic<std::uint64_t> failures{0};
  // The command under way: the session whose agent drives, a line the pages
  // noted for the agent, the agent's own load and since when each tab
  // shows it.
  Slot<std::string> channel;
  Slot<std::string> noted;
  Slot<AgentLoad> agent_load;
  CleanFrom clean_from;
  // Set once the person let an agent act on a platform page; from then on
  // every step outside the platform domain asks.
  std::atomic<bool> seen_morvane{false};

 private:
  std::shared_ptr<runtime::Clock> clock_;
  std::string platform_domain_;
};

// What the agent side needs of the window shell. Posted jobs run on the main
// thread; the other operations are called there only.
class Shell {
 public:
  virtual ~Shell() = default;
  // Posts a job to the main thread; false when the event loop is gone.
  virtual bool post_to_main(std::function<void()> job) = 0;
  // Every tab page's id.
  virtual std::vector<std::uint64_t> all_pages() = 0;
  // Posts to a page view the release of the rules that refuse this
  // computer's addresses.
  virtual void release_rules(std::uint64_t tab) = 0;
  // The agent mark in the bar: a session's agent, or none.
  virtual void mark(std::optional<std::string> channel) = 0;
  // The question in the bar, and its end.
  virtual void show_question(const sites::Question& question) = 0;
  virtual void hide_question() = 0;

  // What the command runner asks of the pages before a step. Each job is
  // posted to a page view on the main thread and answers once through its
  // callback (on the main thread); an answer never given is the caller's
  // time-out. A false return means the job could not be posted. Until the
  // content-rule lists and the capture control are wired these answer "not
  // ready", which refuses every command.
  //
  // Whether the rules that refuse this computer's addresses compiled and the
  // load watcher can run (the runner refuses before touching anything if not).
  virtual bool rules_ready() { return false; }
  // Puts those rules on a tab's page; the answer says whether they are on.
  virtual bool hold_rules(std::uint64_t tab, std::function<void(bool on)> answer) {
    (void)tab;
    (void)answer;
    return false;
  }
  // Ends a tab's microphone, camera and screen sharing; `confirmed` runs when
  // the view confirms.
  virtual bool stop_capture(std::uint64_t tab, std::function<void()> confirmed) {
    (void)tab;
    (void)confirmed;
    return false;
  }
  // Whether a tab's microphone, camera and display capture are all off.
  virtual bool capture_off(std::uint64_t tab, std::function<void(bool off)> answer) {
    (void)tab;
    (void)answer;
    return false;
  }
  // Whether any page holds pointer lock (read on any thread).
  virtual bool pointer_held() { return false; }
  // The hosts of every frame of a tab's page, or nothing when they cannot be
  // listed (which refuses the step).
  virtual bool frame_hosts(std::uint64_t tab,
                           std::function<void(std::optional<std::vector<std::string>> hosts)> answer) {
    (void)tab;
    (void)answer;
    return false;
  }
  // Whether the load watcher runs and saw a page ask for this computer's or
  // a private network's address at or after `since` (at any time when
  // `since` is unknown). Read on any thread.
  virtual bool local_since(std::optional<Instant> since) {
    (void)since;
    return false;
  }
};

// Posts the bar's agent mark to the main thread (a failed post is dropped).
void mark_on_main(const std::shared_ptr<Shell>& shell, std::optional<std::string> channel);

// After 10.25 s, on the main thread, takes the rules off every page when the
// window has ended by then; a step that moved it meanwhile schedules its own
// release.
void release_later(const std::shared_ptr<Agent>& agent, const std::shared_ptr<Shell>& shell,
                   const boost::asio::any_io_executor& executor);

// The failure form of a done record: the message, a blank line, the code in
// square brackets, a space and the detail.
tessaline_ui_contract::ops::browser::BrowserDone failed(std::string id, std::string_view message, std::string_view code,
                                                        std::string_view detail);

// An address as it may be logged: "{scheme}://{host}", "?" for a missing
// host; never a path, query or fragment.
std::string url_for_log(const Url& address);

// What a question is about.
struct QuestionParts {
  std::string site;
  std::string channel;
  std::optional<sites::Outside> ask;
  std::optional<std::uint8_t> action;
};

inline constexpr std::chrono::seconds QUESTION_LIMIT{120};

// Puts a question to the person and waits up to 120 s for the answer: the
// answer, stop (a newer question, the bar's Stop, a dropped question), or
// nothing when the time ran out. However it ends, the question is closed
// (unless a newer one is open) and the bar is told to hide it.
boost::asio::awaitable<std::optional<sites::Answer>> ask_person(std::shared_ptr<Agent> agent,
                                                                std::shared_ptr<Shell> shell, QuestionParts parts);

// The decision on one navigation: allowed, or the refusal text.
using Decision = std::expected<void, std::string>;
using Lookup = std::function<pane_guard::LookupResult(std::string_view host, std::uint16_t port)>;
// A look-up that holds no thread while it waits. The checks race it against
// their time limit and cancel it when the limit comes first; it must then end
// promptly.
using NameLookup =
    std::function<boost::asio::awaitable<pane_guard::LookupResult>(std::string host, std::uint16_t port)>;
using PrivateJudge = std::function<bool(const pane_guard::SocketAddress&)>;

inline constexpr std::chrono::milliseconds LOOKUP_LIMIT{1'500};
inline constexpr std::string_view LOOKUP_FAILED = "the name could not be looked up";
inline constexpr std::string_view LOOKUP_SLOW = "the name lookup took over 1 s";
inline constexpr std::string_view LOOKUP_BUSY = "too many names are being looked up at once";

// The checks that keep a driving agent on public web addresses.
class NavigationChecks {
 public:
  struct Options {
    NameLookup lookup;                     // default: c-ares with `resolver`
    pane_guard::ResolverOptions resolver;  // default: the system's resolver settings
    PrivateJudge private_address;          // default: the address policy, by family
    std::size_t outstanding = 10;          // the most look-ups under way at once
    // The address policy for agents: the address as judged, or the phrase
    // that reads after "is" (default: the contract's policy).
    std::function<std::expected<Url, std::string>(std::string_view)> open_policy;
  };

  NavigationChecks(std::shared_ptr<Agent> agent, std::shared_ptr<const guard::GuardCell> guard,
                   boost::asio::any_io_executor executor, Options options);
  NavigationChecks(std::shared_ptr<Agent> agent, std::shared_ptr<const guard::GuardCell> guard,
                   boost::asio::any_io_executor executor);
  ~NavigationChecks();
  NavigationChecks(const NavigationChecks&) = delete;
  NavigationChecks& operator=(const NavigationChecks&) = delete;

  // Decides on a navigation. `done` runs exactly once: at once on the
  // caller's thread when no look-up is needed, else on a runtime thread
  // within 1.5 s of the call on the agent's clock. Never blocks.
  void may_navigate(const Url& address, std::function<void(Decision)> done);
  // The same, awaited.
  boost::asio::awaitable<Decision> may_navigate(Url address);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Whether an address is this computer's or a private network's, judged by
// the address policy for its family.
bool private_address(const pane_guard::SocketAddress& address);

}  // namespace agent
}  // namespace tessaline_desktop::pane
