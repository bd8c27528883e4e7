// The Needs you group.

#include "tessaline_ui/pages/rail/rail_needs_you.hpp"

#include <algorithm>
#include <utility>

namespace tessaline_ui::pages::rail {

namespace {

// Attention order of two keys with their channels as the last tie-break
// (a prefix before the longer channel).
bool more_urgent(const WaitingKey& a, std::string_view a_channel, const WaitingKey& b, std::string_view b_channel) {
  // Asks the comparison both ways, because a false answer alone may also mean a tie; only a tie
  // falls through to the channel names.
  if (waits_longer(a, b)) return true;
  if (waits_longer(b, a)) return false;
  return a_channel < b_channel;
}

// Closes the `div` and `details` that `append_needs_start` leaves open.
constexpr std::string_view BLOCK_END = "</div></details>";

void append_needs_start(std::string& out, bool hidden, std::size_t count, const std::string* version) {
  out += R"(<details class="rail-group" open data-group="needs-you")";
  if (hidden) out += " hidden";
  if (version) {
    out += R"( data-rail-v=")";
    out += *version;
    out += '"';
  }
  out += R"(><summary class="rail-group__header"><span class="rail-group__label">Needs you</span>)"
         R"(<span class="rail-group__count">)";
  out += std::to_string(count);
  out += R"(</span></summary><div class="rail-group__rows">)";
}

// Hides a waiting family that the narrowing does not match while keeping it in the markup.
void wrap_unmatched(std::string& text) { text = R"(<div class="rail-unmatched" hidden>)" + text + "</div>"; }

}  // namespace

// Keeps the strongest wait in the family. A lower rank wins; at equal rank a known `since` beats
// an unknown one, and an earlier one beats a later. With equal ranks, 100 replaces 200, while an
// exact tie leaves the first found.
void family_wait(const Session& session, const Children& children, std::size_t depth, BestWait& best) {
  if (auto key = waiting_key(session)) {
    const bool replaces =
        !best.key || key->rank < best.key->rank ||
        (key->rank == best.key->rank && key->since && (!best.key->since || *key->since < *best.key->since));
    if (replaces) best.key = std::move(key);
  }
  // Limits the recursion after the session's own wait has counted, as `family_group` does, so both
  // walks reach equally deep.
  if (depth > WALK_DEPTH) return;
  const auto found = children.find(session.row.id);
  if (found == children.end()) return;
  for (const Session* kid : found->second) family_wait(*kid, children, depth + 1, best);
}

std::vector<const Session*> waiting_roots(const Tree& tree) {
  std::vector<std::pair<const Session*, WaitingKey>> kept;
  // Pinned families are included, so a pinned one that waits is drawn under Needs you and not in
  // the Pinned block.
  for (const auto* list : {&tree.pinned, &tree.roots}) {
    for (const Session* root : *list) {
      BestWait best;
      family_wait(*root, tree.children, 0, best);
      // The root itself need not wait: a key found on any member the walk reaches brings in the
      // whole family, placed by its best wait.
      if (best.key) kept.emplace_back(root, *best.key);
    }
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    return more_urgent(a.second, a.first->row.channel, b.second, b.first->row.channel);
  });
  std::vector<const Session*> out;
  out.reserve(kept.size());
  for (const auto& [root, key] : kept) out.push_back(root);
  return out;
}

// Lists single sessions, not families, so two waiting members of one family both appear here while
// `waiting_roots` gives their root once. The pointers lead into `sessions`, which must outlive the
// result.
std::vector<const Session*> waiting(const std::vector<Session>& sessions) {
  std::vector<std::pair<const Session*, WaitingKey>> kept;
  for (const Session& session : sessions) {
    if (auto key = waiting_key(session)) kept.emplace_back(&session, *key);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    return more_urgent(a.second, a.first->row.channel, b.second, b.first->row.channel);
  });
  std::vector<const Session*> out;
  out.reserve(kept.size());
  for (const auto& [session, key] : kept) out.push_back(session);
  return out;
}

Piece needs_you_piece(const Facts& facts, std::optional<std::string_view> selected, const IdSet* matched, Mode mode,
                      const Have& have) {
  const Tree all = tree(facts.sessions);
  const std::vector<const Session*> roots = waiting_roots(all);
  if (roots.empty()) return {};
  FamilyDraw draw{selected, &all.children, false, nullptr, &facts, mode, &have};
  // Dereferences `matched`, which is null when nothing is narrowed; it is called only behind the
  // null test in the loop below.
  const auto matched_test = [&](const Session& s) { return matched->contains(s.row.id); };
  IdSet shown;
  Piece rows;
  for (const Session* root : roots) {
    if (matched && !family_has(*root, all.children, matched_test, 0)) {
      // `draw` is shared by all families, so each branch sets `matched` anew. A family with no
      // match is drawn without the match set, wrapped as hidden in both texts, and its ids are not
      // passed on.
      draw.matched = nullptr;
      Piece family = family_rows(*root, 0, draw);
      wrap_unmatched(family.full);
      wrap_unmatched(family.sent);
      family.ids.clear();
      rows.push(std::move(family));
    } else {
      // Adds the whole family, not just the matching members, so a waiting member counts when only
      // a relative of it matched.
      members(*root, all.children, 0, shown);
      draw.matched = matched;
      rows.push(family_rows(*root, 0, draw));
    }
  }
  // Nothing in `shown` means that no waiting family matched; the block is then still produced, but
  // marked hidden.
  const bool hidden = shown.empty();
  std::size_t count = 0;
  for (const Session& session : facts.sessions) {
    // The header counts waiting sessions, not families. If one family has two waiting members and
    // another has one, and only the first matches, it shows 2; without a narrowing it shows 3.
    if (session.waits() && (!matched || shown.contains(session.row.id))) ++count;
  }
  return versioned(
      std::move(rows),
      mode,
      have,
      [&](std::string& out, const std::string* v) { append_needs_start(out, hidden, count, v); },
      BLOCK_END);
}

}  // namespace tessaline_ui::pages::rail
