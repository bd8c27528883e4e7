#pragma once

// The reduced copies of transcript events that people-facing views work
// from. `person_view` keeps what a person reading the conversation needs
// (prompts, reply text, pictures that stay on the machine, turn outcomes,
// errors and a few notices) and drops tool calls, tool output, thinking,
// internal records and every kind of event it does not know. A dropped
// content block leaves the placeholder {"type":"omitted"} in its place, so
// kept blocks keep their positions. `person_context` reduces a window's log
// context (wire form) to what rows drawn from such copies may consult.
//
// Both are pure: the input is never changed.

#include <optional>

#include "json/value.hpp"

namespace tessaline_ui::events {

// The reduced copy of the event, or none when a person never sees it.
std::optional<json::Value> person_view(const json::Value& event);

// What the chat draws of an event: its person view, and the agent's pure
// tool calls and tool results as they are, which the chat keeps folded in
// their turn (the tools a turn ran, with the person's decisions on them).
std::optional<json::Value> chat_view(const json::Value& event);

// The log context without its tool tables (emptied) and with every turn's
// tool-call count set to 0; anything that is not an object comes back as it
// is.
json::Value person_context(json::Value context);

}  // namespace tessaline_ui::events
