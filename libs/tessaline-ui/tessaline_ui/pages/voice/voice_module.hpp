#pragma once

// The voice view and its endpoints.

#include <array>
#include <cstddef>

#include "tessaline_ui/page_module.hpp"

namespace tessaline_ui::pages::voice {

// Every route of the family, each with its handler in the family's router:
// the view and its prompt, then the voices, then the speech.
inline constexpr std::size_t ROUTE_COUNT = 4;
extern const std::array<page_module::Route, ROUTE_COUNT> ROUTES;

extern const page_module::Module MODULE;
extern const page_module::Module VOICES_MODULE;
extern const page_module::Module SPEECH_MODULE;

}  // namespace tessaline_ui::pages::voice
