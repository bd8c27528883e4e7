#pragma once

// The Needs you group: every family in which some session waits for the
// person (an approval, a decision, a question, a usage limit or an error),
// always open above the other groups, most urgent first. A family drawn
// here is drawn nowhere else in the rail.

#include <optional>
#include <string_view>
#include <vector>

#include "tessaline_ui/pages/rail/rail_facts.hpp"
#include "tessaline_ui/pages/rail/rail_piece.hpp"
#include "tessaline_ui/pages/rail/rail_tree.hpp"

namespace tessaline_ui::pages::rail {

// The most urgent waiting key found so far in a family.
struct BestWait {
  std::optional<WaitingKey> key;
};

// Folds the session and its family into `best`: a key replaces the record
// when its class is lower, or when it has the same class and an earlier
// time (a key without a time never replaces one of its class; an equal key
// keeps the first found).
void family_wait(const Session& session, const Children& children, std::size_t depth, BestWait& best);

// The roots (pinned first, then the others) whose family waits, in
// attention order: class, waiting time (none last), then the root's channel
// byte by byte.
std::vector<const Session*> waiting_roots(const Tree& tree);

// The sessions that wait, each by its own key, in the same order.
std::vector<const Session*> waiting(const std::vector<Session>& sessions);

// The group as a piece; the empty piece when no session waits. `matched`:
// the ids of the sessions the rail's narrowing keeps, when one is active.
// Needs a rendering scope.
Piece needs_you_piece(const Facts& facts, std::optional<std::string_view> selected, const IdSet* matched, Mode mode,
                      const Have& have);

}  // namespace tessaline_ui::pages::rail
