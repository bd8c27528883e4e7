// The flow work queue and the new-session facts: their queries as the
// machine client writes them and the router reads them, and their answers.

#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "record_checks.hpp"
#include "json/json.hpp"
#include "tessaline_ui_contract/ops/machine_create_facts.hpp"
#include "tessaline_ui_contract/ops/machine_queue.hpp"
#include "tessaline_ui_contract/request.hpp"

namespace {

using namespace tessaline_ui_contract::ops::machine;
using record_checks::check;
using record_checks::check_query;
using tessaline_ui_contract::PortError;
using tessaline_ui_contract::read_query_request;

// ---------------------------------------------------------------------------
// Flow work queue

TEST(FlowQueueRequest, QueryCarriesOnlyPresentValues) {
  // Every field of a default-built request is absent, so assigning limit alone yields just
  // limit=50. Absent fields must leave no trace in the query: an empty mine= would not read as
  // absent but would be refused as a bad flag.
  FlowQueueRequest limit_only;
  limit_only.limit = 50;
  EXPECT_EQ(json::to_query(limit_only), "limit=50");
  // False is a present value and is written out as mine=false. A writer that tested the flag's
  // truth instead of its presence would lose it, and the router could no longer tell "false" from
  // "not given".
  FlowQueueRequest flags;
  flags.mine = false;
  flags.blocking = true;
  EXPECT_EQ(json::to_query(flags), "mine=false&blocking=true");
  EXPECT_EQ(json::to_query(FlowQueueRequest{}), "");
  // An empty text is present too, so kind= appears with nothing after it, while a space inside a
  // value is written as a plus. Together they give lane=to+do&kind=.
  FlowQueueRequest texts;
  texts.lane = "to do";
  texts.kind = "";
  EXPECT_EQ(json::to_query(texts), "lane=to+do&kind=");
  // The value form holds all five keys.
  EXPECT_EQ(json::to_text(json::to_value(FlowQueueRequest{})),
            R"({"blocking":null,"kind":null,"lane":null,"limit":null,"mine":null})");
}

// Strict reading means that one unreadable value refuses the whole query instead of being dropped.
// Unknown keys are the exception: page=2 is ignored and the rest is still read.
TEST(FlowQueueRequest, RouterReadsFlagsAndLimitStrictly) {
  // Each row pairs a query with the text it gives when read and written again, or with nullptr
  // where reading must fail. Keys come back in field order whatever order they arrived in.
  // Decoding comes before number parsing: %2B5 becomes "+5" and reads as 5, while +5 becomes " 5"
  // and fails. The largest accepted limit is 2^64 - 1, and one more is refused rather than
  // wrapped. Flags take exactly true or false, so 1, yes and True all fail.
  check_query<FlowQueueRequest>({
      {"", ""},
      {"lane=", "lane="},
      {"page=2&limit=50", "limit=50"},
      {"limit=%2B5", "limit=5"},
      {"limit=18446744073709551615", "limit=18446744073709551615"},
      {"blocking=true&mine=false&kind=bug&lane=a+b", "lane=a+b&kind=bug&mine=false&blocking=true"},
      {"mine=yes", nullptr},
      {"mine=1", nullptr},
      {"mine=True", nullptr},
      {"blocking=", nullptr},
      {"limit=-1", nullptr},
      {"limit=1.5", nullptr},
      {"limit=", nullptr},
      {"limit=+5", nullptr},  // a raw plus is a space
      {"limit=18446744073709551616", nullptr},
      {"lane=a&lane=b", nullptr},
  });
  // The rows above compare written text, so the field itself is checked here: lane= must give an
  // optional holding "", not an absent one.
  auto empty_lane = json::from_query<FlowQueueRequest>("lane=");
  ASSERT_TRUE(empty_lane.has_value());
  EXPECT_EQ(empty_lane->lane, std::optional<std::string>(""));
  // The request reader turns a field's parse failure into the port's invalid_request error, so the
  // caller sees one error whatever the cause.
  EXPECT_EQ(read_query_request<FlowQueueRequest>("mine=yes"), std::unexpected(PortError::invalid_request()));
}

// Missing parts are tolerated and written as null, but a malformed part is not skipped. With items
// t1 and a null id, the whole answer is refused, so a reader never gets a list that is silently
// short.
TEST(FlowQueueRead, PartsAreWrittenAsNullAndOneBadItemFailsAll) {
  // The text of an item read from its identifier alone: id is the one required key, and the other
  // nine are written as null. It is spliced into the expected texts below.
  constexpr const char* thin_item =
      R"({"id":"t1","title":null,"body":null,"lane":null,"kind":null,"status":null,"claim_active":null,)"
      R"("queue_state":null,"run_id":null,"run_status":null})";
  // The joined strings are temporaries whose c_str() pointers stay valid until the end of the full
  // expression, which is the whole check call. Moving these rows into a named table would leave
  // the pointers dangling. An empty items list stays [] and is not turned into null. Counts and
  // the filter's limit must be whole numbers of zero or more, so -1, 2.5 and "3" each fail, even
  // when nested inside a part. Unknown keys such as assignee are dropped on writing.
  check<FlowQueueRead>({
      {R"({})", R"({"source":null,"counts":null,"items":null,"error":null})"},
      {R"({"items":[{"id":"t1"}]})",
       (std::string(R"({"source":null,"counts":null,"items":[)") + thin_item + R"(],"error":null})").c_str()},
      {R"({"items":[]})", R"({"source":null,"counts":null,"items":[],"error":null})"},
      {R"({"counts":{"pending":3}})",
       R"({"source":null,"counts":{"pending":3,"claimed":null,"done":null},"items":null,"error":null})"},
      {R"({"source":{"base_url":null,"filter":null}})",
       R"({"source":{"base_url":null,"filter":null},"counts":null,"items":null,"error":null})"},
      {R"({"source":{"base_url":"https://q","filter":{"limit":10,"mine":true}}})",
       R"({"source":{"base_url":"https://q","filter":{"lane":null,"kind":null,"mine":true,"blocking":null,)"
       R"("limit":10}},"counts":null,"items":null,"error":null})"},
      // An answer with an error is still read whole.
      {R"({"error":{"kind":"unconfigured","message":"no source"},"items":[{"id":"t1"}]})",
       (std::string(R"({"source":null,"counts":null,"items":[)") + thin_item +
        R"(],"error":{"kind":"unconfigured","message":"no source"}})")
           .c_str()},
      {R"({"items":[{"claim_active":false,"run_status":"running","run_id":"r","queue_state":"claimed",)"
       R"("status":"open","kind":"bug","lane":"now","body":"b","title":"t","id":"t1","assignee":"x"}]})",
       R"({"source":null,"counts":null,"items":[{"id":"t1","title":"t","body":"b","lane":"now","kind":"bug",)"
       R"("status":"open","claim_active":false,"queue_state":"claimed","run_id":"r","run_status":"running"}],)"
       R"("error":null})"},
      {R"({"items":[{"title":"x"}]})", nullptr},
      {R"({"items":[{"id":"t1"},{"id":null}]})", nullptr},
      {R"({"items":[{"id":"t1","claim_active":"yes"}]})", nullptr},
      {R"({"counts":{"pending":-1}})", nullptr},
      {R"({"counts":{"done":2.5}})", nullptr},
      {R"({"counts":{"claimed":"3"}})", nullptr},
      {R"({"source":{"filter":{"limit":-1}}})", nullptr},
      {R"({"items":{}})", nullptr},
      {R"({"error":"broken"})", nullptr},
  });
}

// Each part's array: up to as many values as it has fields; an item needs
// at least its identifier.
TEST(FlowQueueRead, ArrayLengthsOfEachPart) {
  // Array positions follow field order: source, counts, items, error. A short array leaves the
  // later fields absent, so [] reads like {}, and a null holds the place of a skipped part. Four
  // empty arrays give four present parts, where items is an empty list and the others are records
  // full of nulls. One value too many fails at any depth, even if it is null: five at the top,
  // three in source, six in the filter, four in counts or three in error.
  check<FlowQueueRead>({
      {R"([])", R"({"source":null,"counts":null,"items":null,"error":null})"},
      {R"([[],[],[],[]])",
       R"({"source":{"base_url":null,"filter":null},"counts":{"pending":null,"claimed":null,"done":null},)"
       R"("items":[],"error":{"kind":null,"message":null}})"},
      {R"([null,null,null,null,null])", nullptr},
      {R"([["u",[null,null,null,null,7]]])",
       R"({"source":{"base_url":"u","filter":{"lane":null,"kind":null,"mine":null,"blocking":null,"limit":7}},)"
       R"("counts":null,"items":null,"error":null})"},
      {R"([["u",null,null]])", nullptr},
      {R"([[null,[null,null,null,null,null,null]]])", nullptr},
      {R"([null,[1,2,3]])", R"({"source":null,"counts":{"pending":1,"claimed":2,"done":3},"items":null,"error":null})"},
      {R"([null,[1,2,3,4]])", nullptr},
      {R"([null,null,null,["config","bad url"]])",
       R"({"source":null,"counts":null,"items":null,"error":{"kind":"config","message":"bad url"}})"},
      {R"([null,null,null,["config","bad url",null]])", nullptr},
  });
  // The item is read by itself here because its lower bound differs: [] fails for want of an id,
  // ["t1"] is enough, ten values fill it, and an eleventh is refused even when null. Reordering
  // the fields would change what each position means.
  check<FlowQueueItem>({
      {R"([])", nullptr},
      {R"(["t1"])",
       R"({"id":"t1","title":null,"body":null,"lane":null,"kind":null,"status":null,"claim_active":null,)"
       R"("queue_state":null,"run_id":null,"run_status":null})"},
      {R"(["t1","t","b","l","k","s",true,"q","r","rs"])",
       R"({"id":"t1","title":"t","body":"b","lane":"l","kind":"k","status":"s","claim_active":true,)"
       R"("queue_state":"q","run_id":"r","run_status":"rs"})"},
      {R"(["t1","t","b","l","k","s",true,"q","r","rs",null])", nullptr},
  });
}

// ---------------------------------------------------------------------------
// New-session facts

constexpr const char* NO_FACTS =
    R"({"harness":null,"harnesses":null,"models":null,"model_note":null,"default_model_label":null,)"
    R"("default_effort_label":null,"saved_permission_default":null,"efforts":null,"permission_modes":null,)"
    R"("accounts":null,"suggested_account":null,"account_note":null,"recent_project_dirs":null,"like":null,)"
    R"("projects":null,"project_roots":null,"projects_note":null})";

// The facts with one key set, where the record writes it.
std::string facts_with(const std::string& key, const std::string& value) {
  // Works on a copy of the all-null text, so calls do not affect each other and the expected key
  // order stays that of NO_FACTS.
  std::string out = NO_FACTS;
  // The quotes and colon make the match exact: searching for "harness":null cannot stop at
  // "harnesses":null, because the closing quote has to follow the name.
  const std::string null_entry = "\"" + key + "\":null";
  const auto at = out.find(null_entry);
  // A key that has no null entry is one the record leaves out when absent, which is codex_accounts
  // in these tests. The closing brace is cut off and the pair added last, so a value of [] ends
  // the text with "projects_note":null,"codex_accounts":[]}. A misspelt key would take this path
  // too, so spell keys as the record writes them.
  if (at == std::string::npos) return out.substr(0, out.size() - 1) + ",\"" + key + "\":" + value + "}";
  // The value goes in as raw JSON, so a caller passing a string must include its quotes, as the
  // "codex" row does.
  return out.replace(at, null_entry.size(), "\"" + key + "\":" + value);
}

// Absent and blank are different here: an empty query is a valid request, while like= is refused.
// Trimming serves only to decide whether a value is blank, and the value itself is passed on with
// its spaces.
TEST(CreateFactsRequest, BothValuesAreOptionalIdentifiersPassedOnUntrimmed) {
  // Two lengths on either side of the limit: 200 bytes must pass and 201 must fail, which pins the
  // limit as inclusive.
  const std::string at_limit(200, 'c');
  const std::string over_limit(201, 'c');
  // One bad value refuses the request even when the other is good, as harness=claude-code&like=
  // shows. Blankness is judged after decoding, so %20%20 and the no-break space %C2%A0 both fail.
  // A repeated key is refused even if both values are the same, so there is no question of which
  // one wins. Rows built from at_limit and over_limit rely on their temporaries living until the
  // call returns.
  check_query<CreateFactsRequest>({
      {"", ""},
      {"k=1&other=x", ""},
      {"harness=claude-code", "harness=claude-code"},
      {"like=c&harness=codex", "harness=codex&like=c"},
      {"like=+abc+", "like=+abc+"},
      {("like=" + at_limit).c_str(), ("like=" + at_limit).c_str()},
      {("like=" + over_limit).c_str(), nullptr},
      {"harness=claude-code&like=", nullptr},
      {"like=%20%20", nullptr},
      {"like=%C2%A0", nullptr},
      {"harness=", nullptr},
      {"like=a&like=b", nullptr},
      {"like=a&like=a", nullptr},
  });
  // Checks the decoded value, which the written form cannot show: both pluses become spaces and
  // stay in the identifier, and the harness that was not sent remains absent.
  auto spaced = read_query_request<CreateFactsRequest>("like=+abc+");
  ASSERT_TRUE(spaced.has_value());
  EXPECT_EQ(spaced->like, std::optional<std::string>(" abc "));
  EXPECT_EQ(spaced->harness, std::nullopt);
  EXPECT_EQ(read_query_request<CreateFactsRequest>("like="), std::unexpected(PortError::invalid_request()));

  CreateFactsRequest request;
  EXPECT_EQ(json::to_query(request), "");
  EXPECT_EQ(json::to_text(json::to_value(request)), R"({"harness":null,"like":null})");
  // The ampersand must be written as %26, or the router would split the value and read like as "a
  // b" followed by a stray key c. The value form needs no such escaping and keeps the text as it
  // is.
  request.like = "a b&c";
  EXPECT_EQ(json::to_query(request), "like=a+b%26c");
  EXPECT_EQ(json::to_text(json::to_value(request)), R"({"harness":null,"like":"a b&c"})");
  // The client checks nothing: a blank value goes out and the router refuses it.
  request.like = " ";
  EXPECT_EQ(json::to_query(request), "like=+");
}

// Seventeen keys are written even when null, but codex_accounts appears only when it holds a list.
// A null and a missing codex_accounts therefore produce the same text, while an empty list is kept
// as [].
TEST(NewSessionFacts, EveryFactIsOptionalAndCodexAccountsAreLeftOutWhenAbsent) {
  // A session copy read from its channel alone, the one value it requires. The other eleven keys
  // are written as null.
  constexpr const char* thin_copy =
      R"({"channel":"c","missing":null,"harness_explicit_claude":null,"harness_not_offered":null,)"
      R"("tags_left_out":null,"harness":null,"model":null,"effort":null,"permission_mode":null,"account":null,)"
      R"("project_dir":null,"tags":null})";
  // Optional facts do not make their contents optional. A null like is fine, but an empty like
  // object fails for want of a channel, just as a project needs a path, a model an id, an account
  // a name and a Codex account a value. An empty path still counts as present. A key given twice
  // is refused even if the first was null. In array form codex_accounts is the eighteenth
  // position, so seventeen nulls come before its list, and nineteen values are refused.
  check<NewSessionFacts>({
      {R"({})", NO_FACTS},
      {R"({"codex_accounts":null})", NO_FACTS},
      {R"({"like":null})", NO_FACTS},
      {R"({"like":{"channel":"c"}})", facts_with("like", thin_copy).c_str()},
      {R"({"harnesses":[{}]})", facts_with("harnesses", R"([{"value":null,"label":null}])").c_str()},
      {R"({"projects":[{"path":""}]})",
       facts_with("projects", R"([{"path":"","name":null,"branch":null,"last_used":null,"source":null}])").c_str()},
      {R"({"codex_accounts":[]})", facts_with("codex_accounts", "[]").c_str()},
      {R"({"codex_accounts":[{"value":"v"}]})",
       facts_with("codex_accounts",
                  R"([{"value":"v","name":null,"email":null,"signed_in":null,"use_words":null,"sign_in":null}])")
           .c_str()},
      {R"({"accounts":[{"name":"n"}],"efforts":[]})",
       R"({"harness":null,"harnesses":null,"models":null,"model_note":null,"default_model_label":null,)"
       R"("default_effort_label":null,"saved_permission_default":null,"efforts":[],"permission_modes":null,)"
       R"("accounts":[{"name":"n","email":null,"health":null,"disabled":null}],"suggested_account":null,)"
       R"("account_note":null,"recent_project_dirs":null,"like":null,"projects":null,"project_roots":null,)"
       R"("projects_note":null})"},
      {R"({"later":{"a":[1,{}]},"extra":[[]],"harness":"codex"})", facts_with("harness", R"("codex")").c_str()},
      {R"({"like":{}})", nullptr},
      {R"({"like":{"channel":"c","missing":"true"}})", nullptr},
      {R"({"projects":[{"name":"no path"}]})", nullptr},
      {R"({"models":null,"models":[]})", nullptr},
      {R"({"models":[{"label":"no id"}]})", nullptr},
      {R"({"accounts":[{"email":"no name"}]})", nullptr},
      {R"({"codex_accounts":[{"name":"no value"}]})", nullptr},
      {R"({"efforts":"high"})", nullptr},
      {R"({"recent_project_dirs":[1]})", nullptr},
      {R"({"harnesses":{}})", nullptr},
      // Array: up to eighteen values.
      {R"([])", NO_FACTS},
      {R"([null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,[]])",
       facts_with("codex_accounts", "[]").c_str()},
      {R"([null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null])", nullptr},
  });
}

TEST(NewSessionFacts, PartsTakeTheirArraysWithinTheirLengths) {
  // Twelve positions, of which only the channel is needed. Four flags sit directly after it,
  // before the harness, so swapping fields of the same type would still parse but give wrong
  // meanings; the alternating false and true values make such a swap visible.
  check<SessionCopy>({
      {R"([])", nullptr},
      {R"(["c"])",
       R"({"channel":"c","missing":null,"harness_explicit_claude":null,"harness_not_offered":null,)"
       R"("tags_left_out":null,"harness":null,"model":null,"effort":null,"permission_mode":null,"account":null,)"
       R"("project_dir":null,"tags":null})"},
      {R"(["c",false,true,false,true,"claude-code","m","high","plan","work","/p",[]])",
       R"({"channel":"c","missing":false,"harness_explicit_claude":true,"harness_not_offered":false,)"
       R"("tags_left_out":true,"harness":"claude-code","model":"m","effort":"high","permission_mode":"plan",)"
       R"("account":"work","project_dir":"/p","tags":[]})"},
      {R"(["c",false,true,false,true,"claude-code","m","high","plan","work","/p",[],null])", nullptr},
  });
  // The path alone is enough and a sixth value is refused. The last-used time comes back with its
  // +01:00 offset unchanged, as text and not converted to another zone.
  check<ProjectChoice>({
      {R"([])", nullptr},
      {R"(["/p"])", R"({"path":"/p","name":null,"branch":null,"last_used":null,"source":null})"},
      {R"(["/p","p","main","2025-01-02T03:04:05+01:00","recent"])",
       R"({"path":"/p","name":"p","branch":"main","last_used":"2025-01-02T03:04:05+01:00","source":"recent"})"},
      {R"(["/p","p","main","2025-01-02T03:04:05+01:00","recent",null])", nullptr},
  });
  // A form choice requires nothing, so [] gives two nulls where the copy and the project above
  // fail.
  check<FormChoice>({
      {R"([])", R"({"value":null,"label":null})"},
      {R"(["codex","Codex"])", R"({"value":"codex","label":"Codex"})"},
      {R"(["codex","Codex",null])", nullptr},
  });
}

TEST(NewSessionFacts, WrittenByTheRouterAndReadBackEqual) {
  // Fills a mix of present, empty and absent facts, so that the exact text and both ways of
  // reading back are tested on the same record.
  NewSessionFacts facts;
  facts.harness = "claude-code";
  // These braces fill fields by position, in the order in which the keys are written. The second
  // choice has no label, and the list must keep it with a null label.
  facts.harnesses = std::vector<FormChoice>{{"claude-code", "Claude Code"}, {"codex", std::nullopt}};
  facts.models = std::vector<ModelChoice>{{"opus", "Opus", std::nullopt, std::nullopt, "high"}};
  facts.default_model_label = "Default";
  facts.efforts = std::vector<std::string>{};
  facts.permission_modes = std::vector<std::string>{"plan", "acceptEdits"};
  // The last position is the account's label. Unlike the other absent fields it is not written as
  // null, so the expected account object ends at disabled.
  facts.accounts = std::vector<AccountChoice>{{"work", "w@x", "ok", false, std::nullopt}};
  facts.suggested_account = "work";
  // The channel has spaces on both sides to show that writing and reading leave it untrimmed. The
  // unset flags stay null rather than becoming false.
  SessionCopy copy;
  copy.channel = " c ";
  copy.tags_left_out = true;
  copy.tags = std::vector<std::string>{"ui"};
  facts.like = copy;
  ProjectChoice project;
  project.path = "/src/app";
  project.source = "recent";
  facts.projects = std::vector<ProjectChoice>{project};
  facts.project_roots = std::vector<std::string>{"/src"};
  // Written once and reused below, so the text that is read back is the very text compared with
  // the literal.
  const std::string written = json::to_text(facts);
  EXPECT_EQ(written,
            R"({"harness":"claude-code","harnesses":[{"value":"claude-code","label":"Claude Code"},)"
            R"({"value":"codex","label":null}],"models":[{"id":"opus","label":"Opus","group":null,"note":null,)"
            R"("effort":"high"}],"model_note":null,"default_model_label":"Default","default_effort_label":null,)"
            R"("saved_permission_default":null,"efforts":[],"permission_modes":["plan","acceptEdits"],)"
            R"("accounts":[{"name":"work","email":"w@x","health":"ok","disabled":false}],)"
            R"("suggested_account":"work","account_note":null,"recent_project_dirs":null,)"
            R"("like":{"channel":" c ","missing":null,"harness_explicit_claude":null,"harness_not_offered":null,)"
            R"("tags_left_out":true,"harness":null,"model":null,"effort":null,"permission_mode":null,)"
            R"("account":null,"project_dir":null,"tags":["ui"]},)"
            R"("projects":[{"path":"/src/app","name":null,"branch":null,"last_used":null,"source":"recent"}],)"
            R"("project_roots":["/src"],"projects_note":null})");
  // Equality covers what the text comparison cannot: nulls must return as absent fields, [] as an
  // empty list, and the missing codex_accounts as absent. The second check takes the value form,
  // which does not pass through text.
  EXPECT_EQ(json::from_text<NewSessionFacts>(written), facts);
  EXPECT_EQ(json::from_value<NewSessionFacts>(json::to_value(facts)), facts);
}

}  // namespace
