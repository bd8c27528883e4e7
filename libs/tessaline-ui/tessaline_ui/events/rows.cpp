/*
 * Turns one JSON event into the markup of its log row. The dispatch picks a drawing function from
 * the event's type, the partial renderer marks rows that is_drawable turns down, and
 * decorate_event adds the kind, the dates and the date rule. The last two steps work on finished
 * text: they splice attributes in at the front of the first li tag, so what is spliced last stands
 * first. The dispatch and is_drawable test the same types separately, so a new event type has to
 * be considered in both. State comes in through the log context and is only read.
 */
#include "tessaline_ui/events/rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "tessaline_ui/events/assistant_rows.hpp"
#include "tessaline_ui/events/classify.hpp"
#include "tessaline_ui/events/environment.hpp"
#include "tessaline_ui/events/event_fields.hpp"
#include "tessaline_ui/events/held_prompts.hpp"
#include "tessaline_ui/events/prompt_marks.hpp"
#include "tessaline_ui/events/receipts.hpp"
#include "tessaline_ui/events/refusals.hpp"
#include "tessaline_ui/events/render.hpp"
#include "tessaline_ui/events/row_text.hpp"
#include "tessaline_ui/events/tool_results.hpp"
#include "tessaline_ui/events/user_prompts.hpp"
#include "tessaline_ui/events/utf8.hpp"
#include "web_text/unicode_text.hpp"

namespace tessaline_ui::events {

namespace {

using json::Value;
using ::markup::Builder;
using ::markup::Markup;

// What every small row reads of its event.
struct RowFacts {
  // These facts are gathered once by the dispatch and passed by reference. The time is a view and
  // owns no characters, so a RowFacts must not be kept beyond the drawing of its row.
  std::uint64_t seq;
  std::uint64_t turn;
  std::string_view time_text;
};

// `<li class="event event--{kind}…" data-seq data-turn>` with the time
// element first, the rest drawn by `draw`.
template <class F>
Markup small_row(const RowFacts& row, std::string_view kind_class, std::string_view extra_class, F&& draw,
                 bool meta = false) {
  // The draw callbacks mostly capture their caller's locals by reference. That holds because the
  // row is built within this call, while those locals are still alive.
  return ::markup::build([&](Builder& b) {
    b.el("li")
        .cls("event")
        .cls(kind_class)
        .cls_if(!extra_class.empty(), extra_class)
        .attr("data-seq", row.seq)
        .attr("data-turn", row.turn)
        .attr_if(meta, "data-meta", "1")
        .body([&] {
          b.html(ts_span(row.time_text));
          draw(b);
        });
  });
}

// A tool result made only of pictures kept on the machine (and omitted
// items): drawn as picture buttons alone.
bool picture_only(const Value& event) {
  const Value* content = fields::message_content(event);
  const Value::Array* blocks = content != nullptr ? content->as_array() : nullptr;
  if (blocks == nullptr) return false;
  // Counting is needed because omitted items pass the loop without a verdict: a result holding
  // nothing but omitted items ends with zero pictures and is drawn as an ordinary tool result, not
  // as an empty picture row.
  std::size_t pictures = 0;
  for (const Value& block : *blocks) {
    if (fields::string_equals(block, "type", "omitted")) continue;
    if (!fields::string_equals(block, "type", "tool_result")) return false;
    const Value::Array* items = fields::array_at(block, "content");
    if (items == nullptr) continue;
    for (const Value& item : *items) {
      const Value* source = item.find("source");
      // An item counts only when its source is of type "machine" and picture_media accepts it. One
      // item that is neither such a picture nor omitted, for example a text item, sends the whole
      // event back to the ordinary drawing.
      if (source != nullptr && fields::string_equals(*source, "type", "machine") && picture_media(item)) {
        ++pictures;
      } else if (!fields::string_equals(item, "type", "omitted")) {
        return false;
      }
    }
  }
  return pictures > 0;
}

Markup prompt_row(const RowFacts& row, const Value& event, std::string_view prompt, const LogContext& ctx) {
  std::optional<TurnMeta> meta;
  // The window's turn data is looked up by the prompt's own seq, not by its turn number. Without
  // an entry the prompt is drawn with an empty optional.
  if (const auto found = ctx.turn_meta.find(row.seq); found != ctx.turn_meta.end()) meta = found->second;
  return render_user_prompt_inner(row.seq, row.turn, row.time_text, prompt, meta, seen::seen_from(event, prompt));
}

Markup error_row(const RowFacts& row, const Value& event) {
  const std::string* message = fields::string_at(event, "message");
  // "message" wins over "error", and the fixed words stand in when neither gives a string, so the
  // row is never drawn without a text.
  if (message == nullptr) message = fields::string_at(event, "error");
  const std::string_view text = message != nullptr ? std::string_view(*message) : std::string_view("Unknown error");
  return small_row(row, "event--error", "", [&](Builder& b) {
    b.el("span").cls("event__label").text("error");
    b.el("pre").cls("event__body").cls("event__body--error").html(render::pre_text_with_breaks(text));
  });
}

std::string_view result_label(std::string_view subtype) {
  if (subtype == "success") return "Finished";
  // The two exact subtypes have to be tested before the prefix below, which would match them too
  // and give the general wording.
  if (subtype == "error_max_turns") return "Stopped at the turn limit";
  if (subtype == "error_max_budget_usd") return "Stopped at the spending limit";
  if (subtype.starts_with("error")) return "Stopped by an error";
  return "Ended";
}

Markup result_row(const RowFacts& row, const Value& event) {
  const std::string* subtype_text = fields::string_at(event, "subtype");
  // A missing subtype becomes "?", which is not a success: the row gets the error class, the label
  // "Ended" and "?" as its title.
  const std::string_view subtype = subtype_text != nullptr ? std::string_view(*subtype_text) : std::string_view("?");
  const bool success = subtype == "success";
  std::string cost;
  if (const auto usd = fields::number_at(event, "cost_usd")) {
    // Amounts between zero and one cent get four decimals so that they don't round away: 0.0042
    // gives "$0.0042", where two decimals would give "$0.00". Zero itself gives "$0.00" and 0.5
    // gives "$0.50". Without a cost the string stays empty and no cost element is drawn.
    cost = *usd > 0 && *usd < 0.01 ? fmt::format("${:.4f}", *usd) : fmt::format("${:.2f}", *usd);
  }
  std::string duration;
  if (const auto ms = fields::u64_at(event, "duration_ms")) duration = fmt_duration_ms(*ms);
  const std::string_view result = fields::text_or_empty(event, "result");
  // The result text is shown only for an outcome other than success, cut to 500 bytes plus the
  // dots. A successful row carries just its label, cost and duration.
  const std::string shown = !result.empty() && !success ? row_text::cut_with_dots(result, 500) : std::string();
  return small_row(row, "event--result", success ? "event--result-ok" : "event--result-err", [&](Builder& b) {
    // The title keeps the raw subtype, so outcomes that share a label, such as the various
    // subtypes starting with "error", can still be told apart.
    b.el("span").cls("event__label").attr("title", subtype).text(result_label(subtype));
    b.el("span").cls("event__meta").body([&] {
      if (!cost.empty()) b.el("span").cls("event__cost").text(cost);
      if (!duration.empty()) b.el("span").cls("event__duration").text(" " + duration);
    });
    if (!shown.empty()) b.el("pre").cls("event__body").html(render::pre_text_with_breaks(shown));
  });
}

// The body and the folded payload of a system row.
struct SystemText {
  // Body and payload are alternatives: system_text fills one or the other, and leaves both empty
  // for a subtype it doesn't list. The label is a view because it is only ever set from string
  // literals; the two texts are owned copies.
  std::string body;
  std::string_view payload_label;
  std::string payload;
};

SystemText system_text(std::string_view subtype, const Value& event) {
  // Returns an owned string in both cases, so the SystemText built from it doesn't depend on the
  // event's storage. The fallback covers a missing string, not an empty one, which is returned as
  // it is.
  auto text_or = [&](std::string_view key, std::string_view fallback) {
    const std::string* text = fields::string_at(event, key);
    return std::string(text != nullptr ? std::string_view(*text) : fallback);
  };
  if (subtype == "init") return {"Session started -- model: " + text_or("model", "?"), {}, {}};
  if (subtype == "status") return {text_or("status", "?"), {}, {}};
  if (subtype == "hook_started") return {"Hook started", {}, {}};
  if (subtype == "hook_response") return {"Hook: " + text_or("outcome", "?"), {}, {}};
  if (subtype == "turn_duration") {
    return {"Turn took " + fmt_duration_ms(fields::u64_at(event, "durationMs").value_or(0)), {}, {}};
  }
  if (subtype == "compact_boundary") return {"Context compacted", {}, {}};
  if (subtype == "stop_hook_summary") return {"Stop: " + text_or("stopReason", "hook"), {}, {}};
  if (subtype == "away_summary") return {{}, "away summary", text_or("content", "")};
  if (subtype == "local_command") return {{}, "local command", text_or("content", "")};
  if (subtype == "informational") {
    // The first member present decides. If "content" exists but is not a string, the payload is
    // empty and "message" and "text" are not consulted; the row then shows the word "notice"
    // alone.
    const Value* first = event.find("content");
    if (first == nullptr) first = event.find("message");
    if (first == nullptr) first = event.find("text");
    const std::string* text = first != nullptr ? first->as_string() : nullptr;
    return {{}, "notice", text != nullptr ? *text : std::string()};
  }
  // For an unlisted or missing subtype the row consists of its time and its label, such as
  // "system:" followed by the subtype.
  return {};
}

Markup system_row(const RowFacts& row, const Value& event, const std::string* subtype) {
  const SystemText text = system_text(subtype != nullptr ? std::string_view(*subtype) : std::string_view(), event);
  const std::string label = subtype != nullptr ? "system:" + *subtype : std::string("system");
  // The final argument puts data-meta on the row here. This agrees with is_drawable, which accepts
  // only account notices and unmerged permission decisions among system events, and those never
  // reach this function.
  return small_row(
      row,
      "event--system",
      "",
      [&](Builder& b) {
        b.el("span").cls("event__label").text(label);
        if (!text.body.empty()) b.el("span").cls("event__body").cls("event__body--muted").text(text.body);
        if (text.payload_label.empty()) return;
        // A label without a payload is drawn as plain muted text, since a fold with nothing inside
        // would only invite a useless click.
        if (text.payload.empty()) {
          b.el("span").cls("event__body").cls("event__body--muted").text(text.payload_label);
          return;
        }
        b.el("details").cls("event__system-payload").body([&] {
          b.el("summary").text(text.payload_label);
          b.el("pre")
              .cls("event__system-payload-body")
              .html(render::pre_text_with_breaks(row_text::cut_with_dots(text.payload, 2000)));
        });
      },
      true);
}

Markup permission_row(const RowFacts& row, const Value& event, const LogContext& ctx) {
  // Reached only for a decision that is not merged into a tool result, which is why
  // permission_label gets no merged seq. The row carries no data-meta, as is_drawable counts such
  // a decision as visible.
  return ::markup::build([&](Builder& b) {
    b.el("li")
        .cls("event")
        .cls("log-receipt")
        .cls("log-receipt--permission")
        .attr("data-seq", row.seq)
        .attr("data-turn", row.turn)
        .attr("data-tool-permission", fields::text_or_empty(event, "tool_use_id"))
        .body([&] {
          b.el("span").cls("log-receipt__mark").text("approval");
          b.html(permission_label(event, std::nullopt, ctx.viewer));
        });
  });
}

Markup held_row(std::uint64_t seq, const Value& event) {
  const std::string_view id = fields::text_or_empty(event, "id");
  std::chrono::sys_time<std::chrono::nanoseconds> at;
  // A missing or unreadable "ts" falls back to the present moment, so such a row can come out
  // differently each time it is drawn. A readable one always gives the same instant.
  if (const auto parsed = parse_rfc3339(fields::text_or_empty(event, "ts"))) {
    at = parsed->instant;
  } else {
    at = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  }
  const Markup bubble =
      render_held_prompt(fields::text_or_empty(event, "channel"), id, fields::text_or_empty(event, "content"), at);
  return ::markup::build([&](Builder& b) {
    // The held id is what this row has in common with the hidden "prompt_delivered" and
    // "prompt_cancelled" rows: all three write the event's "id" to data-held-id.
    b.el("li").cls("event").cls("event--prompt_queued").attr("data-seq", seq).attr("data-held-id", id).html(bubble);
  });
}

Markup hidden_row(std::uint64_t seq, std::string_view type, ::markup::Name id_attribute, std::string_view id) {
  // The row has no content and serves only through its attributes. Since data-meta is written
  // here, the partial renderer finds it and doesn't add a second one. The type goes into the class
  // name as it is, so callers pass only the fixed types they have just compared.
  return ::markup::build([&](Builder& b) {
    b.el("li")
        .cls("event")
        .cls("event--" + std::string(type))
        .attr("data-seq", seq)
        .attr(id_attribute, id)
        .attr("data-meta", "1")
        .flag("hidden")
        .end();
  });
}

// A reply block that shows something: anything but a text or thinking
// block whose text is missing or blank.
bool counting_block(const Value& block) {
  // Only text and thinking blocks can be found blank. A block that is not an object, or has
  // another type, counts as showing something, so an unfamiliar block keeps its reply visible.
  if (block.as_object() == nullptr) return true;
  if (fields::string_equals(block, "type", "text"))
    return !web_text::unicode_blank(fields::text_or_empty(block, "text"));
  if (fields::string_equals(block, "type", "thinking")) {
    return !web_text::unicode_blank(fields::text_or_empty(block, "thinking"));
  }
  return true;
}

bool merged_receipt_row(std::uint64_t seq, const std::string* subtype, const LogContext& ctx) {
  // The receipt's seq being in the context's merged set means a tool result accounts for it. The
  // dispatch then returns empty markup, which keeps the same decision from appearing twice.
  return subtype != nullptr && *subtype == "permission_decision" && ctx.merged_receipts.contains(seq);
}

// The opening tag of a row: up to its first ">" (the whole text without one).
std::string_view opening_tag(std::string_view row) { return row.substr(0, row.find('>')); }

}  // namespace

// ---------------------------------------------------------------------------

Markup render_event_inner_ctx(std::uint64_t seq, const Value& event, const LogContext& ctx) {
  // The type and subtype are read in place from the event, so it has to outlive the call. A
  // missing type is treated as "unknown", which matches no branch and ends in the metadata
  // drawing.
  const std::string* type_text = fields::string_at(event, "type");
  const std::string_view type = type_text != nullptr ? std::string_view(*type_text) : std::string_view("unknown");
  const std::string* subtype = fields::string_at(event, "subtype");
  const RowFacts row{seq, fields::turn_of(event), fields::time_text_of(event)};

  if (type == "user") {
    const UserEventKind kind = classify_user_event(event);
    // The four cases listed all return. A class added to the enumeration without a case here would
    // fall past the type tests below and be drawn by the final render_meta.
    switch (kind.cls) {
      case UserEventClass::tool_result:
        if (picture_only(event)) {
          return small_row(row, "event--picture", "", [&](Builder& b) {
            b.el("div").cls("chat-pictures").html(picture_buttons(event));
          });
        }
        return render_tool_result(seq, row.turn, row.time_text, event, ctx);
      case UserEventClass::harness:
        return render_harness_notice(seq, row.turn, row.time_text, extract_user_prompt_text(event).value_or(""));
      case UserEventClass::meta: return render_meta(seq, row.turn, row.time_text, "user:meta", event);
      case UserEventClass::prompt: return prompt_row(row, event, extract_user_prompt_text(event).value_or(""), ctx);
    }
  }
  if (type == "error") return error_row(row, event);
  if (type == "result") {
    // The stopped and refused tests come before result_row, which would otherwise draw these
    // events by their subtype as ordinary outcomes.
    if (is_stopped_result(event)) {
      return small_row(row, "event--result", "event--result-stopped", [](Builder& b) {
        b.el("span").cls("event__label").attr("title", "interrupted").text("Stopped");
        b.el("p").cls("chat-reply__stopped").text("Stopped before it finished.");
      });
    }
    // The refused row is marked as meta at once, matching is_drawable, which returns false for a
    // refused result.
    if (is_refused_result(event)) {
      return small_row(
          row,
          "event--result",
          "event--result-refused",
          [](Builder& b) { b.el("span").cls("event__label").attr("title", "refused").text("Not answered"); },
          true);
    }
    return result_row(row, event);
  }
  if (type == "system") {
    // Account notices are tested first because they have their own row. Behind the tests that
    // follow, system_row would take them and draw them as bookkeeping.
    if (is_account_notice(event)) {
      const std::string_view mark = subtype != nullptr && *subtype == "codex_fallback" ? "codex" : "account";
      return notice_row(mark, fields::text_or_empty(event, "text"), fields::text_or_empty(event, "details"));
    }
    if (merged_receipt_row(seq, subtype, ctx)) return {};
    if (subtype != nullptr && *subtype == "permission_decision") return permission_row(row, event, ctx);
    return system_row(row, event, subtype);
  }
  if (type == "assistant") return render_assistant(seq, row.turn, row.time_text, event, ctx);
  if (type == "user_prompt") {
    const Value* member = event.find("content");
    if (member == nullptr) member = event.find("text");
    const std::string* prompt_text = member != nullptr ? member->as_string() : nullptr;
    const std::string_view prompt = prompt_text != nullptr ? std::string_view(*prompt_text) : std::string_view();
    // A prompt event may carry text written by the harness instead of a person; harness_tag
    // decides from the text alone, and such text goes to the same notice drawing as a harness
    // "user" event.
    if (harness_tag(prompt)) return render_harness_notice(seq, row.turn, row.time_text, prompt);
    return prompt_row(row, event, prompt, ctx);
  }
  if (type == "turn_complete") {
    return small_row(
        row, "event--turn_complete", "", [](Builder& b) { b.el("span").cls("event__label").text("turn done"); });
  }
  if (type == "prompt_queued") return held_row(seq, event);
  if (type == "prompt_delivered" || type == "prompt_cancelled") {
    return hidden_row(seq, type, "data-held-id", fields::text_or_empty(event, "id"));
  }
  if (type == "prompt_undelivered") {
    return undelivered_receipt_row(fields::text_or_empty(event, "content"),
                                   fields::text_or_empty(event, "reason"),
                                   fields::text_or_empty(event, "remedy"));
  }
  if (type == "permission_request") {
    return hidden_row(seq, type, "data-permission-ask", fields::text_or_empty(event, "request_id"));
  }
  // Whatever has no branch of its own is still drawn as metadata under its type, so an unfamiliar
  // event leaves a trace in the log.
  return render_meta(seq, row.turn, row.time_text, type, event);
}

bool is_drawable(std::uint64_t seq, const Value& event, const LogContext& ctx) {
  // Answers from the event and the merged receipts without drawing anything. A type not named here
  // is bookkeeping, including "prompt_delivered", "prompt_cancelled" and "permission_request".
  const std::string* type = fields::string_at(event, "type");
  if (type == nullptr) return false;
  if (*type == "user") return classify_user_event(event).cls != UserEventClass::meta;
  if (*type == "error" || *type == "user_prompt" || *type == "turn_complete" || *type == "prompt_queued" ||
      *type == "prompt_undelivered") {
    return true;
  }
  if (*type == "system") {
    const std::string* subtype = fields::string_at(event, "subtype");
    return is_account_notice(event) ||
           (subtype != nullptr && *subtype == "permission_decision" && !ctx.merged_receipts.contains(seq));
  }
  if (*type == "result") return !is_refused_result(event);
  if (*type == "assistant") {
    // The refusal test precedes the block test so that a refusal stays visible even if its message
    // has no block that shows something.
    if (is_refusal_message(event)) return true;
    const Value* content = fields::message_content(event);
    const Value::Array* blocks = content != nullptr ? content->as_array() : nullptr;
    return blocks != nullptr && std::ranges::any_of(*blocks, counting_block);
  }
  return false;
}

Markup render_event_partial_ctx(std::uint64_t seq, const Value& event, const LogContext& ctx) {
  if (event.as_object() == nullptr) return {};
  const bool drawable = is_drawable(seq, event, ctx);
  Markup row = render_event_inner_ctx(seq, event, ctx);
  // Only the opening tag is searched, so a data-meta on an element inside the row doesn't count.
  // Adding a second one is avoided, and an empty row stays empty.
  if (!drawable && !row.empty() && opening_tag(row.view()).find(R"(data-meta="1")") == std::string_view::npos) {
    row = splice_li_attrs(row, LiAttrs().add("data-meta", "1"));
  }
  return decorate_event(row, seq, event, ctx);
}

Markup render_event_partial(std::uint64_t seq, const Value& event) {
  // Built once on first use and then only read, so sharing it between calls and threads is fine.
  static const LogContext empty;
  return render_event_partial_ctx(seq, event, empty);
}

Markup decorate_event(const Markup& row, std::uint64_t seq, const Value& event, const LogContext& ctx) {
  Markup out = row;
  // The order of the splices fixes the order of the attributes: each goes in front of the earlier
  // ones, so data-kind, spliced last, comes first and this mark ends up behind the dates.
  if (tool_run_meta(event)) out = splice_li_attrs(out, LiAttrs().add("data-tool-run-meta", "1"));
  if (const auto at = event_datetime(event)) {
    // The date is taken after conversion to local time, so one event can fall on different days in
    // different zones. An event without a time gets neither date attributes nor a rule.
    const OffsetDateTime local = local_datetime(*at);
    const std::string date = local.format("%Y-%m-%d");
    const std::string label = local.format("%A %-d %B %Y");
    out = splice_li_attrs(out,
                          LiAttrs()
                              .add("data-event-date", date)
                              .add("data-event-date-label", label)
                              .add("data-event-zone", local.format("%Z, UTC%:z")));
    if (ctx.date_starts.contains(seq)) {
      const std::size_t close = out.view().find('>');
      if (close != std::string_view::npos) {
        const Markup rule = ::markup::build(
            [&](Builder& b) { b.el("div").cls("event__date-rule").attr("data-date", date).text(label); });
        std::string html = out.str();
        // The position just past the first ">" makes the rule the row's first child. The rule is a
        // div, so the data-kind splice below still finds the row's own li tag first.
        html.insert(close + 1, rule.str());
        // Both pieces are markup: the row as drawn and the rule just built.
        out = Markup::assume_safe(std::move(html));
      }
    }
  }
  return splice_li_attrs(out, LiAttrs().add("data-kind", event_kind(event)));
}

LiAttrs& LiAttrs::add(::markup::Name name, std::string_view value) {
  // Spaces go only between pieces, never at the end; splice_li_attrs adds the closing space
  // itself.
  if (!text_.empty()) text_.push_back(' ');
  text_.append(name.view());
  text_.append("=\"");
  ::markup::append_escaped(text_, value);
  text_.push_back('"');
  return *this;
}

Markup splice_li_attrs(const Markup& row, const LiAttrs& attrs) {
  // The trailing space is part of the pattern, so a tag is matched only when something follows its
  // name. Inserting data-kind before an existing class therefore gives the tag name, data-kind,
  // one space and then class.
  constexpr std::string_view OPEN = "<li ";
  const std::size_t at = row.view().find(OPEN);
  if (at == std::string_view::npos) return row;
  std::string html = row.str();
  html.insert(at + OPEN.size(), attrs.text() + " ");
  // The row is markup and the attribute text was written with every value
  // escaped (`LiAttrs::add`), so the spliced text is markup too.
  return Markup::assume_safe(std::move(html));
}

std::string sanitize_kind(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    // Decoding whole characters gives one underscore for each replaced character, not for each
    // byte: "über" is five bytes and becomes "_ber". The output never outgrows the input, so the
    // reserved size is enough.
    const Decoded d = decode_at(text, at);
    const char32_t c = d.cp;
    const bool kept =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '_';
    out.push_back(kept ? static_cast<char>(c) : '_');
    at += d.length;
  }
  return out;
}

std::string event_kind(const Value& event) {
  const std::string* type = fields::string_at(event, "type");
  std::string kind = sanitize_kind(type != nullptr ? std::string_view(*type) : std::string_view("unknown"));
  // Only an empty type can give an empty kind, because sanitizing replaces characters and never
  // drops them.
  return kind.empty() ? std::string("unknown") : kind;
}

}  // namespace tessaline_ui::events
