#include "tessaline_ui/pages/voice/voice_module.hpp"

#include <array>
#include <string_view>

#include "tessaline_ui/net_answer.hpp"
#include "tessaline_ui/pages/voice/voice.hpp"

namespace tessaline_ui::pages::voice {

namespace voice_module_impl {

using page_module::Route;
using B = page_module::BodyInput;
using F = page_module::RecordField;
using K = page_module::FieldKind;

using page_module::op;

net::Response prompt_failure(const tessaline_ui_contract::PortError& error) {
  return tessaline_ui::to_response(refusal(error));
}

net::Response speech_answer(const tessaline_ui_contract::PortError& error) {
  return tessaline_ui::to_response(speech_failure(error));
}

constexpr std::array OPS = {op("capabilities"),
                            op("prefs.read"),
                            op("sessions.summary"),
                            op("accounts.read"),
                            op("sessions/head"),
                            op("sessions/transcript"),
                            op("live/page_events"),
                            op("live/prompt")};
constexpr std::array ROUTES = {
    Route{.method = "GET", .path = "/sessions/{channel}/voice", .page = true},
    Route{.method = "POST", .path = "/api/sessions/{channel}/prompt", .own = true, .own_failure = true},
};

constexpr std::array VOICES_OPS = {op("voice/voices.read")};
constexpr std::array VOICES_ROUTES = {
    Route{.method = "GET", .path = "/api/voices", .own = true, .own_failure = true},
};

constexpr std::array SPEECH_OPS = {op("voice/synthesize")};
constexpr std::array SPEECH_ROUTES = {
    Route{.method = "POST", .path = "/api/audio/synthesize", .own = true, .own_failure = true},
};

}  // namespace voice_module_impl

using namespace voice_module_impl;

constexpr page_module::Module MODULE{
    .name = "voice",
    .title = "Voice",
    .section = "home",
    .ops = OPS,
    .routes = ROUTES,
    .router = page_module::state_router<PageState, router>,
    .bootstrap = true,
    .own_failure = prompt_failure,
};

constexpr page_module::Module VOICES_MODULE{
    .name = "voice",
    .title = "Voices",
    .section = "home",
    .ops = VOICES_OPS,
    .routes = VOICES_ROUTES,
    .router = page_module::state_router<PageState, router>,
    .own_failure = speech_answer,
};

constexpr page_module::Module SPEECH_MODULE{
    .name = "voice",
    .title = "Speech",
    .section = "home",
    .ops = SPEECH_OPS,
    .routes = SPEECH_ROUTES,
    .router = page_module::state_router<PageState, router>,
    .own_failure = speech_answer,
};

}  // namespace tessaline_ui::pages::voice
