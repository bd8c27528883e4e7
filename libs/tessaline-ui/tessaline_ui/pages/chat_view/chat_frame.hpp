#pragma once

// The small pieces the chat body places around its log: the subagents
// section, the composer and the Talk lane. The session head, its refusal
// pages and the log's anchors are the session page's
// (session_head/session_head.hpp, session_head/session_shell.hpp,
// session_views/session_views.hpp); the composer bar module draws the full
// composer.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "markup/markup.hpp"
#include "tessaline_ui/answer.hpp"
#include "tessaline_ui/pages/composer_bar/composer_bar_facts.hpp"
#include "tessaline_ui/pages/rail/rail_facts.hpp"
#include "tessaline_ui/pages/subagents/subagent_facts.hpp"
#include "tessaline_ui/pages/rail/rail_status.hpp"
#include "tessaline_ui/prefs.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/ops/sessions_head.hpp"
#include "tessaline_ui_contract/ops/sessions_subagents.hpp"

namespace tessaline_ui::pages::chat_view::frame {

using Now = std::chrono::sys_time<std::chrono::nanoseconds>;

// The content of the activity line above the chat, from the checked facts:
// nothing unless an agent runs or waits or a shell or monitor runs; then a
// poll marker (`data-sa-poll`) while something runs, and a `details` of
// class "sa-line" whose summary counts what runs and whose panel lists the
// subagents and the background tasks.
markup::Markup activity_line(const subagents::Facts& facts);
// The activity section of the chat: the line's container with its refresh
// island (`subagents::render_section_when`, line place). Needs a scope.
markup::Markup subagents_section(const subagents::Facts& facts, std::string_view channel);

// The session's message box (`composer_bar::session_composer`) in the
// chat's place for it, with the choice sets' sheet. The place carries the
// machine's id of the session when it is known (`data-session-id`): the
// page script keeps the person's draft under it, so that a rename keeps
// the draft. Needs a scope.
markup::Markup session_composer(std::string_view channel, rail::Status status, const composer_bar::ComposerFacts& facts,
                                prefs::EnterKey enter_key, const std::optional<std::string>& session_id);
// The Talk lane: what is said and heard while Talk is open.
markup::Markup talk_lane();

}  // namespace tessaline_ui::pages::chat_view::frame
