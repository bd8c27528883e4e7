#pragma once

// The machine state panels: what a page shows instead of itself when a
// machine or a conversation cannot be served (a headline in plain words, the
// next step, the technical reason folded under "Details"), the machine
// switcher at the top of a panel, and the words in which a machine's state
// is told. The classes are the contract with `states.css`.
//
// Every function is pure (`stylesheet` also reads the rendering context) and
// writes its markup in one pass, without white space between elements;
// every text it inserts is escaped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "markup/markup.hpp"

namespace tessaline_ui::states {

// "just now" below a minute (negative counts included), then minutes, hours
// (up to 47) and days: "1 minute ago", "5 hours ago", "2 days ago".
std::string ago_words(std::int64_t seconds);

// When a machine was last seen.
struct Seen {
  enum class Kind : std::uint8_t { online, ago, not_seen };
  Kind kind = Kind::not_seen;
  std::int64_t seconds = 0;  // for `ago`

  static Seen online() { return {Kind::online, 0}; }
  static Seen ago(std::int64_t seconds) { return {Kind::ago, seconds}; }
  static Seen not_seen() { return {Kind::not_seen, 0}; }

  // "online", "last seen {ago}" or "status unknown".
  static std::string word(const Seen& seen);

  bool operator==(const Seen&) const = default;
};

// Whose private machine it is.
struct Owner {
  enum class Kind : std::uint8_t { named, member, nobody };
  Kind kind = Kind::member;
  std::string name;  // for `named`

  static Owner named(std::string name) { return {Kind::named, std::move(name)}; }
  static Owner member() { return {Kind::member, {}}; }
  static Owner nobody() { return {Kind::nobody, {}}; }

  static std::string line(const Owner& owner);
  static std::string next(const Owner& owner);
  static std::string label(const Owner& owner);
  // `line`, one space, `next`.
  static std::string sentence(const Owner& owner);

  bool operator==(const Owner&) const = default;
};

// How a machine on the Machines page is reached. Its label names this
// computer in the platform's words ("On this Mac" on macOS).
enum class Reach : std::uint8_t { this_mac, platform, waiting };
std::string_view reach_label(Reach reach);  // "On this computer", "Through Morvane", "Waiting for Morvane"
std::string_view reach_key(Reach reach);    // "this-mac", "morvane", "waiting"

// One machine as the switcher and the Machines page show it.
struct Machine {
  std::string id;
  std::string href;
  std::optional<std::string> name;  // empty or white space only counts as absent
  std::optional<std::string> open;  // the Open sessions address; `href` when absent
  Seen seen;
  std::optional<Owner> owner;
  std::optional<Reach> reach;

  // The name as shown: the name unchanged when usable, else "Unnamed machine".
  std::string shown_name() const;
};

// The panel a machine page shows.
struct Panel {
  enum class Kind : std::uint8_t { unreachable, slow, lookup_failed, needs_update, page_refused, machine_refused };
  Kind kind = Kind::unreachable;
  std::string reason;             // shown for the two refusals
  std::string detail;             // the first line under "Details": the agent line
  std::vector<std::string> more;  // further lines under "Details"
};

struct Status {
  // The state word of the machine a panel is about.
  static std::string word(Panel::Kind kind, const Seen& seen);
};

inline constexpr std::string_view DOT = "st-dot";
inline constexpr std::string_view DOT_WARN = "st-dot st-dot--warn";
inline constexpr std::string_view DOT_BAD = "st-dot st-dot--bad";
inline constexpr std::string_view DOT_NEUTRAL = "st-dot st-dot--neutral";

// A small down-pointing chevron icon with the class.
markup::Markup chevron(std::string_view cls);
// The closed details block under a failure: `first`, then each of `more`.
markup::Markup details(std::string_view first, const std::vector<std::string>& more);
// The machine switcher: the machine, its state word and dot, the
// organisation's machines (absent when they could not be read) and the
// Connect a machine address.
markup::Markup switcher(const Machine& machine, std::string_view words, std::string_view dot,
                        const std::optional<std::vector<Machine>>& machines, std::string_view connect);
// The trouble or refusal panel of a machine page.
markup::Markup panel(const std::optional<Machine>& machine, const std::optional<std::vector<Machine>>& machines,
                     std::string_view connect, const Panel& panel);

// A way back: its label and address.
struct Action {
  std::string label;
  std::string href;
};
// The panel for a conversation that cannot be opened.
markup::Markup session_refusal(std::string_view reason, std::string_view agent, const std::optional<Action>& action);
// The panel for a page that opens only in the Classic UI.
markup::Markup not_moved(std::string_view classic, std::string_view back);
// The link to `states.css`. Needs a rendering scope.
markup::Markup stylesheet();

}  // namespace tessaline_ui::states
