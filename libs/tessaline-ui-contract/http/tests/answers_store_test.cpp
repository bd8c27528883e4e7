// The command palette, completion and tags board answers as `HttpPort` reads
// them: every key optional, arrays up to the field count and not one more,
// an empty list distinct from none, and one bad row failing the answer.

#include <gtest/gtest.h>

#include "answer_cases.hpp"
#include "tessaline_ui_contract/ops/store.hpp"

namespace {

using answer_cases::check;
using tessaline_ui_contract::Op;
namespace store = tessaline_ui_contract::ops::store;

TEST(StoreCommandsAnswer, OneOptionalListOfRows) {
  check<store::StoreCommands>(
      Op::CommandsRead,
      {
          {R"({"commands":[{"label":"Open","url":"/x"}]})", R"({"commands":[{"label":"Open","url":"/x"}]})"},
          {"{}", "{}"},
          {"[]", "{}"},
          {"[[]]", R"({"commands":[]})"},
          {"[null,null]", nullptr},
          {R"({"commands":null})", "{}"},
          {R"({"commands":[null]})", nullptr},
          {R"({"commands":[{"label":5}]})", nullptr},
      });
}

TEST(StoreCompletionsAnswer, CommandsKnownFlagAndSessionNames) {
  check<store::StoreCompletions>(
      Op::CompletionsRead,
      {
          {R"({"commands":[{"name":"/help","desc":"Help"}],"commands_known":true,"sessions":["alpha",""]})",
           R"({"commands":[{"name":"/help","desc":"Help"}],"commands_known":true,"sessions":["alpha",""]})"},
          {"{}", "{}"},
          {"[]", "{}"},
          {R"([[{"name":"/help"}]])", R"({"commands":[{"name":"/help"}]})"},
          {R"([[],false,["s"]])", R"({"commands":[],"commands_known":false,"sessions":["s"]})"},
          {R"([[],false,["s"],null])", nullptr},
          {R"({"commands_known":null})", "{}"},
          {R"({"commands_known":1})", nullptr},
          {R"({"commands_known":"true"})", nullptr},
          {R"({"sessions":["a",null]})", nullptr},
          // A completion without its name is refused by its own reader.
          {R"({"commands":[{"name":"/a"},{"desc":"no name"}]})", nullptr},
      });
}

TEST(StoreTagsAnswer, OneOptionalListOfTaggedSessions) {
  check<store::StoreTags>(Op::TagsRead,
                          {
                              {R"({"sessions":[{"id":"1","channel":"c","tags":["x"]}]})",
                               R"({"sessions":[{"id":"1","channel":"c","tags":["x"]}]})"},
                              {"{}", "{}"},
                              {"[]", "{}"},
                              {"[[]]", R"({"sessions":[]})"},
                              {"[[],[]]", nullptr},
                              {R"({"sessions":[null]})", nullptr},
                              {R"({"sessions":[{"id":"1"}]})", nullptr},
                              {R"({"sessions":[],"sessions":[]})", nullptr},
                          });
}

}  // namespace
