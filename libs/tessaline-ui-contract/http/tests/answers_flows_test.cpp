// The flow definition and flow run answers as `HttpPort` reads them: every
// key optional, arrays up to the field count and not one more, an empty list
// distinct from none, value forms, repeated keys, and a fault inside a nested
// record or list element failing the whole answer.

#include <gtest/gtest.h>

#include "answer_cases.hpp"
#include "tessaline_ui_contract/ops/flows.hpp"
#include "tessaline_ui_contract/ops/machine.hpp"

namespace {

using answer_cases::check;
using tessaline_ui_contract::Op;
namespace flows = tessaline_ui_contract::ops::flows;

// The outer brackets of an array form are the record and the inner ones its first value. So `[]`
// is a record with no list, and `[[]]` is a record with an empty list.
TEST(FlowsListAnswer, OneOptionalListOfRows) {
  // `[null,null]` fails by its length alone: the record has one key, and a null past the end still
  // counts as a value. In the two-row body the second flow has no name, which fails the sound
  // first row with it.
  check<flows::FlowsList>(Op::FlowsList,
                          {
                              {R"({"flows":[{"flow":{"id":"f","name":"F"},"last_run":{"id":"r","status":"done"}}]})",
                               R"({"flows":[{"flow":{"id":"f","name":"F"},"last_run":{"id":"r","status":"done"}}]})"},
                              {"{}", "{}"},
                              {"[]", "{}"},
                              {R"({"flows":[]})", R"({"flows":[]})"},
                              {R"({"flows":null})", "{}"},
                              {"[[]]", R"({"flows":[]})"},
                              {"[null,null]", nullptr},
                              {R"({"flows":{}})", nullptr},
                              {R"({"flows":[null]})", nullptr},
                              {R"({"flows":[{"flow":{"id":"f","name":"F"}},{"flow":{"id":"g"}}]})", nullptr},
                              {R"({"skip":{"a":[1,[2]]}})", "{}"},
                          });
}

// Long bodies are split into adjacent raw literals, which the compiler joins into one text. The
// comma between keys must therefore stay at the end of the first piece, or the joined body is no
// longer valid JSON.
TEST(FlowReadAnswer, FlowNamesAndPalette) {
  // `{"flow":null,"flow":null}` fails although neither null sets a value, so the reader has to
  // note that a key was seen, not merely that its field is filled. Three nulls fill the three
  // positions and read as an empty record; a fourth fails. In the `palette` case the wrong value
  // sits two lists deep and still fails the answer.
  check<flows::FlowRead>(Op::FlowsRead,
                         {
                             {R"({"flow":{"id":"f","name":"F","tags":["t"]},"flow_names":[{"id":"g","name":"G"}],)"
                              R"("palette":[{"node_type":"agent","inputs":["in"]}]})",
                              R"({"flow":{"id":"f","name":"F","tags":["t"]},"flow_names":[{"id":"g","name":"G"}],)"
                              R"("palette":[{"node_type":"agent","inputs":["in"]}]})"},
                             {"[]", "{}"},
                             {R"([{"id":"f","name":"F"}])", R"({"flow":{"id":"f","name":"F"}})"},
                             {"[null,null,null]", "{}"},
                             {"[null,null,null,null]", nullptr},
                             {R"({"flow":null,"flow":null})", nullptr},
                             {R"({"flow_names":[{"id":"g"}]})", nullptr},
                             {R"({"flow_names":[null]})", nullptr},
                             {R"({"palette":[{"inputs":[1]}]})", nullptr},
                             {R"({"flow":"f"})", nullptr},
                         });
}

TEST(FlowEditorFactsAnswer, WorkspaceAndRoster) {
  // The array forms grow one value at a time: `["/w"]` leaves the roster as none, `["/w",[]]`
  // gives an empty one, and a third value fails even when it is null. An agent with an id but no
  // name fails the answer, and the number 7 is not turned into a text for the directory.
  check<flows::FlowEditorFacts>(
      Op::FlowEditorFacts,
      {
          {R"({"assistant_workspace_dir":"/w","agents":[{"id":"a","name":"A","harness":"claude"}]})",
           R"({"assistant_workspace_dir":"/w","agents":[{"id":"a","name":"A","harness":"claude"}]})"},
          {"{}", "{}"},
          {"[]", "{}"},
          {R"(["/w"])", R"({"assistant_workspace_dir":"/w"})"},
          {R"(["/w",[]])", R"({"assistant_workspace_dir":"/w","agents":[]})"},
          {R"(["/w",[],null])", nullptr},
          {R"({"assistant_workspace_dir":7})", nullptr},
          {R"({"agents":[{"id":"a"}]})", nullptr},
          {R"({"agents":[null]})", nullptr},
      });
}

TEST(AgentModelsReadAnswer, OneOptionalList) {
  // The outcome for an element depends on the whole list: the first model is sound, the second has
  // no id, and nothing is read. A null element fails too, although a null in place of the whole
  // list would be none.
  check<flows::AgentModelsRead>(
      Op::AgentsModels,
      {
          {R"({"models":[{"id":"m","label":"M"}]})", R"({"models":[{"id":"m","label":"M"}]})"},
          {"{}", "{}"},
          {"[]", "{}"},
          {"[[]]", R"({"models":[]})"},
          {"[null,null]", nullptr},
          {R"({"models":{}})", nullptr},
          {R"({"models":[null]})", nullptr},
          {R"({"models":[{"id":"m"},{"label":"no id"}]})", nullptr},
      });
}

TEST(FlowRunsReadAnswer, OneOptionalList) {
  // A null list and an empty one must stay apart: `{"runs":null}` is expected as `{}`, while
  // `{"runs":[]}` keeps its list. The comparison drops null members but not empty lists, so a
  // reader that mixed the two up would fail here.
  check<flows::FlowRunsRead>(
      Op::FlowsRuns,
      {
          {R"({"runs":[{"id":"r","total_tokens_in":5}]})", R"({"runs":[{"id":"r","total_tokens_in":5}]})"},
          {"{}", "{}"},
          {"[]", "{}"},
          {R"({"runs":[]})", R"({"runs":[]})"},
          {R"({"runs":null})", "{}"},
          {"[[]]", R"({"runs":[]})"},
          {"[null,null]", nullptr},
          {R"({"runs":[null]})", nullptr},
          {R"({"runs":[{"id":"r"},{"status":"no id"}]})", nullptr},
      });
}

// A null in an array form holds its position: in `[null,[]]` the run is none and the empty list
// still lands in `results`.
TEST(FlowRunDetailAnswer, RunAndResults) {
  // The `level` case is a range check: 2147483648 is one more than the largest signed 32-bit
  // integer, 2147483647, and must fail rather than wrap to a negative number. A run that has a
  // `flow_id` but no id of its own fails as well.
  check<flows::FlowRunDetail>(Op::FlowRunRead,
                              {
                                  {R"({"run":{"id":"r"},"results":[{"id":"n1","level":2}]})",
                                   R"({"run":{"id":"r"},"results":[{"id":"n1","level":2}]})"},
                                  {"[]", "{}"},
                                  {"[null,[]]", R"({"results":[]})"},
                                  {R"([{"id":"r"},[{"id":"n"}]])", R"({"run":{"id":"r"},"results":[{"id":"n"}]})"},
                                  {"[null,null,null]", nullptr},
                                  {R"({"run":null,"run":null})", nullptr},
                                  {R"({"results":[null]})", nullptr},
                                  {R"({"results":[{"id":"n","level":2147483648}]})", nullptr},
                                  {R"({"run":{"flow_id":"no id"}})", nullptr},
                              });
}

// The comparison drops null members at every object level, inside `payload` too. A payload case
// that relies on a null member being kept would prove nothing here, so this one uses `{"a":1}`.
TEST(FlowEventsReadAnswer, EventsAndWhereToContinue) {
  // `next_after` is a signed 64-bit integer: -1 reads, and so does 9223372036854775807, the
  // largest value, while one more fails. The spelling counts as well as the value: 1.0 and 1e3 are
  // whole numbers, but a fraction part or an exponent makes them fail. In `[null,5]` the null
  // keeps the place of `events`, so 5 lands in `next_after`.
  check<flows::FlowEventsRead>(Op::FlowRunEvents,
                               {
                                   {R"({"events":[{"run_id":"r","seq":1,"payload":{"a":1}}],"next_after":1})",
                                    R"({"events":[{"run_id":"r","seq":1,"payload":{"a":1}}],"next_after":1})"},
                                   {"{}", "{}"},
                                   {"[]", "{}"},
                                   {"[null,5]", R"({"next_after":5})"},
                                   {"[null,5,null]", nullptr},
                                   {R"({"next_after":-1})", R"({"next_after":-1})"},
                                   {R"({"next_after":9223372036854775807})", R"({"next_after":9223372036854775807})"},
                                   {R"({"next_after":9223372036854775808})", nullptr},
                                   {R"({"next_after":1.0})", nullptr},
                                   {R"({"next_after":1e3})", nullptr},
                                   {R"({"next_after":"5"})", nullptr},
                                   {R"({"events":[null]})", nullptr},
                                   {R"({"events":[{"seq":"1"}]})", nullptr},
                               });
}

TEST(FlowQueueReadAnswer, FourOptionalParts) {
  // The mixed array shows the order source, counts, items, error: `{"done":3}` stands second and
  // is read as the counts. Its first value, `{}`, is expected back as `"source":{}`, because a
  // nested record with no values is present and not none. A count of -1 fails, and an error given
  // as a plain text instead of a record fails the answer.
  check<flows::FlowQueueRead>(Op::FlowQueueRead,
                              {
                                  {R"({"source":{"base_url":"http://q"},"counts":{"pending":1,"claimed":0,"done":2},)"
                                   R"("items":[{"id":"i","title":"T"}],"error":{"kind":"k","message":"m"}})",
                                   R"({"source":{"base_url":"http://q"},"counts":{"pending":1,"claimed":0,"done":2},)"
                                   R"("items":[{"id":"i","title":"T"}],"error":{"kind":"k","message":"m"}})"},
                                  {"{}", "{}"},
                                  {"[]", "{}"},
                                  {"[null,null,null,null]", "{}"},
                                  {R"([{},{"done":3},[],{"kind":"down"}])",
                                   R"({"source":{},"counts":{"done":3},"items":[],"error":{"kind":"down"}})"},
                                  {"[null,null,null,null,null]", nullptr},
                                  {R"({"counts":{"pending":-1}})", nullptr},
                                  {R"({"items":[{"id":"i"},{"title":"no id"}]})", nullptr},
                                  {R"({"items":[null]})", nullptr},
                                  {R"({"error":"down"})", nullptr},
                              });
}

}  // namespace
