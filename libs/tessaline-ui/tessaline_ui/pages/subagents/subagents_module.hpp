#pragma once

// The subagent pages: the activity section, a subagent's transcript, its
// events' parts and pictures. Ages read a wall clock from the host's clock, as
// the chat page's activity line does, and the transcript walk keeps to the
// frame's read budget on the host's clock itself.

#include "tessaline_ui/page_module.hpp"

namespace tessaline_ui::pages::subagents {

extern const page_module::Module ACTIVITY_MODULE;
extern const page_module::Module MODULE;

}  // namespace tessaline_ui::pages::subagents
