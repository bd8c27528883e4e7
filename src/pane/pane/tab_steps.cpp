// The pane's tabs and their pages, the bar's note, and the agent's mark and
// question in the bar. Every step runs on the main thread and borrows the
// pane only for short stretches, never across a call that can call back
// into the pane (making a page, focusing a view).

#include <algorithm>

#include "json/writer.hpp"
#include "log_text/log.hpp"
#include "pane/agent.hpp"
#include "pane/bar.hpp"
#include "pane/morvane.hpp"
#include "pane/pane.hpp"
#include "pane/policy.hpp"

namespace tessaline_desktop::pane {

namespace {

using web_text::web_url::Url;

constexpr std::string_view REFUSED = "the browser pane refused an address";

// The origin of an address as an address with the path "/".
std::optional<Url> origin_of(const Url& address) {
  if (!address.host) {
    return std::nullopt;
  }
  std::string text = address.scheme + "://" + web_text::url_host::serialize(*address.host);
  if (address.port) {
    // Appended piece by piece: g++ 12 at -O3 takes `":" + text` for an
    // overlapping copy (a false -Wrestrict), and the build keeps -Werror.
    text += ':';
    text += std::to_string(*address.port);
  }
  text += "/";
  return web_text::web_url::parse(text);
}

bool web(const Url& address) { return (address.scheme == "http" || address.scheme == "https") && address.host; }

// Shows the pane for someone else's sake: its own window comes forward.
void show_for(Pane& p) {
  p.shown = true;
  if (p.own && p.home == Home::Window) {
    (void)p.shell->show_window(p.own->window);
  }
  p.arrange();
  p.update_menu();
  p.front();
}

// What a page's handlers hold, fixed when the page is made.
struct PageParts {
  std::uint16_t port = 0;
  std::shared_ptr<agent::Agent> agent;
  std::shared_ptr<agent::NavigationChecks> checks;
  std::optional<std::string> bar;
};

// A page's own navigation: the load policy first. While no agent drives, a
// tab held on the platform domain stays there (the person is offered the
// address in a new tab instead). While one drives: the platform pass, then
// leaving the platform domain, then the name check, whose look-up may take
// up to 1.5 s: the decision is kept and answered on the main thread when
// it is known, so only this navigation waits.
platform::Decision page_navigates(platform::Shell& shell, std::uint64_t tab, const PageParts& parts,
                                  const platform::NavigationRequest& asked) {
  auto address = web_text::web_url::parse(asked.url);
  if (!address) {
    log_text::warn(TARGET, REFUSED, {{"why", policy::NOT_WEB}, {"scheme", std::string_view("?")}});
    return platform::Decision::deny;
  }
  if (auto reason = policy::may_load(*address, parts.port)) {
    log_text::warn(TARGET, REFUSED, {{"why", *reason}, {"scheme", address->scheme}});
    return platform::Decision::deny;
  }
  const auto& agent = parts.agent;
  if (!agent) {
    return platform::Decision::allow;
  }
  if (!agent->driving()) {
    if (!agent->may_navigate_idle(tab, *address)) {
      later(shell, [address = *address] { offer_new_tab(false, address); });
      return platform::Decision::deny;
    }
    return platform::Decision::allow;
  }
  if (auto checked = agent->may_navigate_driven(tab, *address); !checked) {
    agent->refused_while_driving(std::move(checked.error()));
    return platform::Decision::deny;
  }
  if (!parts.checks || !asked.answer) {
    // No name check to run (the pane has no runtime for it), or a shell that
    // cannot hold the decision: nothing unchecked goes through.
    agent->refused_while_driving(std::string(agent::LOOKUP_FAILED));
    return platform::Decision::deny;
  }
  parts.checks->may_navigate(*address, [&shell, agent, answer = asked.answer](agent::Decision decided) mutable {
    // Answered on the main thread, in a later turn even when known at once;
    // the kept decision goes with the step, so only the main thread ends it.
    auto give = [agent, answer = std::move(answer), decided = std::move(decided)]() mutable {
      if (!decided) {
        agent->refused_while_driving(std::move(decided.error()));
        answer(platform::Decision::deny);
      } else {
        answer(platform::Decision::allow);
      }
    };
    if (auto posted = shell.post(std::move(give)); !posted) {
      log_text::warn(TARGET, "browser pane: could not reach the main thread", {{"error", posted.error()}});
    }
  });
  return platform::Decision::later;
}

// The state watcher: what the page shows, told to the bar as it changes.
void page_state_changed(platform::Shell& shell, std::uint64_t tab, const std::optional<std::string>& bar,
                        observe::Shown& last) {
  const auto shown = read_page(shell, page_label(tab));
  const bool same = shown.url == last.url && shown.title == last.title && shown.progress == last.progress &&
                    shown.loading == last.loading && shown.back == last.back && shown.forward == last.forward;
  if (same || !bar) {
    last = shown;
    return;
  }
  const bool listed = shown.url != last.url || shown.title != last.title || shown.loading != last.loading;
  const bool titled = shown.title != last.title;
  last = shown;
  const bool front = FRONT.load() == tab;
  if (front) {
    (void)shell.evaluate_script(*bar, "window.paneBar && paneBar.show(" + observe::to_json(shown) + ")");
  }
  if (listed) {
    std::string state = R"({"loading":)";
    state += shown.loading ? "true" : "false";
    state += R"(,"title":)";
    json::append_escaped(state, shown.title);
    state += R"(,"url":)";
    json::append_escaped(state, shown.url);
    state += '}';
    (void)shell.evaluate_script(
        *bar, "window.paneBar && paneBar.tabShow && paneBar.tabShow(" + std::to_string(tab) + ", " + state + ")");
  }
  if (titled && front) {
    later(shell, [] { with([](Pane& p) { p.name_own(); }); });
  }
}

// A page's request for a new window: never a window; an http or https
// address the load policy lets through opens in a tab after its opener.
void page_opens(platform::Shell& shell, std::uint64_t opener, const Url& address) {
  if (!may_load(address)) {
    return;
  }
  auto agent = with([](Pane& p) { return p.agent; }).value_or(nullptr);
  const bool driving = agent && agent->driving();
  if (driving) {
    if (auto allowed = agent->may_open_driven(opener, address); !allowed) {
      agent->refused_while_driving(std::move(allowed.error()));
      return;
    }
  } else if (agent && !agent->may_navigate_idle(opener, address)) {
    offer_new_tab(false, address);
    return;
  }
  auto added = with([&](Pane& p) {
    std::optional<std::string> by;
    bool behind = false;
    if (driving) {
      if (p.tabs.current == opener) {
        by = p.agent_mark.value_or(std::string());
      } else {
        behind = true;
      }
    }
    return p.tabs.add(std::move(by), opener, behind);
  });
  if (!added) {
    return;
  }
  if (*added) {
    load_in(shell, **added, address);
  } else {
    if (driving) {
      const std::string line =
          "The page tried to open a new tab, but this browser already holds " + std::to_string(tabs::LIMIT) +
          " tabs, its most; nothing opened. Ask the person to close a tab (" TESSALINE_WORD_SHORTCUT_KEY
          "W in the pane), then try again.";
      log_text::info(TARGET, "the browser pane noted something for the agent", {{"line", line}});
      agent->noted.put(line);
    }
    note_with(std::string(tabs::LIMIT_NOTE), std::nullopt);
  }
  reveal();
}

// A page's loads, for the agent side: the address whose load last started
// (at its commit), last finished, and failed in the tab. A failed load never
// finishes (the engine's error page shown for it is no load of the
// address), so it ends the agent's wait as a failure, never as a load. Runs
// inside WebKit's own callback, so it never borrows the pane; the bar hears
// of the page through the state watcher.
void page_loaded(const std::shared_ptr<agent::Agent>& agent, std::uint64_t tab, platform::PageLoad load,
                 std::string_view url) {
  auto address = web_text::web_url::parse(url);
  if (agent && address) {
    switch (load) {
      case platform::PageLoad::started:
        agent->load_started(tab, address->href());
        agent->tabs.set_committed(tab, *address);
        break;
      case platform::PageLoad::finished: agent->tabs.set_finished(tab, *address); break;
      case platform::PageLoad::failed: agent->load_failed(tab, *address); break;
    }
  }
  const bool front = agent && tab != 0 && FRONT.load() == tab;
  const std::string_view scheme = address ? std::string_view(address->scheme) : std::string_view("?");
  if (load == platform::PageLoad::finished) {
    if (front) {
      agent->loads.fetch_add(1);
    }
    log_text::info(TARGET, "browser pane page drawn", {{"tab", static_cast<std::int64_t>(tab)}, {"scheme", scheme}});
  } else if (load == platform::PageLoad::failed) {
    if (front) {
      agent->failures.fetch_add(1);
    }
    log_text::info(
        TARGET, "browser pane page did not load", {{"tab", static_cast<std::int64_t>(tab)}, {"scheme", scheme}});
  }
}

}  // namespace

std::string page_label(std::uint64_t id) { return std::string(PAGE_PREFIX) + std::to_string(id); }

observe::Shown read_page(platform::Shell& shell, std::string_view view) { return observe::read(shell, view); }

// --- Tabs ---

void focus_address(platform::Shell& shell) {
  auto bar = with([](Pane& p) { return p.bar; });
  if (!bar || !*bar) {
    return;
  }
  (void)shell.focus(**bar);
  (void)shell.evaluate_script(**bar, "window.paneBar && paneBar.focusAddress()");
}

void reveal() {
  with([](Pane& p) {
    p.sync();
    show_for(p);
    p.tell_bar();
  });
}

void new_tab(platform::Shell& shell) {
  if (held_for_agent()) {
    return;
  }
  ensure_bar(shell);
  auto added = with([](Pane& p) { return p.tabs.add(std::nullopt, std::nullopt, false).has_value(); });
  if (!added) {
    return;
  }
  if (*added) {
    note_with(std::nullopt, std::nullopt);
    reveal();
    focus_address(shell);
  } else {
    reveal();
    note_with(std::string(tabs::LIMIT_NOTE), std::nullopt);
  }
}

void select_tab(platform::Shell& shell, std::uint64_t id) {
  if (held_for_agent()) {
    return;
  }
  auto blank = with([id](Pane& p) {
    const auto* tab = p.tabs.find(id);
    if (tab != nullptr) {
      p.tabs.current = id;
    }
    p.sync();
    p.arrange();
    p.tell_bar();
    return tab != nullptr && !tab->used;
  });
  if (blank && *blank) {
    focus_address(shell);
  }
}

void close_tab(platform::Shell& shell, std::uint64_t id) {
  if (held_for_agent()) {
    return;
  }
  auto taken = with([id](Pane& p) {
    (void)p.tabs.remove(id);
    std::optional<TabPage> page;
    auto found = std::ranges::find_if(p.pages, [id](const TabPage& each) { return each.id == id; });
    if (found != p.pages.end()) {
      page = *found;
      p.pages.erase(found);
    }
    p.sync();
    return page;
  });
  if (!taken) {
    return;
  }
  if (*taken) {
    end_page(shell, **taken);
  }
  note_with(std::nullopt, std::nullopt);
  auto left = with([](Pane& p) { return !p.tabs.list.empty(); });
  if (left && !*left) {
    close();
    log_text::info(TARGET, "the browser pane's last tab closed, and the pane with it");
    return;
  }
  auto page = with([](Pane& p) {
    p.arrange();
    p.tell_bar();
    return p.current_page();
  });
  if (page && *page) {
    (void)shell.focus(**page);
  } else {
    focus_address(shell);
  }
}

void follow(platform::Shell& shell, const Url& address) {
  if (!may_load(address)) {
    return;
  }
  ensure_bar(shell);
  const bool held = marked();
  auto target = with([held](Pane& p) -> std::expected<std::uint64_t, tabs::Full> {
    if (p.tabs.current && !held) {
      const auto* tab = p.tabs.find(*p.tabs.current);
      if (tab != nullptr && !tab->used) {
        return tab->id;
      }
    }
    return p.tabs.add(std::nullopt, std::nullopt, held);
  });
  if (!target) {
    return;
  }
  if (*target) {
    load_in(shell, **target, address);
  } else {
    note_with(std::string(tabs::LIMIT_NOTE), std::nullopt);
  }
  reveal();
}

void go(platform::Shell& shell, const Url& address) {
  if (!may_load(address) || held_for_agent()) {
    return;
  }
  ensure_bar(shell);
  struct Target {
    std::optional<std::uint64_t> tab;
    std::shared_ptr<agent::Agent> agent;
  };
  auto target = with([](Pane& p) {
    auto tab = p.tabs.current;
    if (!tab) {
      if (auto added = p.tabs.add(std::nullopt, std::nullopt, false)) {
        tab = *added;
      }
    }
    if (tab) {
      if (auto* found = p.tabs.find(*tab)) {
        // A tab the person navigates no longer counts as the agent's.
        found->opener.reset();
      }
    }
    return Target{.tab = tab, .agent = p.agent};
  });
  if (!target) {
    return;
  }
  if (!target->tab) {
    note_with(std::string(tabs::LIMIT_NOTE), std::nullopt);
    return;
  }
  if (target->agent && !target->agent->may_navigate_idle(*target->tab, address)) {
    offer_new_tab(true, address);
    return;
  }
  load_in(shell, *target->tab, address);
  reveal();
}

bool may_load(const Url& address) {
  auto reason = with([&address](Pane& p) { return policy::may_load(address, p.port); });
  if (!reason) {
    log_text::warn(TARGET, "the browser pane could not check an address, so did not load it");
    return false;
  }
  if (*reason) {
    log_text::warn(TARGET, REFUSED, {{"why", **reason}});
    return false;
  }
  return true;
}

void load_in(platform::Shell& shell, std::uint64_t tab, const Url& address) {
  auto view = with([&](Pane& p) -> std::optional<std::string> {
    if (address.scheme != "about") {
      if (auto* found = p.tabs.find(tab)) {
        found->used = true;
      }
    }
    const auto* page = p.page_of(tab);
    return page != nullptr ? std::optional(page->view) : std::nullopt;
  });
  auto bar = with([](Pane& p) { return p.bar; });
  if (bar && *bar) {
    (void)shell.evaluate_script(**bar, "window.paneBar && paneBar.leaveAddress()");
  }
  if (!view || !*view) {
    make_page(shell, tab, address);
    return;
  }
  if (auto loaded = shell.navigate(**view, address.href()); !loaded) {
    log_text::warn(TARGET, "browser pane could not load the address", {{"error", loaded.error()}});
  }
}

void make_page(platform::Shell& shell, std::uint64_t tab, const Url& address) {
  // No page is made while the store is being emptied or written.
  if (!morvane::QUEUE.clean()) {
    morvane::when_clean([&shell, tab, address] {
      // Only for a tab that is still there and still has no page.
      const bool due =
          with([tab](Pane& p) { return p.tabs.find(tab) != nullptr && p.page_of(tab) == nullptr; }).value_or(false);
      if (due) {
        make_page(shell, tab, address);
      }
    });
    return;
  }
  auto asked =
      with([](Pane& p) { return PageParts{.port = p.port, .agent = p.agent, .checks = p.checks, .bar = p.bar}; });
  if (!asked) {
    return;
  }
  auto host = host_window(shell);
  if (!host) {
    return;
  }
  const std::string label = page_label(tab);
  shell.on_navigation(
      label, [&shell, tab, parts = *asked](const auto& request) { return page_navigates(shell, tab, parts, request); });
  shell.on_new_window(label, [&shell, tab, port = asked->port](const platform::NavigationRequest& request) {
    auto target = web_text::web_url::parse(request.url);
    if (target && web(*target) && !policy::may_load(*target, port)) {
      later(shell, [&shell, tab, target = *target] { page_opens(shell, tab, target); });
    }
    return platform::Decision::deny;
  });
  shell.on_page_load(label,
                     [tab, agent = asked->agent](std::string_view, platform::PageLoad load, std::string_view url) {
                       page_loaded(agent, tab, load, url);
                     });
  shell.on_page_state(label, [&shell, tab, bar = asked->bar, last = observe::Shown{}](std::string_view) mutable {
    page_state_changed(shell, tab, bar, last);
  });
  shell.on_capture(label, [agent = asked->agent](const platform::CaptureRequest& request) {
    // While an agent drives, never; otherwise the window shell asks the
    // person, for a camera or a microphone only: a page gets no screen.
    if (agent && agent->driving()) return platform::Decision::deny;
    return request.kind == platform::CaptureKind::display ? platform::Decision::deny : platform::Decision::allow;
  });
  auto made = shell.add_web_view(
      *host,
      platform::WebViewSpec{
          .label = label, .url = address.href(), .init_scripts = {}, .title_bar = false, .pane = true},
      platform::Rect{0, 0, 1, 1});
  if (!made) {
    log_text::warn(TARGET, "browser pane: could not make the page", {{"error", made.error()}});
    return;
  }
  const bool kept = with([&](Pane& p) {
                      if (p.tabs.find(tab) == nullptr || p.page_of(tab) != nullptr) {
                        return false;
                      }
                      p.pages.push_back(TabPage{.id = tab, .view = label});
                      // The page shows the tab now, not what it kept.
                      if (auto* kept = p.tabs.find(tab)) {
                        kept->kept_url.reset();
                        kept->kept_title.clear();
                      }
                      p.sync();
                      p.arrange();
                      p.tell_bar();
                      return true;
                    }).value_or(false);
  if (!kept) {
    if (auto closed = shell.remove_web_view(label); !closed) {
      log_text::warn(
          TARGET, "browser pane: a page made for a closed tab could not be closed", {{"error", closed.error()}});
    }
    if (asked->agent) {
      asked->agent->tab_closed(tab);
    }
    return;
  }
  log_text::info(TARGET,
                 "browser pane page made",
                 {{"store", std::string_view("its own")}, {"tab", static_cast<std::int64_t>(tab)}});
}

void end_page(platform::Shell& shell, const TabPage& page) {
  auto agent = with([](Pane& p) { return p.agent; }).value_or(nullptr);
  if (agent) {
    agent->tab_closed(page.id);
  }
  rest_page(shell, page);
}

void rest_page(platform::Shell& shell, const TabPage& page) {
  (void)shell.navigate(page.view, "about:blank");
  if (auto closed = shell.remove_web_view(page.view); !closed) {
    log_text::warn(
        TARGET, "the window shell could not close a tab's page; its view is removed", {{"error", closed.error()}});
  }
}

void wake(platform::Shell& shell) {
  struct Due {
    std::uint64_t tab = 0;
    std::string url;
  };
  auto due = with([](Pane& p) -> std::optional<Due> {
    p.waking = false;
    if (!p.shown || !p.tabs.current || p.page_of(*p.tabs.current) != nullptr) {
      return std::nullopt;
    }
    const auto* tab = p.tabs.find(*p.tabs.current);
    if (tab == nullptr || !tab->kept_url) {
      return std::nullopt;
    }
    return Due{.tab = tab->id, .url = *tab->kept_url};
  });
  if (!due || !*due) {
    return;
  }
  // The address came from the tab's own page; its navigation handler checks
  // it again as the page loads it.
  if (auto address = web_text::web_url::parse((*due)->url)) {
    load_in(shell, (*due)->tab, *address);
  }
}

void page_step(platform::Shell& shell, platform::PageStep step) {
  auto view = with([](Pane& p) { return p.current_page(); });
  if (view && *view) {
    (void)shell.page_step(**view, step);
  }
}

void outside(platform::Shell& shell) {
  auto view = with([](Pane& p) { return p.current_page(); });
  if (!view || !*view) {
    return;
  }
  auto address = web_text::web_url::parse(read_page(shell, **view).url);
  if (!address) {
    return;
  }
  if (!web(*address)) {
    log_text::warn(TARGET, "refused to open a link that is not a web address");
    return;
  }
  auto started = shell.open_outside(address->href(), [](platform::ShellResult<> ended) {
    if (!ended) log_text::warn(TARGET, "could not open the link in the browser", {{"error", ended.error()}});
  });
  if (!started) {
    log_text::warn(TARGET, "could not open the link in the browser", {{"error", started.error()}});
  }
}

// --- The agent side's reach into the pages ---

PageHook& hold_page_hook() {
  static PageHook hook;
  return hook;
}

std::vector<TabPage> all_pages(platform::Shell&) {
  std::vector<TabPage> pages;
  for (std::uint64_t id : PAGES.get()) {
    pages.push_back(TabPage{.id = id, .view = page_label(id)});
  }
  return pages;
}

void hold_page(platform::Shell&, std::uint64_t tab) {
  if (const auto& hook = hold_page_hook()) {
    hook(tab, page_label(tab));
  }
}

// --- The note ---

void note_with(std::optional<std::string> text, std::optional<Url> offer) {
  struct Send {
    platform::Shell* shell = nullptr;
    std::optional<std::string> bar;
    std::string json;
  };
  auto send = with([&](Pane& p) -> std::optional<Send> {
    const bool same_offer =
        p.note_offer.has_value() == offer.has_value() && (!offer || p.note_offer->href() == offer->href());
    if (p.note_text == text && same_offer) {
      // A repeated note keeps its number and its timer in the bar.
      return std::nullopt;
    }
    p.note_text = text;
    p.note_offer = offer;
    ++p.note_seq;
    p.arrange();
    return Send{.shell = p.shell, .bar = p.bar, .json = bar::note(text, p.note_seq, offer.has_value())};
  });
  if (!send || !*send || !(*send)->bar) {
    return;
  }
  const auto& s = **send;
  if (text) {
    log_text::info(TARGET, "the browser pane's note", {{"line", *text}});
  }
  (void)s.shell->evaluate_script(*s.bar, "window.paneBar && paneBar.note && paneBar.note(" + s.json + ")");
}

void offer_new_tab(bool typed, const Url& address) {
  if (!web(address)) {
    return;
  }
  auto offered = typed ? std::optional(address) : origin_of(address);
  if (!offered || !offered->host) {
    return;
  }
  if (!typed) {
    auto offering = with([](Pane& p) { return p.note_offer.has_value(); });
    if (offering && *offering) {
      return;
    }
  }
  log_text::info(TARGET,
                 "a tab held on Morvane was asked to load an outside address; the person is offered a new tab",
                 {{"typed", typed}});
  note_with(bar::held_tab_note(web_text::url_host::serialize(*offered->host)), offered);
}

void note_open(platform::Shell& shell, std::optional<std::uint64_t> seq) {
  auto offer = with([seq](Pane& p) -> std::optional<Url> {
    if (!seq || *seq != p.note_seq || !p.note_offer) {
      return std::nullopt;
    }
    auto taken = std::move(p.note_offer);
    p.note_offer.reset();
    return taken;
  });
  if (!offer || !*offer) {
    return;
  }
  const Url address = **offer;
  note_with(std::nullopt, std::nullopt);
  if (!may_load(address)) {
    return;
  }
  ensure_bar(shell);
  const bool held = marked();
  auto added = with([held](Pane& p) { return p.tabs.add(std::nullopt, p.tabs.current, held); });
  if (!added) {
    return;
  }
  if (*added) {
    load_in(shell, **added, address);
    reveal();
  } else {
    note_with(std::string(tabs::LIMIT_NOTE), std::nullopt);
  }
}

void dismiss_note(std::optional<std::uint64_t> seq) {
  auto current = with([](Pane& p) { return p.note_seq; });
  if (!current || (seq && *seq != *current)) {
    return;
  }
  note_with(std::nullopt, std::nullopt);
}

// --- The agent's mark and question ---

void mark(platform::Shell& shell, std::optional<std::string> name) {
  if (name) {
    ensure_bar(shell);
    with([](Pane& p) {
      if (p.shown && p.revealed_for_agent) {
        return;
      }
      const bool was = p.shown;
      show_for(p);
      p.revealed_for_agent = true;
      if (!was) {
        log_text::info(TARGET, "the browser pane opened for a session's agent");
      }
    });
  } else {
    with([](Pane& p) { p.revealed_for_agent = false; });
  }
  with([&name](Pane& p) {
    p.agent_mark = name;
    p.tell_bar();
  });
  std::string argument = "null";
  if (name) {
    argument.clear();
    json::append_escaped(argument, *name);
  }
  auto bar = with([&](Pane& p) {
    p.stored_agent = name ? std::optional(argument) : std::nullopt;
    return p.bar;
  });
  if (bar && *bar) {
    (void)shell.evaluate_script(**bar, "window.paneBar && paneBar.agent(" + argument + ")");
  }
  if (!name) {
    // A hidden pane the agent held shows nothing now.
    rest_hidden();
  }
}

bool marked() {
  return with([](Pane& p) { return p.agent_mark.has_value(); }).value_or(false);
}

bool held_for_agent() {
  auto holder = with([](Pane& p) { return p.agent_mark; });
  if (!holder || !*holder) {
    return false;
  }
  note_with(bar::is_using_note(**holder), std::nullopt);
  return true;
}

void ask(platform::Shell& shell, const std::optional<sites::Question>& question) {
  if (question) {
    ensure_bar(shell);
  }
  const std::string domain =
      with([](Pane& p) { return p.platform_domain; }).value_or(std::string(policy::platform_domain()));
  const std::string json = bar::question(question, domain);
  const auto band = bar::band_of(question, domain);
  with([&](Pane& p) {
    p.question = band;
    if (question) {
      p.stored_question = json;
      show_for(p);
    } else {
      p.stored_question.reset();
      p.arrange();
      p.update_menu();
    }
  });
  auto bar = with([](Pane& p) { return p.bar; });
  if (bar && *bar) {
    (void)shell.evaluate_script(**bar, "window.paneBar && paneBar.ask(" + json + ")");
  }
}

}  // namespace tessaline_desktop::pane
