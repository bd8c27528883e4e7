#pragma once

// The first step every page drawn around a session's head takes, and the
// pages a session page answers instead of itself, under the names the info
// pages use: they sit with the session head (session_head/session_shell.hpp),
// below every session page.

#include "tessaline_ui/pages/session_head/session_shell.hpp"

namespace tessaline_ui::pages::session_info {

using session_head::Finished;
using session_head::missing_in_pane;
using session_head::missing_is_the_machines_answer;
using session_head::MissingMaker;
using session_head::refused_in_pane;
using session_head::refused_page;
using session_head::renamed_elsewhere;
using session_head::render_shell;
using session_head::Shell;
using session_head::shell;
using session_head::shell_with;
using session_head::Step;

}  // namespace tessaline_ui::pages::session_info
