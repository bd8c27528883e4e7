// The machine settings, machine write and agent answers as `HttpPort` reads
// them: object and array forms, the shortest and longest arrays and one past
// each, nulls where a value must stand, value forms, repeated keys, and a
// fault inside a nested record failing the whole answer.

#include <gtest/gtest.h>

#include "answer_cases.hpp"
#include "tessaline_ui_contract/ops/machine.hpp"

namespace {

using answer_cases::check;
using tessaline_ui_contract::Op;
namespace machine = tessaline_ui_contract::ops::machine;

// The nested records are read by readers of their own, so a fault deep in one of them must travel
// up and fail the settings as a whole.
TEST(MachineSettingsAnswer, SevenOptionalValuesAndNestedRecords) {
  // The array `[{},{},false,[],1,2,[]]` fills all seven positions. The two neighbouring numbers
  // differ, so swapping the flag and default timeouts would show. False, the empty lists and the
  // empty records all come back as values, not as none. Eight nulls fail by length.
  // `recap_enabled` given as null and then true fails too: the first null already counts as the
  // key's one appearance. The `later` key is absent from the expected text because unknown keys
  // are skipped.
  check<machine::MachineSettings>(
      Op::SettingsRead,
      {
          {R"({"defaults":{"model":"opus","idle_timeout_secs":60},"features":{"audio":"on"},"recap_enabled":true,)"
           R"("sleep_choices":[{"seconds":300,"label":"5 min"}],"idle_timeout_flag_secs":0,)"
           R"("idle_timeout_default_secs":600,"models":[{"id":"opus"}],"later":{"x":[[]]}})",
           R"({"defaults":{"model":"opus","idle_timeout_secs":60},"features":{"audio":"on"},"recap_enabled":true,)"
           R"("sleep_choices":[{"seconds":300,"label":"5 min"}],"idle_timeout_flag_secs":0,)"
           R"("idle_timeout_default_secs":600,"models":[{"id":"opus"}]})"},
          {"{}", "{}"},
          {"[]", "{}"},
          {"[null,null,true]", R"({"recap_enabled":true})"},
          {"[{},{},false,[],1,2,[]]",
           R"({"defaults":{},"features":{},"recap_enabled":false,"sleep_choices":[],"idle_timeout_flag_secs":1,)"
           R"("idle_timeout_default_secs":2,"models":[]})"},
          {"[null,null,null,null,null,null,null,null]", nullptr},
          {R"({"idle_timeout_flag_secs":-1})", nullptr},
          {R"({"idle_timeout_flag_secs":1.5})", nullptr},
          {R"({"idle_timeout_default_secs":"600"})", nullptr},
          {R"({"recap_enabled":"true"})", nullptr},
          {R"({"sleep_choices":[null]})", nullptr},
          {R"({"recap_enabled":null,"recap_enabled":true})", nullptr},
          // Each nested record is its own reader's: one fault fails the answer.
          {R"({"models":[{"id":"a"},{"label":"no id"}]})", nullptr},
          {R"({"sleep_choices":[{"seconds":-1}]})", nullptr},
          {R"({"defaults":{"permission_timeout":"30"}})", nullptr},
          {R"({"features":{"audio":true}})", nullptr},
      });
}

// Required means present and not null, not filled: an empty channel reads, while `{}`, `[]` and
// `[null]` fail.
TEST(SessionSettingsReadAnswer, ChannelFirstThenSixOptional) {
  // Seven positions start with the channel, so `["c"]` is the shortest array and eight values fail
  // even when the rest are null. An empty text inside `efforts` is kept as an element of its own,
  // but a number there fails the answer. `permission_modes` given as a single text is not wrapped
  // into a list.
  check<machine::SessionSettingsRead>(
      Op::SessionSettingsRead,
      {
          {R"({"channel":"c","settings":{"effort":"high"},"idle_timeout_default_secs":600,)"
           R"("sleep_choices":[{"label":"never"}],"efforts":["low",""],"permission_modes":["plan"],)"
           R"("models":[{"id":"m"}]})",
           R"({"channel":"c","settings":{"effort":"high"},"idle_timeout_default_secs":600,)"
           R"("sleep_choices":[{"label":"never"}],"efforts":["low",""],"permission_modes":["plan"],)"
           R"("models":[{"id":"m"}]})"},
          {R"({"channel":""})", R"({"channel":""})"},
          {"{}", nullptr},
          {R"(["c"])", R"({"channel":"c"})"},
          {R"(["c",{},600,[],[],[],[]])",
           R"({"channel":"c","settings":{},"idle_timeout_default_secs":600,"sleep_choices":[],"efforts":[],)"
           R"("permission_modes":[],"models":[]})"},
          {R"(["c",null,null,null,null,null,null,null])", nullptr},
          {"[]", nullptr},
          {"[null]", nullptr},
          {R"({"channel":null})", nullptr},
          {R"({"channel":"c","efforts":[]})", R"({"channel":"c","efforts":[]})"},
          {R"({"channel":"c","efforts":[1]})", nullptr},
          {R"({"channel":"c","permission_modes":"plan"})", nullptr},
          {R"({"channel":"c","settings":{"interactive_permissions":"yes"}})", nullptr},
          {R"({"channel":"c","models":[{"group":"no id"}]})", nullptr},
      });
}

TEST(SessionSettingsWriteAnswer, ChannelFirstThenTwoOptional) {
  // Both writes answer with the same record, so neither may differ in what it accepts.
  for (Op op : {Op::SessionsSettingsSave, Op::SessionsSleepAfter}) {
    // The outcome word is not checked against a list, so "odd word" comes back unchanged, and the
    // empty message stays a value. With three keys, `["c","saved","ok"]` is the longest array, and
    // one further null fails. A body with an outcome but no channel fails, since nothing is filled
    // in for the required key.
    check<machine::SessionSettingsWrite>(
        op,
        {
            {R"({"channel":"c","outcome":"odd word","message":""})",
             R"({"channel":"c","outcome":"odd word","message":""})"},
            {R"(["c"])", R"({"channel":"c"})"},
            {R"(["c","saved","ok"])", R"({"channel":"c","outcome":"saved","message":"ok"})"},
            {R"(["c","saved","ok",null])", nullptr},
            {"[]", nullptr},
            {"[null]", nullptr},
            {R"({"outcome":"saved"})", nullptr},
            {R"({"channel":"c","message":1})", nullptr},
        });
  }
}

TEST(NewSessionFactsAnswer, ReadWholeByItsOwnReader) {
  // This record is the whole answer rather than a part of one, so the reader also has to look past
  // its end: `{"harness":"a"} x` fails although the object itself is sound. In the array form the
  // first value is the harness.
  check<machine::NewSessionFacts>(Op::SessionsCreateFacts,
                                  {
                                      {R"({"harness":"claude","unknown":[{}]})", R"({"harness":"claude"})"},
                                      {"{}", "{}"},
                                      {"[]", "{}"},
                                      {R"(["codex"])", R"({"harness":"codex"})"},
                                      {R"({"harness":5})", nullptr},
                                      {R"({"harness":"a"} x)", nullptr},
                                  });
}

TEST(MachineMutationAnswer, IdFirstThenAnyOfTheTouchedObjects) {
  // The reader does not tie the parts to the write: any write takes any part.
  for (Op op : {Op::AgentsCreate,
                Op::AgentsDelete,
                Op::SettingsSave,
                Op::SchedulesToggle,
                Op::FlowsSave,
                Op::FlowsRun,
                Op::FlowRunDelete}) {
    // The positions are id, outcome, agent, schedule, flow, run. In the mixed array two nulls hold
    // the places of schedule and flow, so that `{"id":"r"}` lands in `run`; a seventh value fails.
    // The id must be present but may be empty, and giving it twice fails instead of letting the
    // last one win. The parts are optional, yet a part that is present must be sound: `"run":{}`
    // fails, where leaving `run` out would read. The flow with `nodes` as an object has its id and
    // name, so `nodes` alone is what fails it.
    check<machine::MachineMutation>(
        op,
        {
            {R"({"id":"x","outcome":"queued","agent":{"id":"a","name":"A"},"schedule":{"id":"s","name":"S"},)"
             R"("flow":{"id":"f","name":"F"},"run":{"id":"r","status":"queued"}})",
             R"({"id":"x","outcome":"queued","agent":{"id":"a","name":"A"},"schedule":{"id":"s","name":"S"},)"
             R"("flow":{"id":"f","name":"F"},"run":{"id":"r","status":"queued"}})"},
            {R"({"id":""})", R"({"id":""})"},
            {"{}", nullptr},
            {"[]", nullptr},
            {R"(["x"])", R"({"id":"x"})"},
            {R"(["x",null])", R"({"id":"x"})"},
            {R"(["x","saved",{"id":"a","name":"A"},null,null,{"id":"r"}])",
             R"({"id":"x","outcome":"saved","agent":{"id":"a","name":"A"},"run":{"id":"r"}})"},
            {R"(["x",null,null,null,null,null,null])", nullptr},
            {R"({"id":null})", nullptr},
            {"[null]", nullptr},
            {R"({"id":"x","outcome":3})", nullptr},
            {R"({"id":"x","id":"y"})", nullptr},
            {R"({"id":"x","agent":{"id":"a"}})", nullptr},
            {R"({"id":"x","schedule":{"name":"S"}})", nullptr},
            {R"({"id":"x","flow":{"id":"f","name":"F","nodes":{}}})", nullptr},
            {R"({"id":"x","run":{}})", nullptr},
        });
  }
}

TEST(AgentsReadAnswer, OneOptionalList) {
  // The agent with `"tools":[1]` has both id and name, so the failure comes from the one wrong
  // list element. In the last body the first agent is sound and the second has no id; no shortened
  // list is returned, so a caller never mistakes part of the roster for all of it.
  check<machine::AgentsRead>(Op::AgentsRead,
                             {
                                 {R"({"agents":[{"id":"a","name":"A","tools":["Read"],"enabled":true}]})",
                                  R"({"agents":[{"id":"a","name":"A","tools":["Read"],"enabled":true}]})"},
                                 {"{}", "{}"},
                                 {"[]", "{}"},
                                 {R"({"agents":[]})", R"({"agents":[]})"},
                                 {"[[]]", R"({"agents":[]})"},
                                 {"[null,null]", nullptr},
                                 {R"({"agents":{}})", nullptr},
                                 {R"({"agents":[null]})", nullptr},
                                 {R"({"agents":[{"id":"a","name":"A","tools":[1]}]})", nullptr},
                                 {R"({"agents":[{"id":"a","name":"A"},{"name":"no id"}]})", nullptr},
                             });
}

}  // namespace
