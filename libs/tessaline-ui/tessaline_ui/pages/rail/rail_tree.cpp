// Families of sessions and their rows.

#include "tessaline_ui/pages/rail/rail_tree.hpp"

#include <algorithm>

#include "markup/markup.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/pages/rail/rail_row.hpp"
#include "tessaline_ui/request.hpp"

namespace tessaline_ui::pages::rail {

namespace {

// A session's parent in the list: named by `parent_id`, not itself, present,
// and the session not pinned (a pinned session is always a root).
const Session* parent_in(const Session& session, const std::unordered_map<std::string_view, const Session*>& index) {
  // The climb in `tree` calls this for each further link, so a pinned ancestor ends the climb
  // there: its own `parent_id` is not followed.
  if (!session.row.parent_id || session.pinned_at || *session.row.parent_id == session.row.id) return nullptr;
  const auto found = index.find(*session.row.parent_id);
  return found == index.end() ? nullptr : found->second;
}

// Latest first; sessions without a time after all others.
bool later_first(const std::optional<Time>& a, const std::optional<Time>& b) {
  // Two sessions without a time compare equal, so the stable sorts in `tree` leave them in the
  // list's order.
  if (a && b) return *a > *b;
  return a.has_value() && !b.has_value();
}

// Waiting children first by waiting key; the rest compare equal.
bool child_before(const Session* a, const Session* b) {
  const auto ka = waiting_key(*a);
  const auto kb = waiting_key(*b);
  // Two children that do not wait give false both ways, so the stable sort keeps them as `tree`
  // attached them, latest activity first.
  if (!ka || !kb) return ka.has_value() && !kb.has_value();
  return waits_longer(*ka, *kb);
}

// Null when nothing is attached under the id. `tree` makes an entry only while adding a child, so
// a list found here has at least one session.
const std::vector<const Session*>* children_of(const Session& session, const Children& children) {
  const auto found = children.find(session.row.id);
  return found == children.end() ? nullptr : &found->second;
}

// Waiting is tested before the status, so a session adds to `total` and to one other counter: a
// busy session that waits counts as waiting, not busy. A running one counts as busy only while it
// has background work.
void count_one(const Session& session, FamilyCounts& counts) {
  ++counts.total;
  if (session.waits()) {
    ++counts.waiting;
    return;
  }
  switch (session.status) {
    case Status::Busy: ++counts.busy; break;
    case Status::Running: ++(session.has_background() ? counts.busy : counts.idle); break;
    case Status::Sleeping: ++counts.asleep; break;
    case Status::Closed:
    case Status::Historical: ++counts.closed; break;
    case Status::Starting:
    case Status::Observing: ++counts.idle; break;
  }
}

void append_part(std::string& out, std::uint64_t count, std::string_view words) {
  if (count == 0) return;
  out += R"(<span class="rail-kids__part">)";
  out += std::to_string(count);
  out += ' ';
  out += words;
  out += "</span>";
}

// The start of the family fold, up to the child wrappers (which are
// followed by FOLD_END).
constexpr std::string_view FOLD_END = "</div></div>";

// Leaves two divs open, the family's and the rows container's; FOLD_END closes them after the
// child wrappers. A null `version` leaves the version attribute out.
void append_fold_start(std::string& out, const Session& session, bool open, const FamilyCounts& counts,
                       const std::string* version) {
  // Written twice below, as the button's `aria-controls` and as the container's `id`; the two must
  // stay equal for the button to name the rows it folds.
  const std::string rows_id = "kids-" + base::segment(session.row.id);
  out += R"(<div class="rail-kids" data-kids=")";
  markup::append_escaped(out, session.row.id);
  out += '"';
  if (version) {
    out += R"( data-rail-v=")";
    markup::append_escaped(out, *version);
    out += '"';
  }
  out += R"(><button type="button" class="rail-kids__toggle" aria-expanded=")";
  out += open ? "true" : "false";
  out += R"(" aria-controls=")";
  markup::append_escaped(out, rows_id);
  out += R"(" data-kids-toggle=")";
  markup::append_escaped(out, session.row.id);
  out += R"("><svg class="rail-kids__chev" viewBox="0 0 16 16" aria-hidden="true"><path d="M6 4l4 4-4 4"/></svg>)"
         R"(<span class="rail-kids__summary"><span>)";
  out += std::to_string(counts.total);
  out += counts.total == 1 ? " child session" : " child sessions";
  out += R"(<span class="xkr-visually-hidden"> of )";
  markup::append_escaped(out, session.row.channel);
  out += "</span></span>";
  // Kept apart from append_part because the verb follows the number, "1 needs you" but "3 need
  // you", and the part has a class of its own.
  if (counts.waiting > 0) {
    out += R"(<span class="rail-kids__part rail-children__waiting">)";
    out += std::to_string(counts.waiting);
    out += counts.waiting == 1 ? " needs you" : " need you";
    out += "</span>";
  }
  append_part(out, counts.busy, "busy");
  append_part(out, counts.idle, "idle");
  append_part(out, counts.asleep, "asleep");
  append_part(out, counts.closed, "closed");
  out += R"(</span></button><div class="rail-children__rows" id=")";
  markup::append_escaped(out, rows_id);
  out += R"(">)";
}

// `text` goes in as it is, so it must already be escaped markup.
void append_kid(std::string& out, std::string_view text, bool stays, bool shown) {
  out += R"(<div class="rail-kid")";
  if (stays) out += " data-stays";
  if (!shown) out += " hidden";
  out += '>';
  out += text;
  out += "</div>";
}

bool in_open_set(std::string_view id) {
  const auto& open = request::current_ref().open_groups;
  return open && std::find(open->begin(), open->end(), id) != open->end();
}

}  // namespace

std::optional<WaitingKey> waiting_key(const Session& session) {
  const auto rank = tessaline_ui_contract::attention::attention_rank(session.standing, session.row.ask);
  if (!rank) return std::nullopt;
  WaitingKey key{*rank, std::nullopt};
  // An approval (class 0) is timed by its last activity, the other classes by the end of the turn,
  // or by the activity when no turn end is known. With neither time, `since` stays empty and the
  // session sorts last in its class.
  key.since = *rank == 0 ? session.activity_at : (session.turn_ended_at ? session.turn_ended_at : session.activity_at);
  return key;
}

// Class 1 since 500 comes before class 3 since 100; within one class, 100 comes before 500.
bool waits_longer(const WaitingKey& a, const WaitingKey& b) {
  if (a.rank != b.rank) return a.rank < b.rank;
  if (a.since && b.since) return *a.since < *b.since;
  return a.since.has_value() && !b.since.has_value();
}

Tree tree(const std::vector<const Session*>& sessions) {
  Tree out;
  std::vector<const Session*> unpinned;
  for (const Session* session : sessions) (session->pinned_at ? out.pinned : unpinned).push_back(session);
  std::stable_sort(out.pinned.begin(), out.pinned.end(), [](const Session* a, const Session* b) {
    return later_first(a->pinned_at, b->pinned_at);
  });
  std::stable_sort(unpinned.begin(), unpinned.end(), [](const Session* a, const Session* b) {
    return later_first(a->activity_at, b->activity_at);
  });
  // The later of two sessions with one id is the one found.
  std::unordered_map<std::string_view, const Session*> index;
  index.reserve(sessions.size());
  // Pinned sessions are indexed too, so a pinned session can still be a parent although it is
  // never a child.
  for (const Session* session : sessions) index[session->row.id] = session;

  // Holds pointers, not ids, so two sessions that share an id are each attached or left as a root
  // on their own.
  std::unordered_set<const Session*> attached;
  for (const Session* session : unpinned) {
    const Session* parent = parent_in(*session, index);
    if (parent == nullptr) continue;
    // An attached session has at most 15 ancestors: one whose 16th link
    // still finds a parent (a loop, or a chain too long) stays a root.
    const Session* above = parent;
    // The direct parent is link 1. With 15 ancestors the climb runs out at `links` 15 and the
    // session is attached; with 16 it stops at 16 with `above` still set. Two sessions naming each
    // other both reach 16 and both stay roots, so neither vanishes from the rail.
    std::size_t links = 1;
    while (links < 16) {
      above = parent_in(*above, index);
      if (above == nullptr) break;
      ++links;
    }
    if (above != nullptr && links >= 16) continue;
    out.children[parent->row.id].push_back(session);
    attached.insert(session);
  }
  for (const Session* session : unpinned) {
    if (!attached.contains(session)) out.roots.push_back(session);
  }
  // Runs once the lists are complete; being stable, it moves only the waiting children ahead.
  for (auto& [id, list] : out.children) std::stable_sort(list.begin(), list.end(), child_before);
  return out;
}

// The tree points at the elements of the caller's vector, so it is valid only while that vector
// lives and is not resized.
Tree tree(const std::vector<Session>& sessions) {
  std::vector<const Session*> all;
  all.reserve(sessions.size());
  for (const Session& session : sessions) all.push_back(&session);
  return tree(all);
}

void members(const Session& session, const Children& children, std::size_t depth, IdSet& set) {
  set.insert(session.row.id);
  // Started at depth 0, the walk still visits sessions at depth 16 but not their children, which
  // makes 17 levels.
  if (depth > WALK_DEPTH) return;
  if (const auto* kids = children_of(session, children)) {
    for (const Session* kid : *kids) members(*kid, children, depth + 1, set);
  }
}

bool family_has(const Session& session, const Children& children, const std::function<bool(const Session&)>& test,
                std::size_t depth) {
  if (test(session)) return true;
  if (depth > WALK_DEPTH) return false;
  if (const auto* kids = children_of(session, children)) {
    for (const Session* kid : *kids) {
      if (family_has(*kid, children, test, depth + 1)) return true;
    }
  }
  return false;
}

// The depth is that of `session` itself. Above WALK_DEPTH nothing is added, just as `family_rows`
// draws no fold there.
void below(const Session& session, const Children& children, std::size_t depth, FamilyCounts& counts) {
  if (depth > WALK_DEPTH) return;
  if (const auto* kids = children_of(session, children)) {
    for (const Session* kid : *kids) {
      count_one(*kid, counts);
      below(*kid, children, depth + 1, counts);
    }
  }
}

// `draw.facts` and `draw.children` must be set; `draw.have` may be null. Each piece carries two
// texts: `full`, always written whole, and `sent`, which depends on the mode.
Piece family_rows(const Session& session, std::size_t depth, const FamilyDraw& draw) {
  const Facts& facts = *draw.facts;
  const Have empty_have;
  const Have& have = draw.have ? *draw.have : empty_have;
  // 1. The session's own row.
  Piece own;
  // Such a session gets no row and no id, only the partial mark, but its children are still drawn
  // below.
  if (session.row.source == "window_stub") {
    own.partial = true;
  } else {
    const bool selected = draw.selected && *draw.selected == session.row.channel;
    // The version is taken over the row without its version attribute, since a text cannot contain
    // its own version, and clock-free, so passing time does not change it.
    const std::string bare = row(session, selected, facts, true, std::nullopt);
    const std::string v = version(bare);
    own.full = row(session, selected, facts, true, v);
    if (draw.mode == Mode::Difference) {
      own.sent = have.contains(v) ? kept(v) : own.full;
    } else {
      // Carries the clock's words but the version of the clock-free text, so the version still
      // matches later while the session is unchanged.
      own.sent = row(session, selected, facts, false, v);
    }
    own.ids.push_back(session.row.id);
  }
  // 2. No family to fold.
  const auto* kids = depth > WALK_DEPTH ? nullptr : children_of(session, *draw.children);
  if (kids == nullptr) return own;
  // 3. Open or folded.
  const auto matched_test = [&](const Session& s) { return draw.matched->contains(s.row.id); };
  // Under a narrowing only matches below the session open the family; `forced_open` and the
  // reader's open groups are then ignored.
  bool open = false;
  if (draw.matched) {
    open = std::any_of(kids->begin(), kids->end(), [&](const Session* kid) {
      return family_has(*kid, *draw.children, matched_test, depth + 1);
    });
  } else {
    open = draw.forced_open || in_open_set(session.row.id);
  }
  // 4. The counts.
  FamilyCounts counts;
  below(session, *draw.children, depth, counts);
  // 5. The children.
  const auto stays_test = [&](const Session& s) {
    return s.waits() || (draw.selected && s.row.channel == *draw.selected);
  };
  Piece inner;
  for (const Session* kid : *kids) {
    const bool stays = family_has(*kid, *draw.children, stays_test, depth + 1);
    // In a folded family without a narrowing, a waiting child is shown and a sleeping one hidden,
    // unless something below it waits or is selected. Under a narrowing a waiting child without a
    // match is hidden, though it keeps its `data-stays` mark.
    const bool shown = draw.matched ? family_has(*kid, *draw.children, matched_test, depth + 1) : (open || stays);
    Piece child = family_rows(*kid, depth + 1, draw);
    Piece wrapped;
    append_kid(wrapped.full, child.full, stays, shown);
    // The first paint leaves a hidden child out of `sent` along with its ids and marks the piece
    // partial, while `full` still holds the child.
    if (draw.mode == Mode::FirstPaint && !stays && !shown) {
      wrapped.partial = true;
    } else {
      append_kid(wrapped.sent, child.sent, stays, shown);
      wrapped.ids = std::move(child.ids);
      wrapped.partial = child.partial;
    }
    inner.push(std::move(wrapped));
  }
  // 6. The fold over them, after the own row.
  own.push(versioned(
      std::move(inner),
      draw.mode,
      have,
      [&](std::string& out, const std::string* v) { append_fold_start(out, session, open, counts, v); },
      FOLD_END));
  return own;
}

}  // namespace tessaline_ui::pages::rail
