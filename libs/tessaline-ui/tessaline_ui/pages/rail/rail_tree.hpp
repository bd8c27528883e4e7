#pragma once

// Families of sessions: a session may name another of the same machine as
// its parent (`parent_id`). The rail lists a child only in its family: the
// root's row, then one fold line (how many child sessions, and how many of
// them need the person, are busy, idle, asleep or closed) that opens and
// closes the children in place. This is the family `Tree` of a list, the
// walks over it (each stops at 17 levels, so a loop of parent ids that
// duplicate ids make possible never runs away), and `family_rows`.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tessaline_ui/pages/rail/rail_facts.hpp"
#include "tessaline_ui/pages/rail/rail_piece.hpp"

namespace tessaline_ui::pages::rail {

// Parent ids to the children attached under them (views into the
// sessions' ids).
using Children = std::unordered_map<std::string_view, std::vector<const Session*>>;
// A set of session ids (views into the sessions' ids).
using IdSet = std::unordered_set<std::string_view>;

// The deepest a walk descends: children of a session at a depth above this
// are not visited.
inline constexpr std::size_t WALK_DEPTH = 15;

// The families of one session list; it borrows the sessions.
struct Tree {
  std::vector<const Session*> pinned;  // latest pin first
  std::vector<const Session*> roots;   // not pinned, not attached; latest activity first, none last
  Children children;                   // each list waiting children first, by waiting key
};

// The tree of a list (sessions with equal times keep the list's order).
Tree tree(const std::vector<const Session*>& sessions);
Tree tree(const std::vector<Session>& sessions);

// A session's place in the attention order: its class (0 approval,
// 1 a weighty decision, 2 limit, 3 error, 4 any other decision or a
// question) and since when it waits; none for a session that does not wait.
struct WaitingKey {
  std::uint8_t rank = 0;
  std::optional<Time> since;
};
std::optional<WaitingKey> waiting_key(const Session& session);
// Lower class first; within a class an earlier time first, no time last.
bool waits_longer(const WaitingKey& a, const WaitingKey& b);

// Six counters over a session's descendants (not the session itself).
struct FamilyCounts {
  std::uint64_t total = 0;
  std::uint64_t waiting = 0;
  std::uint64_t busy = 0;
  std::uint64_t idle = 0;
  std::uint64_t asleep = 0;
  std::uint64_t closed = 0;

  bool operator==(const FamilyCounts&) const = default;
};

// Inserts the ids of the session and its family into `set`.
void members(const Session& session, const Children& children, std::size_t depth, IdSet& set);
// Whether `test` holds for the session or any session of its family.
bool family_has(const Session& session, const Children& children, const std::function<bool(const Session&)>& test,
                std::size_t depth);
// Adds the session's descendants to `counts`.
void below(const Session& session, const Children& children, std::size_t depth, FamilyCounts& counts);

// What `family_rows` draws with, the same for every family of one answer.
struct FamilyDraw {
  std::optional<std::string_view> selected;  // the channel of the session on screen
  const Children* children = nullptr;
  bool forced_open = false;        // every family drawn open
  const IdSet* matched = nullptr;  // the sessions that match the narrowing, when one is active
  const Facts* facts = nullptr;
  Mode mode = Mode::Whole;
  const Have* have = nullptr;  // used in the difference mode only
};

// One session's row and, when it has children, its family fold. Needs a
// rendering scope (the open families, the link base).
Piece family_rows(const Session& session, std::size_t depth, const FamilyDraw& draw);

}  // namespace tessaline_ui::pages::rail
