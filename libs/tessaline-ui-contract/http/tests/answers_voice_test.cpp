// The voice answers as `HttpPort` reads them: audio carried as the Base64
// text that came (never decoded), the required channel of `VoiceAudio`, the
// array lengths and one past each, and one bad voice failing the catalogue.

#include <gtest/gtest.h>

#include "answer_cases.hpp"
#include "tessaline_ui_contract/ops/voice.hpp"

namespace {

using answer_cases::check;
using tessaline_ui_contract::Op;
namespace voice = tessaline_ui_contract::ops::voice;

// The audio is only checked to be a JSON text, so "%%not base64" passes through unchanged and a
// fault in the encoding is left for whoever decodes it. A list of bytes such as [83] is refused.
// Without a channel there is no answer, which rules out [] and [null], while ["c"] alone is
// enough.
TEST(VoiceAudioAnswer, ChannelFirstThenAudioAsText) {
  check<voice::VoiceAudio>(Op::VoiceAudioRead,
                           {
                               {R"({"channel":"c","audio_base64":"SUQz","mime_type":"audio/mpeg"})",
                                R"({"channel":"c","audio_base64":"SUQz","mime_type":"audio/mpeg"})"},
                               {R"({"channel":"c"})", R"({"channel":"c"})"},
                               {R"(["c"])", R"({"channel":"c"})"},
                               {R"(["c","%%not base64","audio/mpeg"])",
                                R"({"channel":"c","audio_base64":"%%not base64","mime_type":"audio/mpeg"})"},
                               {R"(["c","SUQz","audio/mpeg",null])", nullptr},
                               {"[]", nullptr},
                               {"[null]", nullptr},
                               {R"({"audio_base64":"SUQz"})", nullptr},
                               {R"({"channel":null})", nullptr},
                               {R"({"channel":"c","audio_base64":[83]})", nullptr},
                           });
}

// An empty array means the voices were not given, and [[]] means a list was given with nothing in
// it; the two are written back differently as {} and an empty list. A voice with an id but no name
// is refused, and the whole catalogue goes with it rather than being returned without that entry.
TEST(VoiceCatalogAnswer, OneOptionalListOfVoices) {
  check<voice::VoiceCatalog>(Op::VoiceVoicesRead,
                             {
                                 {R"({"voices":[{"voice_id":"v","name":"Ava","category":"premade"}]})",
                                  R"({"voices":[{"voice_id":"v","name":"Ava","category":"premade"}]})"},
                                 {"{}", "{}"},
                                 {"[]", "{}"},
                                 {"[[]]", R"({"voices":[]})"},
                                 {"[[],null]", nullptr},
                                 {R"({"voices":[null]})", nullptr},
                                 {R"({"voices":[{"name":"Ava"},{"voice_id":"no name"}]})", nullptr},
                             });
}

// Object keys may come in either order, and the answer is written with the audio first. The array
// form has no keys to go by, so there the audio must be the first element. Nothing is required,
// hence {} and [] are both accepted as empty. A repeated mime_type is refused even when both
// values are the same.
TEST(VoiceSynthesisAnswer, AudioThenMediaType) {
  check<voice::VoiceSynthesis>(Op::VoiceSynthesize,
                               {
                                   {R"({"mime_type":"audio/mpeg","audio_base64":"SUQz"})",
                                    R"({"audio_base64":"SUQz","mime_type":"audio/mpeg"})"},
                                   {"{}", "{}"},
                                   {"[]", "{}"},
                                   {R"(["SUQz","audio/mpeg"])", R"({"audio_base64":"SUQz","mime_type":"audio/mpeg"})"},
                                   {R"(["SUQz","audio/mpeg",null])", nullptr},
                                   {R"({"audio_base64":5})", nullptr},
                                   {R"({"mime_type":"a","mime_type":"a"})", nullptr},
                               });
}

}  // namespace
