/*
 * Reduces transcript events to what a person reading the chat needs and leaves the inner workings
 * of tools out. person_view chooses by the event's type: some events pass whole, some are rebuilt
 * from selected members, and the rest give nothing. chat_view additionally lets pure tool events
 * through untouched, and person_context empties the matching tool facts in a wire context. The
 * helpers return new values and leave their input unchanged. Blocks that are held back become
 * placeholders rather than disappearing, so the remaining ones keep their index.
 */
#include "tessaline_ui/events/person_view.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessaline_ui/events/classify.hpp"
#include "tessaline_ui/events/event_fields.hpp"
#include "tessaline_ui/events/refusals.hpp"
#include "tessaline_ui/events/tool_runs.hpp"
#include "tessaline_ui/events/user_prompts.hpp"
#include "web_text/unicode_text.hpp"

namespace tessaline_ui::events {

namespace person_view_detail {

using json::Value;

// Stands where a block was. Since blocks are addressed by their index in the content list,
// removing one would shift the address of those behind it.
Value omitted() { return Value::object({{"type", "omitted"}}); }

// An object of two members, each moved in: a braced list of members would
// copy every value nested in them.
Value object_of(std::string_view key1, Value value1, std::string_view key2, Value value2) {
  std::vector<std::pair<std::string, Value>> members;
  members.reserve(2);
  members.emplace_back(key1, std::move(value1));
  members.emplace_back(key2, std::move(value2));
  return Value::object(std::move(members));
}

// A copy of the object with only the members `keep` accepts.
template <class Keep>
Value members_where(const Value& object, Keep&& keep) {
  std::vector<std::pair<std::string, Value>> kept;
  // The value must be an object, as the pointer is not tested here; callers check first. Members
  // keep their order.
  for (const Value::Member& member : *object.as_object()) {
    if (keep(member.key)) kept.emplace_back(member.key, member.value);
  }
  return Value::object(std::move(kept));
}

// A copy of the event whose "message" → "content" list has each block
// replaced by `map` of it; the event as it is when the content is no list.
template <class Map>
Value map_blocks(const Value& event, Map&& map) {
  const Value* content = fields::message_content(event);
  const Value::Array* blocks = content != nullptr ? content->as_array() : nullptr;
  if (blocks == nullptr) return event;
  Value::Array mapped;
  mapped.reserve(blocks->size());
  for (const Value& block : *blocks) mapped.push_back(map(block));
  // Message and event are copied before the list is replaced, so the caller's event keeps its full
  // content.
  Value message = *event.find("message");
  message.set("content", Value(std::move(mapped)));
  Value copy = event;
  copy.set("message", std::move(message));
  return copy;
}

// False when the member is missing, is no string or is blank by Unicode's notion of white space.
bool has_words(const Value& value, std::string_view key) {
  const std::string* text = fields::string_at(value, key);
  return text != nullptr && !web_text::unicode_blank(*text);
}

// Works by lists of what may stay, first for the event and then for its message, so a member added
// to events later is dropped until it is listed here. A message that is no object is kept as it
// is.
Value only_fields(const Value& value) {
  if (value.as_object() == nullptr) return value;
  static constexpr std::array<std::string_view, 11> top = {"type",
                                                           "uuid",
                                                           "turn",
                                                           "error",
                                                           "isMeta",
                                                           "message",
                                                           "timestamp",
                                                           "_chat_stub",
                                                           "_chat_trimmed",
                                                           "isApiErrorMessage",
                                                           "is_api_error_message"};
  static constexpr std::array<std::string_view, 8> inner = {
      "id", "type", "role", "model", "usage", "content", "stop_reason", "stop_sequence"};
  Value out = members_where(value, [](std::string_view key) { return std::ranges::find(top, key) != top.end(); });
  if (const Value* message = out.find("message"); message != nullptr && message->as_object() != nullptr) {
    out.set("message",
            members_where(*message, [](std::string_view key) { return std::ranges::find(inner, key) != inner.end(); }));
  }
  return out;
}

// Used for a person's own prompts, where pictures stay along with the text. Content that is a
// plain string passes through unchanged.
Value only_blocks(const Value& event) {
  return map_blocks(event, [](const Value& block) {
    if (block.as_object() != nullptr &&
        (fields::string_equals(block, "type", "text") || fields::string_equals(block, "type", "image"))) {
      return block;
    }
    return omitted();
  });
}

// Gives nothing when the message holds no readable words, for example when it has just tool calls
// or blank text.
std::optional<Value> keep_blocks(const Value& event) {
  const Value* content = fields::message_content(event);
  if (content == nullptr) return std::nullopt;
  if (const std::string* text = content->as_string()) {
    if (web_text::unicode_blank(*text)) return std::nullopt;
    return event;
  }
  const Value::Array* blocks = content->as_array();
  if (blocks == nullptr) return std::nullopt;
  // One text block with words is enough to keep the event; blank text blocks beside it then stay
  // as well. Images are replaced here, unlike in only_blocks.
  const bool any = std::ranges::any_of(*blocks, [](const Value& block) {
    return fields::string_equals(block, "type", "text") && has_words(block, "text");
  });
  if (!any) return std::nullopt;
  return map_blocks(event, [](const Value& block) {
    if (block.as_object() != nullptr && fields::string_equals(block, "type", "text")) return block;
    return omitted();
  });
}

// Any object block with a "text" string counts, whatever its type, but just its type and text are
// copied. A block without a type gets null there.
Value refusal_words(const Value& event) {
  return map_blocks(event, [](const Value& block) {
    const std::string* text = block.as_object() != nullptr ? fields::string_at(block, "text") : nullptr;
    if (text == nullptr) return omitted();
    const Value* type = block.find("type");
    return Value::object({{"type", type != nullptr ? *type : Value()}, {"text", *text}});
  });
}

// Keeps the pictures in a user event's tool results as stubs. Content of a text block and a tool
// result holding words and a PNG becomes a placeholder and a tool result holding a placeholder and
// an image stub with the media type.
std::optional<Value> picture_stub(const Value& event) {
  if (!fields::string_equals(event, "type", "user")) return std::nullopt;
  const std::string* uuid = fields::string_at(event, "uuid");
  // The stub carries no picture data, so an event without a usable uuid is dropped. The limit of
  // 200 counts bytes, not characters.
  if (uuid == nullptr || uuid->empty() || uuid->size() > 200) return std::nullopt;
  const Value* content = fields::message_content(event);
  const Value::Array* blocks = content != nullptr ? content->as_array() : nullptr;
  if (blocks == nullptr) return std::nullopt;
  std::size_t pictures = 0;
  Value::Array stubbed;
  for (const Value& block : *blocks) {
    const Value::Array* items = fields::array_at(block, "content");
    if (!fields::string_equals(block, "type", "tool_result") || items == nullptr) {
      // Both lists are filled one for one, here and in the inner loop, so a picture keeps its
      // block and item position.
      stubbed.push_back(omitted());
      continue;
    }
    Value::Array inner;
    for (const Value& item : *items) {
      if (const auto media = picture_media(item)) {
        ++pictures;
        inner.push_back(object_of("type", "image", "source", object_of("type", "machine", "media_type", *media)));
      } else {
        inner.push_back(omitted());
      }
    }
    stubbed.push_back(object_of("type", "tool_result", "content", Value(std::move(inner))));
  }
  // Tool results without any picture leave nothing for a person to see.
  if (pictures == 0) return std::nullopt;
  std::vector<std::pair<std::string, Value>> members;
  members.emplace_back("type", "user");
  members.emplace_back("uuid", *uuid);
  members.emplace_back("message", object_of("role", "user", "content", Value(std::move(stubbed))));
  if (const std::string* ts = fields::string_at(event, "timestamp")) members.emplace_back("timestamp", *ts);
  return Value::object(std::move(members));
}

// Rebuilds the event from the prompt and three outer members; whatever else the event or its
// attachment holds is left behind.
std::optional<Value> queued_prompt(const Value& event) {
  const Value* attachment = event.find("attachment");
  if (attachment == nullptr || !fields::string_equals(*attachment, "type", "queued_command") ||
      !has_words(*attachment, "prompt")) {
    return std::nullopt;
  }
  std::vector<std::pair<std::string, Value>> members = {
      {"attachment",
       Value::object({{"type", "queued_command"}, {"prompt", *fields::string_at(*attachment, "prompt")}})}};
  // Members the event lacks are left out rather than set to null.
  for (const std::string_view key : {"type", "uuid", "timestamp"}) {
    if (const Value* member = event.find(key)) members.emplace_back(std::string(key), *member);
  }
  return Value::object(std::move(members));
}

}  // namespace person_view_detail

std::optional<json::Value> person_view(const json::Value& event) {
  using namespace person_view_detail;
  if (event.as_object() == nullptr) return std::nullopt;
  const std::string* type_text = fields::string_at(event, "type");
  if (type_text == nullptr) return std::nullopt;
  const std::string_view type = *type_text;
  if (type == "user") {
    // Blocks are reduced before fields, and both steps are needed: the first leaves the outer
    // members alone, the second does not look inside the content list.
    if (is_user_prompt_event(event)) return only_fields(only_blocks(event));
    // A user event that is no prompt can still hold pictures returned by tools.
    return picture_stub(event);
  }
  if (type == "user_prompt") {
    if (is_user_prompt_event(event)) return event;
    return std::nullopt;
  }
  if (type == "assistant") {
    // Must come before keep_blocks, which would drop a refusal that has no block of type "text"
    // with words in it.
    if (is_refusal_message(event)) return only_fields(refusal_words(event));
    if (auto kept = keep_blocks(event)) return only_fields(*kept);
    return std::nullopt;
  }
  if (type == "attachment") return queued_prompt(event);
  // Works the other way round from only_fields: every member but this one passes, including new
  // ones.
  if (type == "result") return members_where(event, [](std::string_view key) { return key != "permission_denials"; });
  if (type == "error" || type == "prompt_queued" || type == "prompt_delivered" || type == "prompt_cancelled" ||
      type == "prompt_undelivered" || type == "permission_request") {
    return event;
  }
  if (type == "system") {
    if (fields::string_equals(event, "subtype", "api_error") ||
        fields::string_equals(event, "subtype", "permission_decision") || is_account_notice(event)) {
      return event;
    }
  }
  // Types not named above, and system events of other kinds, are held back by default.
  return std::nullopt;
}

std::optional<json::Value> chat_view(const json::Value& event) {
  // Tested first, because person_view would drop or reduce these events.
  if (is_pure_tool_event(event)) return event;
  return person_view(event);
}

// Takes the context by value and edits that copy. A context that is no object comes back as it
// was.
json::Value person_context(json::Value context) {
  if (context.as_object() == nullptr) return context;
  for (const std::string_view key :
       {"tool_ms", "result_calls", "tool_outcomes", "result_permissions", "merged_receipts"}) {
    // Emptied rather than removed, because LogContext::from_wire refuses a table that lacks a
    // member. A member that was absent is not added.
    if (context.find(key) != nullptr) context.set(std::string(key), json::Value(json::Value::Array{}));
  }
  if (const json::Value* turns = context.find("turn_meta"); turns != nullptr && turns->as_array() != nullptr) {
    json::Value::Array reduced = *turns->as_array();
    for (json::Value& entry : reduced) {
      // The tool count is the third element: [12, 3400, 5] becomes [12, 3400, 0]. It is zeroed in
      // place since read_turn_meta requires a number there; seq and duration stay.
      if (json::Value::Array* items = entry.as_array(); items != nullptr && items->size() > 2)
        (*items)[2] = json::Value(0);
    }
    context.set("turn_meta", json::Value(std::move(reduced)));
  }
  return context;
}

}  // namespace tessaline_ui::events
