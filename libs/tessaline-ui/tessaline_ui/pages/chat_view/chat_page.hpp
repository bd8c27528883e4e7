#pragma once

// The chat page: the whole document around a session's conversation
// (`page`) and the conversation itself (`body`): the strips above it, the
// window toolbar, the turn list newest first, the held messages, the Talk
// lane, the live-stream root and the page scripts. The markup is a contract
// with the chat page script, htmx and its server-sent-events extension.
//
// The channel enters every address of the page (the session address, the
// older and latest links, `sse-connect`, `data-sse-base`) as one encoded path
// segment, so no channel can add a query, a fragment or a path step.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "markup/markup.hpp"
#include "tessaline_ui/pages/chat_view/chat_frame.hpp"
#include "tessaline_ui/pages/session_head/session_head.hpp"
#include "tessaline_ui/pages/chat_view/chat_window.hpp"

namespace tessaline_ui::pages::chat_view {

// The voice instructions a Talk prompt starts with; the page script strips
// them from prompt text it draws itself.
inline constexpr std::string_view VOICE_MARKER =
    "(We're talking live by voice: you hear me, and I hear you. Answer the way you'd speak: one to three short, "
    "plain sentences first, no markdown, lists, code or file paths. If more detail helps, add it after a blank line "
    "for my screen.)";
inline constexpr std::string_view VOICE_MARKER_REPLACING =
    "(We're talking live by voice: you hear me, and I hear you. Answer the way you'd speak: one to three short, "
    "plain sentences first, no markdown, lists, code or file paths. If more detail helps, add it after a blank line "
    "for my screen. This completes and replaces my last message, which was cut off.)";

// The pieces of a chat page the route draws before its conversation.
struct Parts {
  std::optional<std::uint64_t> older_page;  // turns the load-older link asks for; absent: the window's page
  markup::Markup goal_slot;                 // first of the strips
  markup::Markup subagents;                 // second of the strips
  markup::Markup goal_listener;             // last child of the live-stream root
  markup::Markup composer;                  // after the scroll area
  std::optional<std::string> viewer_principal;
  std::optional<markup::Markup> permission_panel;  // between the scroll area and the composer
  bool recap = false;                              // draw the recap lane
  bool embed = false;
  bool focus = false;
};

// The conversation markup. Needs the request and event-environment scopes.
markup::Markup body(std::string_view channel, const Window& window, const Parts& parts);

// The whole document with the session rail; `head` is absent when the head
// read had not answered (the page then fetches it after loading). Needs the
// request and event-environment scopes.
markup::Markup page(const rail::Facts& rail, std::string_view channel, const session_head::Head* head,
                    const Window& window, const Parts& parts);

}  // namespace tessaline_ui::pages::chat_view
