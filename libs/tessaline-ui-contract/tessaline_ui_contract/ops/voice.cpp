/*
 * Defines the channel rule that the audio request's record names as its field check, and compiles
 * the voice records' JSON code; that request alone also gets query code.
 */
#include "tessaline_ui_contract/ops/voice.hpp"

#include "tessaline_ui_contract/attention.hpp"
#include "json/query_impl.hpp"
#include "json/record_impl.hpp"

namespace tessaline_ui_contract::ops::voice {

bool safe_channel(std::string_view channel) {
  // The size test comes first, so an overlong channel is refused before its characters are
  // scanned. Dots are refused only as the whole name: "a..b" passes, "a/b" does not.
  return channel.size() <= VOICE_CHANNEL_MAX_BYTES && !attention::blank(channel) && channel != "." && channel != ".." &&
         channel.find_first_of("/\\") == std::string_view::npos;
}

const char* check_safe_channel(const std::string& channel) {
  if (safe_channel(channel)) return nullptr;
  return "expected a safe, non-blank channel of at most 200 UTF-8 bytes";
}

}  // namespace tessaline_ui_contract::ops::voice

// The readers and writers of this family's records, compiled once here.
namespace voice = tessaline_ui_contract::ops::voice;
TESSALINE_JSON_COMPILE(voice::VoiceAudioRequest);
TESSALINE_JSON_COMPILE(voice::VoiceAudio);
TESSALINE_JSON_COMPILE(voice::VoiceCatalogRow);
TESSALINE_JSON_COMPILE(voice::VoiceCatalog);
TESSALINE_JSON_COMPILE(voice::VoiceSynthesizeRequest);
TESSALINE_JSON_COMPILE(voice::VoiceSynthesis);
TESSALINE_JSON_COMPILE_QUERY(voice::VoiceAudioRequest);
