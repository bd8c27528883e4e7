// The rail's Pinned block and status groups.

#include "tessaline_ui/pages/rail/rail_groups.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "markup/markup.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/pages/rail/rail_needs_you.hpp"

namespace tessaline_ui::pages::rail {

namespace {

// The priority settles only which group a family of mixed states lands in; the order on the page
// comes from the position in `GROUPS`.
struct GroupFacts {
  std::string_view key;  // `data-group`
  std::string_view label;
  std::uint8_t priority;  // lower is more active
};
// Indexed by the numeric value of `Group`, so the rows must stay in the enum's order; moving one
// without the other gives groups the wrong key, label and priority. Idle is drawn first although
// Busy has the strongest priority.
constexpr std::array<GroupFacts, 6> GROUPS = {{
    {"idle", "Idle", 3},
    {"background", "Background", 1},
    {"inturn", "Busy", 0},
    {"observing", "Observing", 2},
    {"asleep", "Asleep", 4},
    {"closed", "Closed", 5},
}};

const GroupFacts& facts_of_group(Group group) { return GROUPS[static_cast<std::size_t>(group)]; }

constexpr std::string_view LOADING_NOTICE =
    R"(<p class="rail__empty rail-group__later" role="status">Loading these sessions…</p>)";

// The start of a group block (`details` with its header), up to its rows;
// after them comes the Asleep group's clean-up link, then the end.
void append_group_start(std::string& out, std::string_view key, std::string_view label, bool open, std::uint64_t count,
                        const std::string* version) {
  // Key and label are written without escaping, so a caller has to pass text that is already fit
  // for markup; the callers here pass fixed words.
  out += R"(<details class="rail-group")";
  if (open) out += " open";
  out += R"( data-group=")";
  out += key;
  out += '"';
  // Without a version the attribute is left out altogether, not written empty.
  if (version) {
    out += R"( data-rail-v=")";
    out += *version;
    out += '"';
  }
  out += R"(><summary class="rail-group__header"><span class="rail-group__label">)";
  out += label;
  out += R"(</span><span class="rail-group__count">)";
  out += std::to_string(count);
  out += R"(</span></summary><div class="rail-group__rows">)";
}

// Compares `b` with the room left above `a` before adding, since the unsigned sum itself would
// wrap round to a small number. With `a` one below the maximum and `b` 5, the result is the
// maximum.
std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

Group group_of(const Session& session) {
  switch (session.status) {
    case Status::Starting: return Group::Idle;
    // Running is the only status that background work splits: with it the session is in
    // Background, without it in Idle.
    case Status::Running: return session.has_background() ? Group::Background : Group::Idle;
    case Status::Busy: return Group::Busy;
    case Status::Observing: return Group::Observing;
    case Status::Sleeping: return Group::Asleep;
    case Status::Closed:
    case Status::Historical: return Group::Closed;
  }
  return Group::Idle;
}

// The caller seeds `group` with the root's own group, and the walk can only lower the priority
// number. An asleep root (4) with a background child (1) and a busy grandchild (0) ends in Busy.
void family_group(const Session& session, const Children& children, std::size_t depth, Group& group) {
  const Group own = group_of(session);
  if (facts_of_group(own).priority < facts_of_group(group).priority) group = own;
  // Checked after the session's own group has counted, so members one level past `WALK_DEPTH`
  // still count but their children do not. The limit also ends the walk if the parent links form a
  // loop.
  if (depth > WALK_DEPTH) return;
  const auto found = children.find(session.row.id);
  if (found == children.end()) return;
  for (const Session* kid : found->second) family_group(*kid, children, depth + 1, group);
}

Piece render_groups_without_waiting(const std::vector<Session>& shown, std::optional<std::string_view> selected,
                                    const Narrow& narrow, const Facts& facts, Mode mode, const Have& have) {
  // 1. The waiting families, left to Needs you.
  const Tree all = tree(facts.sessions);
  // Built from all the facts' sessions, not from `shown`: a family stays out of these groups even
  // when the narrowing removed the very member that waits.
  IdSet excluded;
  for (const Session* root : waiting_roots(all)) members(*root, all.children, 0, excluded);
  // 2. The rest.
  std::vector<const Session*> rest;
  for (const Session& session : shown) {
    if (!excluded.contains(session.row.id)) rest.push_back(&session);
  }
  if (rest.empty()) {
    // Sessions did match, but all of them belong to waiting families, so the "no match" notice
    // would be untrue; the piece stays empty.
    if (!shown.empty()) return {};
    Piece notice;
    notice.full = nothing_matches(facts.sessions, narrow.tag).str();
    notice.sent = notice.full;
    return notice;
  }
  // 3. The families of the rest and their groups.
  const Tree families = tree(rest);
  const bool narrowed = narrow.active();
  FamilyDraw draw{selected, &families.children, narrowed, nullptr, &facts, mode, &have};
  std::vector<Group> root_groups;
  root_groups.reserve(families.roots.size());
  for (const Session* root : families.roots) {
    // Entry i of `root_groups` belongs to entry i of `families.roots`; the loop over the groups
    // below relies on the two lists staying in step.
    Group group = group_of(*root);
    family_group(*root, families.children, 0, group);
    root_groups.push_back(group);
  }
  Piece out;
  // 4. Pinned.
  const bool pinned = !families.pinned.empty();
  if (pinned) {
    Piece rows;
    for (const Session* session : families.pinned) rows.push(family_rows(*session, 0, draw));
    // Counts the pinned entries themselves, not the family members drawn beneath them.
    const std::uint64_t count = families.pinned.size();
    out.push(versioned(
        std::move(rows),
        mode,
        have,
        [&](std::string& text, const std::string* v) { append_group_start(text, "pinned", "Pinned", true, count, v); },
        "</div></details>"));
  }
  // 5. A quiet rail: nothing pinned and every family asleep or closed.
  const bool quiet = !pinned && std::all_of(root_groups.begin(), root_groups.end(), [](Group group) {
    return group == Group::Asleep || group == Group::Closed;
  });
  // 6. The status groups.
  const auto selected_test = [&](const Session& s) { return selected && s.row.channel == *selected; };
  for (std::size_t g = 0; g < GROUPS.size(); ++g) {
    const auto group = static_cast<Group>(g);
    std::vector<const Session*> roots;
    for (std::size_t i = 0; i < families.roots.size(); ++i) {
      if (root_groups[i] == group) roots.push_back(families.roots[i]);
    }
    std::uint64_t extra = 0;
    // The window's counts cover sessions that are not in the list and so cannot be tested against
    // a narrowing; they are added only when nothing is narrowed.
    if (!narrowed && facts.window) {
      if (group == Group::Asleep) extra = facts.window->asleep;
      if (group == Group::Closed) extra = facts.window->closed;
    }
    // A group with no listed family is still drawn when the window left sessions out of it, so
    // that its count and loading notice appear.
    if (roots.empty() && extra == 0) continue;
    const bool resting = group == Group::Asleep || group == Group::Closed;
    // Asleep and Closed start folded unless the rail is narrowed or the selected session is in one
    // of their families. Asleep also opens on a quiet rail, which includes one without any listed
    // root, as `all_of` over an empty list is true.
    const bool open = narrowed || !resting || (group == Group::Asleep && quiet) ||
                      std::any_of(roots.begin(), roots.end(), [&](const Session* root) {
                        return family_has(*root, families.children, selected_test, 0);
                      });
    Piece rows;
    for (const Session* root : roots) rows.push(family_rows(*root, 0, draw));
    // Only `sent` is swapped for the notice, while `full` keeps the drawn rows. The ids are
    // cleared because those rows are not in what is sent. With sessions left out by the window
    // this happens even to an open group.
    if ((mode == Mode::FirstPaint && !open) || extra > 0) {
      rows.sent = LOADING_NOTICE;
      rows.ids.clear();
      rows.partial = true;
    }
    // Listed families count once each, however many members they have, while the window's part
    // counts sessions: 3 asleep families and 40 left out show 43.
    const std::uint64_t count = saturating_sum(roots.size(), extra);
    // Both endings close the `div` and `details` that `append_group_start` opened; the Asleep link
    // goes in before them, so it folds away with the rows.
    const std::string end = group == Group::Asleep ? R"(<a class="rail-group__more" href=")" +
                                                         markup::escape(base::href("sessions/_cleanup")).str() +
                                                         R"(">Clean up asleep sessions</a></div></details>)"
                                                   : std::string("</div></details>");
    const GroupFacts& about = facts_of_group(group);
    out.push(versioned(
        std::move(rows),
        mode,
        have,
        [&](std::string& text, const std::string* v) {
          append_group_start(text, about.key, about.label, open, count, v);
        },
        end));
  }
  return out;
}

}  // namespace tessaline_ui::pages::rail
