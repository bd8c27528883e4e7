// The browser-pane exchange answer as `HttpPort` reads it: the required
// channel, one or two values as an array, an empty command list distinct from
// none, action words taken unchecked, and a command without its id failing
// the whole answer.

#include <gtest/gtest.h>

#include "answer_cases.hpp"
#include "tessaline_ui_contract/ops/browser.hpp"

namespace {

using answer_cases::check;
using tessaline_ui_contract::Op;
namespace browser = tessaline_ui_contract::ops::browser;

TEST(BrowserLinkedAnswer, ChannelThenCommands) {
  check<browser::BrowserLinked>(
      Op::BrowserLink,
      {
          {R"({"channel":"c","commands":[{"id":"1","action":"fly","url":"x"},{"id":"2","action":"type","submit":true}]})",
           R"({"channel":"c","commands":[{"id":"1","action":"fly","url":"x"},{"id":"2","action":"type","submit":true}]})"},
          {R"({"channel":"c","commands":null})", R"({"channel":"c"})"},
          {R"(["c"])", R"({"channel":"c"})"},
          {R"(["c",[]])", R"({"channel":"c","commands":[]})"},
          {R"(["c",[],null])", nullptr},
          {"[]", nullptr},
          {"[null]", nullptr},
          {R"({"commands":[]})", nullptr},
          {R"({"channel":"c","commands":[null]})", nullptr},
          {R"({"channel":"c","commands":[{"id":"1"},{"action":"click"}]})", nullptr},
          {R"({"channel":"c","commands":{}})", nullptr},
      });
}

}  // namespace
