// The flow pages' view records, node categories, status badges and the
// graph drawn on the server.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "tessaline_ui/pages/flows/flows_graph.hpp"
#include "tessaline_ui/pages/flows/flows_view.hpp"

namespace flow_view_test {

namespace flows = tessaline_ui::pages::flows;
namespace records = tessaline_ui_contract::ops::flows;

// A text that does not parse fails the test here but does not stop it: the caller gets a default
// record, so it never dereferences an empty result. The refused cases below must still parse,
// which shows that the refusal came from flow_of and not from the JSON reader.
records::FlowDefinition definition(const std::string& text) {
  auto read = json::from_text<records::FlowDefinition>(text);
  EXPECT_TRUE(read) << text;
  return read.value_or(records::FlowDefinition{});
}

// Does for run texts what definition does for flow texts: parsing has to succeed even for runs
// that run_of is expected to refuse.
records::FlowRunRead run_record(const std::string& text) {
  auto read = json::from_text<records::FlowRunRead>(text);
  EXPECT_TRUE(read) << text;
  return read.value_or(records::FlowRunRead{});
}

// A definition whose every field a page draws is present, with `nodes`,
// `edges`, `settings` and `tags` spliced in as given.
std::string flow_text(const std::string& nodes, const std::string& edges,
                      const std::string& settings = R"({"on_error":"stop"})", const std::string& tags = "[]") {
  // The pieces are pasted in unquoted, so each must be JSON text itself, brackets included.
  // Passing "null" writes a JSON null, which is how the cases below leave out nodes, edges or
  // settings.
  return R"({"id":"f1","name":"Review","nodes":)" + nodes + R"(,"edges":)" + edges + R"(,"settings":)" + settings +
         R"(,"tags":)" + tags + R"(,"updated_at":"2025-06-01T10:00:00+02:00"})";
}

// Carries neither config nor size, so the conversion test can see what becomes of both when
// absent.
const std::string NODE = R"({"id":"n1","node_type":"gate","label":"L","node_key":"k","position":{"x":1,"y":2}})";
const std::string EDGE = R"({"id":"e1","source":"n1","target":"n1","edge_type":"default"})";
// Left open on purpose: it has no status and no closing brace. A case appends its own tail, such
// as ,"status":"running"} or just } for a run without a status.
const std::string RUN_START = R"({"id":"r1","flow_name":"Review","total_cost_usd":0.5,"total_tokens_in":1,)"
                              R"("total_tokens_out":2,"created_at":"2025-06-01T08:00:00Z")";

// Works in two stages. The text must first parse as a record, in which a missing field is still
// allowed; then flow_of or run_of decides whether enough is there to draw. Whatever the fault, the
// error is the same missing_facts() value.
TEST(FlowViewRecords, ConvertWhenEveryDrawnFieldIsThereAndFailAsOneOtherwise) {
  struct Case {
    std::string what;
    std::string text;
    bool converts;
  };
  // The edge from a to b converts although the flow has no nodes, so conversion does not check
  // that the ends of an edge exist. An absent config, size or source_handle is accepted, but a
  // size that is given needs both width and height. Absent tags are refused while an empty list is
  // fine.
  const std::vector<Case> flows_cases = {
      {"empty tags", flow_text("[" + NODE + "]", "[" + EDGE + "]"), true},
      {"no tags",
       R"({"id":"f","name":"n","nodes":[],"edges":[],"settings":{"on_error":"stop"},)"
       R"("updated_at":"2025-06-01T10:00:00Z"})",
       false},
      {"settings without on_error", flow_text("[" + NODE + "]", "[" + EDGE + "]", R"({"max_cost_usd":2})"), false},
      {"no settings", flow_text("[]", "[]", "null"), false},
      {"no nodes", flow_text("null", "[]"), false},
      {"no edges", flow_text("[]", "null"), false},
      {"node without config",
       flow_text(R"([{"id":"n","node_type":"gate","label":"L","node_key":"k","position":{"x":0,"y":0}}])", "[]"),
       true},
      {"node with a size of width only",
       flow_text(R"([{"id":"n","node_type":"gate","label":"L","node_key":"k","position":{"x":0,"y":0},)"
                 R"("size":{"width":10}}])",
                 "[]"),
       false},
      {"node without label",
       flow_text(R"([{"id":"n","node_type":"gate","node_key":"k","position":{"x":0,"y":0}}])", "[]"),
       false},
      {"node without y",
       flow_text(R"([{"id":"n","node_type":"gate","label":"L","node_key":"k","position":{"x":0}}])", "[]"),
       false},
      {"edge without source_handle",
       flow_text("[]", R"([{"id":"e","source":"a","target":"b","edge_type":"x"}])"),
       true},
      {"edge without edge_type", flow_text("[]", R"([{"id":"e","source":"a","target":"b"}])"), false},
      {"unreadable updated_at",
       R"({"id":"f","name":"n","nodes":[],"edges":[],"settings":{"on_error":"stop"},"tags":[],"updated_at":"today"})",
       false},
  };
  for (const auto& c : flows_cases) {
    const auto flow = flows::flow_of(definition(c.text));
    EXPECT_EQ(flow.has_value(), c.converts) << c.what;
    // The error is read only when there is one, so a case that converts by mistake is reported by
    // the check above and the loop goes on.
    if (!flow) {
      EXPECT_EQ(flow.error(), flows::missing_facts()) << c.what;
    }
  }

  // The status has to match letter for letter, with no trimming and no change of case. A missing
  // started_at is accepted, but a completed_at that is given must be a readable time.
  const std::vector<Case> run_cases = {
      {"running without started_at", RUN_START + R"(,"status":"running"})", true},
      {"capital Running", RUN_START + R"(,"status":"Running"})", false},
      {"a word with a space", RUN_START + R"(,"status":" running"})", false},
      {"no status", RUN_START + "}", false},
      {"completed_at yesterday", RUN_START + R"(,"status":"completed","completed_at":"yesterday"})", false},
      {"no total_tokens_out",
       R"({"id":"r","flow_name":"F","status":"queued","total_cost_usd":0,"total_tokens_in":1,)"
       R"("created_at":"2025-06-01T08:00:00Z"})",
       false},
  };
  for (const auto& c : run_cases) {
    const auto run = flows::run_of(run_record(c.text));
    EXPECT_EQ(run.has_value(), c.converts) << c.what;
    if (!run) {
      EXPECT_EQ(run.error(), flows::missing_facts()) << c.what;
    }
  }

  // What a conversion carries: the settings, an absent config as null, the
  // time with its offset applied.
  const auto flow = flows::flow_of(
      definition(flow_text("[" + NODE + "]",
                           R"([{"id":"e","source":"a","target":"b","edge_type":"x","source_handle":"out"}])",
                           R"({"on_error":"continue","timeout_secs":300})",
                           R"(["ci"])")));
  // Stops the test on failure, since the lines below dereference flow.
  ASSERT_TRUE(flow);
  EXPECT_EQ(flow->on_error, "continue");
  EXPECT_EQ(flow->timeout_secs, 300);
  // The settings given here name no cost limit, so the field stays empty instead of becoming 0.
  EXPECT_FALSE(flow->max_cost_usd);
  EXPECT_TRUE(flow->nodes[0].config.is_null());
  EXPECT_FALSE(flow->nodes[0].size);
  EXPECT_EQ(flow->edges[0].source_handle, "out");
  // flow_text writes 10:00 at offset +02:00, which is 08:00 UTC, so the two times must be the same
  // instant.
  EXPECT_EQ(flow->updated_at, flows::at(std::string("2025-06-01T08:00:00Z")).value());
  EXPECT_EQ(flows::missing_facts().http_status(), 403);
}

TEST(FlowViewRecords, StatusWordsAreExactAndLowerCase) {
  // Listed in the order of the enumerators, because the loop casts the index to RunStatus: index 2
  // must be completed. Adding or moving an enumerator means changing this list in the same way.
  const std::vector<std::string> runs = {"queued", "running", "completed", "failed", "aborted"};
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(flows::word(static_cast<flows::RunStatus>(i)), runs[i]);
    // Together with the line above this checks both directions, so a word written out reads back
    // as the same status.
    EXPECT_EQ(flows::run_status(runs[i]), static_cast<flows::RunStatus>(i));
  }
  // Also in enumerator order. Running, completed and failed occur in both sets; pending and
  // skipped belong to nodes alone, queued and aborted to runs alone.
  const std::vector<std::string> nodes = {"pending", "running", "completed", "failed", "skipped"};
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    EXPECT_EQ(flows::word(static_cast<flows::NodeStatus>(i)), nodes[i]);
    EXPECT_EQ(flows::node_status(nodes[i]), static_cast<flows::NodeStatus>(i));
  }
  // "pending" is a good word for a node but not for a run, so the two readers must not share one
  // list. "queued " shows that a trailing space is not trimmed.
  for (const char* bad : {"Queued", "QUEUED", "queued ", "pending", ""})
    EXPECT_FALSE(flows::run_status(std::string(bad)));
  EXPECT_FALSE(flows::run_status(std::nullopt));
  EXPECT_FALSE(flows::node_status("Skipped"));

  // A node result needs its status among the node words.
  auto result = json::from_text<records::FlowNodeResultRead>(
      R"({"id":"x","node_key":"k","node_type":"judge","status":"skipped","level":2,"duration_ms":5,"cost_usd":0})");
  // Needed before the record is dereferenced and changed below.
  ASSERT_TRUE(result);
  EXPECT_EQ(flows::result_of(*result)->status, flows::NodeStatus::skipped);
  // Only the status changes in a record that has just converted, so the refusal can come from
  // nothing else. "aborted" is a word for runs, not for nodes.
  result->status = "aborted";
  EXPECT_EQ(flows::result_of(*result).error(), flows::missing_facts());
}

TEST(FlowViewRecords, CategoriesAreExactAndCaseSensitive) {
  // Pairs a category with the node types that belong to it. A type moved to another category has
  // to move here too, and the class names expected from svg_dag, such as flow-node--control for a
  // gate, follow from the same mapping.
  const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
      {"control", {"gate", "loop", "race", "router", "parallel"}},
      {"tessaline", {"fork", "note", "vault", "scratchpad", "continuation", "cross_prompt"}},
      {"session", {"agent", "prompt", "api_call"}},
      {"data", {"merge", "source", "output", "transform"}},
      {"orchestration", {"watch", "human", "subflow", "schedule"}},
      {"evaluation", {"judge", "assert", "compare"}},
      {"runtime", {"harness"}},
  };
  for (const auto& [category, types] : table) {
    for (const auto& type : types) EXPECT_EQ(flows::category(type), category) << type;
  }
  // An unknown type gives no category at all, not a default one. The graph then writes "none" in
  // the node's title, as the case with tessaline-x below shows.
  for (const char* none : {"Gate", "widget", "shell", "", " gate"}) EXPECT_FALSE(flows::category(none)) << none;
}

TEST(FlowViewRecords, StatusPillPicksItsVariantFromTheLowerCasedWord) {
  // Lower-casing serves the choice of variant only, and the badge shows the word as given:
  // "FAILED" gets the danger variant but still reads FAILED.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ok", "success"},        {"active", "success"},    {"running", "success"},    {"enabled", "success"},
      {"completed", "success"}, {"busy", "warning"},      {"starting", "warning"},   {"error", "danger"},
      {"FAILED", "danger"},     {"timeout", "danger"},    {"closed", "outline"},     {"aborted", "outline"},
      {"skipped", "outline"},   {"archived", "outline"},  {"historical", "outline"}, {"queued", "secondary"},
      {"pending", "secondary"}, {"waiting", "secondary"}, {"Idle", "secondary"},
  };
  for (const auto& [word, variant] : cases) {
    EXPECT_EQ(flows::status_pill(word).str(),
              R"(<span class="xkr-badge xkr-badge--)" + variant + R"(">)" + word + "</span>")
        << word;
  }
  // A word outside the known ones falls back to secondary, and its text is escaped before it goes
  // into the markup.
  EXPECT_EQ(flows::status_pill("<b>").str(), R"(<span class="xkr-badge xkr-badge--secondary">&lt;b&gt;</span>)");
}

// A flow with these nodes and edges, every other field as a page needs it.
flows::Flow graph(std::vector<flows::Node> nodes, std::vector<flows::Edge> edges = {}) {
  flows::Flow flow;
  flow.id = "f1";
  flow.name = "Review";
  flow.nodes = std::move(nodes);
  flow.edges = std::move(edges);
  flow.on_error = "stop";
  return flow;
}

// The label and key come from the id, so "a" shows as "L a" with the title "ka". Without a size
// the graph uses its default box.
flows::Node node(std::string id, std::string type, double x, double y,
                 std::optional<std::pair<double, double>> size = std::nullopt) {
  // The id is copied, not moved, because the later initializers still read it to build the label
  // and key.
  return flows::Node{id, std::move(type), "L " + id, "k" + id, json::Value(), x, y, size};
}

TEST(FlowGraph, DrawsTheSavedLayoutAsOneStaticPicture) {
  // Two nodes 100 apart: the edge leaves the source's right side at half its
  // height and reaches the target's left side, bending out by half the gap;
  // its label sits 6 above the middle.
  const auto two = graph({node("a", "prompt", 0, 0, std::pair(100.0, 64.0)), node("b", "judge", 200, 0)},
                         {flows::Edge{"a", "b", "session", "out"}});
  // The boxes span x from 0 to 380 (200 + 180) and y from 0 to 64; a margin of 32 on both sides
  // gives 444 by 128 starting at -32 -32. The dot sits 14 in from the right edge: 100 - 14 = 86
  // and 380 - 14 = 366. Edges come before nodes in the markup, because SVG paints later elements
  // on top. The comparison is of the whole string, so attribute order counts as well.
  EXPECT_EQ(
      flows::svg_dag(two).str(),
      R"(<div class="flow-dag-wrap"><svg class="flow-dag" viewBox="-32 -32 444 128" preserveAspectRatio="xMidYMin meet" )"
      R"(role="img" aria-label="Flow graph: 2 nodes, 1 edges">)"
      R"(<path class="flow-edge flow-edge--session" d="M 100.0,32.0 C 150.0,32.0 150.0,32.0 200.0,32.0"></path>)"
      R"(<text class="flow-edge__label" x="150.0" y="26.0" text-anchor="middle">out</text>)"
      R"(<g class="flow-node flow-node--session"><title>ka (session)</title>)"
      R"(<rect x="0" y="0" width="100" height="64" rx="8"></rect><circle cx="86" cy="16" r="3"></circle>)"
      R"(<text class="flow-node__label" x="12" y="26">L a</text><text class="flow-node__type" x="12" y="44">prompt</text></g>)"
      R"(<g class="flow-node flow-node--evaluation"><title>kb (evaluation)</title>)"
      R"(<rect x="200" y="0" width="180" height="64" rx="8"></rect><circle cx="366" cy="16" r="3"></circle>)"
      R"(<text class="flow-node__label" x="212" y="26">L b</text><text class="flow-node__type" x="212" y="44">judge</text></g>)"
      R"(</svg></div>)");

  // One node at the origin without a size: a 180 by 64 box, margins of 32.
  const auto one = graph({node("a", "gate", 0, 0)});
  // The width is 180 + 2 * 32 = 244 and the height 64 + 2 * 32 = 128. The label says "1 nodes", as
  // the count does not change the wording.
  EXPECT_EQ(flows::svg_dag(one).str(),
            R"(<div class="flow-dag-wrap"><svg class="flow-dag" viewBox="-32 -32 244 128" )"
            R"(preserveAspectRatio="xMidYMin meet" role="img" aria-label="Flow graph: 1 nodes, 0 edges">)"
            R"(<g class="flow-node flow-node--control"><title>ka (control)</title>)"
            R"(<rect x="0" y="0" width="180" height="64" rx="8"></rect><circle cx="166" cy="16" r="3"></circle>)"
            R"(<text class="flow-node__label" x="12" y="26">L a</text>)"
            R"(<text class="flow-node__type" x="12" y="44">gate</text></g></svg></div>)");

  // No nodes: only the empty state, whatever the edges.
  EXPECT_EQ(flows::svg_dag(graph({}, {flows::Edge{"a", "b", "default", std::nullopt}})),
            flows::empty_state("This flow has no nodes yet. Author it in the SPA editor."));
  // The text goes into the description, while the title element is still written, but empty.
  EXPECT_EQ(flows::empty_state("Never run.").str(),
            R"(<div class="xkr-empty-state" data-state="empty"><div class="xkr-empty-state__icon )"
            R"(xkr-empty-state__icon--default" aria-hidden="true">◇</div><h3 class="xkr-empty-state__title"></h3>)"
            R"(<p class="xkr-empty-state__description">Never run.</p></div>)");
}

// Checks fragments instead of whole pictures, so that a case fails only for the rule it names. The
// reach of a curve is half the horizontal distance but at least 40. Backward from 580 to 0 the
// distance counts as 580, so the reach is 290 and the control points are 580 + 290 = 870 and 0 -
// 290 = -290.
TEST(FlowGraph, Geometry) {
  struct Case {
    std::string what;
    flows::Flow flow;
    // Fragments that must appear somewhere in the picture; those in lacks must not appear at all.
    std::vector<std::string> holds;
    std::vector<std::string> lacks = {};
  };
  const double nan = std::nan("");
  // The view box is rounded to whole numbers while a box keeps its own: y 12.25 gives 12.25 - 32 =
  // -19.75, written as -20. In the last case the source ends at -205 + 180 = -25; half of the 25
  // gap is below 40, so the control points are 15 and -40, and the label sits at (-25 + 0) / 2 =
  // -12.5. With the id "a" used twice, the edge starts at 200 + 32 = 232, the height of the later
  // node.
  const std::vector<Case> cases = {
      {"a size of 0 and -5 is the default box, met at 32 below its top",
       graph({node("a", "gate", 0, 0, std::pair(0.0, -5.0)), node("b", "gate", 400, 0)}, {{"a", "b", "default", {}}}),
       {R"(width="180" height="64")", R"(d="M 180.0,32.0 C )"}},
      {"60 apart the reach is 40, not 30",
       graph({node("a", "gate", 0, 0), node("b", "gate", 240, 0)}, {{"a", "b", "default", {}}}),
       {R"(d="M 180.0,32.0 C 220.0,32.0 200.0,32.0 240.0,32.0")"}},
      {"a backward edge bends out by its reach and comes back",
       graph({node("a", "gate", 400, 0), node("b", "gate", 0, 0)}, {{"a", "b", "default", {}}}),
       {R"(d="M 580.0,32.0 C 870.0,32.0 -290.0,32.0 0.0,32.0")"}},
      {"a span of 0.5 counts as 1",
       graph({node("a", "gate", 0, 0, std::pair(0.5, 0.5))}),
       {R"(viewBox="-32 -32 65 65")", R"(width="0.5" height="0.5")"}},
      {"coordinates that are not numbers count as 0",
       graph({node("a", "gate", nan, 12.25)}),
       {R"(<rect x="0" y="12.25")", R"(viewBox="-32 -20 244 128")"}},
      {"an edge to no node is skipped but counted",
       graph({node("a", "gate", 0, 0)}, {{"a", "zz", "default", "x"}}),
       {"1 nodes, 1 edges"},
       {"<path", "flow-edge__label"}},
      {"an empty handle is still a label",
       graph({node("a", "gate", 0, 0), node("b", "gate", 300, 0)}, {{"a", "b", "default", ""}}),
       {R"(text-anchor="middle"></text>)"}},
      {"only the exact word session is the session style",
       graph({node("a", "gate", 0, 0), node("b", "gate", 300, 0)}, {{"a", "b", "Session", {}}}),
       {R"(<path class="flow-edge" d=)"},
       {"flow-edge--session"}},
      {"texts are escaped",
       graph({flows::Node{"a", "tessaline-x", "a<b", "k\"", json::Value(), -32, 0, {}}}),
       {R"(x="-20" y="26">a&lt;b</text>)", "<title>k&quot; (none)</title>", R"(<rect x="-32")"}},
      {"of two nodes with one id, edges attach to the later",
       graph({node("a", "gate", 0, 0), node("a", "gate", 0, 200), node("b", "gate", 400, 200)},
             {{"a", "b", "default", {}}}),
       {R"(d="M 180.0,232.0 C )"}},
      {"a half below zero keeps its one digit",
       graph({node("a", "gate", -205, 0), node("b", "gate", 0, 0)}, {{"a", "b", "x", "h"}}),
       {R"(d="M -25.0,32.0 C 15.0,32.0 -40.0,32.0 0.0,32.0")", R"(<text class="flow-edge__label" x="-12.5" y="26.0")"}},
  };
  for (const auto& c : cases) {
    const std::string svg = flows::svg_dag(c.flow).str();
    // The whole picture is printed on failure, since a missing fragment alone does not tell what
    // was drawn instead.
    for (const auto& want : c.holds) EXPECT_NE(svg.find(want), std::string::npos) << c.what << "\n" << svg;
    for (const auto& not_want : c.lacks) EXPECT_EQ(svg.find(not_want), std::string::npos) << c.what << "\n" << svg;
  }
}

}  // namespace flow_view_test
