// The turn reply.

#include "tessaline_ui/pages/chat_view/chat_reply.hpp"

#include <cstdio>

#include "markup/builder.hpp"
#include "tessaline_ui/events/held_prompts.hpp"
#include "tessaline_ui/events/refusals.hpp"
#include "tessaline_ui/events/render.hpp"
#include "tessaline_ui/events/row_text.hpp"
#include "web_text/space.hpp"

namespace tessaline_ui::pages::chat_view {

using json::Value;
using markup::Builder;
using markup::Markup;

namespace {

// The pointer returned points into `v`, so it holds only while the record does. A missing member
// and one that is not a string both come back as null.
const std::string* reply_text_member(const Value& v, std::string_view key) {
  const Value* member = v.find(key);
  return member ? member->as_string() : nullptr;
}

// A refusal message goes whole into `refusals` and ends here, so it adds no model and no message.
// Any other record is read through its "message" object; without one it adds nothing.
void take_assistant(Reply& reply, const Value& event) {
  if (events::is_refusal_message(event)) {
    reply.refusals.push_back(events::refusal_text(event));
    return;
  }
  const Value* message = event.find("message");
  if (message == nullptr || message->as_object() == nullptr) return;
  // The first model named stays, even if later records of the turn name another.
  if (!reply.model) {
    if (const std::string* model = reply_text_member(*message, "model")) reply.model = *model;
  }
  const Value* content = message->find("content");
  const Value::Array* blocks = content ? content->as_array() : nullptr;
  if (blocks == nullptr) return;
  for (const Value& block : *blocks) {
    if (block.as_object() == nullptr) continue;
    const std::string* type = reply_text_member(block, "type");
    const std::string* text = reply_text_member(block, "text");
    // Blocks that are not text, or whose text is not a string, are passed over without ending the
    // loop, so text after them still counts.
    if (type == nullptr || *type != "text" || text == nullptr) continue;
    const std::string_view trimmed = web_text::trim_ascii_space(*text);
    if (trimmed.empty()) continue;
    // The voice tag is looked for in the trimmed text, and the rest is trimmed again because
    // cutting the tag can leave white space at its edge.
    const events::VoiceTag voice = events::strip_voice_tag(trimmed);
    const std::string_view rest = web_text::trim_ascii_space(voice.rest);
    // `texts` and `messages` grow together, one entry each per block, so the same index names the
    // same message in both. The voice note goes only into the markup, ahead of the rendered
    // markdown.
    reply.texts.emplace_back(rest);
    Markup html = voice.note.value_or(Markup{});
    html += events::render::markdown_html(rest);
    reply.messages.push_back(std::move(html));
  }
}

void take_result(Reply& reply, const Value& event, std::size_t error_bytes) {
  // The cost may be held as a floating, signed or unsigned number, so each form is tried in turn:
  // a whole 2 becomes 2.0. A cost of another type leaves the field empty for a later result to
  // fill.
  if (!reply.cost) {
    if (const Value* cost = event.find("cost_usd")) {
      if (const double* d = cost->as_double()) {
        reply.cost = *d;
      } else if (auto i = cost->as_i64()) {
        reply.cost = static_cast<double>(*i);
      } else if (auto u = cost->as_u64()) {
        reply.cost = static_cast<double>(*u);
      }
    }
  }
  if (!reply.duration_ms) {
    if (const Value* duration = event.find("duration_ms")) reply.duration_ms = duration->as_u64();
  }
  // This comes after cost and duration, so a stopped turn still reports both, and before the error
  // check, so a stopped result that also has `is_error` set gives the stopped line and no error.
  if (events::is_stopped_result(event)) {
    reply.stopped = true;
    return;
  }
  const Value* is_error = event.find("is_error");
  // The first `as_bool` asks whether the member is a boolean at all, the second reads its value. A
  // refused result adds no error line, since refusals are gathered from the assistant records.
  if (is_error && is_error->as_bool() && *is_error->as_bool() && !events::is_refused_result(event)) {
    const std::string* result = reply_text_member(event, "result");
    reply.errors.push_back(result ? events::row_text::cut_with_dots(*result, error_bytes)
                                  : std::string("the turn ended in an error"));
  }
}

// The text is the "error" string, else the "message" string, else the word "error", so an error
// record always leaves one line. An "error" member that is an object counts as absent and falls
// through to "message".
void take_error(Reply& reply, const Value& event, std::size_t error_bytes) {
  const std::string* text = reply_text_member(event, "error");
  if (text == nullptr) text = reply_text_member(event, "message");
  reply.errors.push_back(events::row_text::cut_with_dots(text ? std::string_view(*text) : "error", error_bytes));
}

// The icon is hidden from screen readers, so the button around it must carry the label. `d` is
// drawn in a 20 by 20 box: "M12 5l-5 5 5 5" runs from (12,5) to (7,10) to (12,15) and points left.
void chevron(Builder& b, std::string_view d) {
  b.el("svg").cls("ui-ico").attr("viewBox", "0 0 20 20").attr("aria-hidden", "true").body([&] {
    b.el("path").attr("d", d).end();
  });
}

}  // namespace

Reply build_reply(const std::vector<const Value*>& records, std::size_t error_bytes) {
  Reply reply;
  // The order of the records matters, since the first cost, duration and model win and messages
  // are kept in sequence. Records of other types are skipped. The pointers are dereferenced
  // unchecked, so none may be null.
  for (const Value* event : records) {
    const std::string* type = reply_text_member(*event, "type");
    if (type == nullptr) continue;
    if (*type == "assistant") {
      take_assistant(reply, *event);
    } else if (*type == "error") {
      take_error(reply, *event, error_bytes);
    } else if (*type == "result") {
      take_result(reply, *event, error_bytes);
    }
  }
  return reply;
}

Markup live_caret() {
  return markup::build([](Builder& b) {
    b.el("span").attr("id", "chat-caret").cls("xkr-streaming xkr-streaming--cursor").attr("role", "status").body([&] {
      b.el("span").cls("xkr-streaming__cursor").attr("aria-hidden", "true").end();
    });
  });
}

Markup render_reply_text(const std::vector<Markup>& messages, bool live) {
  if (messages.empty()) return {};
  // The early return above keeps this subtraction from wrapping round on an empty list. The last
  // message is the main one and the `earlier` ones before it are notes.
  const std::size_t earlier = messages.size() - 1;
  return markup::build([&](Builder& b) {
    if (live) {
      if (earlier > 0) {
        b.el("details").cls("chat-notes").flag("open").body([&] {
          b.el("summary").cls("chat-notes__summary").body([&] {
            if (earlier == 1) {
              b.text("1 note");
            } else {
              b.number(earlier);
              b.text(" notes");
            }
          });
          b.el("div").cls("chat-notes__list").body([&] {
            for (std::size_t i = 0; i < earlier; ++i) {
              b.el("div").cls("chat-reply__text chat-reply__text--note event__markdown").html(messages[i]);
            }
          });
        });
      }
      b.el("div").cls("chat-reply__text chat-reply__text--live event__markdown").html(messages.back());
      return;
    }
    if (earlier == 0) {
      b.el("div").cls("chat-reply__text chat-reply__text--final event__markdown").html(messages.back());
      return;
    }
    // The stack opens on its last message. With three messages the bar reads "Message 3 of 3", the
    // first two are in the deck but hidden, and the "Later message" button starts disabled because
    // nothing follows. The `data-stack-step` values -1 and 1 give each button's direction.
    b.el("div").cls("chat-stack").attr("role", "group").attr("aria-label", "Messages in this turn").body([&] {
      b.el("div").cls("chat-stack__bar").body([&] {
        b.el("button")
            .attr("type", "button")
            .cls("chat-stack__step")
            .attr("data-stack-step", "-1")
            .attr("aria-label", "Earlier message")
            .body([&] { chevron(b, "M12 5l-5 5 5 5"); });
        b.el("span").cls("chat-stack__count").attr("aria-live", "polite").body([&] {
          b.text("Message ");
          b.number(messages.size());
          b.text(" of ");
          b.number(messages.size());
        });
        b.el("button")
            .attr("type", "button")
            .cls("chat-stack__step")
            .attr("data-stack-step", "1")
            .attr("aria-label", "Later message")
            .flag("disabled")
            .body([&] { chevron(b, "M8 5l5 5-5 5"); });
      });
      b.el("div").cls("chat-stack__deck").body([&] {
        for (std::size_t i = 0; i < earlier; ++i) {
          b.el("div").cls("chat-reply__text chat-reply__text--note event__markdown").flag("hidden").html(messages[i]);
        }
        b.el("div").cls("chat-reply__text chat-reply__text--final event__markdown").html(messages.back());
      });
    });
  });
}

Markup reply_body(const Reply& reply, bool live) {
  return markup::build([&](Builder& b) {
    b.html(render_reply_text(reply.messages, live));
    for (const std::string& error : reply.errors) {
      b.el("p").cls("chat-reply__error").attr("role", "alert").text(error);
    }
    if (reply.stopped) b.el("p").cls("chat-reply__stopped").text("Stopped before it finished.");
    for (const std::string& refusal : reply.refusals) {
      b.el("p").cls("chat-reply__refused").attr("data-refused-turn", "1").body([&] {
        b.text("Not answered: ");
        // `build_reply` keeps refusals whole, so the cut for display happens here; errors were
        // already cut when they were collected.
        b.text(events::row_text::cut_with_dots(refusal, REPLY_ERROR_BYTES));
      });
    }
    if (live) b.html(live_caret());
  });
}

std::string cost_text(double cost) {
  char out[64];
  // A small cost would round to nothing at two decimals: 0.0042 gives "$0.0042", while 0 gives
  // "$0.00" and 1.5 gives "$1.50".
  if (cost > 0 && cost < 0.01) {
    std::snprintf(out, sizeof out, "$%.4f", cost);
  } else {
    std::snprintf(out, sizeof out, "$%.2f", cost);
  }
  return out;
}

std::string duration_text(std::uint64_t ms) {
  char out[64];
  if (ms < 1000) {
    std::snprintf(out, sizeof out, "%llums", static_cast<unsigned long long>(ms));
  } else if (ms < 60000) {
    std::snprintf(out, sizeof out, "%.1fs", static_cast<double>(ms) / 1000.0);
  } else {
    // Whole seconds only, the remainder is dropped: 187999 ms is 187 s, which gives 3 minutes and
    // 7 seconds, "3m07s". Minutes are not carried into hours, so one hour reads "60m00s".
    const std::uint64_t seconds = ms / 1000;
    std::snprintf(out,
                  sizeof out,
                  "%llum%02llus",
                  static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
  }
  return out;
}

}  // namespace tessaline_ui::pages::chat_view
