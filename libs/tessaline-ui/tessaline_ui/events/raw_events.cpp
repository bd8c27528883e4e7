/*
 * Turns an event into HTML that shows its JSON, or one of its parts, cut or whole. JSON text goes
 * through a CappedJson sink, which keeps bytes up to its limit and counts the others, so the cut
 * preview and the uncut text share one printer and differ in the limit alone. The raw view puts
 * that preview inside the row drawn by the ordinary renderer. The part view picks a content block
 * by index, type or fingerprint, and a lookup by id ends in the same function as one by index, so
 * the type check stays in one place.
 */
#include "tessaline_ui/events/raw_events.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "tessaline_ui/events/classify.hpp"
#include "tessaline_ui/events/event_fields.hpp"
#include "tessaline_ui/events/previews.hpp"
#include "tessaline_ui/events/refusals.hpp"
#include "tessaline_ui/events/render.hpp"
#include "tessaline_ui/events/rows.hpp"
#include "json/writer.hpp"
#include "web_text/utf8.hpp"

namespace tessaline_ui::events {

namespace raw_events_detail {

using json::Value;

// Room the buffer starts with.
constexpr std::size_t FIRST_ROOM = 1024;

// Level 3 writes a line feed and 6 spaces. A width beyond the literal's run of spaces goes out in
// several pieces, so deep nesting needs no longer literal.
void newline(CappedJson& sink, std::size_t level) {
  static constexpr std::string_view spaces = "\n                                                                ";
  std::size_t width = 2 * level;
  sink.write(spaces.substr(0, 1));
  while (width > 0) {
    const std::size_t piece = std::min(width, spaces.size() - 1);
    sink.write(spaces.substr(1, piece));
    width -= piece;
  }
}

// Escapes before writing, so the sink's limit and counts apply to the JSON text as shown, not to
// the unescaped string.
void write_string(CappedJson& sink, std::string_view text) {
  std::string escaped;
  json::append_escaped(escaped, text);
  sink.write(escaped);
}

// Explicit stack: a deeply nested event cannot exhaust the call stack.
void pretty(CappedJson& sink, const Value& root) {
  // One open container and the index of its next child. The pointer refers into the tree under
  // root, which must stay unchanged while printing.
  struct Frame {
    const Value* value;
    std::size_t next;
  };
  std::vector<Frame> stack;
  // Writes scalars and empty containers at once and pushes only containers with children, so a
  // frame on the stack has at least one child to print before it closes.
  const auto open = [&](const Value& v) {
    if (const Value::Array* items = v.as_array()) {
      if (items->empty()) {
        sink.write("[]");
        return;
      }
      sink.write("[");
      stack.push_back(Frame{&v, 0});
    } else if (const Value::Object* members = v.as_object()) {
      if (members->empty()) {
        sink.write("{}");
        return;
      }
      sink.write("{");
      stack.push_back(Frame{&v, 0});
    } else if (const std::string* text = v.as_string()) {
      write_string(sink, *text);
    } else {
      sink.write(json::to_text(v));
    }
  };
  open(root);
  while (!stack.empty()) {
    Frame& top = stack.back();
    const std::size_t depth = stack.size();
    const Value::Array* items = top.value->as_array();
    const std::size_t size = items != nullptr ? items->size() : top.value->as_object()->size();
    // The depth counts this frame, so children are indented by depth and the closing bracket by
    // one less. An array inside a top-level object has its items at level 2 and its closing
    // bracket at level 1.
    if (top.next == size) {
      newline(sink, depth - 1);
      sink.write(items != nullptr ? "]" : "}");
      stack.pop_back();
      continue;
    }
    if (top.next > 0) sink.write(",");
    newline(sink, depth);
    // Advance the index before calling open: open may push a frame and reallocate the stack, which
    // leaves top dangling. Nothing below the call may use top.
    const std::size_t i = top.next++;
    if (items != nullptr) {
      open((*items)[i]);
    } else {
      const Value::Member& member = (*top.value->as_object())[i];
      write_string(sink, member.key);
      sink.write(": ");
      open(member.value);
    }
  }
}

// The longest prefix of the bytes that is valid UTF-8.
std::size_t valid_prefix(std::string_view bytes) {
  // Stops at the first character that does not decode. If the cap kept two bytes of a three-byte
  // character, the result ends just before those two.
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t next = at;
    if (!web_text::decode_utf8(bytes, next)) break;
    at = next;
  }
  return at;
}

std::string pretty_text(const Value& value) {
  CappedJson sink(SIZE_MAX);
  write_pretty_json(sink, value);
  return sink.kept();
}

}  // namespace raw_events_detail

// Reserves the smaller of the two sizes, because pretty_text passes SIZE_MAX as the limit and
// reserving that much would throw.
CappedJson::CappedJson(std::size_t limit) : limit_(limit) {
  buf_.reserve(std::min(limit, raw_events_detail::FIRST_ROOM));
}

// Counts the bytes that start a character, so one split across two writes counts once. With limit
// 10 and 8 bytes kept, writing 5 keeps 2, drops 3 and returns 5.
std::size_t CappedJson::write(std::string_view bytes) {
  for (const char c : bytes) {
    if (!web_text::is_utf8_continuation(static_cast<unsigned char>(c))) ++chars_;
  }
  const std::size_t room = buf_.size() < limit_ ? limit_ - buf_.size() : 0;
  const std::size_t keep = std::min(room, bytes.size());
  buf_.append(bytes.substr(0, keep));
  dropped_ += bytes.size() - keep;
  return bytes.size();
}

void write_pretty_json(CappedJson& sink, const json::Value& value) { raw_events_detail::pretty(sink, value); }

::markup::Markup raw_json_preview(const json::Value& event) {
  // The whole event is printed even after the buffer is full, since the receipt and the button
  // need the complete byte and character counts.
  CappedJson sink(RAW_JSON_CAP_BYTES);
  write_pretty_json(sink, event);
  const std::string_view kept = sink.kept();
  const std::size_t shown = raw_events_detail::valid_prefix(kept);
  // Bytes of a character split by the cap are kept but not shown, so they join the omitted count:
  // 16384 kept with 16382 shown adds 2 to the dropped bytes.
  const std::size_t omitted = sink.dropped() + (kept.size() - shown);
  std::string out = "<div class=\"event__full-text\"><pre><code>";
  ::markup::append_escaped(out, kept.substr(0, shown));
  out += "</code></pre>";
  if (omitted > 0) {
    out += fmt::format("<p class=\"event__rawjson-receipt\">truncated \u2014 {} more bytes in the transcript</p>",
                       omitted);
    out += full_text_control(event, EventPart::raw, 0, true, sink.chars()).view();
  }
  out += "</div>";
  return ::markup::Markup::assume_safe(std::move(out));
}

::markup::Markup render_raw_event(std::uint64_t seq, const json::Value& event, const LogContext& ctx) {
  if (event.as_object() == nullptr) return {};
  const std::string kind = event_kind(event);
  const json::Value* type = event.find("type");
  std::string raw = "<details class=\"event__rawjson\"><summary>json <code>{ &quot;type&quot;: ";
  ::markup::append_escaped(raw, type != nullptr ? json::to_text(*type) : std::string("null"));
  raw += ", \u2026 }</code></summary>";
  raw += raw_json_preview(event).view();
  raw += "</details>";

  // The first closing angle bracket must end the row's opening tag, so attribute values there must
  // not hold a bare one. The last closing li tag is taken, so nested list items stay inside the
  // body. An empty row finds neither and takes the fallback.
  const std::string row = render_event_partial_ctx(seq, event, ctx).str();
  const std::size_t a = row.find('>');
  const std::size_t b = row.rfind("</li>");
  std::string out;
  // With a at 11 and b at 16, the first 12 characters are the opening tag and the next 4 are the
  // content to fold away.
  if (a != std::string::npos && b != std::string::npos && b > a) {
    out.append(row, 0, a + 1);
    out += raw;
    out += "<details class=\"event__rendered\"><summary>Rendered summary</summary>";
    out.append(row, a + 1, b - (a + 1));
    out += "</details>";
    out.append(row, b);
  } else {
    out = fmt::format("<li class=\"event event--raw-only\" data-seq=\"{}\" data-turn=\"{}\" data-kind=\"",
                      seq,
                      fields::turn_of(event));
    ::markup::append_escaped(out, kind);
    out += "\">";
    out += raw;
    out += "<span class=\"event__meta-line\">";
    ::markup::append_escaped(out, kind);
    out += " \u00B7 no rendered summary</span></li>";
  }
  return ::markup::Markup::assume_safe(std::move(out));
}

std::optional<::markup::Markup> render_full_event_part(const json::Value& event, std::string_view part_text,
                                                       std::optional<std::size_t> block, bool preview) {
  const auto part = part_of_word(part_text);
  if (!part) return std::nullopt;
  std::string text;
  std::size_t index = 0;
  if (*part == EventPart::raw) {
    if (preview) return raw_json_preview(event);
    text = raw_events_detail::pretty_text(event);
  } else {
    const json::Value* content = fields::message_content(event);
    const json::Value::Array* blocks = content != nullptr ? content->as_array() : nullptr;
    if (blocks == nullptr) return std::nullopt;
    const std::string_view type = *part == EventPart::input ? "tool_use" : "tool_result";
    // A given block is an index into the whole content array, not among blocks of the wanted type,
    // and it must have that type. Without one, the first match is used: a text block followed by a
    // tool call gives index 1 for "input".
    if (block) {
      if (*block >= blocks->size() || !fields::string_equals((*blocks)[*block], "type", type)) return std::nullopt;
      index = *block;
    } else {
      const auto found = std::find_if(
          blocks->begin(), blocks->end(), [&](const json::Value& b) { return fields::string_equals(b, "type", type); });
      if (found == blocks->end()) return std::nullopt;
      index = static_cast<std::size_t>(found - blocks->begin());
    }
    const json::Value& chosen = (*blocks)[index];
    if (*part == EventPart::input) {
      const json::Value* input = chosen.find("input");
      if (input == nullptr) return std::nullopt;
      text = raw_events_detail::pretty_text(*input);
    } else {
      text = extract_tool_result_body(chosen);
      // A failed result may carry an operator's denial, whose text then replaces the body. This
      // happens before the preview branch, so the cut and whole views draw the same text.
      if (fields::is_true(chosen, "is_error")) {
        if (auto denial = operator_denial(text, fields::text_or_empty(chosen, "tool_use_id"))) {
          text = std::move(denial->first);
        }
      }
    }
    if (preview) return tool_text_preview(event, *part, index, text);
  }
  std::string out = "<div class=\"event__full-text\">";
  if (*part == EventPart::raw) {
    out += "<pre><code>";
    ::markup::append_escaped(out, text);
    out += "</code></pre>";
  } else {
    out += *part == EventPart::input ? "<pre class=\"event__tool-input\">" : "<pre class=\"event__tool-output\">";
    out += render::pre_text_with_breaks(text).view();
    out += "</pre>";
  }
  out += full_text_control(event, *part, index, false, 0).view();
  out += "</div>";
  return ::markup::Markup::assume_safe(std::move(out));
}

std::optional<::markup::Markup> full_event_part_by_id(const json::Value& event, std::string_view id,
                                                      std::string_view part, std::optional<std::size_t> block,
                                                      bool preview) {
  if (id == full_event_id(event)) return render_full_event_part(event, part, block, preview);
  // Block ids name tool parts only. The loop below drops the 6 characters of "block-", ignores the
  // block argument, and takes the earliest of blocks with equal fingerprints. The type check in
  // render_full_event_part still applies, so a tool call's fingerprint with "result" gives
  // nothing.
  if (part == "raw" || !id.starts_with("block-")) return std::nullopt;
  const json::Value* content = fields::message_content(event);
  const json::Value::Array* blocks = content != nullptr ? content->as_array() : nullptr;
  if (blocks == nullptr) return std::nullopt;
  for (std::size_t i = 0; i < blocks->size(); ++i) {
    if (id.substr(6) == json_fingerprint((*blocks)[i])) return render_full_event_part(event, part, i, preview);
  }
  return std::nullopt;
}

}  // namespace tessaline_ui::events
