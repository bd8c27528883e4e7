// Opening an address for an agent, and the checks of the page in front
// before an agent may use it.

#include <exception>
#include <utility>

#include "log_text/log.hpp"
#include "pane/driving.hpp"
#include "pane/guard_cell.hpp"
#include "pane/main_job.hpp"
#include "pane/pane.hpp"
#include "pane_guard/address.hpp"
#include "pane_guard/guard.hpp"
#include "platform_words/words.hpp"
#include "tessaline_ui_contract/ops/browser_policy.hpp"
#include "web_text/ascii.hpp"
#include "web_text/url_host.hpp"

namespace tessaline_desktop::pane::agent {

namespace {

namespace asio = boost::asio;
namespace browser = tessaline_ui_contract::ops::browser;

constexpr std::string_view OPEN_SOURCE = "tessaline_desktop::pane::agent";
constexpr std::string_view REFUSED_MESSAGE = "The browser pane does not open that address for an agent.";
constexpr std::string_view BUSY_MESSAGE = "The browser pane did not answer. Try again in a moment.";
constexpr std::string_view UNUSABLE_MESSAGE =
    "The page in the browser pane is not one an agent may use (it is on the person's own " TESSALINE_WORD_COMPUTER
    " or private network, or has no web address).";
constexpr std::string_view LOCAL_MESSAGE =
    "The page in the browser pane shows something from the person's own " TESSALINE_WORD_COMPUTER
    " or private network, so an agent may not use it.";
constexpr std::string_view CHECK_MESSAGE = "The browser pane could not check the page it shows.";
constexpr std::string_view CHECK_STOPPED = "the name lookup stopped unexpectedly";
constexpr std::string_view LOAD_FAILED_MESSAGE = "The browser pane could not load that page.";

// For example "[::1]" becomes "::1" and "Example.COM." becomes "example.com".
std::string bare_host(std::string_view host) {
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return web_text::ascii_lowered(host);
}

std::string host_text(const Url& address) {
  return address.host ? web_text::url_host::serialize(*address.host) : std::string();
}

// An address for which `site_of` gives nothing counts as off the platform.
bool on_platform(const Url& address, std::string_view domain) {
  auto site = sites::site_of(address);
  return site && *site == domain;
}

// Clears the open step's passes however the step ends.
struct EndPass {
  Agent* agent = nullptr;
  ~EndPass() {
    if (agent == nullptr) return;
    agent->morvane_pass.clear();
    agent->outside_pass.clear();
  }
};

}  // namespace

// The given host is stripped and lower-cased once, and the recorded hosts are lower-cased as they
// are compared, so letter case does not matter.
bool guard_refused(const Agent& agent, std::string_view host) {
  const std::string name = bare_host(host);
  for (const auto& refused : agent.refusals.hosts()) {
    if (web_text::ascii_lowered(refused) == name) return true;
  }
  return false;
}

LoadsBefore loads_now(const Agent& agent) {
  return LoadsBefore{.loads = agent.loads.load(), .failures = agent.failures.load()};
}

// Polls two counters against the values in `before`, which were read ahead of the load: with 4
// loads before and 5 now, the page has loaded. The limit is tested first, so a limit of zero gives
// `not_loaded` at once, and a finished load wins when both counters have moved. A refused host
// also gives `not_loaded`, so the caller has to ask `guard_refused` again to tell it from a
// timeout.
asio::awaitable<Waited> wait_for_load(std::shared_ptr<Driver> d, Duration limit, std::string host, LoadsBefore before) {
  const Instant start = d->agent->clock().now();
  for (;;) {
    const Instant now = d->agent->clock().now();
    // A clock reading at or before the start counts as no time passed, so the difference never
    // goes negative.
    if ((now > start ? now - start : Duration::zero()) >= limit) co_return Waited::not_loaded;
    if (d->agent->loads.load() > before.loads) co_return Waited::loaded;
    if (d->agent->failures.load() > before.failures) co_return Waited::failed;
    if (guard_refused(*d->agent, host)) co_return Waited::not_loaded;
    co_await d->agent->clock().sleep_for(LOAD_POLL);
  }
}

// Picks the tab for an agent's address and starts the load, in one go on the main thread. The
// choice is made inside `with`; the passes, the hold and the load follow once it has returned. The
// passes must be in place before `load_in`, because the load they are meant for begins there.
TabChoice choose_tab(platform::Shell& shell, Agent& agent, const Url& address, const std::string& name,
                     std::optional<sites::MorvanePass> morvane, std::optional<sites::OutsidePass> outside) {
  ensure_bar(shell);
  struct Chosen {
    std::optional<std::uint64_t> tab;
    bool new_tab = false;
  };
  const bool platform_address = on_platform(address, agent.platform_domain());
  auto chosen = with([&](Pane& p) -> Chosen {
    const auto current = p.tabs.current;
    const tabs::Tab* tab = current ? p.tabs.find(*current) : nullptr;
    // A tab counts as the person's once it is used and has no opener. A fresh tab without an
    // opener may be taken over, and one that already has an opener is used again.
    const bool persons = tab != nullptr && tab->used && !tab->opener;
    // A held tab is used again for a platform address; for an address elsewhere a new tab is added
    // instead.
    const bool held_off = tab != nullptr && agent.tab_held(tab->id) && !platform_address;
    if (tab != nullptr && !persons && !held_off) {
      // Looked up again because `tab` points to a const tab. The opener becomes this session's
      // name, also when another session had opened the tab.
      p.tabs.find(tab->id)->opener = name;
      p.sync();
      return Chosen{tab->id, false};
    }
    // "A new tab" tells the agent it left the tab in front alone; with no
    // tab in front there was nothing to leave.
    auto added = p.tabs.add(name, std::nullopt, false);
    // No id came back from `add`; the empty `tab` is turned into the `full` answer below, and
    // nothing is loaded.
    if (!added) return Chosen{std::nullopt, true};
    p.sync();
    return Chosen{*added, tab != nullptr};
  });
  if (!chosen) return TabChoice{};
  if (!chosen->tab) {
    const std::string who = name.empty() ? std::string("The session") : name;
    note_with(who + "\u2019s agent could not open a tab. " + std::string(tabs::LIMIT_NOTE), std::nullopt);
    reveal();
    return TabChoice{.kind = TabChoice::Kind::full};
  }
  const std::uint64_t tab = *chosen->tab;
  // Records which tab loads which address for the agent; `open_url` clears it once its wait is
  // over.
  agent.agent_load.put(AgentLoad{tab, address.href()});
  // Both passes are either set or cleared here, so one left from an earlier step cannot carry over
  // to this load.
  if (morvane) {
    agent.hold_tab(tab);
    agent.morvane_pass.put(tab, std::move(*morvane));
  } else {
    agent.morvane_pass.clear();
  }
  if (outside) {
    agent.outside_pass.put(tab, std::move(*outside));
  } else {
    agent.outside_pass.clear();
  }
  // Asked of the agent again instead of testing `morvane`, since a tab held by an earlier step may
  // have been chosen for a platform address that came without a pass.
  if (agent.tab_held(tab)) hold_page(shell, tab);
  // Read before the load starts; read afterwards, a load that ended quickly would already be
  // counted and the wait would run to its limit.
  const LoadsBefore before = loads_now(agent);
  load_in(shell, tab, address);
  reveal();
  return TabChoice{.kind = TabChoice::Kind::chosen, .new_tab = chosen->new_tab, .before = before};
}

// Checks the address, picks a tab on the main thread, waits for the load and then describes the
// page. The address passes `may_open`, the parser and the awaited `may_navigate` before a tab is
// touched, so a refusal there leaves the pane as it was. After the load the guard is asked again,
// because a name can turn out to point at a private network only when the page loads. A load that
// runs out of time is still answered with `ok`, with a text that says so.
asio::awaitable<BrowserDone> open_url(std::shared_ptr<Driver> d, std::string name, std::string id, std::string address,
                                      bool morvane) {
  d->ready();
  auto allowed = d->may_open(address);
  if (!allowed) {
    co_return failed(std::move(id),
                     REFUSED_MESSAGE,
                     "browser_address_refused",
                     "the address is " + allowed.error() + "; use a public http or https address");
  }
  auto target = web_text::web_url::parse(allowed->href());
  if (!target) {
    co_return failed(std::move(id),
                     "The browser pane could not read that address.",
                     "browser_bad_address",
                     "the address did not parse");
  }
  // A check that throws is a check that did not happen: the address is not
  // opened.
  std::optional<Decision> checked;
  try {
    auto checking = d->may_navigate(*target);
    checked = co_await std::move(checking);
  } catch (const std::exception&) {
    checked.reset();
  }
  // Three outcomes are kept apart: an empty optional means the check threw, a held error means the
  // address was refused, and a held success lets the step go on. The first two end the step before
  // a tab is chosen.
  if (!checked) {
    log_text::warn(OPEN_SOURCE, "the name check of an agent's address stopped unexpectedly");
    co_return failed(
        std::move(id), "The browser pane could not check that address.", "browser_check_failed", CHECK_STOPPED);
  }
  if (!*checked) {
    co_return failed(
        std::move(id), REFUSED_MESSAGE, "browser_address_refused", checked->error() + "; use a public web address");
  }
  const std::string host = host_text(*target);
  // An address off the platform gets an outside pass, and `morvane` asks for the other one. A
  // platform address without `morvane` gets neither, so `choose_tab` clears both.
  std::optional<sites::MorvanePass> morvane_pass;
  if (morvane) morvane_pass = sites::MorvanePass::make(*target);
  std::optional<sites::OutsidePass> outside_pass;
  if (!on_platform(*target, d->agent->platform_domain())) outside_pass = sites::OutsidePass::make(*target);

  // As a local of the coroutine it is destroyed on each `co_return` below and also when an
  // exception leaves the step. The raw pointer stays good because the parameter `d`, which holds
  // the agent, is destroyed after the locals.
  EndPass end_pass{d->agent.get()};
  // The tab choice may wait for the main thread as long as the step may.
  auto choosing = on_main<TabChoice>(
      *d->agent,
      *d->shell,
      OPEN_LIMIT,
      [d, name, target = *target, morvane_pass, outside_pass](Send<TabChoice> send) mutable {
        // The job holds `d` and its own copies of the name, address and passes. It may still run
        // after the wait has given up, when this coroutine's locals are gone; its answer is then
        // dropped.
        send(choose_tab(*d->platform, *d->agent, target, name, std::move(morvane_pass), std::move(outside_pass)));
      });
  auto choice = co_await std::move(choosing);
  // Covers all three misses alike: the job could not be posted, ended without an answer, or
  // answered too late.
  if (!choice) {
    co_return failed(std::move(id),
                     BUSY_MESSAGE,
                     "browser_step_failed",
                     "the app's main thread could not be reached to open the address");
  }
  if (choice->kind == TabChoice::Kind::busy) {
    co_return failed(std::move(id),
                     BUSY_MESSAGE,
                     "browser_step_failed",
                     "the pane was busy and could not pick a tab; nothing opened");
  }
  if (choice->kind == TabChoice::Kind::full) {
    const std::string n = std::to_string(tabs::LIMIT);
    co_return failed(std::move(id),
                     "The browser pane already has " + n + " tabs open, its most, so the agent could not open another.",
                     "browser_tab_limit",
                     n + " tabs are open (the limit); fix: ask the person to close a tab (" TESSALINE_WORD_SHORTCUT_KEY
                         "W in the pane), then call browser_open_url again");
  }

  // The counts come from `choose_tab`, taken on the main thread just before the load, so a load
  // that ended before this line is still noticed.
  auto waiting = wait_for_load(d, LOAD_LIMIT, host, choice->before);
  const Waited waited = co_await std::move(waiting);
  const bool loaded = waited == Waited::loaded;
  d->agent->agent_load.clear();
  // This comes before the result of the wait is used: a refusal shows up there as `not_loaded`,
  // which would otherwise be reported as a slow page.
  if (guard_refused(*d->agent, host)) {
    co_return failed(std::move(id),
                     REFUSED_MESSAGE,
                     "browser_address_refused",
                     "an address on the person's own " TESSALINE_WORD_COMPUTER
                     " or private network, or a name pointing at one (the name pointed there when the page loaded); "
                     "use a public web address");
  }
  // The engine shows its error page in the tab; nothing of the address
  // loaded, so nothing from the page is returned.
  if (waited == Waited::failed) {
    log_text::info(OPEN_SOURCE, "an agent's address did not load", {{"url", url_for_log(*target)}});
    co_return failed(std::move(id),
                     LOAD_FAILED_MESSAGE,
                     "browser_load_failed",
                     "the address did not load: its server could not be reached or the connection failed (the tab "
                     "shows the browser's error page); check the address, or try again later with browser_open_url");
  }
  // Taken before the snapshot and compared after it. If the count went from 7 to 8 meanwhile, the
  // snapshot may describe a page that has since been replaced, and its title is not returned.
  const std::uint64_t loads_then = d->agent->loads.load();
  std::optional<PageSnapshot> snapshot;
  const auto view = front_page(*d);
  if (view) {
    auto seeing = page_snapshot(d, *view);
    snapshot = co_await std::move(seeing);
  }

  std::string text;
  if (!loaded) {
    text =
        "The page did not finish loading within " + std::to_string(LOAD_LIMIT.count()) + " s; it may still be loading.";
  } else if (choice->new_tab) {
    text = "Opened in a new tab of the agent's own (the tab in front was the person's).";
  } else {
    text = "Opened.";
  }
  BrowserDone done;
  done.id = std::move(id);
  done.ok = true;
  // The address comes from the snapshot, not from the request, so after a redirect the agent is
  // told where the page really is.
  if (snapshot && snapshot->url) done.url = snapshot->url->href();
  const std::string& domain = d->agent->platform_domain();
  // Without a front page there is no snapshot either, so that case ends here too.
  if (!snapshot || snapshot->loading || d->agent->loads.load() != loads_then) {
    done.text = text +
                " The page may still be loading, so nothing from it is returned yet; use browser_screenshot or "
                "browser_read_page once it has loaded.";
  } else if (!morvane && ((snapshot->url && on_platform(*snapshot->url, domain)) ||
                          (snapshot->committed && on_platform(*snapshot->committed, domain)) ||
                          (snapshot->finished && on_platform(*snapshot->finished, domain)))) {
    // Reached without `morvane` when one of the snapshot's three addresses is on the platform, as
    // after a redirect from another site. This sentence replaces the earlier text, and no title is
    // returned.
    done.text =
        "Opened. The page is on " + domain + ": the person is asked before each action there, reading included.";
  } else {
    done.text = std::move(text);
    done.title = snapshot->title;
    // Asks the page itself for a title when the snapshot has none, passing along the address the
    // snapshot saw.
    if (!done.title && view) {
      auto asking = document_title(d, *view, snapshot->url);
      done.title = co_await std::move(asking);
    }
  }
  co_return done;
}

// Gives nothing when the agent's step may go on, or a finished failure to return in its place. The
// checks run in order: the page has an address, the guard and the load watcher saw no private
// request, the frames are neither local nor on the platform inside another site, and the page's
// own address passes the name check. The first one that fails decides the answer.
asio::awaitable<std::optional<BrowserDone>> showing_private(std::shared_ptr<Driver> d, std::string id) {
  d->ready();
  auto view = front_page(*d);
  // With no page in front there is nothing to refuse.
  if (!view) co_return std::nullopt;
  auto showing = shown_url(d);
  auto shown = co_await std::move(showing);
  if (!shown) {
    co_return failed(std::move(id),
                     CHECK_MESSAGE,
                     "browser_check_failed",
                     "the page has no address (its first load did not finish) or it could not be read; open a public "
                     "page with browser_open_url");
  }
  // The moment stored for the front tab, given to both the guard and the load watcher, so that
  // requests made before the page shown opened do not count against it.
  const std::optional<Instant> since = d->agent->clean_from.get(FRONT.load());
  const auto* guard = d->guard ? d->guard->get() : nullptr;
  if (guard != nullptr && guard->private_since(since)) {
    co_return failed(std::move(id),
                     UNUSABLE_MESSAGE,
                     "browser_private_page",
                     "a page in the pane (this tab or another) reached " TESSALINE_WORD_THIS_COMPUTER
                     " or a private network since the page shown opened; open a public page with browser_open_url");
  }
  const std::string local_open =
      "open a public page with browser_open_url (it loads with " TESSALINE_WORD_THIS_COMPUTER "'s addresses refused)";
  // The load watcher: a request of a page to this computer or a private
  // network since the page shown opened (ever, when that is unknown).
  if (d->shell->local_since(since)) {
    log_text::warn(OPEN_SOURCE,
                   "an agent's step was refused: the page shown sent a request to " TESSALINE_WORD_THIS_COMPUTER
                   " or a private network (this line stays on " TESSALINE_WORD_THIS_COMPUTER ")");
    co_return failed(
        std::move(id),
        LOCAL_MESSAGE,
        "browser_private_page",
        "the page shown loaded something from " TESSALINE_WORD_THIS_COMPUTER " or a private network; " + local_open);
  }
  // The page's frames, by their hosts.
  if (front_page(*d)) {
    // Read once and captured by value, so the job asks about the tab that was in front at this
    // point.
    const std::uint64_t front = FRONT.load();
    using Hosts = std::optional<std::vector<std::string>>;
    auto listing = answer_of<Hosts>(*d->agent, FRAMES_LIMIT, [d, front](Send<Hosts> send) {
      // `frame_hosts` tells through its return value whether the job was posted; the list itself
      // arrives later through `send`.
      return d->shell->frame_hosts(front, [send = std::move(send)](Hosts listed) { send(std::move(listed)); });
    });
    auto hosts = co_await std::move(listing);
    // Two layers can be empty: the outer when no answer came within the limit, the inner when the
    // answer holds no list. Both refuse, since frames that are not known cannot be checked. An
    // empty list passes.
    if (!hosts || !*hosts) {
      co_return failed(std::move(id),
                       LOCAL_MESSAGE,
                       "browser_private_page",
                       "the pane could not list the page's frames; " + local_open);
    }
    for (const auto& host : **hosts) {
      if (d->local_host(host)) {
        log_text::warn(OPEN_SOURCE,
                       "an agent's step was refused: a frame on the page came from " TESSALINE_WORD_THIS_COMPUTER
                       " or a private network (this line stays on " TESSALINE_WORD_THIS_COMPUTER ")");
        co_return failed(
            std::move(id),
            LOCAL_MESSAGE,
            "browser_private_page",
            "a frame on the page came from " TESSALINE_WORD_THIS_COMPUTER " or a private network; " + local_open);
      }
    }
    const std::string& domain = d->agent->platform_domain();
    // A platform page may hold platform frames; the loop is for a page elsewhere that embeds one.
    if (!on_platform(*shown, domain)) {
      for (const auto& host : **hosts) {
        auto as_page = web_text::web_url::parse("https://" + host + "/");
        if (as_page && on_platform(*as_page, domain)) {
          log_text::warn(OPEN_SOURCE,
                         "an agent's step was refused: a page off " + domain + " holds a " + domain + " frame");
          co_return failed(std::move(id),
                           "The page in the browser pane shows a Morvane page inside another site, so an agent may "
                           "not use it.",
                           "browser_morvane_frame",
                           "a frame on this page (off " + domain + ") is on " + domain +
                               ", where the person is signed in; open the Morvane page itself with browser_open_url, "
                               "which asks the person first");
        }
      }
    }
  }
  // The page's own address, by the name checks.
  std::optional<Url> web;
  if (shown->scheme == "http" || shown->scheme == "https") {
    web = *shown;
  } else if (shown->scheme == "blob") {
    auto inner = sites::web_address(*shown);
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) web = std::move(inner);
  }
  if (!web) {
    co_return failed(std::move(id),
                     UNUSABLE_MESSAGE,
                     "browser_private_page",
                     "the page shown is a page with no web address; open a public page with browser_open_url");
  }
  // The name is checked again even for a page that `open_url` let through, because the page may
  // have moved to another address since.
  std::optional<Decision> checked;
  try {
    auto naming = d->may_navigate(std::move(*web));
    checked = co_await std::move(naming);
  } catch (const std::exception&) {
    checked.reset();
  }
  if (!checked) {
    log_text::warn(OPEN_SOURCE, "the name check of the page shown stopped unexpectedly");
    co_return failed(std::move(id), CHECK_MESSAGE, "browser_check_failed", CHECK_STOPPED);
  }
  if (!*checked) {
    co_return failed(std::move(id),
                     UNUSABLE_MESSAGE,
                     "browser_private_page",
                     "the page shown is " + checked->error() + "; open a public page with browser_open_url");
  }
  co_return std::nullopt;
}

}  // namespace tessaline_desktop::pane::agent
