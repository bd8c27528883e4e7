#pragma once

// The records of the voice operations: "voice/audio.read" (request
// `VoiceAudioRequest`, answer `VoiceAudio`), "voice/voices.read" (request
// `Read`, answer `VoiceCatalog`) and "voice/synthesize" (request
// `VoiceSynthesizeRequest`, answer `VoiceSynthesis`).
//
// Every writer writes every key in declaration order, null for none.
// Readers take a missing key and null alike as none, skip unknown keys and
// refuse a repeated one.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"

namespace tessaline_ui_contract::ops::voice {

// The longest channel of an audio read, in UTF-8 bytes.
inline constexpr std::size_t VOICE_CHANNEL_MAX_BYTES = 200;

// A channel that can name a session's audio: it has a character that is not
// Unicode white space, at most 200 bytes, is neither "." nor "..", and holds
// no "/" and no "\". The white-space test looks past the edges only for the
// test; the channel itself is kept as it came.
bool safe_channel(std::string_view channel);

// Refuses an unsafe channel with "expected a safe, non-blank channel of at
// most 200 UTF-8 bytes".
const char* check_safe_channel(const std::string& channel);

// The request of "voice/audio.read": a session by a safe channel. As a
// query: "channel=..."; as JSON: {"channel": text}.
struct VoiceAudioRequest {
  std::string channel;

  bool operator==(const VoiceAudioRequest&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = VoiceAudioRequest;
    return json::record<R>("VoiceAudioRequest",
                           json::array_with_all_fields,
                           json::field("channel", &R::channel, json::required, check_safe_channel));
  }
};

// The audio of a session.
struct VoiceAudio {
  std::string channel;
  std::optional<std::string> audio_base64;
  std::optional<std::string> mime_type;

  bool operator==(const VoiceAudio&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = VoiceAudio;
    return json::record<R>("VoiceAudio",
                           json::array_at_least(1),
                           json::field("channel", &R::channel),
                           json::field("audio_base64", &R::audio_base64, json::null_if_absent),
                           json::field("mime_type", &R::mime_type, json::null_if_absent));
  }
};

// One voice a machine can speak with.
struct VoiceCatalogRow {
  std::optional<std::string> voice_id;  // what to pass as `voice_id` when synthesizing
  std::string name;                     // as shown
  std::optional<std::string> category;

  bool operator==(const VoiceCatalogRow&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = VoiceCatalogRow;
    return json::record<R>("VoiceCatalogRow",
                           json::array_at_least(2),
                           json::field("voice_id", &R::voice_id, json::null_if_absent),
                           json::field("name", &R::name),
                           json::field("category", &R::category, json::null_if_absent));
  }
};

// The answer of "voice/voices.read".
struct VoiceCatalog {
  std::optional<std::vector<VoiceCatalogRow>> voices;

  bool operator==(const VoiceCatalog&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = VoiceCatalog;
    return json::record<R>(
        "VoiceCatalog", json::array_any_length, json::field("voices", &R::voices, json::null_if_absent));
  }
};

// The body of "voice/synthesize": the text to speak and the voice, or none.
struct VoiceSynthesizeRequest {
  std::string text;
  std::optional<std::string> voice_id;

  bool operator==(const VoiceSynthesizeRequest&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = VoiceSynthesizeRequest;
    return json::record<R>("VoiceSynthesizeRequest",
                           json::array_at_least(1),
                           json::field("text", &R::text),
                           json::field("voice_id", &R::voice_id, json::null_if_absent));
  }
};

// The answer of "voice/synthesize": the spoken text as audio.
struct VoiceSynthesis {
  std::optional<std::string> audio_base64;
  std::optional<std::string> mime_type;

  bool operator==(const VoiceSynthesis&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = VoiceSynthesis;
    return json::record<R>("VoiceSynthesis",
                           json::array_any_length,
                           json::field("audio_base64", &R::audio_base64, json::null_if_absent),
                           json::field("mime_type", &R::mime_type, json::null_if_absent));
  }
};

}  // namespace tessaline_ui_contract::ops::voice

// Compiled once, in voice.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::voice::VoiceAudioRequest);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::voice::VoiceAudio);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::voice::VoiceCatalogRow);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::voice::VoiceCatalog);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::voice::VoiceSynthesizeRequest);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::voice::VoiceSynthesis);
