/*
 * Builds three constant module records for the voice family, each pairing a slice of one shared
 * route array with the operations for those rows and a function that turns a port error into a
 * response. All three point at the same `add_routes`, which adds the whole family to a router, not
 * just the module's slice.
 */
#include "tessaline_ui/pages/voice/voice_module.hpp"

#include <array>
#include <span>
#include <string_view>

#include "tessaline_ui/net_answer.hpp"
#include "tessaline_ui/pages/voice/voice.hpp"

namespace tessaline_ui::pages::voice {

namespace voice_module_impl {

using page_module::op;

net::Response prompt_failure(const tessaline_ui_contract::PortError& error) {
  return tessaline_ui::to_response(refusal(error));
}

// Shares its name with the `speech_answer` that takes an `Answer`; the parameter type of
// `own_failure` picks this overload below.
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

// The voice view and its prompt, the voices, and the speech: one router,
// three rows, each with its own operations and its own failures.
constexpr std::span<const page_module::Route> VIEW_ROUTES = std::span<const page_module::Route>(ROUTES).first(2);
// The slices go by position, so the order of the rows matters: index 2 is the voices and index 3
// the speech. A row inserted earlier would shift routes into the wrong module.
constexpr std::span<const page_module::Route> VOICES_ROUTES = std::span<const page_module::Route>(ROUTES).subspan(2, 1);
constexpr std::span<const page_module::Route> SPEECH_ROUTES = std::span<const page_module::Route>(ROUTES).subspan(3, 1);

constexpr std::array VOICES_OPS = {op("voice/voices.read")};

constexpr std::array SPEECH_OPS = {op("voice/synthesize")};

}  // namespace voice_module_impl

using namespace voice_module_impl;

// A namespace-scope constexpr has internal linkage by default; the extern declaration in the
// included header is what makes this record visible elsewhere.
constexpr page_module::Module MODULE{
    .name = "voice",
    .title = "Voice",
    .section = "home",
    .ops = OPS,
    .routes = VIEW_ROUTES,
    .add_routes = add_routes,
    .bootstrap = true,
    .own_failure = prompt_failure,
};

constexpr page_module::Module VOICES_MODULE{
    .name = "voice",
    .title = "Voices",
    .section = "home",
    .ops = VOICES_OPS,
    .routes = VOICES_ROUTES,
    .add_routes = add_routes,
    .own_failure = speech_answer,
};

constexpr page_module::Module SPEECH_MODULE{
    .name = "voice",
    .title = "Speech",
    .section = "home",
    .ops = SPEECH_OPS,
    .routes = SPEECH_ROUTES,
    .add_routes = add_routes,
    .own_failure = speech_answer,
};

}  // namespace tessaline_ui::pages::voice
