/*
 * Draws one assistant event as a list row in two passes. `gather` walks the content blocks once
 * and sorts them into `ReplyParts`; `render_assistant` then picks the row's class and label from
 * the parts that are filled and writes them in a fixed order. The order of blocks of different
 * kinds is therefore not kept: thinking comes first, then the reply, the calls and the kinds that
 * could not be drawn. Call durations are looked up in the `LogContext` by event number and block
 * index.
 */
#include "tessaline_ui/events/assistant_rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "markup/builder.hpp"
#include "tessaline_ui/events/environment.hpp"
#include "tessaline_ui/events/event_fields.hpp"
#include "tessaline_ui/events/held_prompts.hpp"
#include "tessaline_ui/events/previews.hpp"
#include "tessaline_ui/events/refusals.hpp"
#include "tessaline_ui/events/render.hpp"
#include "tessaline_ui/events/row_text.hpp"
#include "web_text/unicode_text.hpp"

namespace tessaline_ui::events {

namespace {

using json::Value;

// A tool call as its call row shows it.
struct CallRow {
  std::string id;
  std::string name;
  std::string args;
  std::string input;
  // The block's index in the event's full content list, which finds the call's duration and its
  // input preview.
  std::size_t block = 0;
  std::string duration;
};

// What the content blocks of one assistant event hold.
struct ReplyParts {
  // The texts and the thinking are views, so the event must outlive this struct.
  std::vector<std::string_view> texts;
  std::vector<std::string_view> thinking;
  std::size_t redacted = 0;
  std::vector<CallRow> calls;
  std::vector<std::string> unrendered;
};

// The duration words of a call: none for a failed call, "waited …" for a
// denied one, the duration alone otherwise.
std::string call_duration(const LogContext& ctx, BlockKey key) {
  // A call without a recorded time gives an empty string, and `call_row` then leaves the duration
  // out. A time without a recorded outcome is shown plain.
  const auto ms = ctx.tool_ms.find(key);
  if (ms == ctx.tool_ms.end()) return {};
  const auto outcome = ctx.tool_outcomes.find(key);
  if (outcome != ctx.tool_outcomes.end() && outcome->second == ToolOutcome::failed) return {};
  if (outcome != ctx.tool_outcomes.end() && outcome->second == ToolOutcome::denied) {
    return "waited " + fmt_duration_ms(ms->second);
  }
  return fmt_duration_ms(ms->second);
}

ReplyParts gather(std::uint64_t seq, const Value::Array& blocks, const LogContext& ctx,
                  std::optional<std::size_t> only_block) {
  ReplyParts parts;
  auto unrendered = [&](std::string_view kind) {
    // Each kind is kept once, in order of first appearance: three "image" blocks are reported as
    // one "image".
    if (std::ranges::find(parts.unrendered, kind) == parts.unrendered.end()) parts.unrendered.emplace_back(kind);
  };
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // Skipping, rather than cutting the list, keeps `i` the index in the full list, which
    // `BlockKey` and `call.block` need. An index past the end leaves every part empty, and no row
    // is drawn.
    if (only_block && *only_block != i) continue;
    const Value& block = blocks[i];
    // A block that is not an object has no type to read and is reported as "(untyped)".
    const std::string* type = block.as_object() != nullptr ? fields::string_at(block, "type") : nullptr;
    if (type == nullptr || type->empty()) {
      unrendered("(untyped)");
    } else if (*type == "text") {
      parts.texts.push_back(fields::text_or_empty(block, "text"));
    } else if (*type == "thinking") {
      const std::string_view thinking = fields::text_or_empty(block, "thinking");
      // Blank thinking is dropped here, so an empty joined text later means there is nothing to
      // fold away. Blank reply texts are kept and dealt with when the row is drawn.
      if (!web_text::unicode_blank(thinking)) parts.thinking.push_back(thinking);
    } else if (*type == "redacted_thinking") {
      ++parts.redacted;
    } else if (*type == "tool_use") {
      const std::string* name = fields::string_at(block, "name");
      const Value* input = block.find("input");
      CallRow call;
      call.id = fields::text_or_empty(block, "id");
      call.name = name != nullptr ? *name : "?";
      call.args = tool_arg_preview(call.name, input);
      call.input = input != nullptr ? pretty_json(*input) : std::string();
      call.block = i;
      call.duration = call_duration(ctx, BlockKey{seq, i});
      parts.calls.push_back(std::move(call));
    } else if (*type != "omitted") {
      // An "omitted" block leaves no trace in the row; any other unknown type is named at its end.
      unrendered(*type);
    }
  }
  return parts;
}

template <class Piece>
std::string join_pieces(const std::vector<Piece>& pieces, std::string_view separator) {
  std::string out;
  // The separator goes by position, so an empty piece still gets one: "a", "" and "b" joined with
  // "," give "a,,b".
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += separator;
    out += pieces[i];
  }
  return out;
}

// A reply text: its voice note, then the rest as sanitised Markdown.
void reply_text(::markup::Builder& b, std::string_view text) {
  const VoiceTag tag = strip_voice_tag(text);
  if (tag.note) b.html(*tag.note);
  // Trimmed again because taking the voice tag off can leave white space at the front.
  b.html(render::markdown_html(web_text::unicode_trimmed(tag.rest)));
}

void call_row(::markup::Builder& b, const Value& event, const CallRow& call) {
  b.el("details").cls("event__tool").body([&] {
    b.el("summary")
        .cls("event__tool-row")
        .attr("data-tool-call", call.id)
        .attr("data-tool-name", call.name)
        .attr("data-tool-args", call.args)
        .body([&] {
          b.el("span").cls("event__tool-role").text("call");
          b.el("span").cls("event__tool-name").text(call.name);
          if (!call.args.empty()) b.el("span").cls("event__tool-args").text(call.args);
          if (!call.duration.empty()) b.el("span").cls("event__tool-duration").text(call.duration);
        });
    b.html(tool_text_preview(event, EventPart::input, call.block, call.input));
  });
}

}  // namespace

::markup::Markup render_assistant(std::uint64_t seq, std::uint64_t turn, std::string_view time_text, const Value& event,
                                  const LogContext& ctx, std::optional<std::size_t> only_block) {
  // A refusal is settled before the blocks are read, so `only_block` has no effect on it.
  if (is_refusal_message(event)) return refusal_notice_row(refusal_text(event));
  const Value* content = fields::message_content(event);
  const Value::Array* blocks = content != nullptr ? content->as_array() : nullptr;
  if (blocks == nullptr) return {};

  const ReplyParts parts = gather(seq, *blocks, ctx, only_block);
  // Trimming the joined text makes a reply of nothing but white space empty, so it counts as no
  // reply in the tests below.
  const std::string reply = std::string(web_text::unicode_trimmed(join_pieces(parts.texts, "\n")));
  std::string thinking = join_pieces(parts.thinking, "\n\n");
  if (reply.empty() && thinking.empty() && parts.calls.empty() && parts.redacted == 0 && parts.unrendered.empty()) {
    return {};
  }

  // A reply with calls is "assistant + tool", and calls without a reply are "tool_use" even when
  // there is thinking. Thinking or redacted thinking alone is "thinking". A row of only unrendered
  // kinds keeps the defaults.
  std::string_view cls = "event--assistant";
  std::string_view label = "assistant";
  if (!parts.calls.empty()) {
    cls = reply.empty() ? "event--tool_use" : "event--assistant";
    label = reply.empty() ? "tool_use" : "assistant + tool";
  } else if (reply.empty() && (!thinking.empty() || parts.redacted > 0)) {
    cls = "event--thinking";
    label = "thinking";
  }
  // The cap applies to all thinking blocks joined, not to each one.
  thinking = row_text::cut_with_dots(thinking, THINKING_CAP_BYTES);

  return ::markup::build([&](::markup::Builder& b) {
    b.el("li").cls("event").cls(cls).attr("data-seq", seq).attr("data-turn", turn).body([&] {
      b.html(ts_span(time_text));
      b.el("span").cls("event__label").text(label);
      if (!thinking.empty()) {
        b.el("details").cls("event__thinking").body([&] {
          b.el("summary").cls("event__thinking-name").text("Thinking");
          b.el("pre").cls("event__thinking-body").html(render::pre_text_with_breaks(thinking));
        });
      }
      if (parts.redacted > 0) {
        b.el("span")
            .cls("event__thinking-redacted")
            .text(parts.redacted == 1 ? std::string("thinking (redacted)")
                                      : fmt::format("thinking ({} redacted)", parts.redacted));
      }
      if (!reply.empty()) {
        b.el("div").cls("event__body").cls("event__body--assistant").cls("event__markdown").body([&] {
          const auto shown =
              std::ranges::count_if(parts.texts, [](std::string_view t) { return !web_text::unicode_blank(t); });
          // With one non-blank text, `reply` is already that text trimmed, so it needs no wrapper.
          // With two or more, each is drawn separately, so each can have its own voice note and
          // Markdown left open in one does not run into the next.
          if (shown < 2) {
            reply_text(b, reply);
            return;
          }
          for (const std::string_view text : parts.texts) {
            if (web_text::unicode_blank(text)) continue;
            b.el("div").cls("event__text-block").body([&] { reply_text(b, web_text::unicode_trimmed(text)); });
          }
        });
      }
      for (const CallRow& call : parts.calls) call_row(b, event, call);
      if (!parts.unrendered.empty()) {
        b.el("span")
            .cls("event__unknown-blocks")
            .text("unrendered content block: " + join_pieces(parts.unrendered, ", "));
      }
    });
  });
}

}  // namespace tessaline_ui::events
