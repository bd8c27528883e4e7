/*
 * Builds the short texts of tool calls and results, and the addresses and buttons that switch
 * between a preview and the full part. tool_text_preview cuts a text and, when something was cut,
 * adds the control from full_text_control, whose address comes from full_part_href and
 * block_ref_id. extract_tool_result_body turns a result's items into text and asks
 * tool_image_source which pictures need words instead. The functions keep no state and work from
 * their arguments alone.
 */
#include "tessaline_ui/events/previews.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "markup/builder.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/events/classify.hpp"
#include "tessaline_ui/events/event_fields.hpp"
#include "tessaline_ui/events/render.hpp"
#include "tessaline_ui/events/row_text.hpp"
#include "tessaline_ui/events/utf8.hpp"
#include "json/writer.hpp"
#include "web_text/unicode_text.hpp"
#include "web_text/utf8.hpp"

namespace tessaline_ui::events {

namespace {

using json::Value;

constexpr std::string_view PREVIEW_DOT = " \u00B7 ";

// A media type a data address may carry: "image/" and more, made of ASCII
// letters, digits and "+-./" only.
bool data_media_type(std::string_view s) {
  // The narrow character set keeps ";" and "," out, which would end the media type early inside a
  // data address: "image/svg+xml" passes, "image/png;x=1" does not.
  return s.size() > 5 && s.starts_with("image/") && std::ranges::all_of(s, [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
                  c == '.' || c == '/';
         });
}

// The first of the members that is present, or nullptr.
const Value* first_present(std::initializer_list<const Value*> members) {
  for (const Value* member : members) {
    // Present means the member exists, whatever its type. A number found first stops the search,
    // and the caller then finds no text in it.
    if (member != nullptr) return member;
  }
  return nullptr;
}

// Recurses once per nesting level. The caller has already placed the cursor, so a value writes its
// opening bracket at once and indents its children by two spaces per level: a member at depth 1
// gets two spaces, one at depth 2 gets four.
void pretty_into(std::string& out, const Value& v, std::size_t depth) {
  auto newline = [&](std::size_t level) {
    out.push_back('\n');
    out.append(2 * level, ' ');
  };
  switch (v.kind()) {
    case Value::Kind::array: {
      const Value::Array& items = *v.as_array();
      if (items.empty()) {
        out.append("[]");
        return;
      }
      out.push_back('[');
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out.push_back(',');
        newline(depth + 1);
        pretty_into(out, items[i], depth + 1);
      }
      // The closing bracket goes back to the container's own depth, one level left of its items.
      newline(depth);
      out.push_back(']');
      return;
    }
    case Value::Kind::object: {
      const Value::Object& members = *v.as_object();
      if (members.empty()) {
        out.append("{}");
        return;
      }
      out.push_back('{');
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0) out.push_back(',');
        newline(depth + 1);
        json::append_escaped(out, members[i].key);
        out.append(": ");
        pretty_into(out, members[i].value, depth + 1);
      }
      newline(depth);
      out.push_back('}');
      return;
    }
    default: out += json::to_text(v);
  }
}

}  // namespace

std::string_view part_word(EventPart part) {
  switch (part) {
    case EventPart::raw: return "raw";
    case EventPart::input: return "input";
    case EventPart::result: return "result";
  }
  // Reached only by a value outside the enumeration; the switch has no default, so compilers can
  // warn when a new part lacks a word.
  return "raw";
}

std::optional<EventPart> part_of_word(std::string_view word) {
  if (word == "raw") return EventPart::raw;
  if (word == "input") return EventPart::input;
  if (word == "result") return EventPart::result;
  return std::nullopt;
}

std::string single_line_preview(std::string_view text, std::size_t max) {
  // Folds only as far as the cut needs, so a long text costs its first
  // `max` characters, not its length.
  std::string out;
  // Counts the characters written to the output, folded spaces included. The loop stops once the
  // count passes max, which proves that a cut is needed. For "ab  cd" and max 4 the count reaches
  // 5 at "d", and the result is "ab " plus the ellipsis, four characters.
  std::size_t chars = 0;
  bool pending_space = false;
  for (std::size_t at = 0; at < text.size() && chars <= max;) {
    const Decoded d = decode_at(text, at);
    if (web_text::is_unicode_space(d.cp)) {
      // A space is remembered and written only before the next visible character, so leading and
      // trailing white space vanish and trailing space alone causes no cut.
      pending_space = !out.empty();
    } else {
      if (pending_space) {
        out.push_back(' ');
        ++chars;
        pending_space = false;
      }
      out.append(text.substr(at, d.length));
      ++chars;
    }
    at += d.length;
  }
  if (chars <= max) return out;
  // With max 0 there is no room even for the ellipsis, and max - 1 below would wrap around.
  if (max == 0) return {};
  std::string cut(web_text::utf8_first_chars(out, max - 1));
  cut += "\u2026";
  return cut;
}

std::string tool_arg_preview(std::string_view name, const Value* input) {
  if (input == nullptr) return {};
  if (name == "Bash") {
    // A command that is missing or not a text gives an empty preview, and later lines of a script
    // are left out.
    const std::string_view line = row_text::first_line(fields::text_or_empty(*input, "command"));
    return row_text::cut_with_dots(line, 160);
  }
  const Value::Object* members = input->as_object();
  if (members == nullptr) return {};
  std::string out;
  // An input {"limit":5,"path":"a.txt"} becomes "limit=5 · path=a.txt". Text values go in without
  // quotes, others as JSON, and keys and values are each cut so one long entry cannot crowd out
  // the other.
  for (std::size_t i = 0; i < members->size() && i < 2; ++i) {
    const Value::Member& m = (*members)[i];
    if (i > 0) out += PREVIEW_DOT;
    out += single_line_preview(m.key, 32);
    out.push_back('=');
    if (const std::string* text = m.value.as_string()) {
      out += single_line_preview(*text, 60);
    } else {
      out += single_line_preview(json::to_text(m.value), 60);
    }
  }
  return out;
}

std::string extract_tool_result_body(const Value& block) {
  const Value* content = block.find("content");
  if (content == nullptr) return {};
  if (const std::string* text = content->as_string()) return *text;
  const Value::Array* items = content->as_array();
  if (items == nullptr) return {};
  std::string body;
  auto add = [&](std::string_view piece) {
    // Tests the body, not the item number, so empty texts at the start add no line feeds.
    if (!body.empty()) body.push_back('\n');
    body += piece;
  };
  for (const Value& item : *items) {
    if (item.as_object() == nullptr) continue;
    // Only a picture without a usable address gets words here; one with an address is left out of
    // the text, except for a "text" member it may carry.
    if (fields::string_equals(item, "type", "image") && !tool_image_source(item)) {
      add(picture_words(item));
      continue;
    }
    if (const std::string* text = fields::string_at(item, "text")) add(*text);
  }
  return body;
}

std::optional<std::string> tool_image_source(const Value& item) {
  const Value* source_member = item.find("source");
  // Picture fields may stand in a "source" object or directly on the item. The source's member is
  // preferred, and the item itself serves as source when it has none.
  const Value& source = source_member != nullptr ? *source_member : item;
  const bool source_object = source.as_object() != nullptr;
  const Value* url = source_object && source.find("url") != nullptr ? source.find("url") : item.find("url");
  if (const std::string* address = url != nullptr ? url->as_string() : nullptr) {
    // An address of another form is not an error: the function goes on to the item's data and
    // media type.
    if (address->starts_with("https://") || address->starts_with("http://") ||
        (address->starts_with("data:image/") && address->find(";base64,") != std::string::npos)) {
      return *address;
    }
  }
  const Value* data = first_present({source_object ? source.find("data") : nullptr, item.find("data")});
  const std::string* data_text = data != nullptr ? data->as_string() : nullptr;
  if (data_text == nullptr || data_text->empty()) return std::nullopt;
  const Value* media = first_present(
      {source_object ? source.find("media_type") : nullptr, item.find("media_type"), item.find("mimeType")});
  const std::string* media_text = media != nullptr ? media->as_string() : nullptr;
  if (media_text == nullptr || !data_media_type(*media_text)) return std::nullopt;
  // Data "AAAA" with media type "image/png" gives "data:image/png;base64,AAAA". The data is copied
  // as it stands, without decoding it.
  return "data:" + *media_text + ";base64," + *data_text;
}

std::string picture_words(const Value& item) {
  const Value* source = item.find("source");
  const Value* media = first_present(
      {source != nullptr ? source->find("media_type") : nullptr, item.find("media_type"), item.find("mimeType")});
  const std::string* text = media != nullptr ? media->as_string() : nullptr;
  return "[image \u00B7 " + (text != nullptr ? *text : std::string("unknown media type")) + "]";
}

std::string block_ref_id(const Value& event, std::size_t block) {
  // Blocks of an event with a uuid share this id, and the block number in the address tells them
  // apart. Without a uuid the id follows the block's content, so it changes when the block does.
  if (const std::string* uuid = fields::string_at(event, "uuid"); uuid != nullptr && !uuid->empty()) {
    return base::form_segment(*uuid);
  }
  const Value* content = fields::message_content(event);
  const Value::Array* blocks = content != nullptr ? content->as_array() : nullptr;
  // Named so that the reference below has something to bind to for the rest of the function.
  const Value null;
  const Value& chosen = blocks != nullptr && block < blocks->size() ? (*blocks)[block] : null;
  return base::form_segment("block-" + json_fingerprint(chosen));
}

std::string full_part_href(const Value& event, EventPart part, std::size_t block, bool preview) {
  const bool raw = part == EventPart::raw;
  // The raw part covers the whole event, so it takes the event's id and block 0 whatever block was
  // passed.
  const std::string id = raw ? base::form_segment(full_event_id(event)) : block_ref_id(event, block);
  return fmt::format(
      "events/{}/full?part={}&block={}{}", id, part_word(part), raw ? 0 : block, preview ? "&preview=1" : "");
}

::markup::Markup full_text_control(const Value& event, EventPart part, std::size_t block, bool preview_shown,
                                   std::size_t chars) {
  // The address asks for the opposite of what is on screen: the button under a preview loads the
  // whole text, the other one loads the preview again.
  const std::string address = full_part_href(event, part, block, !preview_shown);
  return ::markup::build([&](::markup::Builder& b) {
    b.el("button")
        .cls("event__show-all")
        .attr("type", "button")
        .attr("hx-get", address)
        .attr("hx-target", "closest .event__full-text")
        .attr("hx-swap", "outerHTML")
        .text(preview_shown ? fmt::format("Show all ({} chars)", chars) : std::string("Show less"));
  });
}

::markup::Markup tool_text_preview(const Value& event, EventPart part, std::size_t block, std::string_view text) {
  const std::string_view head = web_text::utf8_first_chars(text, TOOL_PREVIEW_CHARS);
  // The head is a prefix of the text, so comparing byte sizes shows a cut without counting all
  // characters; the full count is made only for the button.
  const bool cut = head.size() < text.size();
  return ::markup::build([&](::markup::Builder& b) {
    b.el("div").cls("event__full-text").body([&] {
      // The target of the button's swap is the surrounding div, so the text and its control are
      // replaced together.
      const std::string_view pre_class = part == EventPart::input ? "event__tool-input" : "event__tool-output";
      if (cut) {
        b.el("pre").cls(pre_class).html(render::pre_text_with_breaks(std::string(head) + "..."));
        b.html(full_text_control(event, part, block, true, row_text::char_count(text)));
      } else {
        b.el("pre").cls(pre_class).html(render::pre_text_with_breaks(text));
      }
    });
  });
}

std::string pretty_json(const Value& value) {
  std::string out;
  pretty_into(out, value, 0);
  return out;
}

}  // namespace tessaline_ui::events
