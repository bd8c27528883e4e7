/*
 * Turns one transcript event into one line for the phone, or none. person_message first takes the
 * person view of the event and reads the rest from that reduced copy. The event's type then picks
 * a branch that sets the kind, the words and a short code, with text_blocks, prompt_words and
 * words gathering the text. The shared tail adds the id, place, time and truncation mark; approval
 * requests return earlier with their own line form.
 */
#include "tessaline_ui/events/phone_view.hpp"

#include <fmt/format.h>

#include "tessaline_ui/events/classify.hpp"
#include "tessaline_ui/events/event_fields.hpp"
#include "tessaline_ui/events/person_view.hpp"
#include "tessaline_ui/events/prompt_marks.hpp"
#include "tessaline_ui/events/refusals.hpp"
#include "web_text/unicode_text.hpp"

namespace tessaline_ui::events {

namespace phone_view_detail {

using json::Value;
namespace phone = tessaline_ui_contract::ops::phone;

// A non-empty text member, or none.
std::optional<std::string> non_empty(const Value& event, std::string_view key) {
  const std::string* text = fields::string_at(event, key);
  // An empty text counts as absent, so callers go on to their next source.
  if (text == nullptr || text->empty()) return std::nullopt;
  return *text;
}

std::optional<std::string> time_of(const Value& event) {
  if (auto at = non_empty(event, "timestamp")) return at;
  return non_empty(event, "ts");
}

// Content "Hi", reason "offline" and remedy "Retry" give "Not delivered: Hi", a blank line, then
// "offline Retry". Blank parts are skipped without leaving a space.
std::string undelivered_text(const Value& event) {
  const std::string_view content = web_text::unicode_trimmed(fields::text_or_empty(event, "content"));
  std::string tail;
  for (const std::string_view key : {"reason", "remedy"}) {
    const std::string_view part = web_text::unicode_trimmed(fields::text_or_empty(event, key));
    if (part.empty()) continue;
    if (!tail.empty()) tail += ' ';
    tail += part;
  }
  const std::string whole = fmt::format("Not delivered: {}\n\n{}", content, tail);
  // Without reason and remedy the format ends in two line feeds, which this trim removes. The
  // fixed opening words remain even for empty content, so the blank check in person_message keeps
  // such an event.
  return std::string(web_text::unicode_trimmed(whole));
}

}  // namespace phone_view_detail

std::string text_blocks(const json::Value& event, std::string_view separator) {
  const json::Value* content = fields::message_content(event);
  if (content == nullptr) return {};
  if (const std::string* text = content->as_string()) return *text;
  const json::Value::Array* blocks = content->as_array();
  if (blocks == nullptr) return {};
  std::string out;
  bool first = true;
  for (const json::Value& block : *blocks) {
    const std::string* text = fields::string_at(block, "text");
    // Blocks without text, such as the omitted placeholder, are passed over before the separator
    // is written, so they leave no gap.
    if (text == nullptr || web_text::unicode_blank(*text)) continue;
    if (!first) out += separator;
    out += *text;
    first = false;
  }
  return out;
}

std::string prompt_words(std::string_view text) {
  // The fence goes first because joined::split looks for its header at the start of the text.
  const std::string_view after = page_fence::after_page_fence(text);
  const auto messages = joined::split(after);
  if (!messages) return std::string(after);
  std::string out;
  for (std::size_t i = 0; i < messages->size(); ++i) {
    if (i > 0) out += "\n\n";
    // A message inside a joined prompt can carry a fence of its own, so each body is cut again.
    out += web_text::unicode_trimmed(page_fence::after_page_fence((*messages)[i].body));
  }
  return out;
}

std::string words(const json::Value& event, std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) {
    const json::Value* member = event.find(key);
    if (member == nullptr) continue;
    if (const std::string* text = member->as_string(); text != nullptr && !web_text::unicode_blank(*text)) return *text;
    // An object's "message" ends the search even when empty, while a blank plain text lets the
    // next key be tried.
    if (const std::string* message = fields::string_at(*member, "message")) return *message;
  }
  return {};
}

std::optional<tessaline_ui_contract::ops::phone::PersonMessage> person_message(const json::Value& event,
                                                                               std::optional<std::uint64_t> index,
                                                                               std::optional<std::uint64_t> position) {
  using namespace phone_view_detail;
  const auto reduced = person_view(event);
  if (!reduced) return std::nullopt;
  // The type view below points into this copy, which therefore has to live until the function
  // returns.
  const Value& r = *reduced;
  const std::string* type_text = fields::string_at(r, "type");
  if (type_text == nullptr) return std::nullopt;
  const std::string_view type = *type_text;

  if (type == "permission_request") {
    auto request = non_empty(r, "request_id");
    if (!request) return std::nullopt;
    const std::string* tool = fields::string_at(r, "tool_name");
    phone::PersonMessage line =
        phone::PersonMessage::approval_line(std::move(*request),
                                            tool != nullptr ? std::optional<std::string>(*tool) : std::nullopt,
                                            phone::ApprovalState::pending);
    line.at = time_of(r);
    line.position = position;
    line.index = index;
    return line;
  }

  // Notice is the default; the prompt branches and an ordinary reply replace it.
  phone::PersonKind kind = phone::PersonKind::notice;
  std::string text;
  std::optional<std::string> code;
  bool prompt = false;
  if (type == "user") {
    if (!is_user_prompt_event(r)) return std::nullopt;
    kind = phone::PersonKind::you;
    text = prompt_words(text_blocks(r, "\n"));
    prompt = true;
  } else if (type == "user_prompt") {
    if (!is_user_prompt_event(r)) return std::nullopt;
    kind = phone::PersonKind::you;
    text = prompt_words(extract_user_prompt_text_any(r).value_or(""));
    prompt = true;
  } else if (type == "attachment") {
    const Value* attachment = r.find("attachment");
    const std::string* queued = attachment != nullptr ? fields::string_at(*attachment, "prompt") : nullptr;
    if (queued == nullptr) return std::nullopt;
    kind = phone::PersonKind::you;
    text = prompt_words(*queued);
    prompt = true;
  } else if (type == "assistant") {
    text = text_blocks(r, "\n\n");
    // A refusal stays a notice with a code, so it isn't shown as the agent's own reply.
    if (is_refusal_message(r)) {
      code = "refused";
    } else {
      kind = phone::PersonKind::agent;
    }
  } else if (type == "error") {
    text = words(r, {"message", "error"});
    code = "error";
  } else if (type == "system" && is_account_notice(r)) {
    text = words(r, {"text"});
    code = fields::string_equals(r, "subtype", "codex_fallback") ? "codex" : "account";
  } else if (type == "system" && fields::string_equals(r, "subtype", "api_error")) {
    text = words(r, {"message", "error", "text"});
    code = "api_error";
  } else if (type == "system" && fields::string_equals(r, "subtype", "permission_decision")) {
    const std::string outcome = words(r, {"outcome"});
    // An outcome "allowed" reads "Approval allowed". Without an outcome the text stays empty and
    // the blank check drops the event.
    text = outcome.empty() ? std::string() : "Approval " + outcome;
    code = "approval_decision";
  } else if (type == "prompt_undelivered") {
    text = undelivered_text(r);
    code = "undelivered";
  } else {
    return std::nullopt;
  }
  // A prompt is kept without words, for example when it held just a picture; other kinds need text
  // to make a line.
  if (!prompt && web_text::unicode_blank(text)) return std::nullopt;

  phone::PersonMessage line;
  line.v = 1;
  // The uuid wins, then the window index, then the journal position: index 12 gives "t:12",
  // position 7 gives "p:7". The prefixes keep the two numberings from colliding.
  if (auto uuid = non_empty(r, "uuid")) {
    line.id = std::move(uuid);
  } else if (index) {
    line.id = fmt::format("t:{}", *index);
  } else if (position) {
    line.id = fmt::format("p:{}", *position);
  } else {
    line.id = full_event_id(r);
  }
  line.position = position;
  line.index = index;
  line.at = time_of(r);
  line.kind = kind;
  line.text = std::move(text);
  const Value::Array* trimmed = fields::array_at(r, "_chat_trimmed");
  // The mark needs a non-empty list; an absent or empty one means the text is whole.
  line.truncated = trimmed != nullptr && !trimmed->empty();
  line.code = std::move(code);
  return line;
}

}  // namespace tessaline_ui::events
