#pragma once

// The voice view and its endpoints.

#include "tessaline_ui/page_module.hpp"

namespace tessaline_ui::pages::voice {

extern const page_module::Module MODULE;
extern const page_module::Module VOICES_MODULE;
extern const page_module::Module SPEECH_MODULE;

}  // namespace tessaline_ui::pages::voice
