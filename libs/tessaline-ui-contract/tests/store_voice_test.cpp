// The store and voice records: their JSON and query forms, and the channel
// rules their requests keep.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record_checks.hpp"
#include "refusal_checks.hpp"
#include "json/json.hpp"
#include "tessaline_ui_contract/ops/store.hpp"
#include "tessaline_ui_contract/ops/voice.hpp"

namespace {

using namespace tessaline_ui_contract::ops::store;
using namespace tessaline_ui_contract::ops::voice;
using json::ErrorKind;
using record_checks::check;
using record_checks::check_query;
using refusal_checks::query_as;
using refusal_checks::read_as;

// ---------------------------------------------------------------------------
// Requests

TEST(StoreOptionalChannel, QueryAndJsonForms) {
  // An absent channel writes no pair at all in a query but an explicit null in JSON.
  EXPECT_EQ(json::to_query(StoreOptionalChannel{}), "");
  EXPECT_EQ(json::to_query(StoreOptionalChannel{"my session"}), "channel=my+session");
  EXPECT_EQ(json::from_query<StoreOptionalChannel>("channel=my+session")->channel, "my session");
  // Each row holds a query and the query it should become once read and written again. channel=
  // stays a present empty string rather than turning absent, the unknown keys k and other are
  // dropped, and %2F decodes to a slash, which this request accepts, and is escaped again on the
  // way out.
  check_query<StoreOptionalChannel>({
      {"", ""},
      {"channel=", "channel="},
      {"channel=+++", "channel=+++"},  // a blank channel passes
      {"k=key&channel=a%2Fb&other=1", "channel=a%2Fb"},
  });
  check<StoreOptionalChannel>({
      {"{}", R"({"channel":null})"},
      {R"({"channel":null})", R"({"channel":null})"},
      {R"({"channel":"c"})", R"({"channel":"c"})"},
      {"[]", R"({"channel":null})"},
  });
}

TEST(VoiceAudioRequest, QueryAndJsonForms) {
  // Writing applies no channel rule: this value has a slash, which the reader of the same record
  // refuses, and still comes out escaped as %2F.
  EXPECT_EQ(json::to_query(VoiceAudioRequest{"a b/c"}), "channel=a+b%2Fc");
  // The spaces around x survive because the rule tests the channel without trimming it. Three dots
  // are an ordinary name; among names made of dots, just the one-dot and two-dot ones are refused.
  check_query<VoiceAudioRequest>({
      {"channel=c&lang=en", "channel=c"},
      {"channel=+x+", "channel=+x+"},  // kept as it came
      {"channel=...", "channel=..."},
  });
  check<VoiceAudioRequest>({
      {R"({"channel":"c"})", R"({"channel":"c"})"},
      {R"(["c"])", R"({"channel":"c"})"},
  });
}

TEST(ChannelRules, LengthsCountUtf8Bytes) {
  const std::string exactly(200, 'c');
  const std::string over(201, 'c');
  // Each euro sign takes 3 bytes, so 67 of them make 201 bytes but only 67 characters. A limit
  // that counted characters would let this string through.
  std::string wide;
  for (int i = 0; i < 67; ++i) wide += "\xe2\x82\xac";  // 67 euro signs: 201 bytes
  EXPECT_EQ(wide.size(), 201u);

  EXPECT_TRUE(json::from_query<StoreOptionalChannel>("channel=" + exactly).has_value());
  EXPECT_TRUE(json::from_query<VoiceAudioRequest>("channel=" + exactly).has_value());
  EXPECT_TRUE(json::from_text<StoreOptionalChannel>(R"({"channel":")" + exactly + R"("})").has_value());
  EXPECT_TRUE(json::from_text<VoiceAudioRequest>(R"({"channel":")" + exactly + R"("})").has_value());
  for (const std::string& channel : {over, wide}) {
    auto store = json::from_query<StoreOptionalChannel>("channel=" + channel);
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().message, "expected at most 200 bytes");
    auto voice = json::from_text<VoiceAudioRequest>(R"({"channel":")" + channel + R"("})");
    ASSERT_FALSE(voice.has_value());
    // rfind with start position 0 can match only at the beginning, so this checks a prefix and
    // leaves the message free to carry more after it.
    EXPECT_EQ(voice.error().message.rfind("expected a safe, non-blank channel of at most 200 UTF-8 bytes", 0), 0u)
        << voice.error().message;
  }
  // Form-encoded, the 67 euro signs still decode to 201 bytes.
  EXPECT_FALSE(json::from_query<StoreOptionalChannel>(json::to_query(StoreOptionalChannel{wide})).has_value());
}

TEST(ChannelRules, ASafeChannel) {
  // Blank covers whitespace beyond ASCII: the bytes e3 80 80 are one ideographic space and are
  // refused, while spaces around a letter pass. Dots are refused when they are the whole name, as
  // . or .., so ..c and ... pass, but a slash or backslash is refused even inside a name. The last
  // two rows sit at the limit of 200 and one byte over it.
  const std::pair<std::string, bool> rows[] = {
      {"c", true},
      {"...", true},
      {"a.b", true},
      {"..c", true},
      {" c ", true},
      {"caf\xc3\xa9", true},
      {"", false},
      {" ", false},
      {"   \t\n", false},
      {"\xe3\x80\x80", false},  // an ideographic space only
      {".", false},
      {"..", false},
      {"a/b", false},
      {"/", false},
      {"a\\b", false},
      {"..\\", false},
      {std::string(200, 'x'), true},
      {std::string(201, 'x'), false},
  };
  for (const auto& [channel, safe] : rows) {
    EXPECT_EQ(safe_channel(channel), safe) << "[" << channel << "]";
    // Each channel also goes out as a query and back, so the request's validator has to agree with
    // safe_channel. Escaping on the way out lets the slash, tab and UTF-8 rows arrive intact, and
    // a refusal comes from the rule rather than from query syntax.
    EXPECT_EQ(json::from_query<VoiceAudioRequest>(json::to_query(VoiceAudioRequest{channel})).has_value(), safe)
        << "[" << channel << "]";
  }
  // The store request lets a blank channel through.
  EXPECT_EQ(json::from_query<StoreOptionalChannel>("channel=+++")->channel, "   ");
}

TEST(VoiceSynthesizeRequest, NoVoiceIsNull) {
  EXPECT_EQ(json::to_text(VoiceSynthesizeRequest{"Hello", std::nullopt}), R"({"text":"Hello","voice_id":null})");
  // text must be present but may be empty. The unknown speed key is dropped, and the output keeps
  // the record's own key order whatever order the input used.
  check<VoiceSynthesizeRequest>({
      {R"({"text":"Hello"})", R"({"text":"Hello","voice_id":null})"},
      {R"({"voice_id":"v1","text":"","speed":2})", R"({"text":"","voice_id":"v1"})"},
  });
}

// ---------------------------------------------------------------------------
// Answers

TEST(StoreAnswers, EveryKeyIsWrittenAndAbsentListsDifferFromEmptyOnes) {
  // Within each row the second text is the first after a read and a write. A missing list and an
  // explicit null both come back as null, while [] stays [], so a reader can tell an absent list
  // from an empty one.
  check<StoreCompletions>({
      {R"({"commands":[{"name":"/review"}]})",
       R"({"commands":[{"name":"/review","desc":null}],"commands_known":null,"sessions":null})"},
      {"{}", R"({"commands":null,"commands_known":null,"sessions":null})"},
      {R"({"commands":[],"commands_known":false,"sessions":[]})",
       R"({"commands":[],"commands_known":false,"sessions":[]})"},
      {R"({"sessions":["a","b"],"commands":null})", R"({"commands":null,"commands_known":null,"sessions":["a","b"]})"},
  });
  // All three fields of a command are optional, so even {} is a valid element and is written with
  // three nulls.
  check<StoreCommands>({
      {"{}", R"({"commands":null})"},
      {R"({"commands":[]})", R"({"commands":[]})"},
      {R"({"commands":[{}]})", R"({"commands":[{"label":null,"description":null,"url":null}]})"},
      {R"({"commands":[{"url":"/s/c","label":"Open c"}]})",
       R"({"commands":[{"label":"Open c","description":null,"url":"/s/c"}]})"},
  });
  // The written form of a tagged session that has just id and channel. The object row, the
  // two-element array row and the nested StoreTags row all have to produce this same text.
  const char* two = R"({"id":"i","channel":"c","tags":null,"status":null,"project_dir":null,"model":null,)"
                    R"("updated_at":null})";
  check<StoreTaggedSession>({
      {R"({"channel":"c","id":"i"})", two},
      {R"(["i","c"])", two},
      {R"({"id":"i","channel":"c","tags":["red"],"status":"idle","project_dir":"/w","model":"m","updated_at":"t"})",
       R"({"id":"i","channel":"c","tags":["red"],"status":"idle","project_dir":"/w","model":"m","updated_at":"t"})"},
  });
  // The joined string is a temporary whose characters last until this whole call ends, so c_str()
  // is valid inside check but must not be kept after it.
  check<StoreTags>({
      {R"({"sessions":null})", R"({"sessions":null})"},
      {R"({"sessions":[]})", R"({"sessions":[]})"},
      {R"({"sessions":[{"id":"i","channel":"c"}]})", (std::string(R"({"sessions":[)") + two + "]}").c_str()},
  });
  EXPECT_NE(json::from_text<StoreTags>("{}"), json::from_text<StoreTags>(R"({"sessions":[]})"));
}

TEST(VoiceAnswers, EveryKeyIsWritten) {
  check<VoiceCatalog>({
      {"{}", R"({"voices":null})"},
      {R"({"voices":[]})", R"({"voices":[]})"},
      {R"({"voices":[{"name":"Ada"}]})", R"({"voices":[{"voice_id":null,"name":"Ada","category":null}]})"},
      {R"({"voices":[{"voice_id":"v1","name":"Ada","category":"premade"}]})",
       R"({"voices":[{"voice_id":"v1","name":"Ada","category":"premade"}]})"},
  });
  check<VoiceAudio>({
      {R"({"channel":"c"})", R"({"channel":"c","audio_base64":null,"mime_type":null})"},
      {R"({"channel":"c","audio_base64":"SUQz","mime_type":"audio/mpeg"})",
       R"({"channel":"c","audio_base64":"SUQz","mime_type":"audio/mpeg"})"},
  });
  check<VoiceSynthesis>({
      {"{}", R"({"audio_base64":null,"mime_type":null})"},
      {R"({"mime_type":"audio/mpeg","audio_base64":"SUQz"})", R"({"audio_base64":"SUQz","mime_type":"audio/mpeg"})"},
  });
}

// ---------------------------------------------------------------------------
// Bad input

TEST(StoreVoiceRecords, BadInputIsRefusedByKind) {
  using refusal_checks::Refusal;
  const std::string over(201, 'c');
  // A row gives the record's name, its reader, the input, the expected error kind and, in some
  // rows, the field. Repeating a key is a duplicate even when both values agree, as in
  // channel=a&channel=a. channel=+ decodes to a single space and %5C to a backslash, so both break
  // the channel rule. Array forms fail on length when an element is left over, as in three for
  // text and voice_id, or when a required one is lacking, as in an id without a channel. Text
  // after a complete value is trailing, not a syntax error.
  refusal_checks::check_refusals({
      // Requests, as the relay router reads them.
      {"StoreOptionalChannel", query_as<StoreOptionalChannel>, "channel=" + over, ErrorKind::invalid_value, "channel"},
      {"StoreOptionalChannel",
       query_as<StoreOptionalChannel>,
       "channel=a&channel=b",
       ErrorKind::duplicate_field,
       "channel"},
      {"StoreOptionalChannel",
       read_as<StoreOptionalChannel>,
       R"({"channel":")" + over + R"("})",
       ErrorKind::invalid_value},
      {"StoreOptionalChannel", read_as<StoreOptionalChannel>, R"({"channel":1})", ErrorKind::invalid_type},
      {"VoiceAudioRequest", query_as<VoiceAudioRequest>, "", ErrorKind::missing_field, "channel"},
      {"VoiceAudioRequest", query_as<VoiceAudioRequest>, "lang=en", ErrorKind::missing_field, "channel"},
      {"VoiceAudioRequest", query_as<VoiceAudioRequest>, "channel=a&channel=a", ErrorKind::duplicate_field, "channel"},
      {"VoiceAudioRequest", query_as<VoiceAudioRequest>, "channel=..", ErrorKind::invalid_value, "channel"},
      {"VoiceAudioRequest", query_as<VoiceAudioRequest>, "channel=a%5Cb", ErrorKind::invalid_value, "channel"},
      {"VoiceAudioRequest", query_as<VoiceAudioRequest>, "channel=+", ErrorKind::invalid_value, "channel"},
      {"VoiceAudioRequest", read_as<VoiceAudioRequest>, R"({"channel":null})", ErrorKind::invalid_type},
      {"VoiceAudioRequest", read_as<VoiceAudioRequest>, R"({"channel":"../x"})", ErrorKind::invalid_value},
      {"VoiceSynthesizeRequest",
       read_as<VoiceSynthesizeRequest>,
       R"({"voice_id":"v"})",
       ErrorKind::missing_field,
       "text"},
      {"VoiceSynthesizeRequest",
       read_as<VoiceSynthesizeRequest>,
       R"({"text":"a","text":"b"})",
       ErrorKind::duplicate_field,
       "text"},
      {"VoiceSynthesizeRequest", read_as<VoiceSynthesizeRequest>, R"({"text":42})", ErrorKind::invalid_type},
      {"VoiceSynthesizeRequest", read_as<VoiceSynthesizeRequest>, "text=hello", ErrorKind::syntax},
      {"VoiceSynthesizeRequest", read_as<VoiceSynthesizeRequest>, R"(["a",null,null])", ErrorKind::invalid_length},
      // Answers, as the machine client reads them.
      {"StoreCompletion", read_as<StoreCompletion>, R"({"desc":"d"})", ErrorKind::missing_field, "name"},
      {"StoreCompletions",
       read_as<StoreCompletions>,
       R"({"commands":[{"name":"a"},{"desc":"d"}]})",
       ErrorKind::missing_field,
       "name"},
      {"StoreCompletions", read_as<StoreCompletions>, R"({"commands_known":"yes"})", ErrorKind::invalid_type},
      {"StoreCompletions", read_as<StoreCompletions>, R"({"sessions":["a",null]})", ErrorKind::invalid_type},
      {"StoreCommands", read_as<StoreCommands>, R"({"commands":[{"label":1}]})", ErrorKind::invalid_type},
      {"StoreCommands",
       read_as<StoreCommands>,
       R"({"commands":[],"commands":[]})",
       ErrorKind::duplicate_field,
       "commands"},
      {"StoreTaggedSession", read_as<StoreTaggedSession>, R"({"channel":"c"})", ErrorKind::missing_field, "id"},
      {"StoreTaggedSession", read_as<StoreTaggedSession>, R"({"id":"i"})", ErrorKind::missing_field, "channel"},
      {"StoreTaggedSession", read_as<StoreTaggedSession>, R"(["i"])", ErrorKind::invalid_length},
      {"StoreTags", read_as<StoreTags>, R"({"sessions":{}})", ErrorKind::invalid_type},
      {"VoiceCatalogRow", read_as<VoiceCatalogRow>, R"({"voice_id":"v"})", ErrorKind::missing_field, "name"},
      {"VoiceCatalog",
       read_as<VoiceCatalog>,
       R"({"voices":[{"name":"a"},{"voice_id":"v"}]})",
       ErrorKind::missing_field,
       "name"},
      {"VoiceAudio", read_as<VoiceAudio>, R"({"audio_base64":"SUQz"})", ErrorKind::missing_field, "channel"},
      {"VoiceAudio", read_as<VoiceAudio>, R"({"channel":"c","mime_type":["audio/mpeg"]})", ErrorKind::invalid_type},
      {"VoiceSynthesis", read_as<VoiceSynthesis>, R"({"audio_base64":true})", ErrorKind::invalid_type},
      {"VoiceSynthesis", read_as<VoiceSynthesis>, R"({} [])", ErrorKind::trailing},
  });
}

TEST(StoreVoiceRecords, TextsCutShortAreRefused) {
  using refusal_checks::check_cut_short;
  // Each of these texts ends with the brace that closes its outermost object, so any shorter
  // prefix is unfinished JSON and has no valid early stopping point.
  check_cut_short("StoreCompletions",
                  read_as<StoreCompletions>,
                  R"({"commands":[{"name":"/r","desc":null}],"commands_known":true,"sessions":["a"]})");
  check_cut_short("StoreTags", read_as<StoreTags>, R"({"sessions":[{"id":"i","channel":"c","tags":["x"]}]})");
  // The voice is in array form, in the order voice_id, name, category, which puts a nested
  // positional record inside the text being cut.
  check_cut_short("VoiceCatalog", read_as<VoiceCatalog>, R"({"voices":[["v","Ada","premade"]]})");
  check_cut_short("VoiceSynthesizeRequest", read_as<VoiceSynthesizeRequest>, R"({"text":"Hi","voice_id":"v"})");
}

}  // namespace
