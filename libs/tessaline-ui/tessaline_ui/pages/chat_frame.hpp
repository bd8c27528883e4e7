#pragma once

// The session frame around the chat page, in its plain form: the checked
// session head and its markup, the answers of a session page that failed
// (beside the session rail), and the small pieces the chat body places (the
// composer, the subagents section, the Talk lane, the latest anchor). The
// session page and composer bar modules draw the full forms; the chat view
// stands on these until they take over.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "markup/markup.hpp"
#include "tessaline_ui/answer.hpp"
#include "tessaline_ui/pages/composer_bar_facts.hpp"
#include "tessaline_ui/pages/rail_facts.hpp"
#include "tessaline_ui/pages/subagent_facts.hpp"
#include "tessaline_ui/pages/rail_status.hpp"
#include "tessaline_ui/prefs.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/ops/sessions_head.hpp"
#include "tessaline_ui_contract/ops/sessions_subagents.hpp"

namespace tessaline_ui::pages::chat_view::frame {

using Now = std::chrono::sys_time<std::chrono::nanoseconds>;

// A checked session head.
struct Head {
  std::string channel;
  tessaline_ui_contract::ops::sessions::SessionRow session;
  std::optional<std::string> parent_id;
  std::vector<tessaline_ui_contract::ops::live::PermissionFact> permissions;
};

// The head needs its session row; the fallback parent is used when the head
// names none. An incomplete head gives the chat view's missing-facts failure.
tessaline_ui_contract::Result<Head> head_from_read(tessaline_ui_contract::ops::sessions::SessionHead read,
                                                   std::optional<std::string> fallback_parent);

// The session name heading with its view word.
markup::Markup session_name(std::string_view channel, std::string_view view);
// The full session head: name, status and the pills the live stream fills
// (`#status-pill`, `#cost-pill`, `#ctx-meter`). Needs a scope.
markup::Markup detail_head(const Head& head, std::string_view view, bool snapshot);
// The compact head of an embedded view.
markup::Markup embed_head(const Head& head);
// The session's open permission requests.
markup::Markup permission_panel(const Head& head);

// The error drawn as a whole page (status by the error, 502 for a success
// status).
Answer refused_page(tessaline_ui_contract::PortError error);
// The refusal inside the session frame. Needs a scope.
Answer refused_in_pane(const rail::Facts& rail_facts, std::string_view channel, const Head* head,
                       tessaline_ui_contract::PortError error);
// The session is not on this machine: 404 inside the session frame, marked
// as the machine's own answer. Needs a scope.
Answer missing_in_pane(const rail::Facts& rail_facts, std::string_view channel, const tessaline_ui_contract::PortError& error);

// The content of the activity line above the chat, from the checked facts:
// nothing unless an agent runs or waits or a shell or monitor runs; then a
// poll marker (`data-sa-poll`) while something runs, and a `details` of
// class "sa-line" whose summary counts what runs and whose panel lists the
// subagents and the background tasks.
markup::Markup activity_line(const subagents::Facts& facts);
// The activity section of the chat: the line's container with its refresh
// island (`subagents::render_section_when`, line place). Needs a scope.
markup::Markup subagents_section(const subagents::Facts& facts, std::string_view channel);

// The session's message box. Needs a scope.
markup::Markup session_composer(std::string_view channel, rail::Status status, const composer_bar::ComposerFacts& facts,
                                prefs::EnterKey enter_key);
// The Talk lane (empty until a voice conversation runs).
markup::Markup talk_lane();
// The empty `div#latest` that ends the log.
markup::Markup latest_anchor();
// The hidden swap target of the head's status dot.
markup::Markup head_status_dot_sse_target();

}  // namespace tessaline_ui::pages::chat_view::frame
