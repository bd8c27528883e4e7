// Flow graphs, definitions, the flow read answer, the flow list, the editor
// facts, and the create and save bodies as the relay router reads them.

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "form_checks.hpp"
#include "record_checks.hpp"
#include "json/json.hpp"
#include "tessaline_ui_contract/ops/flows.hpp"
#include "tessaline_ui_contract/request.hpp"

namespace {

using namespace tessaline_ui_contract::ops::flows;
using form_checks::check_array_edges;
using form_checks::check_presence;
using form_checks::Rule;
using record_checks::check;
using tessaline_ui_contract::PortError;
using tessaline_ui_contract::read_body_request;
using tessaline_ui_contract::read_query_request;

// A flow read from nothing but its id and name. The keys stand in writer order, and an unset one
// is written as null instead of being left out. Larger expected answers splice this text in, so a
// change to the fields of FlowDefinition has to be made here too.
constexpr const char* THIN_FLOW =
    R"({"id":"f1","name":"Build","description":null,"variables":null,"nodes":null,"edges":null,)"
    R"("settings":null,"viewport":null,"tags":null,"created_at":null,"updated_at":null})";
constexpr const char* THIN_NODE =
    R"({"id":"start","node_type":null,"label":null,"node_key":null,"config":null,"position":null,"size":null})";
// Written form of settings that are present but hold nothing. Input {} or [] gives this text,
// while a missing key gives "settings":null as in THIN_FLOW.
constexpr const char* EMPTY_SETTINGS =
    R"({"max_cost_usd":null,"timeout_secs":null,"concurrency_limit":null,"on_error":null})";
// A palette entry has no required key, so {} is a valid one and comes out as this text.
constexpr const char* EMPTY_PALETTE_ENTRY =
    R"({"node_type":null,"label":null,"category":null,"color":null,"description":null,"inputs":null,)"
    R"("outputs":null})";

// ---------------------------------------------------------------------------
// Positional forms

TEST(FlowRecords, PositionalFormsTakeExactlyTheirDeclaredLengths) {
  // Each row gives the shortest length, the longest length and JSON for the leading values that
  // can't be left out. FlowPoint is {0, 2}: it may be empty, but three values are too many. The
  // longest length equals the number of fields, so it changes with the record.
  check_array_edges<FlowPoint>({0, 2, {}});
  check_array_edges<FlowSize>({0, 2, {}});
  check_array_edges<FlowNodeRead>({1, 7, {R"("n")"}});
  check_array_edges<FlowEdgeRead>({1, 6, {R"("e")"}});
  check_array_edges<FlowSaveRequest>({2, 2, {R"("f1")", "{}"}});
  check_array_edges<FlowSettingsRead>({0, 4, {}});
  check_array_edges<FlowViewportRead>({0, 3, {}});
  check_array_edges<FlowDefinition>({2, 11, {R"("f1")", R"("Build")"}});
  check_array_edges<FlowName>({2, 2, {R"("f1")", R"("Build")"}});
  check_array_edges<FlowPaletteEntry>({0, 7, {}});
  check_array_edges<FlowRead>({0, 3, {}});
  // The description is nullable, yet its place in the array isn't optional. The object form may
  // leave the key out, whereas the array form has to say null, which is why the leading values
  // include one.
  check_array_edges<FlowCreateRequest>({2, 2, {R"("x")", "null"}});
  check_array_edges<FlowListRow>({0, 2, {}});
  check_array_edges<FlowsList>({0, 1, {}});
  check_array_edges<FlowRosterAgent>({2, 11, {R"("a1")", R"("Builder")"}});
  check_array_edges<FlowEditorFacts>({0, 2, {}});
}

// ---------------------------------------------------------------------------
// Nodes and edges

TEST(FlowNodeRead, PresenceOfEachKey) {
  // Each row holds a key, its rule, a JSON value to read and the text expected back. The two texts
  // differ where writing normalises: config is free JSON whose keys come out sorted, x turns from
  // 1 into 1.0 because coordinates are doubles, and size given as [3] fills width and leaves
  // height null.
  check_presence<FlowNodeRead>({{"id", R"("n")"}},
                               {
                                   {"id", Rule::required, R"("")", R"("")"},  // no identifier rule for nodes
                                   {"node_type", Rule::null_if_absent, R"("prompt")", R"("prompt")"},
                                   {"label", Rule::null_if_absent, R"("Plan")", R"("Plan")"},
                                   {"node_key", Rule::null_if_absent, R"("plan")", R"("plan")"},
                                   {"config", Rule::null_if_absent, R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
                                   {"position", Rule::null_if_absent, R"({"x":1,"y":-2.5})", R"({"x":1.0,"y":-2.5})"},
                                   {"size", Rule::null_if_absent, "[3]", R"({"width":3.0,"height":null})"},
                               });
  check_presence<FlowEdgeRead>({{"id", R"("e")"}},
                               {
                                   {"id", Rule::required, R"("")", R"("")"},
                                   {"source", Rule::null_if_absent, R"("a")", R"("a")"},
                                   {"target", Rule::null_if_absent, R"("b")", R"("b")"},
                                   {"source_handle", Rule::null_if_absent, R"("out")", R"("out")"},
                                   {"target_handle", Rule::null_if_absent, R"("in")", R"("in")"},
                                   {"edge_type", Rule::null_if_absent, R"("default")", R"("default")"},
                               });
  // A whole number read into a double gains .0 when written, so 40 becomes 40.0, but 1e16 keeps
  // its exponent form and isn't spelled out in digits.
  check_presence<FlowPoint>({},
                            {{"x", Rule::null_if_absent, "40", "40.0"}, {"y", Rule::null_if_absent, "1e16", "1e16"}});
  // The sign of -0 must survive. Read as an integer first, it would become plain 0 and be written
  // as 0.0.
  check_presence<FlowSize>(
      {}, {{"width", Rule::null_if_absent, "0.25", "0.25"}, {"height", Rule::null_if_absent, "-0", "-0.0"}});
}

TEST(FlowNodeRead, WrittenForms) {
  // A row pairs an input with its written form, or with nullptr when reading must fail. In the
  // long array the fifth value is config: its keys are sorted at both levels, 1e3 becomes 1000.0,
  // and the integers 1 and 2 stay integers. Position comes as an array and size as an object, so
  // the two forms may be mixed inside one node. A repeated key is refused even when both values
  // agree.
  check<FlowNodeRead>({
      {R"({"id":"start"})", THIN_NODE},
      {R"(["start"])", THIN_NODE},
      {R"({"id":"start","config":null,"width":120})", THIN_NODE},  // an unlisted key is dropped
      {R"({"id":"n","config":0})",
       R"({"id":"n","node_type":null,"label":null,"node_key":null,"config":0,"position":null,"size":null})"},
      {R"({"id":"n","config":"x"})",
       R"({"id":"n","node_type":null,"label":null,"node_key":null,"config":"x","position":null,"size":null})"},
      {R"(["n","judge","Check","check",{"z":[1e3],"a":{"d":1,"c":2}},[10,20],{"height":5}])",
       R"({"id":"n","node_type":"judge","label":"Check","node_key":"check","config":{"a":{"c":2,"d":1},)"
       R"("z":[1000.0]},"position":{"x":10.0,"y":20.0},"size":{"width":null,"height":5.0}})"},
      {"[]", nullptr},
      {R"({"node_type":"prompt"})", nullptr},
      {R"({"id":null})", nullptr},
      {R"({"id":"n","label":5})", nullptr},
      {R"({"id":"n","position":"here"})", nullptr},
      {R"({"id":"n","position":{"x":"1"}})", nullptr},
      {R"({"id":"n","id":"n"})", nullptr},
  });
  check<FlowEdgeRead>({
      {R"(["e","a","b"])",
       R"({"id":"e","source":"a","target":"b","source_handle":null,"target_handle":null,"edge_type":null})"},
      {R"({"id":null})", nullptr},
      {R"({"id":"e","edge_type":1})", nullptr},
  });
}

// ---------------------------------------------------------------------------
// Definitions

TEST(FlowDefinition, PresenceOfEachKey) {
  // Settings given as [] are present and empty, so they are written with four null keys, not as
  // null. The times are carried as plain text, which "not a time" shows. In variables the keys are
  // sorted, but the array [1,2] keeps its order.
  check_presence<FlowDefinition>(
      {{"id", R"("f1")"}, {"name", R"("Build")"}},
      {
          {"id", Rule::required, R"("")", R"("")"},
          {"name", Rule::required, R"("Deploy")", R"("Deploy")"},
          {"description", Rule::null_if_absent, R"("d")", R"("d")"},
          {"variables", Rule::null_if_absent, R"({"b":1,"a":[1,2]})", R"({"a":[1,2],"b":1})"},
          {"nodes", Rule::null_if_absent, "[]", "[]"},
          {"edges", Rule::null_if_absent, "[]", "[]"},
          {"settings", Rule::null_if_absent, "[]", EMPTY_SETTINGS},
          {"viewport",
           Rule::null_if_absent,
           R"({"x":-120.5,"y":40,"zoom":0.75})",
           R"({"x":-120.5,"y":40.0,"zoom":0.75})"},
          {"tags", Rule::null_if_absent, "[]", "[]"},
          {"created_at", Rule::null_if_absent, R"("2025-01-01T00:00:00Z")", R"("2025-01-01T00:00:00Z")"},
          {"updated_at", Rule::null_if_absent, R"("not a time")", R"("not a time")"},
      });
  // The cost is a double, so 3 comes back as 3.0, while the two integers stay bare. 2147483647 is
  // the largest signed 32-bit value and must still fit in concurrency_limit. A timeout of -1 is
  // carried as it is.
  check_presence<FlowSettingsRead>({},
                                   {
                                       {"max_cost_usd", Rule::null_if_absent, "3", "3.0"},
                                       {"timeout_secs", Rule::null_if_absent, "-1", "-1"},
                                       {"concurrency_limit", Rule::null_if_absent, "2147483647", "2147483647"},
                                       {"on_error", Rule::null_if_absent, R"("stop")", R"("stop")"},
                                   });
  check_presence<FlowViewportRead>({},
                                   {
                                       {"x", Rule::null_if_absent, "-120.5", "-120.5"},
                                       {"y", Rule::null_if_absent, "40", "40.0"},
                                       {"zoom", Rule::null_if_absent, "0.75", "0.75"},
                                   });
}

TEST(FlowDefinition, WrittenForms) {
  // This text is already in its written form: record keys in writer order, keys inside config and
  // variables sorted, doubles with a decimal point. That lets one string serve as both input and
  // expected output below; writing 200 for 200.0 would break the row. The +01:00 offset must come
  // back unchanged, not converted to UTC.
  const std::string full =
      R"({"id":"f1","name":"Build","description":"nightly","variables":{"a":[1,2],"b":1},)"
      R"("nodes":[{"id":"plan","node_type":"prompt","label":"Plan","node_key":"plan","config":{"prompt":"go"},)"
      R"("position":{"x":0.0,"y":0.0},"size":{"width":200.0,"height":80.5}},)"
      R"({"id":"check","node_type":"judge","label":"Check","node_key":"check","config":null,)"
      R"("position":{"x":300.0,"y":0.0},"size":null}],)"
      R"("edges":[{"id":"e1","source":"plan","target":"check","source_handle":null,"target_handle":null,)"
      R"("edge_type":"default"}],)"
      R"("settings":{"max_cost_usd":2.5,"timeout_secs":600,"concurrency_limit":1,"on_error":"stop"},)"
      R"("viewport":{"x":-120.5,"y":40.0,"zoom":0.75},"tags":["ci","x y"],)"
      R"("created_at":"2025-01-01T00:00:00Z","updated_at":"2025-01-02T00:00:00+01:00"})";
  // The joined strings are temporaries whose c_str() pointers stay valid only until this whole
  // call ends, so the rows can't move into a named table unless the strings are kept too. Among
  // the refusals, one node without an id fails the entire definition. 3000000000 is above the
  // 32-bit limit, and 9223372036854775808 is one above the signed 64-bit limit, so timeout_secs is
  // the wider integer.
  check<FlowDefinition>({
      {R"({"id":"f1","name":"Build"})", THIN_FLOW},
      {R"(["f1","Build"])", THIN_FLOW},
      {R"({"name":"Build","owner":"x","id":"f1","variables":null,"settings":null})", THIN_FLOW},
      {full.c_str(), full.c_str()},
      {R"({"id":"f1","name":"Build","settings":{}})",
       (std::string(R"({"id":"f1","name":"Build","description":null,"variables":null,"nodes":null,"edges":null,)"
                    R"("settings":)") +
        EMPTY_SETTINGS + R"(,"viewport":null,"tags":null,"created_at":null,"updated_at":null})")
           .c_str()},
      {R"({"name":"Build"})", nullptr},
      {R"({"id":null,"name":"Build"})", nullptr},
      {R"({"id":7,"name":"Build"})", nullptr},
      {R"(["f1"])", nullptr},
      {R"({"id":"f1","name":"Build","name":"Build"})", nullptr},
      {R"({"id":"f1","name":"Build","nodes":{}})", nullptr},
      {R"({"id":"f1","name":"Build","nodes":[{"id":"a"},{"label":"no id"}]})", nullptr},
      {R"({"id":"f1","name":"Build","settings":{"timeout_secs":1.5}})", nullptr},
      {R"({"id":"f1","name":"Build","settings":{"concurrency_limit":3000000000}})", nullptr},
      {R"({"id":"f1","name":"Build","settings":{"timeout_secs":9223372036854775808}})", nullptr},
      {R"({"id":"f1","name":"Build","settings":{"on_error":false}})", nullptr},
      {R"({"id":"f1","name":"Build","viewport":{"zoom":"1"}})", nullptr},
      {R"({"id":"f1","name":"Build","tags":["a",1]})", nullptr},
  });
  // Nodes keep their order, and an absent value differs from an empty list.
  auto read = json::from_text<FlowDefinition>(full);
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->nodes->size(), 2u);
  EXPECT_EQ(read->nodes->at(0).id, "plan");
  EXPECT_EQ(read->nodes->at(1).id, "check");
  // null leaves the optional empty, while [] fills it with an empty list, so "not given" and "no
  // nodes" stay apart.
  EXPECT_FALSE(json::from_text<FlowDefinition>(R"({"id":"f","name":"n","nodes":null})")->nodes.has_value());
  EXPECT_TRUE(json::from_text<FlowDefinition>(R"({"id":"f","name":"n","nodes":[]})")->nodes.has_value());
}

// A cost that is not finite has no JSON number: it is written as null.
TEST(FlowDefinition, NonFiniteNumbersAreWrittenAsNull) {
  // The record is built in code because JSON text can't spell infinity or NaN, so such values
  // can't come in through from_text.
  FlowDefinition flow;
  flow.id = "f";
  flow.name = "n";
  flow.settings.emplace().max_cost_usd = std::numeric_limits<double>::infinity();
  // Only x is NaN. The finite 1.0 and 1e16 beside it show that one such number becomes null on its
  // own and doesn't blank the whole viewport.
  flow.viewport = FlowViewportRead{std::numeric_limits<double>::quiet_NaN(), 1.0, 1e16};
  const std::string written = json::to_text(flow);
  EXPECT_NE(written.find(R"("settings":{"max_cost_usd":null,)"), std::string::npos) << written;
  EXPECT_NE(written.find(R"("viewport":{"x":null,"y":1.0,"zoom":1e16})"), std::string::npos) << written;
}

// ---------------------------------------------------------------------------
// The flow read answer

TEST(FlowRead, FlowNamesAndPalette) {
  // Expected for an answer with nothing in it. A null flow, a missing flow and an empty array all
  // lead to this text, so they can't be told apart after reading.
  const char* empty = R"({"flow":null,"flow_names":null,"palette":null})";
  // The long row mixes forms: one name is an object whose extra x is dropped, the other an array,
  // and both are written as objects. In its palette, inputs given as [] stay [] while the missing
  // outputs become null. Four nulls are refused because the record has three places, even though
  // each of those may be null.
  check<FlowRead>({
      {R"({"flow":null})", empty},
      {"{}", empty},
      {"[]", empty},
      {R"({"flow":{"id":"f1","name":"Build"},"flow_names":[{"id":"f1","name":"Build","x":1},["f2","Deploy"]],)"
       R"("palette":[{},{"node_type":"prompt","inputs":[]}]})",
       (std::string(R"({"flow":)") + THIN_FLOW +
        R"(,"flow_names":[{"id":"f1","name":"Build"},{"id":"f2","name":"Deploy"}],"palette":[)" + EMPTY_PALETTE_ENTRY +
        R"(,{"node_type":"prompt","label":null,"category":null,"color":null,"description":null,"inputs":[],)"
        R"("outputs":null}]})")
           .c_str()},
      {R"({"flow_names":[{"id":"f1"}]})", nullptr},
      {R"({"flow_names":[["f1"]]})", nullptr},
      {R"({"palette":[{"inputs":"a"}]})", nullptr},
      {R"({"palette":{}})", nullptr},
      {R"({"flow":{"name":"Build"}})", nullptr},
      {R"([null,null,null,null])", nullptr},
  });
  check<FlowName>({
      {R"({"id":"f1","name":"Build"})", R"({"id":"f1","name":"Build"})"},
      {R"(["f1","Build"])", R"({"id":"f1","name":"Build"})"},
      {R"({"id":"f1"})", nullptr},
      {R"({"id":"f1","name":null})", nullptr},
  });
  check<FlowPaletteEntry>({
      {"{}", EMPTY_PALETTE_ENTRY},
      {R"(["prompt","Prompt","Agents","#08f","Asks an agent",["in"],["out","err"]])",
       R"({"node_type":"prompt","label":"Prompt","category":"Agents","color":"#08f","description":"Asks an agent",)"
       R"("inputs":["in"],"outputs":["out","err"]})"},
  });
  // Palette entries keep their order.
  auto read = json::from_text<FlowRead>(R"({"palette":[{"label":"b"},{"label":"a"},{"label":"c"}]})");
  ASSERT_TRUE(read.has_value());
  // The labels b, a, c are neither ascending nor descending, so sorting them either way would show
  // up below.
  ASSERT_EQ(read->palette->size(), 3u);
  EXPECT_EQ(read->palette->at(0).label, "b");
  EXPECT_EQ(read->palette->at(1).label, "a");
  EXPECT_EQ(read->palette->at(2).label, "c");
}

// ---------------------------------------------------------------------------
// The flow list

TEST(FlowsList, RowsWithDefinitionAndLastRun) {
  // A row needs neither a flow nor a run, so {}, [] and [null,null] are the same empty row. What
  // is present must be complete, though: a flow or last run without an id refuses the entire list,
  // good rows included.
  check<FlowsList>({
      {"{}", R"({"flows":null})"},
      {R"({"flows":null})", R"({"flows":null})"},
      {R"({"flows":[]})", R"({"flows":[]})"},
      {R"({"flows":[{},[],[null,null]]})",
       R"({"flows":[{"flow":null,"last_run":null},{"flow":null,"last_run":null},{"flow":null,"last_run":null}]})"},
      {R"({"flows":[{"flow":{"id":"f1","name":"Build"},"last_run":{"id":"r1","status":"failed"}}]})",
       (std::string(R"({"flows":[{"flow":)") + THIN_FLOW +
        R"(,"last_run":{"id":"r1","flow_id":null,"flow_name":null,"status":"failed","flow_snapshot":null,)"
        R"("variables":null,"total_cost_usd":null,"total_tokens_in":null,"total_tokens_out":null,"error":null,)"
        R"("started_at":null,"completed_at":null,"created_at":null}}]})")
           .c_str()},
      {R"({"flows":[{"flow":{"id":"f1","name":"Build"}},{"flow":{"name":"no id"}}]})", nullptr},
      {R"({"flows":[{"last_run":{"status":"failed"}}]})", nullptr},
      {R"({"flows":{}})", nullptr},
  });
  check<FlowListRow>({
      {R"({"flow":{"id":"f1","name":"Build"}})",
       (std::string(R"({"flow":)") + THIN_FLOW + R"(,"last_run":null})").c_str()},
  });
  auto read =
      json::from_text<FlowsList>(R"({"flows":[{"flow":{"id":"b","name":"B"}},{"flow":{"id":"a","name":"A"}}]})");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->flows->at(0).flow->id, "b");
  EXPECT_EQ(read->flows->at(1).flow->id, "a");
}

// ---------------------------------------------------------------------------
// Editor facts

TEST(FlowEditorFacts, DirectoryAndRoster) {
  const char* thin_agent =
      R"({"id":"a1","name":"Builder","harness":null,"model":null,"effort":null,"purpose":null,)"
      R"("system_prompt":null,"color":null,"write_boundary":null,"created_at":null,"updated_at":null})";
  // The row with eleven values gives each field a different text. They are all strings, so types
  // wouldn't reveal two swapped fields, but the written form does.
  check<FlowRosterAgent>({
      {R"({"id":"a1","name":"Builder"})", thin_agent},
      {R"(["a1","Builder"])", thin_agent},
      {R"(["a1","Builder","claude","opus","high","builds","You build.","#f80","repo",)"
       R"("2025-01-01T00:00:00Z","2025-01-02T00:00:00Z"])",
       R"({"id":"a1","name":"Builder","harness":"claude","model":"opus","effort":"high","purpose":"builds",)"
       R"("system_prompt":"You build.","color":"#f80","write_boundary":"repo","created_at":"2025-01-01T00:00:00Z",)"
       R"("updated_at":"2025-01-02T00:00:00Z"})"},
      {R"(["a1"])", nullptr},
      {R"({"id":"a1"})", nullptr},
      {R"({"id":"a1","name":"Builder","model":4})", nullptr},
      {R"({"id":"a1","name":"Builder","color":true})", nullptr},
  });
  // Arrays may nest: the outer one holds the directory and the roster, and the inner
  // ["a1","Builder"] is one agent. A trailing null still counts as a third value and goes over the
  // length of two.
  check<FlowEditorFacts>({
      {"{}", R"({"assistant_workspace_dir":null,"agents":null})"},
      {"[]", R"({"assistant_workspace_dir":null,"agents":null})"},
      {R"({"agents":null})", R"({"assistant_workspace_dir":null,"agents":null})"},
      {R"({"agents":[]})", R"({"assistant_workspace_dir":null,"agents":[]})"},
      {R"(["/work/assist",[["a1","Builder"]]])",
       (std::string(R"({"assistant_workspace_dir":"/work/assist","agents":[)") + thin_agent + "]}").c_str()},
      {R"({"agents":[{"id":"a1","name":"Builder"},{"id":"a2"}]})", nullptr},
      {R"({"agents":{}})", nullptr},
      {R"({"assistant_workspace_dir":1})", nullptr},
      {R"(["/w",[],null])", nullptr},
  });
  auto read = json::from_text<FlowEditorFacts>(R"({"agents":[{"id":"z","name":"Z"},{"id":"a","name":"A"}]})");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->agents->at(0).id, "z");
  EXPECT_EQ(read->agents->at(1).id, "a");
}

// ---------------------------------------------------------------------------
// Create and save bodies

TEST(FlowCreateRequest, BodyOfFlowsCreate) {
  // In the object form a missing description reads as null, but ["x"] is refused because the array
  // form needs both places. An empty name passes: the record checks that a string is there, not
  // what it says.
  check<FlowCreateRequest>({
      {R"({"name":"x"})", R"({"name":"x","description":null})"},
      {R"({"name":"x","extra":1})", R"({"name":"x","description":null})"},
      {R"(["x",null])", R"({"name":"x","description":null})"},
      {R"(["x","d"])", R"({"name":"x","description":"d"})"},
      {R"({"name":""})", R"({"name":"","description":null})"},  // the machine judges names
      {R"({"description":"d"})", nullptr},
      {R"({"name":null})", nullptr},
      {R"({"name":1})", nullptr},
      {R"(["x"])", nullptr},
  });
  EXPECT_EQ(json::to_text(FlowCreateRequest{"Nightly build", "runs at 2"}),
            R"({"name":"Nightly build","description":"runs at 2"})");

  EXPECT_EQ(read_body_request<FlowCreateRequest>("application/json", R"({"name":"x"})"),
            (FlowCreateRequest{"x", std::nullopt}));
  // 300 characters is well above the 200 an identifier may have; a name isn't held to that limit
  // and comes back uncut.
  const std::string long_name(300, 'n');
  EXPECT_EQ(read_body_request<FlowCreateRequest>("application/json", R"({"name":")" + long_name + "\"}"),
            (FlowCreateRequest{long_name, std::nullopt}));
  const auto refused = std::unexpected(PortError::invalid_request());
  // The body is valid here, so the refusal comes from the content type alone. The next body has a
  // second value, {}, after a complete object, and trailing content isn't ignored.
  EXPECT_EQ(read_body_request<FlowCreateRequest>("text/plain", R"({"name":"x"})"), refused);
  EXPECT_EQ(read_body_request<FlowCreateRequest>("application/json", R"({"name":"x"} {})"), refused);
  EXPECT_EQ(read_body_request<FlowCreateRequest>("application/json", R"({"description":"d"})"), refused);
}

TEST(FlowSaveRequest, ChangesAreRequiredButMayBeNull) {
  // null_is_value marks a key that has to be there but may hold null, unlike null_if_absent, where
  // leaving it out is the same as null. The id " f1 " passes and keeps its outer spaces: the rule
  // refuses blank identifiers but doesn't trim others.
  check_presence<FlowSaveRequest>(
      {{"id", R"("f1")"}, {"changes", "{}"}},
      {
          {"id", Rule::required, R"(" f1 ")", R"(" f1 ")"},
          {"changes", Rule::null_is_value, R"({"b":[true],"a":1.5})", R"({"a":1.5,"b":[true]})"},
      });
  // null and {} both pass and stay distinct when written, while leaving changes out is refused in
  // the object and in the array alike.
  check<FlowSaveRequest>({
      {R"({"id":"f1","changes":null})", R"({"id":"f1","changes":null})"},
      {R"(["f1",{}])", R"({"id":"f1","changes":{}})"},
      {R"({"id":"f1","changes":{},"note":1})", R"({"id":"f1","changes":{}})"},
      {R"(["f1"])", nullptr},
      {R"({"id":"f1"})", nullptr},
  });
  EXPECT_EQ(json::to_text(FlowSaveRequest{"f1", json::Value::object({{"nodes", json::Value::Array{}}})}),
            R"({"id":"f1","changes":{"nodes":[]}})");

  auto read = read_body_request<FlowSaveRequest>("application/json", R"({"id":"f1","changes":null})");
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->changes.is_null());
  const auto refused = std::unexpected(PortError::invalid_request());
  // In order: changes missing, an id of a space and a tab (\t is a JSON escape inside the raw
  // string), an id one character over the limit of 200, a repeated key, and an array cut short.
  for (const std::string& body : {std::string(R"({"id":"f1"})"),
                                  std::string(R"({"id":" \t","changes":{}})"),
                                  R"({"id":")" + std::string(201, 'f') + R"(","changes":{}})",
                                  std::string(R"({"id":"f1","id":"f1","changes":{}})"),
                                  std::string(R"(["f1"])")}) {
    EXPECT_EQ(read_body_request<FlowSaveRequest>("application/json", body), refused) << body;
  }
  EXPECT_EQ(read_body_request<FlowSaveRequest>("text/plain", R"({"id":"f1","changes":{}})"), refused);
}

// The identifier rule guards the flow that a save or a launch names, and
// nothing else: identifiers inside answers and the create body's name are the
// machine's to judge.
TEST(FlowRecords, OnlySaveAndLaunchApplyTheIdentifierRule) {
  struct Row {
    const char* record;
    // A plain function pointer is enough because the lambdas capture nothing. They paste the id
    // into JSON text without escaping it, so a test id mustn't contain quotes, backslashes or
    // control characters; the text itself would then be malformed and a refusal would prove
    // nothing.
    bool (*reads)(const std::string& id);
    bool checked;
  };
  // Each reader uses the shortest array its record takes, with fillers for the other required
  // places, such as null for changes or "n" for a name. The id alone then decides the outcome. In
  // FlowCreateRequest the value under test is the name.
  const Row rows[] = {
      {"FlowSaveRequest",
       [](const std::string& id) { return json::from_text<FlowSaveRequest>("[\"" + id + "\",null]").has_value(); },
       true},
      {"FlowLaunchRequest",
       [](const std::string& id) { return json::from_text<FlowLaunchRequest>("[\"" + id + "\"]").has_value(); },
       true},
      {"FlowDefinition",
       [](const std::string& id) { return json::from_text<FlowDefinition>("[\"" + id + "\",\"n\"]").has_value(); },
       false},
      {"FlowName",
       [](const std::string& id) { return json::from_text<FlowName>("[\"" + id + "\",\"n\"]").has_value(); },
       false},
      {"FlowNodeRead",
       [](const std::string& id) { return json::from_text<FlowNodeRead>("[\"" + id + "\"]").has_value(); },
       false},
      {"FlowEdgeRead",
       [](const std::string& id) { return json::from_text<FlowEdgeRead>("[\"" + id + "\"]").has_value(); },
       false},
      {"FlowRosterAgent",
       [](const std::string& id) { return json::from_text<FlowRosterAgent>("[\"" + id + "\",\"n\"]").has_value(); },
       false},
      {"FlowRunRead",
       [](const std::string& id) { return json::from_text<FlowRunRead>("[\"" + id + "\"]").has_value(); },
       false},
      {"FlowNodeResultRead",
       [](const std::string& id) { return json::from_text<FlowNodeResultRead>("[\"" + id + "\"]").has_value(); },
       false},
      {"FlowCreateRequest",
       [](const std::string& id) { return json::from_text<FlowCreateRequest>("[\"" + id + "\",null]").has_value(); },
       false},
  };
  for (const Row& row : rows) {
    // Good identifiers must pass for every record. Without this, a misshapen array would fail on
    // any id and look like a working rule.
    EXPECT_TRUE(row.reads("f1")) << row.record;
    EXPECT_TRUE(row.reads(std::string(200, 'f'))) << row.record;
    for (const std::string& bad : {std::string(), std::string("  "), std::string(201, 'f')}) {
      // The result must be the opposite of checked. With 201 characters, FlowSaveRequest has
      // checked true, so false is expected; FlowName has it false, so the same id must be read.
      EXPECT_EQ(row.reads(bad), !row.checked) << row.record << " \"" << bad << '"';
    }
  }
}

// The flow reads and the editor facts take the flow's target as a query; a
// blank identifier never reaches the port.
TEST(FlowRecords, FlowReadQueriesAreCheckedTargets) {
  using tessaline_ui_contract::ops::machine::MachineTarget;
  EXPECT_EQ(read_query_request<MachineTarget>("id=f1"), MachineTarget{"f1"});
  // In a query + stands for a space and %09 for a tab, so this id turns out blank only after
  // decoding. A check on the raw text would miss it.
  EXPECT_EQ(read_query_request<MachineTarget>("id=+%09+"), std::unexpected(PortError::invalid_request()));
}

}  // namespace
