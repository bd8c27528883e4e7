// The turn cards.

#include "tessaline_ui/pages/chat_view/chat_turns.hpp"

#include <string>
#include <vector>

#include "markup/builder.hpp"
#include "tarnel_ui/primitives/display.hpp"
#include "tessaline_ui/events/classify.hpp"
#include "tessaline_ui/events/context_fold.hpp"
#include "tessaline_ui/events/environment.hpp"
#include "tessaline_ui/events/prompt_marks.hpp"
#include "tessaline_ui/events/receipts.hpp"
#include "tessaline_ui/events/refusals.hpp"
#include "tessaline_ui/events/tool_runs.hpp"
#include "tessaline_ui/events/user_prompts.hpp"
#include "tessaline_ui/pages/chat_view/chat_reply.hpp"
#include "tessaline_ui/pages/reply_notes/reply_notes.hpp"
#include "tessaline_ui/pages/session_head/session_head.hpp"
#include "web_text/space.hpp"

namespace tessaline_ui::pages::chat_view {

using json::Value;
using markup::Builder;
using markup::Markup;
namespace message = tarnel_ui::primitives::message;

namespace {

// Yields null both when the key is absent and when its value is not a string, so callers need one
// null check for either case. The pointer refers into `v` and lasts only as long as that value
// does.
const std::string* card_text(const Value& v, std::string_view key) {
  const Value* member = v.find(key);
  return member ? member->as_string() : nullptr;
}

// An event whose `type` is missing or not a string matches no type, so malformed records fall
// through every test built on this one instead of failing.
bool type_is(const Value& event, std::string_view type) {
  const std::string* t = card_text(event, "type");
  return t != nullptr && *t == type;
}

// Results and errors count as reply records beside assistant events. `turn_reply` hands whatever
// passes here to `build_reply` in record order.
bool is_reply_type(const Value& event) {
  return type_is(event, "assistant") || type_is(event, "result") || type_is(event, "error");
}

// A missing prompt text becomes an empty string, which `prompt_card` later draws as "(empty
// prompt)" without a copy control.
std::string prompt_text_of(const Value& event) {
  return events::extract_user_prompt_text_any(event).value_or(std::string());
}

// The talk mark of a prompt: the first joined message, after a page fence,
// leading white space trimmed.
std::optional<events::spoken::TalkMark> talk_mark_of(const std::string& text) {
  std::string_view body = text;
  // Without joined messages the whole text is searched. With several, only the first is looked at,
  // so a mark in a later one is not found here.
  if (auto joined = events::joined::split(text); joined && !joined->empty()) body = joined->front().body;
  return events::spoken::parse_marked(web_text::trim_ascii_space_start(events::page_fence::after_page_fence(body)));
}

// Both speakers' cards go through this one function, which fixes the chat layout. An optional left
// at nullopt is passed on as unset, as with the assistant's time and footer.
Markup message_of(std::string author, Markup body, std::optional<std::string> time, std::optional<Markup> footer,
                  std::optional<Markup> actions, bool live, message::Role role) {
  message::Props props;
  props.author = std::move(author);
  props.body = std::move(body);
  props.timestamp = std::move(time);
  props.footer = std::move(footer);
  props.actions = std::move(actions);
  props.live = live;
  props.layout = message::Layout::Chat;
  props.role = role;
  return message::render(std::move(props));
}

// Stands in for a reply that has no text yet: the same assistant card as a live reply, with
// nothing but the caret as its body.
Markup live_placeholder() {
  return message_of(
      "Assistant", live_caret(), std::nullopt, std::nullopt, std::nullopt, true, message::Role::Assistant);
}

// The tool blocks of a pure tool call event ("tool_use" blocks only).
std::size_t tool_calls_in(const Value& event) {
  // Only assistant events are counted, so the records carrying tool results add nothing. An
  // assistant event with two tool blocks and its two result records therefore gives 2, not 4. The
  // array size is the number of calls only because the event has already passed as purely tool
  // blocks.
  if (!type_is(event, "assistant") || !events::is_pure_tool_event(event)) return 0;
  const Value* message = event.find("message");
  const Value* content = message != nullptr ? message->find("content") : nullptr;
  return content != nullptr && content->as_array() != nullptr ? content->as_array()->size() : 0;
}

}  // namespace

// A person's prompt: a "user" event of the prompt class, or a "user_prompt"
// whose content (else text) does not open with a harness tag.
bool is_prompt_record(const Value& event) {
  if (type_is(event, "user")) {
    return events::classify_user_event(event).cls == events::UserEventClass::prompt;
  }
  if (type_is(event, "user_prompt")) {
    const Value* content = event.find("content");
    // `text` is consulted only when the `content` key is absent. A `content` that is present but
    // not a string does not fall back to it.
    if (content == nullptr) content = event.find("text");
    const std::string* text = content ? content->as_string() : nullptr;
    // A "user_prompt" without readable text still counts as a prompt, so it keeps its place in the
    // turn as an empty prompt card.
    return text == nullptr || !events::harness_tag(*text);
  }
  return false;
}

// Makes a light view of the turn: each record keeps its index and a pointer to the event, with no
// copy of the JSON. The `Turn` must outlive the result.
TurnRecords TurnRecords::of(const Turn& turn) {
  TurnRecords out;
  out.records.reserve(turn.records.size());
  for (const TurnRecord& record : turn.records) out.records.push_back(Record{record.index, &record.event});
  out.stopped = turn.stopped;
  return out;
}

Markup tool_trace(const Turn& turn) { return tool_trace(TurnRecords::of(turn)); }

// Works in two passes. The first picks the events to draw and counts calls; the second folds the
// whole turn into the context that the drawing reads. The run holds pointers to the events, so
// they must stay alive until the rows are rendered.
Markup tool_trace(const TurnRecords& turn) {
  std::vector<events::RunEvent> run;
  std::size_t calls = 0;
  for (const TurnRecords::Record& record : turn.records) {
    // Permission receipts join the run so that they reach the renderer, but they do not raise the
    // count unless they are themselves assistant tool events.
    if (events::is_pure_tool_event(*record.event) || events::permission_receipt_event(*record.event)) {
      run.push_back(events::RunEvent{record.index, record.event});
      calls += tool_calls_in(*record.event);
    }
  }
  // A turn with receipts or results but no call draws no trace at all. This return also guarantees
  // that `records` is not empty when `front()` is read below.
  if (calls == 0) return Markup();
  // The turn's own context pairs each result with its call and shows each
  // decision inside the result it let through.
  events::LogContextFold fold(turn.records.front().index);
  // Every record is folded, not just those in `run`, because the context is that of the whole
  // turn. The fold is moved to the record's own index before each push, since indexes may have
  // gaps: for records 40, 41 and 45 it goes to 45 before the third push.
  for (const TurnRecords::Record& record : turn.records) {
    fold.skip_to(record.index);
    fold.push(*record.event);
  }
  // The step allowance grows with the turn: nine records give ten times the per-event constant.
  // The added one keeps it above the plain per-record product. `finish` is called on a moved fold,
  // so the fold must not be used after this.
  const events::LogContext ctx =
      std::move(fold).finish(events::MERGE_STEPS_PER_EVENT * (turn.records.size() + 1)).context;
  const Markup rows = events::render_tool_run(run, ctx, nullptr);
  return markup::build([&](Builder& b) {
    b.el("details").cls("chat-tools").attr("data-tool-calls", calls).body([&] {
      b.el("summary").cls("chat-tools__summary").text(tool_calls_line(calls));
      b.el("ol").cls("event-list chat-tools__list").html(rows);
    });
  });
}

std::string tool_calls_line(std::size_t calls) {
  // Only exactly one is singular: 1 gives "1 tool call", 3 gives "3 tool calls".
  return std::to_string(calls) + (calls == 1 ? " tool call" : " tool calls");
}

// The turn number and the part are written as data attributes on the wrapper, so both buttons
// share them. Prompts pass their text along; `reply_actions` passes nullopt for a reply, leaving
// only the turn number and part to identify it.
Markup copy_control(std::uint64_t turn_number, CopyPart part, std::optional<std::string_view> copy_text) {
  return markup::build([&](Builder& b) {
    b.el("span")
        .cls("bubble-copy")
        .attr("data-copy-at", turn_number)
        .attr("data-copy-part", part == CopyPart::Prompt ? "prompt" : "reply")
        .attr("data-copy-text", copy_text)
        .body([&] {
          b.el("button")
              .attr("type", "button")
              .cls("xkr-message__action bubble-copy__one")
              .attr("aria-label", "Copy this message")
              .text("copy");
          b.el("button")
              .attr("type", "button")
              .cls("xkr-message__action bubble-copy__more")
              .attr("aria-haspopup", "menu")
              .attr("aria-expanded", "false")
              .attr("aria-label", "More ways to copy")
              .attr("title", "More ways to copy")
              .body([&] {
                b.el("svg").cls("ui-ico").attr("viewBox", "0 0 20 20").attr("aria-hidden", "true").body([&] {
                  b.el("path").attr("d", "M6 8l4 4 4-4").end();
                });
              });
        });
  });
}

// `index` is written only when `with_index` is set. A pending prompt passes false with a dummy 0,
// so that 0 never appears as a record's sequence number.
Markup prompt_body(bool with_index, std::uint64_t index, std::optional<std::string_view> text) {
  return markup::build([&](Builder& b) {
    b.el("span").cls("xkr-visually-hidden").text("You said:");
    if (text) {
      b.el("div")
          .cls("chat-prompt__text event__markdown")
          .attr_if(with_index, "data-seq", index)
          .html(reply_notes::prompt_html(*text));
    } else {
      b.el("span").cls("chat-prompt__empty").text("(empty prompt)");
    }
  });
}

Markup prompt_card(std::uint64_t turn_number, std::uint64_t index, const Value& event, std::string_view prompt_text) {
  // The shown text is trimmed and loses the voice instruction, and this same string feeds both the
  // body and the copy control, so what is copied matches what is read. The seen and arrival
  // lookups below take the untouched `prompt_text` instead.
  const std::string shown = events::spoken::strip_voice_instruction(web_text::trim_ascii_space(prompt_text));
  const auto seen = events::seen::seen_from(event, prompt_text);
  std::optional<std::chrono::sys_seconds> arrived;
  if (auto joined = events::joined::split(prompt_text); joined && !joined->empty()) arrived = joined->front().at;
  std::optional<Markup> footer;
  // Either fact alone is enough for a footer. With neither, the footer stays unset rather than
  // becoming an empty one.
  if (seen || arrived) footer = events::seen::seen_line(seen) + events::joined::note(arrived);
  std::optional<Markup> actions;
  if (!shown.empty()) actions = copy_control(turn_number, CopyPart::Prompt, shown);
  const std::optional<std::string_view> body_text =
      shown.empty() ? std::nullopt : std::optional<std::string_view>(shown);
  return message_of("You",
                    prompt_body(true, index, body_text),
                    events::event_hhmm(event),
                    std::move(footer),
                    std::move(actions),
                    false,
                    message::Role::User);
}

// Each check rules out a record that is not a person's queued message: another attachment type, a
// blank prompt, harness text or a notice about a child session. The returned text is not trimmed;
// `prompt_card` does that when drawing.
std::optional<std::string> queued_command_text(const Value& event) {
  if (event.as_object() == nullptr || !type_is(event, "attachment")) return std::nullopt;
  const Value* attachment = event.find("attachment");
  if (attachment == nullptr || !type_is(*attachment, "queued_command")) return std::nullopt;
  const std::string* prompt = card_text(*attachment, "prompt");
  if (prompt == nullptr || web_text::trim_ascii_space(*prompt).empty()) return std::nullopt;
  if (events::harness_tag(*prompt)) return std::nullopt;
  if (events::child_notice_summary(*prompt)) return std::nullopt;
  return *prompt;
}

Reply turn_reply(const Turn& turn) { return turn_reply(TurnRecords::of(turn)); }

Reply turn_reply(const TurnRecords& turn) {
  std::vector<const Value*> reply_records;
  for (const TurnRecords::Record& record : turn.records) {
    // The prompt test comes first, so a record classed as a prompt can never be folded into the
    // reply.
    if (!is_prompt_record(*record.event) && is_reply_type(*record.event)) reply_records.push_back(record.event);
  }
  Reply reply = build_reply(reply_records);
  // The turn's own stop flag is merged with what the records show; either one marks the reply as
  // stopped.
  reply.stopped = reply.stopped || turn.stopped;
  return reply;
}

Markup reply_actions(std::string_view channel, std::uint64_t number, const Reply& reply, bool embed) {
  Markup actions = copy_control(number, CopyPart::Reply, std::nullopt);
  // An embedded page gets the copy control alone, without the fork link, the model, cost and
  // duration notes or the turn link.
  if (embed) return actions;
  actions += markup::build([&](Builder& a) {
    a.el("a")
        .cls("xkr-message__action")
        .attr("href", base::session_path(channel) + "/fork?turn=" + std::to_string(number))
        .text("fork from here");
    if (reply.model) a.el("span").cls("xkr-message__meta").text(*reply.model);
    if (reply.cost) a.el("span").cls("xkr-message__meta").text(cost_text(*reply.cost));
    if (reply.duration_ms) a.el("span").cls("xkr-message__meta").text(duration_text(*reply.duration_ms));
    a.el("a")
        .cls("xkr-message__meta chat-turn__anchor")
        .attr("href", "#turn-" + std::to_string(number))
        .attr("title", "Link to this turn")
        .body([&] {
          a.text("turn ");
          a.number(number);
        });
  });
  return actions;
}

Markup render_turn(std::string_view channel, const Turn& turn, const Window& window, bool embed) {
  std::vector<const TurnRecord*> prompts;
  std::vector<const TurnRecord*> others;
  // Splits the records into two lists, each keeping record order. The card is then drawn group by
  // group (prompts, queued messages, notices, tools, pictures, reply), so a prompt recorded after
  // a tool call still appears above the trace.
  for (const TurnRecord& record : turn.records) {
    (is_prompt_record(record.event) ? prompts : others).push_back(&record);
  }
  const Reply reply = turn_reply(turn);

  // At most the newest turn is live, and only if the window reaches the end. With 12 turns and a
  // window ending at 12, turn 12 qualifies; a window ending at 9 has no live turn. A pending
  // prompt also rules it out, because `pending_card` then carries the live placeholder. Turn 0,
  // the records before the first prompt, is never live.
  const bool live = window.working && window.pending.empty() && window.window_end == window.turn_count &&
                    turn.number == window.turn_count && turn.number != 0;

  std::optional<std::string_view> talk_turn;
  std::optional<std::string_view> talk_replaces;
  std::vector<std::string> prompt_texts;
  prompt_texts.reserve(prompts.size());
  // One text is stored per prompt, in the same order, because the drawing loop below reads
  // `prompt_texts[i]` together with `prompts[i]`.
  for (const TurnRecord* record : prompts) prompt_texts.push_back(prompt_text_of(record->event));
  for (const std::string& text : prompt_texts) {
    if (auto talk = talk_mark_of(text)) {
      talk_turn = talk->turn;
      talk_replaces = talk->replaces;
      // The first prompt with a talk mark decides both attributes; marks in later prompts of the
      // turn are ignored.
      break;
    }
  }

  std::vector<events::PictureRef> pictures;
  std::vector<std::pair<const TurnRecord*, std::string>> queued;
  std::vector<std::string> child_notices;
  for (const TurnRecord* record : others) {
    for (events::PictureRef& picture : events::picture_refs(record->event)) pictures.push_back(std::move(picture));
    if (auto text = queued_command_text(record->event)) queued.emplace_back(record, std::move(*text));
    // Notices about child sessions arrive as user records but are not prompts of the person, so
    // they are looked for among the remaining records and drawn as plain lines.
    if (type_is(record->event, "user_prompt") || type_is(record->event, "user")) {
      if (auto line = events::child_notice_summary(prompt_text_of(record->event))) {
        child_notices.push_back(std::move(*line));
      }
    }
  }

  const bool has_reply = !reply.messages.empty() || !reply.errors.empty() || !reply.refusals.empty();
  const bool has_content = !prompts.empty() || has_reply || live || reply.stopped || !pictures.empty() ||
                           !queued.empty() || !child_notices.empty();
  const std::string anchor = "turn-" + std::to_string(turn.number);

  return markup::build([&](Builder& b) {
    b.el("section")
        .cls("turn-card chat-turn")
        .cls_if(live, "chat-turn--live")
        .attr("id", anchor)
        .attr("data-turn", turn.number)
        .attr("data-before", turn.number == 0 ? 0 : turn.number - 1)
        .attr_if(live && window.live_turn.has_value(), "data-stream-turn", window.live_turn.value_or(0))
        .attr_if(!live, "data-drawn-settled", "1")
        .attr("data-talk-turn", talk_turn)
        .attr("data-replaces", talk_replaces)
        .body([&] {
          if (turn.number == 0 && has_content) b.el("div").cls("chat-turn__orphan").text("Before the first prompt");
          for (std::size_t i = 0; i < prompts.size(); ++i) {
            b.html(prompt_card(turn.number, prompts[i]->index, prompts[i]->event, prompt_texts[i]));
          }
          for (const auto& [record, text] : queued)
            b.html(prompt_card(turn.number, record->index, record->event, text));
          for (const std::string& line : child_notices) b.el("p").cls("chat-turn__notice").text(line);
          b.html(tool_trace(turn));
          if (!pictures.empty()) {
            b.el("div").cls("chat-pictures").body([&] {
              for (const events::PictureRef& picture : pictures) {
                b.el("button")
                    .attr("type", "button")
                    .cls("xkr-message__action chat-picture")
                    .attr("data-show-picture", picture.href())
                    .text("Show picture");
              }
            });
          }
          // A live or stopped turn gets an assistant card even when no message, error or refusal
          // has been recorded, so its state is still visible.
          if (has_reply || live || reply.stopped) {
            b.html(message_of("Assistant",
                              reply_body(reply, live),
                              std::nullopt,
                              std::nullopt,
                              reply_actions(channel, turn.number, reply, embed),
                              live,
                              message::Role::Assistant));
          }
        });
  });
}

Markup pending_card(std::uint64_t number, const Pending& prompt, bool stream_mark,
                    std::optional<std::uint64_t> live_turn) {
  const std::string text(web_text::trim_ascii_space(prompt.content));
  // The stream attribute needs both the caller's request and a known live turn; the 0 from
  // `value_or` below is therefore never written.
  const bool mark = stream_mark && live_turn.has_value();
  // A notice about a child session is not the person's message: it gets the
  // notice line and no prompt.
  const auto notice = events::child_notice_summary(text);
  // A notice keeps its text as it is, since stripping the voice instruction only concerns a
  // person's own words. The result also becomes the echo text attribute.
  const std::string shown = notice ? text : events::spoken::strip_voice_instruction(text);
  std::optional<std::string_view> talk_turn;
  std::optional<std::string_view> talk_replaces;
  if (!notice) {
    if (auto talk = events::spoken::talk_mark(text)) {
      talk_turn = talk->turn;
      talk_replaces = talk->replaces;
    }
  }
  const std::string trimmed(web_text::trim_ascii_space(shown));
  return markup::build([&](Builder& b) {
    b.el("section")
        .cls("turn-card chat-turn chat-turn--live chat-turn--pending")
        .attr("id", "turn-" + std::to_string(number))
        .attr("data-turn", number)
        .attr("data-before", number == 0 ? 0 : number - 1)
        .attr_if(mark, "data-stream-turn", live_turn.value_or(0))
        .attr("data-echo", "1")
        .attr("data-echo-text", shown)
        .attr("data-talk-turn", talk_turn)
        .attr("data-replaces", talk_replaces)
        .body([&] {
          if (notice) {
            b.el("p").cls("chat-turn__notice").text(*notice);
          } else {
            std::optional<Markup> actions;
            // A prompt that is empty after stripping and trimming gets no copy control, the same
            // rule as in `prompt_card`.
            if (!trimmed.empty()) actions = copy_control(number, CopyPart::Prompt, trimmed);
            b.html(message_of("You",
                              prompt_body(false, 0, std::string_view(trimmed)),
                              events::local_datetime(prompt.at).format("%H:%M"),
                              std::nullopt,
                              std::move(actions),
                              false,
                              message::Role::User));
          }
          // Drawn after a notice as well as after a prompt, so each pending card ends with the
          // waiting assistant message.
          b.html(live_placeholder());
        });
  });
}

}  // namespace tessaline_ui::pages::chat_view
