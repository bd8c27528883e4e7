#pragma once

// What a transcript event is: the class of a "user" event (a person's
// prompt, tool results, a harness-made text or bookkeeping), the harness
// wrapper tags, metadata and chat-relevant events, and the event's stable
// identifier. Also the rows of harness notices, account notices and
// metadata events, and the prompt-text readers other rows share.
//
// Every function is total: unusual shapes fall into meta, "notice", empty
// bodies or the fingerprint.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "markup/markup.hpp"
#include "json/value.hpp"

namespace tessaline_ui::events {

// The class of a "user" event.
enum class UserEventClass : std::uint8_t {
  prompt,       // what the person typed
  tool_result,  // tool results handed back to the agent
  harness,      // a text the agent's harness wrote, opening with a wrapper tag
  meta,         // bookkeeping
};

struct UserEventKind {
  UserEventClass cls = UserEventClass::meta;
  // The wrapper tag's name, for `harness` only.
  std::string tag;
  friend bool operator==(const UserEventKind&, const UserEventKind&) = default;
};

// The class of a "user" event (the caller has checked the type).
UserEventKind classify_user_event(const json::Value& event);

// The harness wrapper tag that opens a text ("system-reminder",
// "tessaline-child", "teammate-message", "task-notification", or a name
// beginning "local-command-"), as a slice of the text, or none.
std::optional<std::string_view> harness_tag(std::string_view text);

// The folded row of a harness-made text: a one-line summary (the child
// session's line, or "harness notification · " and the tag) over the text.
::markup::Markup render_harness_notice(std::uint64_t seq, std::uint64_t turn, std::string_view time_text,
                                       std::string_view text);

// The receipt row of an account notice; text and detail are cleaned with
// `normalize_receipt_text`, and an empty detail leaves out the details.
::markup::Markup notice_row(std::string_view mark, std::string_view text, std::string_view detail);

// The row of a metadata event of the given kind ("stderr", "progress",
// "user:meta", "agent-name", "custom-title", "process_exit",
// "queue-operation", "rate_limit_event", or any other word), a bookkeeping
// row (`data-meta="1"`).
::markup::Markup render_meta(std::uint64_t seq, std::uint64_t turn, std::string_view time_text, std::string_view kind,
                             const json::Value& event);

// A metadata type, or a "user" event classed as meta.
bool is_meta_event(const json::Value& event);
// Whether an event matters to the chat and its live updates.
bool is_chat_relevant(const json::Value& event);

// The event's "uuid" when it is a non-empty text, else "sha256-" and the
// event's `json_fingerprint`.
std::string full_event_id(const json::Value& event);

// The 64 lower-case hex digits of the SHA-256 of the value's compact JSON,
// written exactly as the contract's JSON writer writes a free value (members
// in ascending byte order of their keys, integers in decimal, floats in the
// writer's one shortest round-trip form: 1.0, 0.25, 1e16, 1.5e-7), streamed
// into the digest without building the text.
std::string json_fingerprint(const json::Value& value);

// A bookkeeping event that may stand inside a tool run: a metadata event, or
// any event whose type is not one of "user", "error", "result",
// "assistant", "user_prompt", "turn_complete".
bool tool_run_meta(const json::Value& event);

// The skill a synthetic or meta event announces ("Base directory for this
// skill: …/name/"), or none.
std::optional<std::string> skill_loaded_name(const json::Value& event);

// "message" → "content": a text as it is, or the "text" of each "text"
// block joined by line feeds (possibly empty); none otherwise.
std::optional<std::string> extract_user_prompt_text(const json::Value& event);
// A non-empty top-level "text"; else a "user" event's prompt text; else a
// "user_prompt" event's "content" text.
std::optional<std::string> extract_user_prompt_text_any(const json::Value& event);
// A "user" event classed as a prompt, or a "user_prompt" event whose text
// opens with no harness tag.
bool is_user_prompt_event(const json::Value& event);

}  // namespace tessaline_ui::events
