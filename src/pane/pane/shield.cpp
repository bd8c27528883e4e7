/*
 * Builds and installs the content rules that keep pages away from local addresses, and records
 * which hosts each page touches. Compilation answers later through callbacks that set the ready
 * flags; until then the rules cannot be put on a tab. Reports from the web view drive the rest:
 * they start and clear page records, add hosts, note requests to local addresses and give new tabs
 * their rules. The page records and the public-host list each have a lock, while the tab sets and
 * the last local time lock themselves.
 */
#include "pane/shield.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

#include "json/writer.hpp"
#include "log_text/log.hpp"
#include "pane/agent.hpp"
#include "pane/pane.hpp"
#include "platform_words/words.hpp"
#include "tessaline_ui_contract/ops/browser_policy.hpp"
#include "web_text/ascii.hpp"
#include "web_text/integer.hpp"
#include "web_text/url_host.hpp"
#include "web_text/web_url.hpp"

namespace tessaline_desktop::pane::shield {

namespace {

namespace browser = tessaline_ui_contract::ops::browser;
namespace url_host = web_text::url_host;

// The opening of an address up to its host: scheme, "//" and any user
// information.
constexpr std::string_view HOST_START = "^[^:]+://([^/]*@)?";

// A literal text as a pattern: "." as "[.]", letters, digits and "-" as
// they are, anything else escaped.
std::string literal(std::string_view text) {
  // "example.com" becomes "example[.]com", so the dot cannot stand for any character.
  std::string out;
  for (char c : text) {
    if (c == '.') {
      out += "[.]";
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
      out += c;
    } else {
      out += '\\';
      out += c;
    }
  }
  return out;
}

// One content rule. With top set it applies only under pages whose main address matches that
// pattern. With ignore_previous it blocks nothing but cancels the rules before it for a matching
// load, so a rule's place in the list is part of its meaning.
struct Rule {
  std::string filter;
  std::optional<std::string> top;
  bool ignore_previous = false;
};

std::string to_json(const std::vector<Rule>& rules) {
  std::string out = "[";
  for (const auto& rule : rules) {
    // Once a rule has been written the text is longer than the opening bracket, so a comma goes
    // before each rule but the first.
    if (out.size() > 1) out += ',';
    out += R"({"trigger":{"url-filter":)";
    json::append_escaped(out, rule.filter);
    if (rule.top) {
      out += R"(,"if-top-url":[)";
      json::append_escaped(out, *rule.top);
      out += ']';
    }
    out += R"(},"action":{"type":)";
    out += rule.ignore_previous ? R"("ignore-previous-rules")" : R"("block")";
    out += "}}";
  }
  out += ']';
  return out;
}

Rule block(std::string filter) {
  return Rule{.filter = std::move(filter), .top = std::nullopt, .ignore_previous = false};
}

// The host is a pattern, not literal text, and is anchored right after the scheme and user
// information, so an address in a path or query does not match.
Rule block_host(std::string_view host) { return block(std::string(HOST_START) + std::string(host)); }

// What the page records hold: every host a page's frames reported and its
// requests went to since its main frame's last commit.
struct Page {
  // Hosts are kept in lower case and without duplicates. The list may be used only once the top
  // frame has reported and while the record is not marked unreadable.
  std::set<std::string> hosts;
  bool top_reported = false;
  bool unreadable = false;
};

// Guards the page records. Functions that use it look up, change and leave the record within one
// lock.
std::mutex pages_mutex;
std::map<std::uint64_t, Page> pages;

// Guards the public hosts, which compile sets and noted reads through counted_public_host.
std::mutex public_mutex;
std::vector<std::string> counted_public;

bool counted_public_host(std::string_view host) {
  std::lock_guard lock(public_mutex);
  return std::ranges::find(counted_public, host) != counted_public.end();
}

void add_host(Page& page, std::string_view host) {
  // An unreadable page takes no more hosts, so it cannot later look like a short, complete list.
  if (host.empty() || page.unreadable) return;
  page.hosts.insert(web_text::ascii_lowered(host));
  // Counted after the insertion, so exactly MAX_HOSTS different hosts still fit. One more marks
  // the record unreadable rather than leaving a partial list.
  if (page.hosts.size() > MAX_HOSTS) {
    page.unreadable = true;
    page.hosts.clear();
  }
}

std::optional<std::string> host_of(std::string_view url) {
  auto address = web_text::web_url::parse(url);
  if (!address || !address->host) return std::nullopt;
  // Serialising the parsed host gives different spellings of one address the same text, which the
  // set and the comparisons rely on.
  return url_host::serialize(*address->host);
}

// Uses the agent's clock when there is one, so that times noted here can be compared with those it
// measures.
runtime::Clock::Instant now() {
  const auto& agent = PANE.agent;
  return agent ? agent->clock().now() : std::chrono::steady_clock::now();
}

// Handles the answer of either compilation. The flag is set only for a success that arrives on the
// main thread; otherwise it stays as it was and a warning is logged.
void log_rules(std::string_view which, const platform::ShellResult<>& compiled, std::atomic<bool>& ready,
               platform::Shell& shell) {
  // Chooses the wording of the log only; the caller passes the flag that belongs to the rules.
  const bool mac = which == THIS_MAC_ID;
  if (!shell.on_main_thread()) {
    log_text::warn(TARGET,
                   mac ? "the browser pane's rules answered off the main thread; an agent may not drive the pane"
                       : "the browser pane's held-tab rules answered off the main thread; an agent may not drive the "
                         "pane");
    return;
  }
  if (compiled) {
    ready.store(true);
    log_text::info(TARGET,
                   mac ? "the browser pane's rules for " TESSALINE_WORD_THIS_COMPUTER "'s addresses are ready"
                       : "the browser pane's rules for tabs held on Morvane are ready");
    return;
  }
  log_text::warn(TARGET,
                 mac ? "the browser pane's rules for " TESSALINE_WORD_THIS_COMPUTER
                       "'s addresses did not compile; an agent may not drive the pane"
                     : "the browser pane's rules for tabs held on Morvane did not compile; an agent may not drive the "
                       "pane",
                 {{"why", compiled.error()}});
}

}  // namespace

std::atomic<bool> READY{false};
std::atomic<bool> HELD_READY{false};
std::atomic<bool> WATCHING{false};
TabSet ON;
TabSet HELD_ON;
LastLocal LOCAL_AT;

bool TabSet::contains(std::uint64_t tab) const {
  std::lock_guard lock(mutex_);
  return tabs_.contains(tab);
}

// Returns whether the tab was new to the set.
bool TabSet::insert(std::uint64_t tab) {
  std::lock_guard lock(mutex_);
  return tabs_.insert(tab).second;
}

// Returns whether the tab was there; release uses this to do its work once per tab.
bool TabSet::erase(std::uint64_t tab) {
  std::lock_guard lock(mutex_);
  return tabs_.erase(tab) > 0;
}

// Hands out a copy, so a caller can erase tabs while going through the list, as reset does.
std::vector<std::uint64_t> TabSet::list() const {
  std::lock_guard lock(mutex_);
  return {tabs_.begin(), tabs_.end()};
}

std::optional<runtime::Clock::Instant> LastLocal::get() const {
  std::lock_guard lock(mutex_);
  return at_;
}

void LastLocal::note(runtime::Clock::Instant at) {
  std::lock_guard lock(mutex_);
  // Only a later time replaces the stored one, so notes that arrive out of order cannot move it
  // back.
  if (!at_ || *at_ < at) at_ = at;
}

void LastLocal::reset() {
  std::lock_guard lock(mutex_);
  at_.reset();
}

std::string platform_pattern(std::string_view platform_domain) {
  return "^[a-z:]*//([^/]*[.@])?" + literal(platform_domain) + "[.]?(:[0-9]*)?/";
}

std::string this_mac_rules(std::string_view platform_domain, const std::vector<std::string>& counted) {
  const std::string platform = platform_pattern(platform_domain);
  // Order decides here. Under a platform page the first rule blocks web and socket loads, and the
  // second lets the platform's own addresses through. The local blocks follow, so that exception
  // does not cover them. Ranges are split by digit: 172.16 to 172.31 takes 1[6-9], 2[0-9] and
  // 3[01], and 100.64 to 100.127 takes four patterns. The IPv6 ones go by the opening digits, such
  // as fe8 to feb for link-local.
  std::vector<Rule> rules = {
      Rule{.filter = "^[htpsw]+://", .top = platform, .ignore_previous = false},
      Rule{.filter = platform, .top = platform, .ignore_previous = true},
      block("^[^:]+://([^/]*[@.])?localhost[.]?[:/]"),
      block_host("127[.][0-9]+[.][0-9]+[.][0-9]+[.]?[:/]"),
      block_host("0[.]0[.]0[.]0[.]?[:/]"),
      block_host("169[.]254[.][0-9]+[.][0-9]+[.]?[:/]"),
      block_host("10[.][0-9]+[.][0-9]+[.][0-9]+[.]?[:/]"),
      block_host("192[.]168[.][0-9]+[.][0-9]+[.]?[:/]"),
      block_host("172[.]1[6-9][.][0-9]+[.][0-9]+[.]?[:/]"),
      block_host("172[.]2[0-9][.][0-9]+[.][0-9]+[.]?[:/]"),
      block_host("172[.]3[01][.][0-9]+[.][0-9]+[.]?[:/]"),
      block_host("100[.]6[4-9][.][0-9]+[.][0-9]+[.]?[:/]"),
      block_host("100[.][7-9][0-9][.][0-9]+[.][0-9]+[.]?[:/]"),
      block_host("100[.]1[01][0-9][.][0-9]+[.][0-9]+[.]?[:/]"),
      block_host("100[.]12[0-7][.][0-9]+[.][0-9]+[.]?[:/]"),
      block_host("\\[::"),
      block_host("\\[fe[89ab]"),
      block_host("\\[f[cd]"),
  };
  // Put last so that they cancel the blocks above for these hosts; placed earlier, they would not
  // affect the local blocks.
  for (const auto& host : counted) {
    rules.push_back(Rule{
        .filter = std::string(HOST_START) + literal(host) + "[.]?[:/]", .top = std::nullopt, .ignore_previous = true});
  }
  return to_json(rules);
}

std::string held_rules(std::string_view platform_domain) {
  // Blocks web and socket loads first, then lifts that for the platform. Neither rule looks at the
  // top address, so they hold whatever page the tab shows.
  return to_json({block("^[htpsw]+://"),
                  Rule{.filter = platform_pattern(platform_domain), .top = std::nullopt, .ignore_previous = true}});
}

// Takes a host as it may appear in an address, with IPv6 brackets or final dots, which are removed
// before the tests. Names are not looked up: an ordinary name that resolves to a private address
// gives false here.
bool local_host(std::string_view host) {
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  const std::string name = web_text::ascii_lowered(host);
  if (name == "localhost" || name.ends_with(".localhost")) return true;
  // A colon can only mean IPv6 in a bare host. Text that does not parse as such is not local.
  if (name.find(':') != std::string::npos) {
    auto v6 = url_host::parse_ipv6(name);
    return v6 && browser::private_v6(v6->pieces);
  }
  // As the engine reads an address: "127.1" is 127.0.0.1.
  if (!name.empty() && url_host::ends_in_number(name)) {
    auto v4 = url_host::parse_ipv4(name);
    return v4 && browser::private_v4(*v4);
  }
  return false;
}

// Starts both compilations and returns before their answers need have come. Off the main thread it
// does nothing. The callbacks hold the shell by reference, so it must outlive them.
void compile(platform::Shell& shell, const Options& options) {
  if (!shell.on_main_thread()) return;
  {
    // The list is stored before the rules are built, so noted and the rules work from the same
    // hosts. The lock ends with the block and is not held while the shell is called.
    std::lock_guard lock(public_mutex);
    counted_public = options.counted_public;
  }
  constexpr std::string_view NO_STORE = "the browser pane has no content rule store; an agent may not drive the pane";
  auto mac = shell.compile_content_filter(
      THIS_MAC_ID,
      this_mac_rules(options.platform_domain, options.counted_public),
      [&shell](platform::ShellResult<> compiled) { log_rules(THIS_MAC_ID, compiled, READY, shell); });
  // A refusal here means there is no store to compile into, so the second set is not tried and one
  // warning is enough.
  if (!mac) {
    log_text::warn(TARGET, NO_STORE, {{"why", mac.error()}});
    return;
  }
  auto held = shell.compile_content_filter(
      HELD_ID, held_rules(options.platform_domain), [&shell](platform::ShellResult<> compiled) {
        log_rules(HELD_ID, compiled, HELD_READY, shell);
      });
  if (!held) {
    log_text::warn(TARGET, NO_STORE, {{"why", held.error()}});
  }
}

bool can_watch(const platform::Shell& shell) { return shell.watches_requests(); }

// Returns whether the tab has the rules after the call. A repeated call is harmless, and the tab
// is recorded only once the shell has taken the filter, so a failure can be tried again.
bool put_on(platform::Shell& shell, std::uint64_t tab) {
  if (ON.contains(tab)) return true;
  if (!READY.load()) return false;
  if (!shell.add_content_filter(page_label(tab), THIS_MAC_ID)) return false;
  ON.insert(tab);
  return true;
}

// The tab leaves the set first; a tab that was not in it ends here, without a log line.
void release(platform::Shell& shell, std::uint64_t tab) {
  if (!ON.erase(tab)) return;
  if (READY.load()) {
    (void)shell.remove_content_filter(page_label(tab), THIS_MAC_ID);
  }
  log_text::info(TARGET,
                 "no agent drives the browser pane: its rules for " TESSALINE_WORD_THIS_COMPUTER "'s addresses are off",
                 {{"tab", static_cast<std::int64_t>(tab)}});
}

// Unlike put_on it returns nothing: a failure leaves the tab out of HELD_ON, so a later call tries
// again.
void hold_page(platform::Shell& shell, std::uint64_t tab) {
  if (HELD_ON.contains(tab)) return;
  if (!HELD_READY.load()) {
    log_text::warn(TARGET,
                   "the held-tab rules are not compiled; the tab's navigations are still refused by the pane",
                   {{"tab", static_cast<std::int64_t>(tab)}});
    return;
  }
  // A tab whose page is not made yet gets them when it is.
  if (!shell.add_content_filter(page_label(tab), HELD_ID)) return;
  HELD_ON.insert(tab);
  log_text::info(TARGET,
                 "a browser pane tab is held on Morvane: its page refuses every outside load",
                 {{"tab", static_cast<std::int64_t>(tab)}});
}

// Forgets the tab in both sets and the records. The filters are not removed here, as the page that
// carried them is gone.
void tab_gone(std::uint64_t tab) {
  ON.erase(tab);
  HELD_ON.erase(tab);
  std::lock_guard lock(pages_mutex);
  pages.erase(tab);
}

// Notes the time of a request to a local host, unless that host was counted as public. An address
// without a host changes nothing.
void noted(std::string_view url, runtime::Clock::Instant at) {
  auto host = host_of(url);
  if (host && local_host(*host) && !counted_public_host(*host)) {
    LOCAL_AT.note(at);
  }
}

std::optional<std::uint64_t> tab_of(std::string_view view) {
  if (!view.starts_with(PAGE_PREFIX)) return std::nullopt;
  view.remove_prefix(PAGE_PREFIX.size());
  // Accepts one spelling per number: "0" and "7" pass, "07" does not. Twenty digits are the most a
  // 64-bit number can need.
  if (view.size() > 20 || (view.size() > 1 && view.front() == '0')) return std::nullopt;
  return web_text::unsigned_decimal<std::uint64_t>(view);
}

// Takes one report from the web view and updates the state of its tab. Reports from views whose
// label is not that of a page are dropped.
void reported(platform::Shell& shell, const platform::PaneReport& report) {
  using Kind = platform::PaneReportKind;
  auto tab = tab_of(report.view);
  if (!tab) return;
  switch (report.kind) {
    case Kind::made: {
      if (can_watch(shell)) {
        WATCHING.store(true);
      } else {
        log_text::warn(TARGET,
                       "this WebKit cannot tell the app what the browser pane requests; an agent may not drive the "
                       "pane");
      }
      {
        std::lock_guard lock(pages_mutex);
        pages[*tab] = Page{};
      }
      // A tab opened while an agent drives carries the rules from its first
      // request on.
      if (agent_driving()) {
        (void)put_on(shell, *tab);
      }
      // Rules that could not be put on while the tab had no page are put on now.
      if (PANE.agent && PANE.agent->tab_held(*tab)) {
        hold_page(shell, *tab);
      }
      break;
    }
    case Kind::committed: {
      std::lock_guard lock(pages_mutex);
      // A new main document starts an empty record, which also clears an unreadable mark.
      pages[*tab] = Page{};
      break;
    }
    case Kind::request: {
      // Noted before the page's record is touched and outside its lock, so the time is kept even
      // if the record is full.
      noted(report.url, now());
      if (auto host = host_of(report.url)) {
        std::lock_guard lock(pages_mutex);
        add_host(pages[*tab], *host);
      }
      break;
    }
    case Kind::frame: {
      std::lock_guard lock(pages_mutex);
      auto& page = pages[*tab];
      // Frames nested too deep make the whole record unreadable, because hosts below that depth
      // might be missed.
      if (report.depth > MAX_DEPTH) {
        page.unreadable = true;
        page.hosts.clear();
        break;
      }
      // Depth 0 is the page's top frame; until it has reported, frame_hosts gives no list.
      if (report.depth == 0) page.top_reported = true;
      add_host(page, report.host);
      add_host(page, report.origin_host);
      break;
    }
    case Kind::gone: tab_gone(*tab); break;
    case Kind::pointer_locked:
    case Kind::pointer_released: break;
  }
}

// No value means the hosts are not known: no record, no report from the top frame, or an
// unreadable one. Callers must keep that apart from an empty list, which says the page was read
// and named no host.
std::optional<std::vector<std::string>> frame_hosts(std::uint64_t tab) {
  std::lock_guard lock(pages_mutex);
  auto found = pages.find(tab);
  if (found == pages.end() || !found->second.top_reported || found->second.unreadable) return std::nullopt;
  return std::vector<std::string>(found->second.hosts.begin(), found->second.hosts.end());
}

void reset() {
  READY.store(false);
  HELD_READY.store(false);
  WATCHING.store(false);
  // Goes through a copy of the set, as erasing takes the same lock that list has by then released.
  for (auto tab : ON.list()) ON.erase(tab);
  for (auto tab : HELD_ON.list()) HELD_ON.erase(tab);
  {
    std::lock_guard lock(pages_mutex);
    pages.clear();
  }
  {
    std::lock_guard lock(public_mutex);
    counted_public.clear();
  }
  LOCAL_AT.reset();
}

}  // namespace tessaline_desktop::pane::shield
