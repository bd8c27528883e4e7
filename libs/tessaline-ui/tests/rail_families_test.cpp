// Families of the rail and the groups they are drawn in: the tree (pinned
// roots, self-parents, loops and chains over 15 ancestors left as roots),
// the walks' 17 levels, the family fold, the Needs you group's attention
// order and count, and the status groups (a family in the group of its most
// active member, waiting families left out, folded and deferred groups).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rail_fixtures.hpp"
#include "tessaline_ui/pages/rail/rail_groups.hpp"
#include "tessaline_ui/pages/rail/rail_needs_you.hpp"
#include "tessaline_ui/pages/rail/rail_tree.hpp"

namespace rail_families_test {

using namespace rail_fixtures;

// Builds the fields of a row, without braces, for `facts_of_rows`. The id doubles as the channel,
// so the channel lists compared below can be read as ids. Nothing is escaped, so ids must be
// plain, and `more` is raw JSON fields without a leading comma.
std::string s(std::string_view id, std::string_view status, std::string_view more = {}) {
  std::string out = "\"id\":\"" + std::string(id) + "\",\"channel\":\"" + std::string(id) + "\",\"status\":\"" +
                    std::string(status) + "\"";
  if (!more.empty()) out += "," + std::string(more);
  return out;
}

// Keeps the order of the list, since order is what most callers compare.
std::vector<std::string> channels(const std::vector<const rail::Session*>& list) {
  std::vector<std::string> out;
  for (const rail::Session* session : list) out.push_back(session->row.channel);
  return out;
}

// The search moves on by one character after each hit, so overlapping matches would be counted
// too: "aa" is found twice in "aaa".
std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(RailTree, RootsChildrenAndPinnedSessions) {
  // Each row stands for one rule. `self` names itself as parent and `orphan` a session that is not
  // in the list, so both are roots. `pin` has a parent in the list, but being pinned takes it out
  // of that family, while its own child `pin-kid` stays below it.
  const auto facts = facts_of_rows({
      s("self", "running", R"("parent_id":"self","activity_at":"2026-03-01T10:00:00Z")"),
      s("orphan", "running", R"("parent_id":"gone","activity_at":"2026-03-01T11:00:00Z")"),
      s("pin", "running", R"("pinned_at":"2026-02-01T00:00:00Z","parent_id":"root")"),
      s("pin2", "running", R"("pinned_at":"2026-02-02T00:00:00Z")"),
      s("root", "sleeping", R"("activity_at":"2026-03-01T09:00:00Z")"),
      s("kid-old", "running", R"("parent_id":"root","activity_at":"2026-03-01T08:00:00Z")"),
      s("kid-new", "running", R"("parent_id":"root","activity_at":"2026-03-01T08:30:00Z")"),
      s("kid-asks", "running", R"("parent_id":"root","attention":"replied","ask":"?","ask_kind":"question")"),
      s("pin-kid", "busy", R"("parent_id":"pin")"),
      s("no-time", "running"),
  });
  const rail::Tree tree = rail::tree(facts.sessions);
  // The latest pin comes first: 2 February before 1 February.
  EXPECT_EQ(channels(tree.pinned), (std::vector<std::string>{"pin2", "pin"}));
  // Roots run from the latest activity to the earliest, 11:00, 10:00, 09:00, and one without a
  // time goes last. The order of the rows in the list has no part in it.
  EXPECT_EQ(channels(tree.roots), (std::vector<std::string>{"orphan", "self", "root", "no-time"}));
  // Waiting children first, the rest latest activity first.
  EXPECT_EQ(channels(tree.children.at("root")), (std::vector<std::string>{"kid-asks", "kid-new", "kid-old"}));
  EXPECT_EQ(channels(tree.children.at("pin")), (std::vector<std::string>{"pin-kid"}));
  // Only `root` and `pin` have entries. A session without children has none, so a walk must look
  // an id up with care and not assume that it is there.
  EXPECT_EQ(tree.children.size(), 2u);
}

TEST(RailTree, LoopsAndLongChainsStayRoots) {
  // A generated loop of five, one session hanging below it, and a chain of
  // twenty under one root.
  std::vector<std::string> rows;
  for (int i = 0; i < 5; ++i) {
    // Each session's parent is the next one, and the last points back to the first: loop0 to
    // loop1, and loop4 to loop0. Climbing from any of them never reaches a top.
    rows.push_back(
        s("loop" + std::to_string(i), "running", "\"parent_id\":\"loop" + std::to_string((i + 1) % 5) + "\""));
  }
  // It is not part of the loop, but its way up leads into it, so it cannot be placed under a root
  // either and becomes one itself.
  rows.push_back(s("below-loop", "running", R"("parent_id":"loop0")"));
  rows.push_back(s("c0", "running"));
  for (int i = 1; i < 20; ++i) {
    rows.push_back(s("c" + std::to_string(i), "running", "\"parent_id\":\"c" + std::to_string(i - 1) + "\""));
  }
  const auto facts = facts_of_rows(rows);
  const rail::Tree tree = rail::tree(facts.sessions);
  std::vector<std::string> roots = channels(tree.roots);
  // Only which sessions are roots matters here, so the names are sorted. As text, c16 comes after
  // c0 and before loop0.
  std::sort(roots.begin(), roots.end());
  // c1 to c15 have at most 15 ancestors; c16 and below stay roots.
  EXPECT_EQ(roots,
            (std::vector<std::string>{
                "below-loop", "c0", "c16", "c17", "c18", "c19", "loop0", "loop1", "loop2", "loop3", "loop4"}));
  EXPECT_EQ(channels(tree.children.at("c14")), (std::vector<std::string>{"c15"}));
  // c16 names c15 as its parent, but it has 16 ancestors and was made a root, so it must not be
  // listed as a child as well. Otherwise it would be drawn twice.
  EXPECT_FALSE(tree.children.contains("c15"));
  rail::IdSet family;
  rail::members(session_named(facts, "c0"), tree.children, 0, family);
  // c0 itself and c1 to c15: the set includes the session the walk starts from.
  EXPECT_EQ(family.size(), 16u);
}

// Two sessions share an id, which makes the children map cycle: every walk
// still ends, at 17 levels.
TEST(RailTree, WalksStopAtSeventeenLevels) {
  // For X, Y and Z all to count as children, the climb has to meet the closed X2 when it looks up
  // the id X, and X2 has no parent. Going down, the id X leads to Z, then Y, then the running X,
  // whose id leads to Z again without end.
  const auto facts = facts_of_rows({
      s("X", "running", R"("parent_id":"Y")"),
      s("Y", "sleeping", R"("parent_id":"Z")"),
      s("Z", "busy", R"("parent_id":"X")"),
      R"("id":"X","channel":"X2","status":"closed")",
  });
  const rail::Tree tree = rail::tree(facts.sessions);
  EXPECT_EQ(channels(tree.roots), (std::vector<std::string>{"X2"}));
  const rail::Session& top = session_named(facts, "X2");
  rail::FamilyCounts counts;
  rail::below(top, tree.children, 0, counts);
  // The start is not counted, so 17 levels give 16. The same few sessions are counted again on
  // each round of the cycle.
  EXPECT_EQ(counts.total, 16u);  // down to 16 levels below the start
  int visited = 0;
  // The predicate always says no, so the search cannot stop early and has to visit every level it
  // is allowed. Here the starting session is visited too, which makes 17.
  EXPECT_FALSE(rail::family_has(
      top,
      tree.children,
      [&](const rail::Session&) {
        ++visited;
        return false;
      },
      0));
  EXPECT_EQ(visited, 17);
  rail::BestWait best;
  rail::family_wait(top, tree.children, 0, best);
  // Nobody in the cycle waits, so the walk ends with the key it was given: none.
  EXPECT_FALSE(best.key);
  const rail::Piece piece = in_render([&] {
    rail::FamilyDraw draw{std::nullopt, &tree.children, true, nullptr, &facts, rail::Mode::Whole, nullptr};
    return rail::family_rows(top, 0, draw);
  });
  // The ids are a list and not a set: four sessions give 17 entries, one for each row drawn.
  EXPECT_EQ(piece.ids.size(), 17u);
}

TEST(RailTree, FamilyCountsByWhatEachDescendantDoes) {
  const auto facts = facts_of_rows({
      s("root", "sleeping"),
      s("a", "running", R"("parent_id":"root","needs_you":true)"),
      s("b", "busy", R"("parent_id":"root")"),
      s("c", "running", R"("parent_id":"root","background":{})"),
      s("d", "running", R"("parent_id":"root")"),
      s("e", "observing", R"("parent_id":"d")"),
      s("f", "sleeping", R"("parent_id":"d")"),
      s("g", "historical", R"("parent_id":"root")"),
      s("h", "starting", R"("parent_id":"root","attention":"replied")"),
  });
  const rail::Tree tree = rail::tree(facts.sessions);
  rail::FamilyCounts counts;
  rail::below(session_named(facts, "root"), tree.children, 0, counts);
  // The first number is the total: all eight descendants, among them `e` and `f` one level further
  // down, but not `root`. The other five add up to it, 1 + 2 + 3 + 1 + 1 = 8, so each session is
  // counted under one kind only. `a` is running but counts as waiting. `h` has replied without an
  // ask and does not.
  EXPECT_EQ(counts, (rail::FamilyCounts{8, 1, 2, 3, 1, 1}));
}

// The fold of a family, folded by default: the waiting child stays.
TEST(RailFamily, TheFoldAndItsChildren) {
  // Both children can tell which rule applies to them: `asks` has an open question and stays
  // visible in the closed fold, while `quiet` is hidden by it.
  const auto facts = facts_of_rows({
      s("root", "sleeping", R"("project_dir":"/root","source":"machine")"),
      s("asks", "running", R"("parent_id":"root","attention":"replied","ask":"Which?","ask_kind":"question")"),
      s("quiet", "sleeping", R"("parent_id":"root","project_dir":"/quiet","source":"machine")"),
  });
  const rail::Tree tree = rail::tree(facts.sessions);
  // Draws the same family each time, so that only the mode, the versions the page already holds
  // and the cookie vary. `have` is passed on by pointer, and a temporary given for it lives until
  // the drawing has returned.
  const auto draw_in = [&](rail::Mode mode, const rail::Have& have, std::string cookie = {}) {
    return in_render(
        [&] {
          rail::FamilyDraw draw{std::nullopt, &tree.children, false, nullptr, &facts, mode, &have};
          return rail::family_rows(session_named(facts, "root"), 0, draw);
        },
        {},
        std::move(cookie));
  };
  const rail::Piece whole = draw_in(rail::Mode::Whole, {});
  // `quiet` is listed although its row is hidden: in this mode its markup is sent, and `ids`
  // follows what is sent, not what can be seen.
  EXPECT_EQ(whole.ids, (std::vector<std::string>{"root", "asks", "quiet"}));
  EXPECT_FALSE(whole.partial);
  const auto fold_at = whole.sent.find(R"(<div class="rail-kids")");
  ASSERT_NE(fold_at, std::string::npos);
  const std::string fold = whole.sent.substr(fold_at);
  const std::string head =
      R"(<div class="rail-kids" data-kids="root" data-rail-v="XXXXXXXXXXXX"><button type="button" class="rail-kids__toggle")"
      R"( aria-expanded="false" aria-controls="kids-root" data-kids-toggle="root"><svg class="rail-kids__chev")"
      R"( viewBox="0 0 16 16" aria-hidden="true"><path d="M6 4l4 4-4 4"/></svg><span class="rail-kids__summary">)"
      R"(<span>2 child sessions<span class="xkr-visually-hidden"> of root</span></span>)"
      R"(<span class="rail-kids__part rail-children__waiting">1 needs you</span><span class="rail-kids__part">1 asleep</span>)"
      R"(</span></button><div class="rail-children__rows" id="kids-root"><div class="rail-kid" data-stays><a class="rail-row)";
  // `data-rail-v="` is 13 characters long and the version after it 12. It is read from the output
  // and put in place of the twelve X's below, so the test fixes the markup around the version
  // without tying itself to a value.
  const std::string version = fold.substr(fold.find("data-rail-v=\"") + 13, 12);
  std::string want = head;
  want.replace(want.find("XXXXXXXXXXXX"), 12, version);
  EXPECT_EQ(fold.substr(0, want.size()), want);
  EXPECT_NE(fold.find(R"(<div class="rail-kid" hidden><a class="rail-row" href="/ui/sessions/quiet" data-rail-v=")"),
            std::string::npos);

  // Opened by the cookie: no child hidden.
  const rail::Piece opened = draw_in(rail::Mode::Whole, {}, "rail_open=other,root");
  // The cookie is a comma-separated list of ids, and one that is not in this family does no harm.
  EXPECT_NE(opened.sent.find(R"(aria-expanded="true")"), std::string::npos);
  EXPECT_EQ(opened.sent.find(" hidden>"), std::string::npos);
  // Whether the fold is open is part of the full text, so opening it counts as a change.
  EXPECT_NE(opened.full, whole.full);

  // First paint: the hidden child is left out of what is sent, so the fold
  // goes without its version.
  const rail::Piece first = draw_in(rail::Mode::FirstPaint, {});
  EXPECT_TRUE(first.partial);
  EXPECT_EQ(first.ids, (std::vector<std::string>{"root", "asks"}));
  EXPECT_EQ(first.sent.find("quiet"), std::string::npos);
  EXPECT_NE(first.sent.find(R"(<div class="rail-kids" data-kids="root"><button)"), std::string::npos);
  // `full` is the same text as for the whole drawing. What was held back from the page shows only
  // in `sent`, `partial` and `ids`.
  EXPECT_EQ(first.full, whole.full);

  // Difference: the page holds the fold and the root's row.
  const std::string root_v = whole.full.substr(whole.full.find("data-rail-v=\"") + 13, 12);
  const rail::Piece diff = draw_in(rail::Mode::Difference, {version, root_v});
  // A part the page already holds is replaced by a short marker with its version. The markers
  // follow the page's order, row before fold, not the order in which the versions were given.
  EXPECT_EQ(diff.sent, rail::kept(root_v) + rail::kept(version));
  // The fold went as one marker, so the rows inside it are not listed.
  EXPECT_EQ(diff.ids, (std::vector<std::string>{"root"}));
  // Holding only the fold: the root's row comes in full, clock-free.
  const rail::Piece diff_row = draw_in(rail::Mode::Difference, {version});
  // Everything before the fold is the root's own row, sent in full because its version was not
  // among those held. The fold is still just a marker.
  EXPECT_EQ(diff_row.sent, whole.full.substr(0, whole.full.find("<div class=\"rail-kids\"")) + rail::kept(version));
}

TEST(RailFamily, SingularWordsAndAWindowStub) {
  // The stub has no row of its own: its piece starts with the fold, its id is missing from `ids`,
  // and the piece is marked partial although the mode is `Whole`. Its children are drawn as usual.
  const auto facts = facts_of_rows({
      s("stub", "sleeping", R"("source":"window_stub")"),
      s("one", "running", R"("parent_id":"stub","needs_you":true)"),
      s("two", "running", R"("parent_id":"stub","needs_you":true)"),
      s("p", "running"),
      s("p-kid", "closed", R"("parent_id":"p")"),
  });
  const rail::Tree tree = rail::tree(facts.sessions);
  const auto draw_of = [&](std::string_view channel) {
    return in_render([&] {
      rail::FamilyDraw draw{std::nullopt, &tree.children, false, nullptr, &facts, rail::Mode::Whole, nullptr};
      return rail::family_rows(session_named(facts, channel), 0, draw);
    });
  };
  const rail::Piece stub = draw_of("stub");
  EXPECT_TRUE(stub.partial);
  EXPECT_TRUE(stub.sent.starts_with(R"(<div class="rail-kids" data-kids="stub" data-rail-v=")"));
  EXPECT_EQ(stub.ids, (std::vector<std::string>{"one", "two"}));
  // Two waiting children take "need", where the single one in the test above takes "needs".
  EXPECT_NE(stub.sent.find(">2 need you<"), std::string::npos);
  const rail::Piece p = draw_of("p");
  EXPECT_NE(p.sent.find("<span>1 child session<span"), std::string::npos);
  EXPECT_NE(p.sent.find(R"(<span class="rail-kids__part">1 closed</span></span></button>)"), std::string::npos);
}

// ---- Needs you ------------------------------------------------------------------

TEST(RailNeedsYou, TheAttentionOrder) {
  // The kind outranks the time: `question` and `plain-decision` have waited longest, yet come
  // last. Within the approvals the longest wait goes first, the equal times of 10:00 are settled
  // by name although `approval-b` is listed first, and one without a time comes after the rest.
  // `limit` and `error` share a time, so their order is one of kind. `weighty` and
  // `plain-decision` are both decisions, and only what they ask differs.
  const auto facts = facts_of_rows({
      s("question",
        "running",
        R"("attention":"replied","ask":"which?","ask_kind":"question","turn_ended_at":"2026-03-01T08:00:00Z")"),
      s("error", "running", R"("attention":"error","turn_ended_at":"2026-03-01T11:00:00Z")"),
      s("limit", "running", R"("attention":"limit","turn_ended_at":"2026-03-01T11:00:00Z")"),
      s("weighty",
        "running",
        R"("attention":"replied","ask":"Shall I rotate the API token?","ask_kind":"decision","turn_ended_at":"2026-03-01T11:30:00Z")"),
      s("plain-decision",
        "running",
        R"("attention":"replied","ask":"Tabs or spaces?","ask_kind":"decision","turn_ended_at":"2026-03-01T07:00:00Z")"),
      s("approval-late", "running", R"("needs_you":true,"activity_at":"2026-03-01T11:50:00Z")"),
      s("approval-b", "running", R"("needs_you":true,"activity_at":"2026-03-01T10:00:00Z")"),
      s("approval-a", "running", R"("needs_you":true,"activity_at":"2026-03-01T10:00:00Z")"),
      s("approval-untimed", "running", R"("needs_you":true)"),
      s("idle", "running", R"("activity_at":"2026-03-01T11:59:00Z")"),
  });
  const std::vector<std::string> order = {"approval-a",
                                          "approval-b",
                                          "approval-late",
                                          "approval-untimed",
                                          "weighty",
                                          "limit",
                                          "error",
                                          "plain-decision",
                                          "question"};
  // No session here has a parent, so ordering the families and ordering the single sessions must
  // give the same list. `idle` waits for nothing and is in neither.
  EXPECT_EQ(channels(rail::waiting_roots(rail::tree(facts.sessions))), order);
  EXPECT_EQ(channels(rail::waiting(facts.sessions)), order);
}

TEST(RailNeedsYou, AFamilyWaitsByItsMostUrgentMember) {
  // The times are set against each other on purpose: `early-family` has the later activity of its
  // own, but its child has waited since 09:00 and the other family's since 11:00. The untimed
  // child comes earlier in the list and must not hide the timed one.
  const auto facts = facts_of_rows({
      s("late-family", "sleeping", R"("activity_at":"2026-03-01T11:00:00Z")"),
      s("late-kid", "running", R"("parent_id":"late-family","needs_you":true,"activity_at":"2026-03-01T11:00:00Z")"),
      s("early-family", "sleeping", R"("activity_at":"2026-03-01T11:30:00Z")"),
      s("untimed-kid", "running", R"("parent_id":"early-family","needs_you":true)"),
      s("early-kid", "running", R"("parent_id":"early-family","needs_you":true,"activity_at":"2026-03-01T09:00:00Z")"),
      s("pinned", "sleeping", R"("pinned_at":"2026-03-01T00:00:00Z")"),
      s("pinned-kid", "running", R"("parent_id":"pinned","attention":"error")"),
  });
  const rail::Tree tree = rail::tree(facts.sessions);
  // `pinned` is last because an error ranks below an approval. Being pinned does not keep a family
  // out of this group.
  EXPECT_EQ(channels(rail::waiting_roots(tree)), (std::vector<std::string>{"early-family", "late-family", "pinned"}));
  rail::BestWait best;
  // `best` is filled in by the walk and starts empty, so the first waiting member found sets it
  // and a more urgent one replaces it.
  rail::family_wait(session_named(facts, "early-family"), tree.children, 0, best);
  ASSERT_TRUE(best.key && best.key->since);
  EXPECT_EQ(rail::rfc3339_utc(*best.key->since), "2026-03-01T09:00:00+00:00");

  const rail::Piece piece =
      in_render([&] { return rail::needs_you_piece(facts, std::nullopt, nullptr, rail::Mode::Whole, {}); });
  EXPECT_TRUE(piece.sent.starts_with(R"(<details class="rail-group" open data-group="needs-you" data-rail-v=")"));
  // The count counts waiting sessions, not families.
  EXPECT_NE(
      piece.sent.find(R"(<span class="rail-group__label">Needs you</span><span class="rail-group__count">4</span>)"),
      std::string::npos);
  // All members of the three families are drawn, the ones that do not wait included: 2 + 3 + 2 =
  // 7. Four of them wait, which is the count above.
  EXPECT_EQ(piece.ids.size(), 7u);
  EXPECT_LT(piece.sent.find("/sessions/early-family\""), piece.sent.find("/sessions/late-family\""));
}

TEST(RailNeedsYou, NoWaitingSessionNoGroup) {
  // `b` has the attention `replied` but no ask, which is not enough to wait.
  const auto facts = facts_of_rows({s("a", "running"), s("b", "busy", R"("attention":"replied")")});
  const rail::Piece piece =
      in_render([&] { return rail::needs_you_piece(facts, std::nullopt, nullptr, rail::Mode::Whole, {}); });
  // The result is an empty piece, not a group with a count of zero.
  EXPECT_EQ(piece, rail::Piece{});
}

TEST(RailNeedsYou, ANarrowingThatMissesEveryWaitingFamily) {
  const auto facts = facts_of_rows({
      s("asks", "running", R"("needs_you":true)"),
      s("other", "running"),
  });
  // The set holds the ids that passed the narrowing. A null pointer, as in the tests above, means
  // that nothing is narrowed.
  rail::IdSet matched = {"other"};
  const rail::Piece missed =
      in_render([&] { return rail::needs_you_piece(facts, std::nullopt, &matched, rail::Mode::Whole, {}); });
  // The group is still sent, but hidden, with a count of 0 and its family wrapped in a hidden
  // `rail-unmatched`. The page thus has the rows at hand when the narrowing is lifted.
  EXPECT_TRUE(
      missed.sent.starts_with(R"(<details class="rail-group" open data-group="needs-you" hidden data-rail-v=")"));
  EXPECT_NE(
      missed.sent.find(
          R"(<span class="rail-group__count">0</span></summary><div class="rail-group__rows"><div class="rail-unmatched" hidden><a )"),
      std::string::npos);
  // Unmatched rows are in the markup but not in `ids`, so here the two differ.
  EXPECT_TRUE(missed.ids.empty());
  matched.insert("asks");
  const rail::Piece hit =
      in_render([&] { return rail::needs_you_piece(facts, std::nullopt, &matched, rail::Mode::Whole, {}); });
  EXPECT_EQ(hit.sent.find("rail-unmatched"), std::string::npos);
  EXPECT_NE(hit.sent.find(R"(<span class="rail-group__count">1</span>)"), std::string::npos);
}

// ---- status groups ------------------------------------------------------------------

struct Drawn {
  rail::Piece piece;
  std::vector<std::string> groups;  // data-group values in order, "+" marking open ones
};

// Draws the status groups and reads back which ones came out and whether they are open, so the
// tests can compare a short list instead of the markup.
Drawn groups_of(const rail::Facts& facts, const rail::Narrow& narrow = {},
                std::optional<std::string_view> selected = {}, rail::Mode mode = rail::Mode::Whole,
                std::vector<rail::Session> shown = {}) {
  // An empty `shown` means "take the narrowed facts". A list that is really empty therefore cannot
  // be drawn through this helper, and the last test calls the renderer itself.
  if (shown.empty()) shown = narrow.apply(facts.sessions);
  Drawn out;
  out.piece = in_render([&] { return rail::render_groups_without_waiting(shown, selected, narrow, facts, mode, {}); });
  const std::string& text = out.piece.sent;
  // The closing quote is part of the search, so a longer class name that begins with `rail-group`
  // does not match.
  for (auto at = text.find("<details class=\"rail-group\""); at != std::string::npos;
       at = text.find("<details class=\"rail-group\"", at + 1)) {
    // Only the opening tag is looked at, so an `open` or a `data-group` further inside the group
    // cannot be mistaken for the group's own.
    const auto end = text.find('>', at);
    const std::string tag = text.substr(at, end - at);
    // `data-group="` is 12 characters long, so the key starts right after the quote and runs to
    // the next one.
    const auto key = tag.find("data-group=\"") + 12;
    std::string name = tag.substr(key, tag.find('"', key) - key);
    if (tag.find(" open") != std::string::npos) name = "+" + name;
    out.groups.push_back(name);
  }
  return out;
}

TEST(RailGroups, AFamilyIsInTheGroupOfItsMostActiveMember) {
  // The root's own status does not decide: `sleeper` goes to `inturn` for its busy child, and
  // `closed-root` to `asleep` for its sleeping one. `bg` is running but has background work, which
  // gives it a group of its own. `starter` falls under `idle` and `old` under `closed`.
  const auto facts = facts_of_rows({
      s("sleeper", "sleeping", R"("activity_at":"2026-03-01T11:00:00Z")"),
      s("busy-kid", "busy", R"("parent_id":"sleeper")"),
      s("closed-root", "closed", R"("activity_at":"2026-03-01T10:00:00Z")"),
      s("sleepy-kid", "sleeping", R"("parent_id":"closed-root")"),
      s("all-asleep", "sleeping", R"("activity_at":"2026-03-01T09:00:00Z")"),
      s("bg", "running", R"("background":{"agents":1},"activity_at":"2026-03-01T08:00:00Z")"),
      s("watcher", "observing"),
      s("starter", "starting"),
      s("old", "historical"),
      s("waits", "sleeping", R"("needs_you":true,"pinned_at":"2026-02-01T00:00:00Z")"),
      s("pinned", "sleeping", R"("pinned_at":"2026-02-01T00:00:00Z")"),
  });
  const Drawn drawn = groups_of(facts);
  // The groups come in a fixed order, whatever the order of the rows. The last two hold resting
  // families and are folded, since there are others that are awake.
  EXPECT_EQ(drawn.groups,
            (std::vector<std::string>{"+pinned", "+idle", "+background", "+inturn", "+observing", "asleep", "closed"}));
  const std::string& text = drawn.piece.sent;
  // Cuts from the group's key to its closing tag, so a hit in another group does not count. For a
  // group that was not drawn, `substr` throws and the test fails.
  const auto group_text = [&](std::string_view key) {
    const auto at = text.find("data-group=\"" + std::string(key) + "\"");
    return text.substr(at, text.find("</details>", at) - at);
  };
  EXPECT_NE(group_text("inturn").find("/sessions/sleeper\""), std::string::npos);
  EXPECT_NE(group_text("asleep").find("/sessions/closed-root\""), std::string::npos);
  EXPECT_NE(group_text("asleep").find("/sessions/all-asleep\""), std::string::npos);
  EXPECT_NE(group_text("asleep").find(
                R"(<a class="rail-group__more" href="/ui/sessions/_cleanup">Clean up asleep sessions</a></div>)"),
            std::string::npos);
  // The two families are `closed-root`, here for its child, and `all-asleep`.
  EXPECT_NE(group_text("asleep").find(R"(<span class="rail-group__count">2</span>)"), std::string::npos);
  EXPECT_NE(group_text("idle").find("/sessions/starter\""), std::string::npos);
  // A waiting family is in none of them, pinned or not.
  EXPECT_EQ(text.find("/sessions/waits\""), std::string::npos);
  EXPECT_NE(group_text("pinned").find("/sessions/pinned\""), std::string::npos);
}

TEST(RailGroups, FoldedRestingGroupsAndTheQuietRail) {
  // No session is awake, so without the exception below the whole rail would be folded.
  const auto resting = facts_of_rows({s("a", "sleeping"), s("b", "closed")});
  // Nothing awake and nothing pinned: Asleep opens, Closed stays folded.
  EXPECT_EQ(groups_of(resting).groups, (std::vector<std::string>{"+asleep", "closed"}));
  // The selected session opens its group.
  EXPECT_EQ(groups_of(resting, {}, "b").groups, (std::vector<std::string>{"+asleep", "+closed"}));
  // One busy session is enough to fold Asleep again.
  const auto busy = facts_of_rows({s("a", "sleeping"), s("b", "closed"), s("c", "busy")});
  EXPECT_EQ(groups_of(busy).groups, (std::vector<std::string>{"+inturn", "asleep", "closed"}));
  // A narrowing opens every group (a blank search is none).
  const auto searched =
      groups_of(busy, rail::Narrow::make(std::string_view(" "), std::string_view("asleep"), std::nullopt));
  // The blank text narrows nothing, but the status does. It leaves a single group, open although
  // `c` is busy, since folded matches would look like no matches.
  EXPECT_EQ(searched.groups, (std::vector<std::string>{"+asleep"}));
}

TEST(RailGroups, FirstPaintDefersFoldedGroups) {
  const auto facts = facts_of_rows({s("a", "sleeping"), s("b", "closed"), s("c", "busy")});
  const Drawn drawn = groups_of(facts, {}, {}, rail::Mode::FirstPaint);
  EXPECT_TRUE(drawn.piece.partial);
  // Only `c` is sent as a row. The folded groups send their header, their count and a line saying
  // that the rows will follow.
  EXPECT_EQ(drawn.piece.ids, (std::vector<std::string>{"c"}));
  EXPECT_NE(
      drawn.piece.sent.find(
          R"(<details class="rail-group" data-group="asleep"><summary class="rail-group__header"><span class="rail-group__label">Asleep</span>)"
          R"(<span class="rail-group__count">1</span></summary><div class="rail-group__rows"><p class="rail__empty rail-group__later" role="status">)"
          R"(Loading these sessions…</p><a class="rail-group__more")"),
      std::string::npos)
      << drawn.piece.sent;
  // `full` still has the deferred rows, so it describes the complete rail.
  EXPECT_NE(drawn.piece.full.find("/sessions/a\""), std::string::npos);
  // The open group was sent complete and carries its version. A deferred one has none in the text
  // above, so the page cannot claim to hold it already.
  EXPECT_NE(drawn.piece.sent.find(R"(data-group="inturn" data-rail-v=")"), std::string::npos);
}

TEST(RailGroups, AWindowCountsTheFamiliesItLeftOut) {
  // The window's numbers are families that the list does not contain. One listed sleeper and 3
  // left out make 4. Closed has none listed and 2 left out, and the group is drawn for those
  // alone.
  const auto facts =
      facts_of_rows({s("a", "sleeping"), s("c", "busy")}, R"(,"window":{"sessions":10,"asleep":3,"closed":2})");
  const Drawn drawn = groups_of(facts);
  EXPECT_EQ(drawn.groups, (std::vector<std::string>{"+inturn", "asleep", "closed"}));
  EXPECT_NE(drawn.piece.sent.find(R"(Asleep</span><span class="rail-group__count">4</span>)"), std::string::npos);
  EXPECT_NE(drawn.piece.sent.find(R"(Closed</span><span class="rail-group__count">2</span>)"), std::string::npos);
  EXPECT_EQ(count_of(drawn.piece.sent, "Loading these sessions"), 2u);
  // `a` is in the list, but its group is incomplete and folded, so its row waits with the rest
  // even in the `Whole` mode.
  EXPECT_EQ(drawn.piece.ids, (std::vector<std::string>{"c"}));
  // Narrowed, no extra count is added.
  const Drawn narrowed = groups_of(facts, rail::Narrow::make(std::string_view("a"), std::nullopt, std::nullopt));
  EXPECT_EQ(narrowed.groups, (std::vector<std::string>{"+asleep"}));
  EXPECT_NE(narrowed.piece.sent.find(R"(Asleep</span><span class="rail-group__count">1</span>)"), std::string::npos);
}

TEST(RailGroups, EverythingWaitsOrNothingIsShown) {
  const auto facts = facts_of_rows({s("w", "running", R"("needs_you":true)")});
  // The only session waits and belongs to the Needs you group. That leaves nothing to draw here,
  // but it must not bring up the notice either, because there is a session to show.
  EXPECT_EQ(groups_of(facts).piece, rail::Piece{});
  const rail::Piece notice = in_render(
      [&] { return rail::render_groups_without_waiting({}, std::nullopt, {}, facts, rail::Mode::Whole, {}); });
  // The notice is for a list that is empty before the waiting families are taken out, as the empty
  // first argument makes it.
  EXPECT_EQ(notice.sent, R"(<p class="rail__empty">No sessions match.</p>)");
  EXPECT_EQ(notice.full, notice.sent);
}

}  // namespace rail_families_test
