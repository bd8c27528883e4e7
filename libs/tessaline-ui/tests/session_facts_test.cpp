// The session head's facts: all or nothing, the family's parent rules, the
// cost and context mixes, and the session's address.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/pages/session_head/session_head.hpp"
#include "tessaline_ui/request.hpp"

namespace session_facts_test {

namespace contract = tessaline_ui_contract;
namespace sessions = contract::ops::sessions;
namespace session_head = tessaline_ui::pages::session_head;
namespace session_views = tessaline_ui::pages::session_views;
using tessaline_ui::pages::rail::Status;

// A head answer with every fact the head needs.
json::Value complete() {
  // The smallest answer that still makes a head. An empty family list and cost and context records
  // holding just their channel count as present facts, so a test that needs numbers adds them
  // itself. The one permission card is what the card cases edit through index 0, and created_at at
  // 10:00Z is the time the family rows are compared with. The parse result is dereferenced
  // unchecked, so the literal has to stay valid JSON.
  return *json::value_of_text(R"({"channel":"c1",
    "session":{"id":"s1","channel":"c1","status":"busy","project_dir":"/w/app","tags":["a"],
               "created_at":"2026-01-01T10:00:00Z"},
    "fork":{"has_transcript":true,"suggested_fork_name":"c1-fork"},
    "family":[],
    "permissions":[{"request_id":"r1","tool_name":"Bash","input":{"command":"ls"},"requires_user_interaction":false}],
    "cost":{"channel":"c1"},
    "context":{"channel":"c1"}})");
}

// Reads the answer after `change` edits its JSON.
contract::Result<session_head::Head> read(const std::function<void(json::Value&)>& change,
                                          std::optional<std::string> hint = std::nullopt) {
  // The edited JSON goes back to text and through the typed record before from_read sees it, as an
  // answer off the wire would. The record must still parse after the edit, and the EXPECT prints
  // the text when it does not. A refusal seen by a caller therefore comes from from_read and not
  // from the parser.
  json::Value v = complete();
  change(v);
  auto head = json::from_text<sessions::SessionHead>(json::to_text(v));
  EXPECT_TRUE(head.has_value()) << json::to_text(v);
  return session_head::Head::from_read(std::move(*head), std::move(hint));
}

// Gives a writable reference to a member so that edits can reach nested objects. The key must be
// present, because the result of find is dereferenced at once; a new key is added with set on the
// parent instead.
json::Value& at(json::Value& v, std::string_view key) { return const_cast<json::Value&>(*v.find(key)); }

// Removes a member by rebuilding the object from the others, in their old order. The value must be
// an object. A key that is not there leaves the content as it was, so a misspelt key in a refusal
// case shows up as a head that was read after all.
void drop(json::Value& v, std::string key) {
  json::Value::Object kept;
  for (const auto& m : *v.as_object()) {
    if (m.key != key) kept.push_back(m);
  }
  // The kept members are copied into pairs because that is the form Value::object takes. The old
  // object is replaced last, once nothing reads from it any more.
  std::vector<std::pair<std::string, json::Value>> pairs;
  for (auto& m : kept) pairs.emplace_back(m.key, m.value);
  v = json::Value::object(std::move(pairs));
}

TEST(SessionHeadFacts, EveryMissingFactFailsTheWholeHead) {
  struct Case {
    const char* name;
    std::function<void(json::Value&)> change;
  };
  // Each case breaks one fact of the complete answer. The first group removes whole parts, the
  // next removes or spoils fields inside them, and the cost and context cases add half of a pair.
  // "Busy" is refused as a status where "busy" is accepted, so the match depends on case.
  const std::vector<Case> cases = {
      {"no session", [](json::Value& v) { drop(v, "session"); }},
      {"no fork", [](json::Value& v) { drop(v, "fork"); }},
      {"no family", [](json::Value& v) { drop(v, "family"); }},
      {"no permissions", [](json::Value& v) { drop(v, "permissions"); }},
      {"no cost", [](json::Value& v) { drop(v, "cost"); }},
      {"no context", [](json::Value& v) { drop(v, "context"); }},
      {"no status", [](json::Value& v) { drop(at(v, "session"), "status"); }},
      {"unknown status", [](json::Value& v) { at(v, "session").set("status", "Busy"); }},
      {"no project folder", [](json::Value& v) { drop(at(v, "session"), "project_dir"); }},
      {"no tags", [](json::Value& v) { drop(at(v, "session"), "tags"); }},
      {"no has_transcript", [](json::Value& v) { drop(at(v, "fork"), "has_transcript"); }},
      {"no suggested name", [](json::Value& v) { drop(at(v, "fork"), "suggested_fork_name"); }},
      {"total_usd alone", [](json::Value& v) { at(v, "cost").set("total_usd", 1.5); }},
      {"head_total_usd without turns", [](json::Value& v) { at(v, "cost").set("head_total_usd", 1.5); }},
      {"used without measured", [](json::Value& v) { at(v, "context").set("used", 10); }},
      {"a card without its tool", [](json::Value& v) { drop((*at(v, "permissions").as_array())[0], "tool_name"); }},
      {"a card without its input", [](json::Value& v) { drop((*at(v, "permissions").as_array())[0], "input"); }},
      {"a card without its interaction flag",
       [](json::Value& v) { drop((*at(v, "permissions").as_array())[0], "requires_user_interaction"); }},
      {"a family row with an unknown status",
       [](json::Value& v) {
         at(v, "family") =
             json::Value(json::Value::Array{*json::value_of_text(R"({"id":"k","channel":"kid","status":"napping"})")});
       }},
      {"a family row without a status",
       [](json::Value& v) {
         at(v, "family") = json::Value(json::Value::Array{*json::value_of_text(R"({"id":"k","channel":"kid"})")});
       }},
  };
  // The untouched answer has to be accepted first. If complete() itself were refused, each case
  // below would pass without its own change having been tested.
  ASSERT_TRUE(read([](json::Value&) {}).has_value());
  for (const auto& c : cases) {
    auto head = read(c.change);
    // The ASSERT ends the test at the first head that is accepted, before error() is called on a
    // result that holds none. The error is the same for every case, so it does not tell which fact
    // was absent; the case name in the message does.
    ASSERT_FALSE(head.has_value()) << c.name;
    EXPECT_EQ(head.error(), session_head::missing_facts()) << c.name;
  }
  EXPECT_EQ(session_head::missing_facts().code, contract::ErrorCode::refused);
  EXPECT_EQ(session_head::missing_facts().http_status(), 403);
}

TEST(SessionHeadFacts, KeepsWhatTheHeadDraws) {
  auto head = read([](json::Value& v) {
    at(v, "session").set("pinned_at", "");
    at(v, "session").set("fork_turn", -3);
    at(v, "session").set("worktree_branch", "feat");
    at(v, "fork").set("has_transcript", false);
    // The total of 9.0 is there to be ignored. The head's cost takes head_total_usd with
    // turn_count, which gives 0.5 over 3 turns below.
    at(v, "cost").set("total_usd", 9.0);
    at(v, "cost").set("head_total_usd", 0.5);
    at(v, "cost").set("turn_count", 3);
    // Measured false with no used count is a valid answer, not a missing fact. It leaves the
    // context empty and raises context_not_shown, whereas a used count without any measured flag
    // is refused.
    at(v, "context").set("measured", false);
    v.set("can_answer", false);
  });
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->status, Status::Busy);
  EXPECT_EQ(head->project_dir, "/w/app");
  EXPECT_TRUE(head->pinned);
  EXPECT_EQ(head->fork_turn, -3);
  EXPECT_EQ(head->worktree_branch, "feat");
  // The sense is turned round on the way in: has_transcript false on the wire becomes
  // no_transcript true in the head.
  EXPECT_TRUE(head->fork.no_transcript);
  EXPECT_EQ(head->cost, (session_views::CostFact{0.5, 3}));
  EXPECT_EQ(head->context, std::nullopt);
  EXPECT_TRUE(head->context_not_shown);
  EXPECT_EQ(head->can_answer, false);
  EXPECT_EQ(head->resumable, std::nullopt);
  ASSERT_EQ(head->permissions.size(), 1u);
  EXPECT_EQ(head->permissions[0].tool_name, "Bash");
}

TEST(SessionHeadFacts, CostAndContextMixes) {
  using contract::ops::live::LiveContext;
  using contract::ops::live::LiveCost;
  // The result has two layers. The outer one says whether the record was acceptable and the inner
  // optional whether there is anything to draw, so the star opens the outer layer and an empty
  // cost is still a success. A turn count alone, two lines down, fails the outer layer.
  EXPECT_EQ(*session_head::cost(LiveCost{"c", std::nullopt, std::nullopt, std::nullopt}), std::nullopt);
  EXPECT_EQ(*session_head::cost(LiveCost{"c", 7.0, 0.5, 3}), (session_views::CostFact{0.5, 3}));
  EXPECT_FALSE(session_head::cost(LiveCost{"c", std::nullopt, std::nullopt, 3}).has_value());
  // No count: no fact, whatever else the record holds; `context_not_shown`
  // only for measured false.
  EXPECT_EQ(*session_head::context(LiveContext{"c", std::nullopt, 100, true, "m"}), std::nullopt);
  EXPECT_FALSE(session_head::context(LiveContext{"c", 5, 100, std::nullopt, "m"}).has_value());
  EXPECT_EQ(*session_head::context(LiveContext{"c", 5, std::nullopt, false, std::nullopt}),
            (session_views::ContextFact{5, std::nullopt, std::nullopt, false}));
  // The first pass sets measured to true and the second leaves the key out. Neither has a used
  // count, and both must give a head without the flag, which shows that the flag needs an explicit
  // false and not just an absent context.
  for (std::optional<bool> measured : {std::optional<bool>(true), std::optional<bool>()}) {
    auto head = read([&](json::Value& v) {
      if (measured) at(v, "context").set("measured", *measured);
    });
    ASSERT_TRUE(head.has_value());
    EXPECT_FALSE(head->context_not_shown);
  }
}

// A family of rows by id and creation time.
std::function<void(json::Value&)> family(std::vector<std::pair<std::string, std::string>> rows,
                                         std::optional<std::string> parent_id = std::nullopt,
                                         std::optional<std::string> own_created = "2026-01-01T10:00:00Z") {
  // Captures by copy, since the returned function is kept in the case table and runs long after
  // the arguments of family() are gone. A reference capture would dangle.
  return [=](json::Value& v) {
    json::Value::Array list;
    for (const auto& [id, created] : rows) {
      json::Value row = *json::value_of_text(R"({"status":"sleeping"})");
      row.set("id", id);
      row.set("channel", "ch-" + id);
      // An empty time in a row means that the key is left out altogether, which is how a case asks
      // for a row without created_at.
      if (!created.empty()) row.set("created_at", created);
      list.push_back(std::move(row));
    }
    at(v, "family") = json::Value(std::move(list));
    if (parent_id) v.set("parent_id", *parent_id);
    if (own_created) {
      at(v, "session").set("created_at", *own_created);
    } else {
      drop(at(v, "session"), "created_at");
    }
  };
}

TEST(SessionHeadFacts, TheFamilysParentRules) {
  struct Case {
    const char* name;
    std::function<void(json::Value&)> change;
    std::optional<std::string> hint;
    // The hint and parent_id are row ids, but the expected parent and children are channels. The
    // family helper builds a channel as "ch-" plus the id, so the id p is expected back as "ch-p".
    std::optional<std::string> started_by;
    std::vector<std::string> children;
  };
  // The cases show an order of precedence. A parent_id settles the matter even if no row has it,
  // and then the hint is not tried. Next comes the hint, which beats an earlier row. Last comes
  // list order: with the session at 10:00, b at 09:00 is taken although c at 08:00 is older. Rows
  // that are not the parent stay as children, in their order. In the offset case 10:00+02:00 is
  // 08:00Z, so comparing the times as text would give the wrong answer.
  const std::vector<Case> cases = {
      {"an empty family", family({}), std::nullopt, std::nullopt, {}},
      {"the session itself is never kin",
       family({{"s1", "2026-01-01T09:00:00Z"}, {"k", "2026-01-01T11:00:00Z"}}, "s1"),
       std::nullopt,
       std::nullopt,
       {"ch-k"}},
      {"parent_id wins over the hint even when absent from the family",
       family({{"p", "2026-01-01T11:00:00Z"}}, "gone"),
       "p",
       std::nullopt,
       {"ch-p"}},
      {"the hint names the parent",
       family({{"k", "2026-01-01T09:00:00Z"}, {"p", "2026-01-01T11:00:00Z"}}),
       "p",
       "ch-p",
       {"ch-k"}},
      {"the first row created earlier",
       family({{"a", "2026-01-01T11:00:00Z"}, {"b", "2026-01-01T09:00:00Z"}, {"c", "2026-01-01T08:00:00Z"}}),
       std::nullopt,
       "ch-b",
       {"ch-a", "ch-c"}},
      {"offsets count: 10:00+02:00 is before 09:30Z",
       family({{"a", "2026-01-01T10:00:00+02:00"}}, std::nullopt, "2026-01-01T09:30:00Z"),
       std::nullopt,
       "ch-a",
       {}},
      {"unreadable and absent times are passed over",
       family({{"a", "yesterday"}, {"b", ""}, {"c", "2026-01-01T09:59:59Z"}}),
       std::nullopt,
       "ch-c",
       {"ch-a", "ch-b"}},
      {"no own time, no parent",
       family({{"a", "2026-01-01T09:00:00Z"}}, std::nullopt, std::nullopt),
       std::nullopt,
       std::nullopt,
       {"ch-a"}},
      {"an unreadable own time, no parent",
       family({{"a", "2026-01-01T09:00:00Z"}}, std::nullopt, "soon"),
       std::nullopt,
       std::nullopt,
       {"ch-a"}},
  };
  for (const auto& c : cases) {
    auto head = read(c.change, c.hint);
    ASSERT_TRUE(head.has_value()) << c.name;
    EXPECT_EQ(head->started_by ? std::optional(head->started_by->channel) : std::nullopt, c.started_by) << c.name;
    std::vector<std::string> kids;
    for (const auto& k : head->children) kids.push_back(k.channel);
    EXPECT_EQ(kids, c.children) << c.name;
  }
}

TEST(SessionHeadFacts, ARelativesFlags) {
  // Both counts in background are zero, yet the flag is expected to be true: the presence of the
  // record decides, not its numbers. Resetting the record below is what clears it.
  auto row = *json::from_text<sessions::SessionRow>(
      R"({"id":"k","channel":"kid","status":"running","background":{"agents":0,"tasks":0},"needs_you":true})");
  EXPECT_EQ(*session_head::relative(row), (session_head::Relative{"kid", true, true, Status::Running}));
  row.needs_you = false;
  row.background.reset();
  EXPECT_EQ(*session_head::relative(row), (session_head::Relative{"kid", false, false, Status::Running}));
}

TEST(SessionPath, OneSegmentWhateverTheName) {
  struct Case {
    std::string channel;
    std::string path;
  };
  // A slash in a name is escaped so that it cannot start a new path segment, and a space becomes
  // %20 because a plus sign means a space just in query strings. Characters outside ASCII are
  // escaped byte by byte, so the two UTF-8 bytes of the accented letter give %C3%A9. A percent
  // sign is itself escaped to %25.
  const std::vector<Case> cases = {
      {"a b+c/d", "/m/x/sessions/a%20b%2Bc%2Fd"},
      {"Az09*-._", "/m/x/sessions/Az09*-._"},
      {"../x", "/m/x/sessions/..%2Fx"},
      {"what?#now", "/m/x/sessions/what%3F%23now"},
      {"caf\xC3\xA9", "/m/x/sessions/caf%C3%A9"},
      {"100%", "/m/x/sessions/100%25"},
      {"..", "/m/x/sessions/%2E%2E%00"},
  };
  tessaline_ui::request::Frame frame;
  frame.base = tessaline_ui::base::LinkBase::constant("/m/x");
  const auto ctx = tessaline_ui::request::Context::make(frame, tessaline_ui::HeaderList{}, "/m/x/", {});
  for (const auto& c : cases) {
    // session_path is given the channel alone, so the /m/x prefix has to come from the context.
    // That is why the call runs inside sync_scope.
    EXPECT_EQ(ctx.sync_scope([&] { return tessaline_ui::base::session_path(c.channel); }), c.path) << c.channel;
  }
}

}  // namespace session_facts_test
