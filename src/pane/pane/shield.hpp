#pragma once

// What keeps the pane's pages from reaching this computer while an agent
// drives, and tabs held on the platform domain from loading anything else:
// two content-rule lists the engine applies to every request of a page,
// and a watch over the hosts a page asks for and the frames it runs.
//
// The lists compile once, at start. The this-computer rules go on every
// page when an agent starts a step (`put_on` for each, through the
// runner), on every page made while an agent drives, and come off once the
// driving window has ended (`release`). The held-tab rules go on a tab when
// it becomes held and stay for the tab's life.
//
// The watch: every request a page sends (and every redirection) is noted,
// and a request to this computer's or a private host moves `LOCAL_AT`.
// Every frame of a page reports its host from the agent's script world,
// where the page's scripts cannot reach; a page's frame hosts are those
// reports joined with every host its requests went to, both counted from
// the main frame's last commit. The engine lists no frames of its own, so
// the set is a superset of the frames' hosts: it can only refuse more.
//
// Main thread: everything that touches a view and the per-page sets. Any
// thread: `READY`, `HELD_READY`, `WATCHING` (atomics), `ON`, `HELD_ON` and
// `LOCAL_AT` (each behind its own mutex, held for one look-up or change).

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.hpp"
#include "runtime/clock.hpp"

namespace tessaline_desktop::pane::shield {

inline constexpr std::string_view THIS_MAC_ID = "tessaline-pane-this-mac-2";
inline constexpr std::string_view HELD_ID = "tessaline-pane-morvane-held-1";

// A page's frames: at most this deep (the main frame is 0), at most this
// many hosts; beyond either the page's frames cannot be listed.
inline constexpr unsigned MAX_DEPTH = 32;
inline constexpr std::size_t MAX_HOSTS = 2048;

// The address pattern of the platform domain and any name under it (user
// information before it allowed), with an optional trailing dot and port.
std::string platform_pattern(std::string_view platform_domain);
// The rule lists as content-blocker JSON. `counted_public`: literal hosts
// let through again after every other rule (tests that serve their
// "public" pages on a loopback address).
std::string this_mac_rules(std::string_view platform_domain, const std::vector<std::string>& counted_public = {});
std::string held_rules(std::string_view platform_domain);

// Whether a host is this computer's or a private network's: "localhost" and
// any name under it, and a whole IPv4 or IPv6 address that the agent's
// address policy counts private. Brackets, trailing dots and ASCII case do
// not matter.
bool local_host(std::string_view host);

// A set of tab ids behind a mutex.
class TabSet {
 public:
  bool contains(std::uint64_t tab) const;
  // False when it was there already.
  bool insert(std::uint64_t tab);
  // False when it was not there.
  bool erase(std::uint64_t tab);
  std::vector<std::uint64_t> list() const;

 private:
  mutable std::mutex mutex_;
  std::set<std::uint64_t> tabs_;
};

// The last time a page asked for this computer's or a private host.
class LastLocal {
 public:
  std::optional<runtime::Clock::Instant> get() const;
  // Moves forward only.
  void note(runtime::Clock::Instant at);
  void reset();

 private:
  mutable std::mutex mutex_;
  std::optional<runtime::Clock::Instant> at_;
};

// The this-computer rules compiled; the held-tab rules compiled; a page's
// requests are watched.
extern std::atomic<bool> READY;
extern std::atomic<bool> HELD_READY;
extern std::atomic<bool> WATCHING;
// Tabs whose page carries the this-computer rules, and the held-tab rules.
extern TabSet ON;
extern TabSet HELD_ON;
extern LastLocal LOCAL_AT;

// How the rules are built: the platform domain, and hosts counted public
// (tests only; see `this_mac_rules`).
struct Options {
  std::string platform_domain;
  std::vector<std::string> counted_public;
};

// Compiles both lists (main thread only; elsewhere it does nothing).
void compile(platform::Shell& shell, const Options& options);

// Whether the shell reports the pages' requests.
bool can_watch(const platform::Shell& shell);

// Puts the this-computer rules on a tab's page (main thread); answers
// whether the page carries them afterwards. A page carrying them already
// is not given them twice.
bool put_on(platform::Shell& shell, std::uint64_t tab);
// Takes them off again (main thread); a tab without them is left alone.
void release(platform::Shell& shell, std::uint64_t tab);
// Puts the held-tab rules on a tab's page for good (main thread).
void hold_page(platform::Shell& shell, std::uint64_t tab);
// Forgets a closed tab: its rules, its frames.
void tab_gone(std::uint64_t tab);

// A request a page sent: moves `LOCAL_AT` when it went to this computer's
// or a private host (`counted_public` hosts aside).
void noted(std::string_view url, runtime::Clock::Instant now);

// What the shell reports of a pane page (main thread): a page made (the
// load watch; while an agent drives, the this-computer rules; on a held
// tab, the held-tab rules), a commit (the frames start again), a request,
// a frame's host, a page gone.
void reported(platform::Shell& shell, const platform::PaneReport& report);

// The hosts of every frame of a tab's page and of every request it made
// since its last commit (main thread); nothing when its main frame has not
// reported since, or a frame lay too deep, or there were too many hosts.
std::optional<std::vector<std::string>> frame_hosts(std::uint64_t tab);

// The tab of a pane page's view label, or nothing.
std::optional<std::uint64_t> tab_of(std::string_view view);

// Forgets everything: the compiled lists, the tabs, the pages, the last
// local request (the process's end; between tests).
void reset();

}  // namespace tessaline_desktop::pane::shield
