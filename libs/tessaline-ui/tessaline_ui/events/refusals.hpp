#pragma once

// Readers of the transcript events and texts that tell of turns that did not
// end normally, and of notices the person should see: the provider refused a
// message, a turn was stopped, the account changed, a child session reported
// back, or the operator declined a tool call. Every reader takes an event (a
// JSON value) or a text and never fails: a value that is not an object, a
// missing member and a member of another type all make its condition false.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "markup/markup.hpp"
#include "json/value.hpp"

namespace tessaline_ui::events {

// An assistant message that is the provider's refusal or an API error.
bool is_refusal_message(const json::Value& event);
// The words of such a message: the "text" of every text item of its
// content, joined with one space.
std::string refusal_text(const json::Value& event);
// The row shown in place of a refused reply.
::markup::Markup refusal_notice_row(std::string_view text);

// A result that ended because the provider refused the turn.
bool is_refused_result(const json::Value& event);
// A result of a turn stopped before it finished.
bool is_stopped_result(const json::Value& event);
// A system notice about the provider account.
bool is_account_notice(const json::Value& event);

// "Child session {name} {phrase}" for a text that opens with a child
// session's notice.
std::optional<std::string> child_notice_summary(std::string_view text);

// The reason and the denial object of an operator's denial inside a tool
// result's text, when the denial names this tool call.
std::optional<std::pair<std::string, json::Value>> operator_denial(std::string_view text, std::string_view tool_use_id);
std::optional<std::string> operator_denial_reason(std::string_view text, std::string_view tool_use_id);

}  // namespace tessaline_ui::events
