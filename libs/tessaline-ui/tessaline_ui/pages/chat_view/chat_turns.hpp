#pragma once

// The turn cards of the chat page: one `section` per turn of the window
// (its prompts, pictures, child-session notices, queued messages and the
// reply with its actions), and one pending card per prompt still waiting to
// be sent. Cards are drawn inside the request and event-environment scopes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "markup/markup.hpp"
#include "tessaline_ui/pages/chat_view/chat_reply.hpp"
#include "tessaline_ui/pages/chat_view/chat_window.hpp"

namespace tessaline_ui::pages::chat_view {

// Which message of a turn a copy control copies.
enum class CopyPart : std::uint8_t { Prompt, Reply };

// The card of one turn. `embed` leaves only the copy control among the
// reply's actions.
markup::Markup render_turn(std::string_view channel, const Turn& turn, const Window& window, bool embed);

// Whether a record is the person's own prompt: a "user" event of the
// prompt class, or a "user_prompt" whose words open with no harness tag.
bool is_prompt_record(const json::Value& event);

// A turn's records read where they are kept (each `event` points into
// them and outlives the reading), in the wire's order, with the turn's own
// stop.
struct TurnRecords {
  struct Record {
    std::uint64_t index = 0;
    const json::Value* event = nullptr;
  };
  std::vector<Record> records;
  bool stopped = false;

  static TurnRecords of(const Turn& turn);
};

// The reply of a turn: its "assistant", "result" and "error" records summed
// up, the turn's own stop added.
Reply turn_reply(const Turn& turn);
Reply turn_reply(const TurnRecords& turn);

// The actions under a turn's reply: its copy control and, but in embed
// form, "fork from here", the model, cost and duration, and the link to the
// turn ("turn N"). The card draws them; the session's stream sends them
// drawn the same when a turn ends live, so the live card gets them too.
markup::Markup reply_actions(std::string_view channel, std::uint64_t number, const Reply& reply, bool embed);

// What the turn's tools did: its tool calls, each with its result and the
// person's decision on it, drawn as the log draws them and folded under one
// line ("3 tool calls"); empty for a turn that called no tool. The session's
// stream sends it drawn again with each tool row of a live turn, which the
// page script puts in place of the card's fold.
markup::Markup tool_trace(const Turn& turn);
markup::Markup tool_trace(const TurnRecords& turn);
std::string tool_calls_line(std::size_t calls);

// The card of a pending prompt numbered `number`; `stream_mark` lets it
// carry the window's `live_turn` as `data-stream-turn`.
markup::Markup pending_card(std::uint64_t number, const Pending& prompt, bool stream_mark,
                            std::optional<std::uint64_t> live_turn);

// A prompt message of the person.
markup::Markup prompt_card(std::uint64_t turn_number, std::uint64_t index, const json::Value& event,
                           std::string_view prompt_text);

// The body of a prompt message: the hidden "You said:", then the prompt
// (with `data-seq` when `with_index`) or "(empty prompt)".
markup::Markup prompt_body(bool with_index, std::uint64_t index, std::optional<std::string_view> text);

// The copy control of one message; `copy_text` spares the copy island a
// request (prompts only).
markup::Markup copy_control(std::uint64_t turn_number, CopyPart part, std::optional<std::string_view> copy_text);

// The prompt of a queued-command attachment, unchanged, when it is not
// blank, opens with no harness tag and is not a child-session notice.
std::optional<std::string> queued_command_text(const json::Value& event);

}  // namespace tessaline_ui::pages::chat_view
