// The answers of the machine-level writes and the agent records: what the
// router writes, what the machine client reads, and what the router refuses
// in an agent write.

#include <initializer_list>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "record_checks.hpp"
#include "json/json.hpp"
// The write answer is declared over the flow and schedule records it carries;
// here it is read and written over a small made-up part, whose reader is
// compiled in this test.
#include "json/record_impl.hpp"
#include "tessaline_ui_contract/ops/machine.hpp"
#include "tessaline_ui_contract/request.hpp"

namespace {

using namespace tessaline_ui_contract::ops::machine;
using record_checks::check;
using tessaline_ui_contract::PortError;
using tessaline_ui_contract::read_body_request;

// Stands for a touched schedule, flow or run: one required key, one optional.
struct Part {
  // Required: a part without it is refused, and so is the answer that carries it. The row with a
  // run holding just a status shows this.
  std::string id;
  // Left empty both when the key is missing and when it is null; either way it is written back as
  // null.
  std::optional<std::string> status;

  // Compares both members, so an absent status is not equal to an empty one.
  bool operator==(const Part&) const = default;

  // Describes the record for reader and writer. The order of the fields fixes the order of the
  // written keys and the positions in the array form.
  static constexpr auto json_record() {
    using R = Part;
    // At least one array value is needed, which is the id: ["s"] gives id "s" and no status, while
    // ["f","saved"] fills both.
    return json::record<R>("Part",
                           json::array_at_least(1),
                           json::field("id", &R::id),
                           json::field("status", &R::status, json::null_if_absent));
  }
};
using Mutation = MachineMutationOf<Part, Part, Part>;

// The full answer for an id of "x" and nothing else. Answers are compared as text, so key order
// and the lack of spaces matter here.
constexpr const char* BARE_MUTATION =
    R"({"id":"x","outcome":null,"agent":null,"schedule":null,"flow":null,"run":null})";

// An agent with just its two required values; the other nine keys are null. Shared by the tests
// for the write answer, the single agent and the agent list, so a new agent key has to be added
// here too.
constexpr const char* THIN_AGENT =
    R"({"id":"a1","name":"code-reviewer","description":null,"prompt":null,"model":null,"tools":null,)"
    R"("tags":null,"source":null,"enabled":null,"created_at":null,"updated_at":null})";

// ---------------------------------------------------------------------------
// Write answers

TEST(MachineMutation, EveryKeyIsWrittenAndOnlyTheIdIsRequired) {
  // Starts from the writing side: with nothing but the id set, the outcome and the four parts must
  // still appear as null.
  Mutation bare;
  bare.id = "x";
  EXPECT_EQ(json::to_text(bare), BARE_MUTATION);
  // A row pairs an input with the text expected when the value read is written again, or with
  // nullptr when the input must be refused. Unknown keys such as later_part are skipped, but a
  // repeated key is refused even if its first value was null. The c_str() pointers come from
  // temporary strings, which live until this call ends.
  check<Mutation>({
      {R"({"id":"x"})", BARE_MUTATION},
      {R"({"id":"x","outcome":null,"flow":null})", BARE_MUTATION},
      {R"({"later_part":{"a":[1]},"id":"x"})", BARE_MUTATION},
      {R"({"run":{"id":"r1"},"outcome":"queued","id":"f1"})",
       R"({"id":"f1","outcome":"queued","agent":null,"schedule":null,"flow":null,"run":{"id":"r1","status":null}})"},
      {R"({"id":"a1","agent":{"id":"a1","name":"code-reviewer"}})",
       (std::string(R"({"id":"a1","outcome":null,"agent":)") + THIN_AGENT +
        R"(,"schedule":null,"flow":null,"run":null})")
           .c_str()},
      // Any number of parts at once; the record ties none to an operation.
      {R"({"id":"x","schedule":["s"],"flow":["f","saved"],"run":["r"]})",
       R"({"id":"x","outcome":null,"agent":null,"schedule":{"id":"s","status":null},)"
       R"("flow":{"id":"f","status":"saved"},"run":{"id":"r","status":null}})"},
      {R"({"outcome":"queued"})", nullptr},
      {R"({"id":null})", nullptr},
      {R"({"id":"x","id":"y"})", nullptr},
      {R"({"id":"x","outcome":null,"outcome":"queued"})", nullptr},
      {R"({"id":"x","outcome":3})", nullptr},
      // A part that fails its own reader fails the whole answer.
      {R"({"id":"x","agent":{"name":"code-reviewer"}})", nullptr},
      {R"({"id":"x","agent":{"id":"a1","name":null}})", nullptr},
      {R"({"id":"x","run":{"status":"queued"}})", nullptr},
      {R"({"id":"x","flow":"f"})", nullptr},
  });
}

// Positions follow the written key order: id, outcome, agent, schedule, flow, run. A run therefore
// stands sixth, with nulls holding the places before it. A seventh value is refused even when it
// is null, unlike an unknown key in an object, which is skipped.
TEST(MachineMutation, ArrayHoldsTheIdAndUpToFiveMore) {
  check<Mutation>({
      {R"([])", nullptr},
      {R"(["x"])", BARE_MUTATION},
      {R"(["x","queued"])", R"({"id":"x","outcome":"queued","agent":null,"schedule":null,"flow":null,"run":null})"},
      {R"(["x",null,null,null,null,["r"]])",
       R"({"id":"x","outcome":null,"agent":null,"schedule":null,"flow":null,"run":{"id":"r","status":null}})"},
      {R"(["x",null,null,null,null,null,null])", nullptr},
      {R"([null])", nullptr},
  });
}

// Required means present and not null, not filled: an empty channel is read and written back as it
// came. In the array form the channel comes first, and a fourth value is too many.
TEST(SessionSettingsWrite, ChannelIsRequiredAndTheRestWrittenAsNull) {
  // Used twice: as the expected text in the rows and as the body of the router's answer at the
  // end.
  constexpr const char* bare = R"({"channel":"c","outcome":null,"message":null})";
  check<SessionSettingsWrite>({
      {R"({"channel":"c"})", bare},
      {R"({"message":null,"channel":"c","x":[]})", bare},
      {R"({"channel":"","outcome":"saved","message":"restart to apply"})",
       R"({"channel":"","outcome":"saved","message":"restart to apply"})"},
      {R"([])", nullptr},
      {R"(["c"])", bare},
      {R"(["c","saved","m"])", R"({"channel":"c","outcome":"saved","message":"m"})"},
      {R"(["c","saved","m",null])", nullptr},
      {R"({"outcome":"saved"})", nullptr},
      {R"({"channel":null})", nullptr},
      {R"({"channel":"c","message":1})", nullptr},
  });
  // The same record taken the router's way: a successful result becomes status 200 with a JSON
  // body, and the body must match what the plain writer gives.
  SessionSettingsWrite written;
  written.channel = "c";
  const auto answer = tessaline_ui_contract::json_answer(tessaline_ui_contract::Result<SessionSettingsWrite>(written));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.content_type, "application/json");
  EXPECT_EQ(answer.body, bare);
}

// ---------------------------------------------------------------------------
// Agent definitions

TEST(PublicAgent, IdAndNameAreRequiredAndListsKeepEmptyApartFromAbsent) {
  // Swaps the null tools for an empty list inside the thin agent text. The 12 is the length of the
  // searched text: seven characters for the quoted key, one colon, four for null. Both temporary
  // strings hold the same text, so the position found in one fits the other. If the key were gone,
  // replace would throw on the position find returns.
  const std::string tools_empty =
      std::string(THIN_AGENT).replace(std::string(THIN_AGENT).find(R"("tools":null)"), 12, R"("tools":[])");
  // An empty tools list must come back as [] and not as null, since the two are kept as different
  // values. The long row gives its keys in reverse and expects them in the fixed order, with the
  // unknown one dropped.
  check<PublicAgent>({
      {R"({"id":"a1","name":"code-reviewer"})", THIN_AGENT},
      {R"({"id":"a1","name":"code-reviewer","tools":null,"enabled":null})", THIN_AGENT},
      {R"({"id":"a1","name":"code-reviewer","tools":[]})", tools_empty.c_str()},
      {R"({"updated_at":"u","created_at":"c","enabled":false,"source":"file","tags":["t"],"tools":["Read","Bash"],)"
       R"("model":"m","prompt":"p","description":"d","name":"n","id":"a1","unknown":{"x":1}})",
       R"({"id":"a1","name":"n","description":"d","prompt":"p","model":"m","tools":["Read","Bash"],"tags":["t"],)"
       R"("source":"file","enabled":false,"created_at":"c","updated_at":"u"})"},
      {R"({"name":"code-reviewer"})", nullptr},
      {R"({"id":"a1","name":null})", nullptr},
      {R"({"id":"a1","name":"n","tools":["Read",1]})", nullptr},
      {R"({"id":"a1","name":"n","tools":"Read"})", nullptr},
      {R"({"id":"a1","name":"n","enabled":"true"})", nullptr},
      {R"({"id":"a1","name":"n","id":"a2"})", nullptr},
      // Array: two to eleven values.
      {R"(["a1"])", nullptr},
      {R"(["a1","code-reviewer"])", THIN_AGENT},
      {R"(["a1","n","d","p","m",[],[],"s",true,"c","u"])",
       R"({"id":"a1","name":"n","description":"d","prompt":"p","model":"m","tools":[],"tags":[],)"
       R"("source":"s","enabled":true,"created_at":"c","updated_at":"u"})"},
      {R"(["a1","n","d","p","m",[],[],"s",true,"c","u",null])", nullptr},
  });
}

// One agent that cannot be read refuses the whole list; it is not left out while the others are
// kept. In the array form [] means no list was given, while the triple brackets are the record,
// its list and one agent. A second value is refused, as the record has one key.
TEST(AgentsRead, AbsentEmptyAndFailingLists) {
  check<AgentsRead>({
      {R"({})", R"({"agents":null})"},
      {R"({"agents":null})", R"({"agents":null})"},
      {R"({"agents":[]})", R"({"agents":[]})"},
      {R"({"agents":[{"id":"a1","name":"code-reviewer"}]})",
       (std::string(R"({"agents":[)") + THIN_AGENT + "]}").c_str()},
      {R"({"agents":[{"id":"a1","name":"n"},{"name":"no id"}]})", nullptr},
      {R"({"agents":[{"id":"a1","name":"n","tools":[null]}]})", nullptr},
      {R"({"agents":{}})", nullptr},
      {R"({"agents":[null]})", nullptr},
      {R"([])", R"({"agents":null})"},
      {R"([[["a1","code-reviewer"]]])", (std::string(R"({"agents":[)") + THIN_AGENT + "]}").c_str()},
      {R"([[],null])", nullptr},
  });
}

// An entry needs its id and is written with five keys, so a lone group comes back between nulls.
// Here [null] reads the same as [], but two values are too many for a record with one key.
TEST(AgentModelsRead, ModelsListAsTheChoicesWriteIt) {
  check<AgentModelsRead>({
      {R"({})", R"({"models":null})"},
      {R"({"models":[]})", R"({"models":[]})"},
      {R"({"models":[{"id":"m","group":"g"}]})",
       R"({"models":[{"id":"m","label":null,"group":"g","note":null,"effort":null}]})"},
      {R"({"models":[{"label":"no id"}]})", nullptr},
      {R"({"models":"m"})", nullptr},
      {R"([])", R"({"models":null})"},
      {R"([null])", R"({"models":null})"},
      {R"([null,null])", nullptr},
  });
}

// The router reads several keys leniently; the client always writes all.
TEST(AgentWriteRequest, DescriptionAndEnabledDefaultWhenMissingButNotWhenNull) {
  // What a request with just a name and a prompt becomes: description turns into an empty text and
  // enabled into false, while id, model, tools and tags stay null. A null for description or
  // enabled is refused, so the defaults cover a missing key alone.
  const std::string minimal =
      R"({"id":null,"name":"n","description":"","prompt":"p","model":null,"tools":null,"tags":null,"enabled":false})";
  // The longest id that is accepted; one more character, as in the next string, is refused.
  const std::string limit_id(200, 'a');
  const std::string long_id(201, 'a');
  // Holds its texts as strings, because some bodies are put together at run time around the long
  // ids.
  struct Row {
    std::string body;
    std::optional<std::string> written;  // none: refused
  };
  // Here tools and tags are single texts, such as "Read, Bash", not lists as in the agent record,
  // so a tools array is refused. Keys that the agent record has and this request lacks, such as
  // source, are skipped and do not come back.
  const Row rows[] = {
      {R"({"name":"n","prompt":"p"})", minimal},
      {R"({"name":"n","prompt":"p","id":null,"model":null,"tools":null,"tags":null})", minimal},
      {R"({"name":"n","prompt":"p","source":"file","created_at":"c","updated_at":"u"})", minimal},
      {R"({"name":"n","prompt":"p","enabled":null})", std::nullopt},
      {R"({"name":"n","prompt":"p","description":null})", std::nullopt},
      {R"({"name":"n","prompt":"p","enabled":"true"})", std::nullopt},
      {R"({"name":"n","prompt":"p","enabled":1})", std::nullopt},
      {R"({"prompt":"p"})", std::nullopt},
      {R"({"name":"n"})", std::nullopt},
      {R"({"name":null,"prompt":"p"})", std::nullopt},
      {R"({"name":"n","prompt":null})", std::nullopt},
      {R"({"name":"n","name":"m","prompt":"p"})", std::nullopt},
      {R"({"name":"n","prompt":"p","tools":["Read"]})", std::nullopt},
      // An empty name or prompt is read as received.
      {R"({"name":"","prompt":""})",
       R"({"id":null,"name":"","description":"","prompt":"","model":null,"tools":null,"tags":null,"enabled":false})"},
      // Only the id is held to the identifier rule, and keeps its spaces.
      {R"({"id":" a1 ","name":"n","prompt":"p","tools":"Read, Bash","tags":"x","model":"m","enabled":true})",
       R"({"id":" a1 ","name":"n","description":"","prompt":"p","model":"m","tools":"Read, Bash","tags":"x",)"
       R"("enabled":true})"},
      {R"({"id":")" + limit_id + R"(","name":"n","prompt":"p"})",
       R"({"id":")" + limit_id +
           R"(","name":"n","description":"","prompt":"p","model":null,"tools":null,"tags":null,"enabled":false})"},
      {R"({"id":")" + long_id + R"(","name":"n","prompt":"p"})", std::nullopt},
      {R"({"id":"","name":"n","prompt":"p"})", std::nullopt},
      {R"({"id":"   ","name":"n","prompt":"p"})", std::nullopt},
      {R"({"id":7,"name":"n","prompt":"p"})", std::nullopt},
  };
  for (const Row& row : rows) {
    auto got = json::from_text<AgentWriteRequest>(row.body);
    // A refused row has no written text to compare, so the loop moves on before the checks below
    // read it.
    if (!row.written) {
      EXPECT_FALSE(got.has_value()) << row.body;
      continue;
    }
    // Ends the test at the first row that should have been read but was not, since the lines below
    // use the value.
    ASSERT_TRUE(got.has_value()) << row.body << ": " << got.error().to_string();
    EXPECT_EQ(json::to_text(*got), *row.written) << row.body;
    // Reading the written text again must give the same value, so the defaults filled in by the
    // first read survive the trip.
    EXPECT_EQ(json::from_text<AgentWriteRequest>(*row.written), got) << *row.written;
  }
}

TEST(AgentWriteRequest, ArrayNeedsTheSevenValuesUpToTagsAndTakesEnabledEighth) {
  // The order is id, name, description, prompt, model, tools, tags, enabled. Six values stop
  // before tags and are refused; seven leave enabled at false. Description may be missing in an
  // object but must hold a text here, and a null eighth value is refused just as a null enabled
  // key is. The last row fails on its empty id.
  check<AgentWriteRequest>({
      {R"([null,"n","d","p",null,null])", nullptr},
      {R"([null,"n","d","p",null,null,null])",
       R"({"id":null,"name":"n","description":"d","prompt":"p","model":null,"tools":null,"tags":null,"enabled":false})"},
      {R"(["a1","n","d","p","m","t","g",true])",
       R"({"id":"a1","name":"n","description":"d","prompt":"p","model":"m","tools":"t","tags":"g","enabled":true})"},
      {R"(["a1","n","d","p","m","t","g",true,null])", nullptr},
      {R"([null,"n",null,"p",null,null,null])", nullptr},
      {R"([null,"n","d","p",null,null,null,null])", nullptr},
      {R"([""," n","d","p",null,null,null])", nullptr},
  });
}

TEST(AgentWriteRequest, ClientWritesEveryKeyAndRouterRefusesWhatItCannotRead) {
  // The id, model, tools and tags are left unset, so they go out as null, which the reader takes
  // as absent.
  AgentWriteRequest create;
  create.name = "n";
  create.description = "d";
  create.prompt = "p";
  create.enabled = true;
  EXPECT_EQ(
      json::to_text(create),
      R"({"id":null,"name":"n","description":"d","prompt":"p","model":null,"tools":null,"tags":null,"enabled":true})");
  // What the client writes must pass the router's own body reader and give back an equal request.
  EXPECT_EQ(read_body_request<AgentWriteRequest>("application/json", json::to_text(create)), create);
  // Wrong content type, blank id and text after the object all end in this same error, so the
  // caller cannot tell them apart by it.
  const auto refused = std::unexpected(PortError::invalid_request());
  // The body is the one just accepted; the content type alone causes the refusal.
  EXPECT_EQ(read_body_request<AgentWriteRequest>("text/plain", json::to_text(create)), refused);
  EXPECT_EQ(read_body_request<AgentWriteRequest>("application/json", R"({"name":"n","prompt":"p","id":"  "})"),
            refused);
  EXPECT_EQ(read_body_request<AgentWriteRequest>("application/json", R"({"name":"n","prompt":"p"} x)"), refused);
}

}  // namespace
