#pragma once

// The session head, which every page of one session is drawn around: the
// session's address, which every page of one session and every link to a
// session is built from; the head's facts and their checks; the head's markup
// (name, pills, action forms, family, permission cards, fork form and the two
// dialogs); the route state of a session page, its finished answer and the
// pieces of the pages a failed post answers. The session module's routes
// (session/) and every session page build on it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "markup/markup.hpp"
#include "tessaline_ui/base.hpp"
#include "net/response.hpp"
#include "tessaline_ui/answer.hpp"
#include "tessaline_ui/pages/account_facts/account_facts.hpp"
#include "tessaline_ui/pages/rail/rail_facts.hpp"
#include "tessaline_ui/pages/rail/rail_status.hpp"
#include "tessaline_ui/pages/session_views/session_views.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui/request_view.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/ops/sessions_head.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"

namespace tessaline_ui::pages::session_head {

// A finished answer with the failure it carries: the page host reads the
// failure from the answer's extensions.
struct Finished {
  Answer answer;
  std::optional<tessaline_ui_contract::PortError> failure;
};

// ---- the head's facts ----------------------------------------------------

// The fork facts of the head.
struct Fork {
  std::optional<std::uint64_t> transcript_bytes;  // the transcript's size on disk
  std::string suggested_fork_name;                // the machine's name for a fork
  std::optional<std::string> settings_model;      // the model of the session's settings
  bool no_transcript = false;                     // the session has never run a turn

  bool operator==(const Fork&) const = default;
};

// A session related to the head: the one that started it, or a child.
struct Relative {
  std::string channel;
  bool background = false;  // the row carries a `background` record
  bool needs_you = false;   // the machine says it waits for the person
  rail::Status status = rail::Status::Starting;

  bool operator==(const Relative&) const = default;
};

// One open permission request as its card draws it.
struct Permission {
  std::string request_id;
  std::string tool_name;
  std::optional<std::string> description;
  std::optional<std::string> decision_reason;
  std::optional<std::string> blocked_path;
  std::optional<std::string> agent_id;
  json::Value input;  // the tool's input, any JSON value
  bool requires_user_interaction = false;

  bool operator==(const Permission&) const = default;
};

// The facts of one session's head, checked all or nothing by `from_read`.
struct Head {
  std::string channel;
  tessaline_ui_contract::ops::sessions::SessionRow session;  // the whole row
  rail::Status status = rail::Status::Starting;
  std::string project_dir;
  std::optional<std::string> worktree_branch;
  std::vector<std::string> tags;
  std::optional<std::string> account;
  std::optional<std::string> provider_account;
  bool pinned = false;
  std::optional<std::string> parent_channel;
  std::optional<std::int32_t> fork_turn;
  Fork fork;
  std::optional<std::string> renamed_to;
  std::optional<Relative> started_by;
  std::vector<Relative> children;
  std::vector<Permission> permissions;  // in the machine's order
  std::optional<bool> can_answer;       // absent: the viewer may answer
  std::optional<bool> resumable;
  std::optional<session_views::CostFact> cost;        // absent: the long-session note
  std::optional<session_views::ContextFact> context;  // absent: an empty meter, or the note
  bool context_not_shown = false;                     // no count and not measured: the note

  bool operator==(const Head&) const = default;

  // Checks the machine's head answer and keeps what the head draws. The
  // parent hint is the `parent_id` of this session's row in the rail's list,
  // used when the answer names no parent. Any missing fact gives
  // `missing_facts()`; no partial head is ever made.
  static tessaline_ui_contract::Result<Head> from_read(tessaline_ui_contract::ops::sessions::SessionHead read,
                                                       std::optional<std::string> parent_hint);
};

// The cost record as a fact: none when it holds no amount at all, the fact
// when it has `head_total_usd` and `turn_count`, else `missing_facts()`.
tessaline_ui_contract::Result<std::optional<session_views::CostFact>> cost(
    const tessaline_ui_contract::ops::live::LiveCost& record);
// The context record as a fact: none without `used`; `missing_facts()` for a
// count whose `measured` is absent.
tessaline_ui_contract::Result<std::optional<session_views::ContextFact>> context(
    const tessaline_ui_contract::ops::live::LiveContext& record);
// A family row as a relative; its status must be one of the seven words.
tessaline_ui_contract::Result<Relative> relative(const tessaline_ui_contract::ops::sessions::SessionRow& row);
// A permission request as a card; it needs its tool name, input and
// interaction flag.
tessaline_ui_contract::Result<Permission> permission(tessaline_ui_contract::ops::live::PermissionFact fact);
// The one failure of an incomplete head answer (code `refused`).
tessaline_ui_contract::PortError missing_facts();

// ---- the head's action forms (need a rendering scope) ----------------------

// The view a rename comes back to: `chat`, `info`, `tags`, `changes` or
// `settings` as they are, `chat` for anything else.
std::string_view rename_tab(std::string_view view);
markup::Markup sleep_form(std::string_view channel, std::string_view view, std::string_view button_class);
markup::Markup pin_form(std::string_view channel, std::string_view view, bool pinned, std::string_view button_class,
                        std::string_view pinned_class);
markup::Markup fork_link(std::string_view channel, std::string_view cls);
// The tags a flow run puts on the sessions it starts.
bool is_flow_machinery_tag(std::string_view tag);
// The first `cap` ordinary tags as chips with their remove forms, a link to
// the Tags tab for the rest, and the add form.
markup::Markup editable_tag_chips_capped(std::string_view channel, std::string_view back,
                                         const std::vector<std::string>& tags, std::size_t cap);
// The family strip: "Started by" and the child sessions with their fold.
// Empty when the head has neither.
markup::Markup family_strip(const Head& head);

// ---- the permission cards --------------------------------------------------

// Every card of the session, one after the other; empty for no request.
// Needs a rendering scope.
markup::Markup permission_cards(std::string_view channel, const std::vector<Permission>& permissions, bool may_answer);
// The "Tool permissions" section of the head. Needs a rendering scope.
markup::Markup permission_panel(const Head& head);
// One edit as a before/after block.
markup::Markup permission_edit_diff(const json::Value& edit);
// A string as it is, any other value as pretty JSON (two spaces, members in
// key order).
std::string permission_input_text(const json::Value& value);
// Letters, digits and "-._~" kept, every other byte as "%XX".
std::string permission_path_segment(std::string_view text);

// ---- the fork form ---------------------------------------------------------

// The person's entries of a fork.
struct ForkValues {
  std::optional<std::string> name;
  std::optional<std::int32_t> turn_index;
  std::optional<std::string> initial_prompt;
  std::optional<std::uint64_t> turn;  // the asked-for turn number (the fork page's query)

  bool operator==(const ForkValues&) const = default;
};

// One turn a session can be forked at.
struct ForkTurn {
  std::string prompt;
  std::uint64_t number = 0;
  std::uint64_t last_number = 0;
  std::int32_t turn_index = 0;

  bool operator==(const ForkTurn&) const = default;
};

// The fork form (`picker`: the turn list drawn in place with Cancel and
// submit; clear: a select that loads itself). Needs a rendering scope.
markup::Markup fork_form(std::string_view form_id, const Head& head, const ForkValues& values,
                         const std::optional<std::string>& error, bool picker, const std::vector<ForkTurn>& turns);
markup::Markup fork_turn_picker(std::string_view select_id, const std::vector<ForkTurn>& turns,
                                const ForkValues& values);
// "1023 B", "2 KB", "1.5 MB".
std::string transcript_size(std::uint64_t bytes);

// ---- the head (need a rendering scope) -------------------------------------

markup::Markup detail_head(const Head& head, const std::optional<account_facts::Accounts>& accounts,
                           std::string_view view, bool snapshot);
markup::Markup embed_head(const Head& head);
markup::Markup session_name(std::string_view channel, std::string_view view);
markup::Markup focus_link(std::string_view channel);
markup::Markup popout_link(std::string_view channel);
markup::Markup focus_exit(std::string_view channel);
markup::Markup popout_glyph();
// The flow run that opened the session, from its "flow:" and "flow_run:"
// tags, or nothing.
std::optional<std::string> flow_run_link(const std::vector<std::string>& tags);
markup::Markup head_chip_name_only(std::string_view channel, const std::optional<std::string>& account);

// ---- the route state and the answer as the server sends it ------------------

// The route state of every session route: the mount's frame and the
// machine's port.
struct PageState {
  request::Frame frame;
  std::shared_ptr<const tessaline_ui_contract::UiPort> port;
};

// The server's response of a finished answer: its headers, an HTML content
// type when it names none, its body, and its failure in the extensions.
net::Response to_response(Finished finished);

// ---- the pages a failed post answers ---------------------------------------

// Whether a head lacks what the error page's head draws: `resumable` of a
// live session (starting, running or busy), whose Sleep control hangs on it.
bool error_head_incomplete(const Head& head);

// The page a post of the session lands on, as a request target below the
// mount: the session's page that the checked `back` names (a return path,
// beginning with the session's address), else the session's chat with the
// post's query. A post hands it to the pages above in place of its own
// target, so that a session renamed on its machine sends the browser there
// under the new name: the post's own address is a POST-only route, which
// the browser would ask for with GET and get 405. Needs a rendering scope.
RequestTarget post_landing(std::string_view channel, const RequestTarget& post,
                           std::optional<std::string_view> back = std::nullopt);
// A post's answer as it goes out: when it sends the browser on (303) and
// htmx sent the post, the address goes as `HX-Redirect` on an empty 200,
// since htmx follows a 303 itself and would swap the page it lands on into
// the post's target.
Finished landed(Finished finished, const RequestView& request);
// The error document: the head (none in focus mode, the compact one
// embedded), what happened, why, optional details and the way back. Needs a
// rendering scope.
markup::Markup composer_error_page(const rail::Facts& rail_facts, const Head& head, std::string_view what,
                                   std::string_view why, const std::optional<std::string>& details);

}  // namespace tessaline_ui::pages::session_head
