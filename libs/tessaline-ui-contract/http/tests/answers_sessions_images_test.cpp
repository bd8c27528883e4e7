// The two picture answers as `HttpPort` reads them: the required leading
// texts, the array lengths (one to three, three to five) and one past each,
// nulls where a text must stand, and the Base64 data kept as the text that
// came, never decoded.

#include <gtest/gtest.h>

#include "answer_cases.hpp"
#include "tessaline_ui_contract/ops/sessions.hpp"

namespace {

using answer_cases::check;
using tessaline_ui_contract::Op;
namespace sessions = tessaline_ui_contract::ops::sessions;

// Only `channel` is required, and it may be empty. Unknown keys are skipped with their whole
// value, so `extra` is missing from the text written back.
TEST(SessionImageReadAnswer, ChannelFirstAndTheDataAsText) {
  // `not base64!` comes back unchanged, so whoever decodes the data must handle bad input. An
  // array needs at least the channel, which is why `[]` fails, and a fourth element is refused
  // even as null. Repeating `mime_type` fails even when both values are null, so a null still
  // counts as the key having been seen.
  check<sessions::SessionImageRead>(
      Op::SessionsEventImage,
      {
          {R"({"channel":"c","mime_type":"image/png","data_base64":"not base64!","extra":{"n":[1]}})",
           R"({"channel":"c","mime_type":"image/png","data_base64":"not base64!"})"},
          {R"({"channel":"c"})", R"({"channel":"c"})"},
          {R"({"channel":""})", R"({"channel":""})"},
          {R"(["c"])", R"({"channel":"c"})"},
          {R"(["c","image/png","iVBORw0KGgo="])",
           R"({"channel":"c","mime_type":"image/png","data_base64":"iVBORw0KGgo="})"},
          {R"(["c","image/png","iVBORw0KGgo=",null])", nullptr},
          {"[]", nullptr},
          {"{}", nullptr},
          {R"({"mime_type":"image/png","data_base64":"AAAA"})", nullptr},
          {R"({"channel":null})", nullptr},
          {"[null]", nullptr},
          {R"({"channel":"c","mime_type":"a","mime_type":"b"})", nullptr},
          {R"({"channel":"c","mime_type":null,"mime_type":null})", nullptr},
          {R"({"channel":"c","data_base64":5})", nullptr},
          {R"({"channel":"c","data_base64":["AAAA"]})", nullptr},
      });
}

// Object keys may come in any order: the first body starts with `event_id`, and the record is
// still written back with the channel first. Array elements have no names, so there the order
// channel, agent, event id is fixed.
TEST(SubagentImageReadAnswer, ThreeLeadingTextsThenTwoOptional) {
  // Null is allowed only for the optional fields. In `["c","a","e",null,"%%"]` it leaves
  // `mime_type` absent and the data still lands in fifth place, while a null agent or event id
  // refuses the answer. Three elements are the least and five the most; a sixth fails even as
  // null.
  check<sessions::SubagentImageRead>(
      Op::SubagentImage,
      {
          {R"({"event_id":"e","agent":"a","channel":"c","mime_type":"image/jpeg","data_base64":"/9j/"})",
           R"({"channel":"c","agent":"a","event_id":"e","mime_type":"image/jpeg","data_base64":"/9j/"})"},
          {R"(["c","a","e"])", R"({"channel":"c","agent":"a","event_id":"e"})"},
          {R"(["c","a","e",null,"%%"])", R"({"channel":"c","agent":"a","event_id":"e","data_base64":"%%"})"},
          {R"(["c","a","e",null,"%%",null])", nullptr},
          {R"(["c","a"])", nullptr},
          {R"(["c",null,"e"])", nullptr},
          {R"({"channel":"c","agent":"a"})", nullptr},
          {R"({"channel":"c","agent":"a","event_id":null})", nullptr},
          {R"({"channel":"c","agent":"a","event_id":"e","mime_type":false})", nullptr},
          {R"({"channel":"c","agent":"a","event_id":"e","unknown":7})",
           R"({"channel":"c","agent":"a","event_id":"e"})"},
      });
}

}  // namespace
