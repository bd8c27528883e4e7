// The bodies of the session writes: create, adopt, fork, rename, pin, tag
// edits, withdrawing a held message and composer sends.

#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "record_checks.hpp"
#include "json/json.hpp"
#include "tessaline_ui_contract/ops/sessions_writes.hpp"

namespace {

using namespace tessaline_ui_contract::ops::sessions;
using record_checks::Case;
using record_checks::check;

TEST(SessionCreateRequest, OptionalKeysAreLeftOutWhenAbsent) {
  // The four optional keys, settings, initial_prompt, tags and worktree, vanish when null or
  // absent, but an empty tags list is kept. Settings may be any shape, here an object or a mixed
  // array, and its keys are written sorted at each level: model, effort becomes effort, model, and
  // b, a inside it becomes a, b. Worktree must be a real boolean; "true" and 1 are refused. An
  // array may stop after the two required values.
  check<SessionCreateRequest>({
      {R"({"channel":"c","project_dir":"/p"})", R"({"channel":"c","project_dir":"/p"})"},
      {R"({"project_dir":"/p","channel":"c","settings":null,"initial_prompt":null,"tags":null,"worktree":null})",
       R"({"channel":"c","project_dir":"/p"})"},
      {R"({"worktree":true,"tags":[],"initial_prompt":"hi","settings":{"model":"m","effort":{"b":1,"a":0}},)"
       R"("project_dir":"/p","channel":"c","x":1})",
       R"({"channel":"c","project_dir":"/p","settings":{"effort":{"a":0,"b":1},"model":"m"},)"
       R"("initial_prompt":"hi","tags":[],"worktree":true})"},
      {R"({"channel":"c","project_dir":"/p","settings":[1,"two"]})",
       R"({"channel":"c","project_dir":"/p","settings":[1,"two"]})"},
      {R"(["c","/p"])", R"({"channel":"c","project_dir":"/p"})"},
      {R"({"channel":"c"})", nullptr},
      {R"(["c"])", nullptr},
      {R"({"channel":"c","project_dir":null})", nullptr},
      {R"({"channel":"c","project_dir":"/p","tags":["a",2]})", nullptr},
      {R"({"channel":"c","project_dir":"/p","tags":"a"})", nullptr},
      {R"({"channel":"c","project_dir":"/p","worktree":"true"})", nullptr},
      {R"({"channel":"c","project_dir":"/p","worktree":1})", nullptr},
      {R"({"channel":"c","project_dir":"/p","channel":"d"})", nullptr},
  });
}

TEST(SessionAdoptAndForkRequests, AbsentKeysAreWrittenAsNull) {
  // Unlike the create body, absent keys come out as null here. The array form can't stop early:
  // ["0b8f"] is refused although the object with only that key is accepted, so a skipped channel
  // needs an explicit null.
  check<SessionAdoptRequest>({
      {R"({"claude_session_id":"0b8f"})", R"({"claude_session_id":"0b8f","channel":null,"account":null})"},
      {R"({"account":"work","channel":"c","claude_session_id":"0b8f"})",
       R"({"claude_session_id":"0b8f","channel":"c","account":"work"})"},
      // The positional form holds all three values.
      {R"(["0b8f",null,"work"])", R"({"claude_session_id":"0b8f","channel":null,"account":"work"})"},
      {R"({"channel":"c"})", nullptr},
      {R"({"claude_session_id":7})", nullptr},
      {R"(["0b8f"])", nullptr},
      {R"(["0b8f","c"])", nullptr},
      {R"(["0b8f","c","work",null])", nullptr},
  });
  // Again the array needs every slot, so three of four values are refused. A turn_index fits
  // signed 32 bits: -1 and 2147483647 are read, 2147483648 is not. 3.0 is refused too, even though
  // its value is whole.
  check<SessionForkRequest>({
      {R"({"channel":"c","name":"n"})", R"({"channel":"c","name":"n","turn_index":null,"initial_prompt":null})"},
      {R"({"initial_prompt":"go on","turn_index":-1,"name":"n","channel":"c"})",
       R"({"channel":"c","name":"n","turn_index":-1,"initial_prompt":"go on"})"},
      // The positional form holds all four values.
      {R"(["c","n",2147483647,null])", R"({"channel":"c","name":"n","turn_index":2147483647,"initial_prompt":null})"},
      {R"(["c","n"])", nullptr},
      {R"(["c","n",2147483647])", nullptr},
      {R"(["c","n",1,"go",null])", nullptr},
      {R"({"channel":"c","name":"n","turn_index":2147483648})", nullptr},
      {R"({"channel":"c","name":"n","turn_index":"3"})", nullptr},
      {R"({"channel":"c","name":"n","turn_index":3.0})", nullptr},
      {R"({"channel":"c"})", nullptr},
  });
}

TEST(SessionSmallWrites, RenamePinTagsAndHeldCancel) {
  check<SessionRenameRequest>({
      {R"({"new_channel":"d","channel":"c"})", R"({"channel":"c","new_channel":"d"})"},
      {R"({"channel":"c"})", nullptr},
  });
  // Pinned has no default: a missing or null flag refuses the body, so it can't be taken for an
  // unpin.
  check<SessionPinRequest>({
      {R"({"channel":"c","pinned":true})", R"({"channel":"c","pinned":true})"},
      {R"(["c",false])", R"({"channel":"c","pinned":false})"},
      {R"({"channel":"c","pinned":"true"})", nullptr},
      {R"({"channel":"c","pinned":null})", nullptr},
      {R"({"channel":"c"})", nullptr},
  });
  // Each side of the edit is one piece of text, not a list. Both may be absent, which still reads
  // as a valid body with two nulls.
  check<SessionTagsEditRequest>({
      {R"({"channel":"c"})", R"({"channel":"c","add":null,"remove":null})"},
      {R"({"remove":"old","add":"new","channel":"c"})", R"({"channel":"c","add":"new","remove":"old"})"},
      {R"({"channel":"c","add":["a"]})", nullptr},
      {R"({"channel":"c","remove":1})", nullptr},
  });
  // Both the channel and the id are required; neither is enough to name a held message.
  check<HeldCancelRequest>({
      {R"({"id":"h1","channel":"c"})", R"({"channel":"c","id":"h1"})"},
      {R"({"channel":"c"})", nullptr},
      {R"({"id":"h1"})", nullptr},
  });
}

TEST(ComposerSendRequest, ImagesAreNullWhenAbsentAndThePageIsLeftOut) {
  // There is no page key in this text, while the four other optional fields show as null. A null
  // page must therefore read the same as an absent one.
  constexpr const char* bare =
      R"({"channel":"c","message":"m","model":null,"effort":null,"permission_mode":null,"images":null})";
  // Image arrays go by data, mime_type, name, so ["QkI=","image/jpeg","b.jpg"] ends with the name,
  // and an image without one is written with a null name. An empty message is accepted, and an
  // empty image list is not turned into null. One bad image refuses the whole body. The last array
  // has eight values for seven fields.
  check<ComposerSendRequest>({
      {R"({"channel":"c","message":"m"})", bare},
      {R"({"channel":"c","message":"m","page":null,"images":null})", bare},
      {R"(["c","m"])", bare},
      {R"({"channel":"c","message":""})",
       R"({"channel":"c","message":"","model":null,"effort":null,"permission_mode":null,"images":null})"},
      {R"({"images":[{"mime_type":"image/png","data":"AAA="},["QkI=","image/jpeg","b.jpg"]],"permission_mode":"plan",)"
       R"("effort":"high","model":"m","message":"look","channel":"c"})",
       R"({"channel":"c","message":"look","model":"m","effort":"high","permission_mode":"plan",)"
       R"("images":[{"data":"AAA=","mime_type":"image/png","name":null},)"
       R"({"data":"QkI=","mime_type":"image/jpeg","name":"b.jpg"}]})"},
      {R"({"channel":"c","message":"m","images":[]})",
       R"({"channel":"c","message":"m","model":null,"effort":null,"permission_mode":null,"images":[]})"},
      {R"({"channel":"c"})", nullptr},
      {R"(["c"])", nullptr},
      {R"({"channel":"c","message":"m","images":[{"data":"AAA=","mime_type":"image/png"},)"
       R"({"data":"AAA=","mime_type":5}]})",
       nullptr},
      {R"({"channel":"c","message":"m","images":[{"data":"AAA="}]})", nullptr},
      {R"({"channel":"c","message":"m","images":{}})", nullptr},
      {R"(["c","m",null,null,null,null,null,null])", nullptr},
  });
}

TEST(ComposerSendRequest, ThePageIsReadAsAMessagePage) {
  // Ends right after the page key on purpose: the page text and the closing brace are added by
  // with_page, which builds the input and the expected output alike.
  constexpr const char* head =
      R"({"channel":"c","message":"m","model":null,"effort":null,"permission_mode":null,"images":null,"page":)";
  auto with_page = [&](const char* page) { return std::string(head) + page + "}"; };
  struct Row {
    const char* page;
    const char* written;  // nullptr: the body is refused
  };
  // The state decides which field must come with it: "seen" needs a context and "unknown" needs a
  // reason, and another state is refused. A context needs app and address; title and view are left
  // out when absent. The array form puts the state first and its one value second, so ["unknown"]
  // alone is refused. Keys inside view are written sorted.
  const Row rows[] = {
      {R"({"state":"unknown","reason":"too_large"})", R"({"state":"unknown","reason":"too_large"})"},
      {R"({"state":"seen","context":{"app":"chat","address":"/x","title":"T","view":{"z":1,"a":2}}})",
       R"({"state":"seen","context":{"app":"chat","address":"/x","title":"T","view":{"a":2,"z":1}}})"},
      {R"({"state":"seen","context":["chat","/x"],"extra":true})",
       R"({"state":"seen","context":{"app":"chat","address":"/x"}})"},
      {R"(["unknown","not_known"])", R"({"state":"unknown","reason":"not_known"})"},
      {R"({"state":"seen","context":{"app":"chat","title":"T"}})", nullptr},
      {R"({"state":"other","reason":"x"})", nullptr},
      {R"({"reason":"x"})", nullptr},
      {R"({"state":"seen"})", nullptr},
      {R"({"state":"seen","context":"text"})", nullptr},
      {R"({"state":"unknown","reason":5})", nullptr},
      {R"({"state":5})", nullptr},
      {R"(["unknown"])", nullptr},
      {R"("seen")", nullptr},
      {"[]", nullptr},
  };
  for (const auto& row : rows) {
    const std::string body = with_page(row.page);
    auto got = json::from_text<ComposerSendRequest>(body);
    // A refused row has no value to look at, so the loop moves on before the lines that
    // dereference the result.
    if (row.written == nullptr) {
      EXPECT_FALSE(got.has_value()) << row.page;
      continue;
    }
    // A failure here leaves the test at once, so later rows don't run; the page and the read error
    // are printed to show which row it was.
    ASSERT_TRUE(got.has_value()) << row.page << "\n" << got.error().to_string();
    EXPECT_EQ(json::to_text(*got), with_page(row.written)) << row.page;
    // Reads the written text again and compares it with the first result, so nothing the record
    // holds may be lost in writing, even where the text differs from the input.
    EXPECT_EQ(json::from_text<ComposerSendRequest>(json::to_text(*got)), got);
  }
}

}  // namespace
