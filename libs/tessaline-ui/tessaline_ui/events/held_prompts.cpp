/*
 * Draws the chat card of a prompt that waits for the current turn to end, adds up tokens and cost
 * from a result event, and replaces a reply's leading voice tag with a note. The three jobs do not
 * call one another and keep no state between calls; the card alone depends on open scopes, for its
 * address base and its display zone. Input is read leniently: a missing or mistyped count becomes
 * 0, and a reply without a usable tag comes back whole.
 */
#include "tessaline_ui/events/held_prompts.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "markup/builder.hpp"
#include "net/path.hpp"
#include "tarnel_ui/primitives/display.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/events/environment.hpp"
#include "tessaline_ui/events/event_fields.hpp"
#include "tessaline_ui/events/prompt_marks.hpp"
#include "tessaline_ui/events/render.hpp"
#include "tessaline_ui/request.hpp"
#include "web_text/ascii.hpp"
#include "web_text/unicode_text.hpp"

namespace tessaline_ui::events {

namespace {

using json::Value;

struct KnownVoice {
  std::string_view id;
  std::string_view shown;
};
// The size is part of the type and must match the list. A larger one would add entries with an
// empty id, and the empty name of "[voice:]" would then match one of them.
constexpr std::array<KnownVoice, 12> KNOWN_VOICES = {{
    {"greg", "Greg"},
    {"george", "George"},
    {"daniel", "Daniel"},
    {"alice", "Alice"},
    {"lily", "Lily"},
    {"sarah", "Sarah"},
    {"roger", "Roger"},
    {"chris", "Chris"},
    {"charlie", "Charlie"},
    {"kore", "Kore"},
    {"puck", "Puck"},
    {"charon", "Charon"},
}};

// A count member as a signed 64-bit integer; anything else is 0.
std::int64_t count_at(const Value& value, std::string_view key) {
  const Value* member = value.find(key);
  return member != nullptr ? member->as_i64().value_or(0) : 0;
}

// Sums of counts a machine sends saturate instead of overflowing.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  // A sum can only overflow when both numbers have the same sign, so the sign of b alone tells
  // which limit was passed: the maximum plus 1 stays the maximum.
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

::markup::Markup render_held_prompt(std::string_view channel, std::string_view held_id, std::string_view prompt,
                                    std::chrono::sys_time<std::chrono::nanoseconds> at) {
  // Trimming comes first, so a prompt of blanks alone counts as empty below and is drawn as
  // "(empty prompt)".
  const std::string shown = spoken::strip_voice_instruction(web_text::unicode_trimmed(prompt));
  const std::string address = request::base_or_machine() + "/sessions/" + base::form_segment(channel) + "/_queued/" +
                              base::form_segment(held_id) + "/_cancel";

  const ::markup::Markup body = ::markup::build([&](::markup::Builder& b) {
    b.el("span").cls("xkr-visually-hidden").text("You said:");
    if (!shown.empty()) {
      b.el("span").cls("chat-prompt__text").html(render::linkify_plain(shown));
    } else {
      b.el("span").cls("chat-prompt__empty").text("(empty prompt)");
    }
  });
  const ::markup::Markup footer = ::markup::build([&](::markup::Builder& b) {
    b.el("div")
        .cls("xkr-message__actions")
        .attr("style", "justify-content:flex-end;opacity:1;margin-top:0;text-align:right")
        .body([&] {
          // The return below leaves only this inner function, so a card without the Cancel form
          // still carries this line.
          b.el("span").cls("xkr-message__meta").text("Queued, sends when the current turn ends.");
          // An id no address segment can hold ("..", a "/") would post the
          // Cancel somewhere else: the card is drawn without it.
          if (net::segment_fault(held_id) != net::PathFault::none || held_id.empty()) return;
          b.el("form").attr("method", "post").attr("action", address).attr("style", "display:inline").body([&] {
            b.el("button").attr("type", "submit").cls("xkr-message__action").text("Cancel");
          });
        });
  });

  namespace message = tarnel_ui::primitives::message;
  message::Props props;
  props.author = "You";
  props.body = body;
  props.timestamp = local_datetime(at).format("%H:%M");
  props.footer = footer;
  props.layout = message::Layout::Chat;
  props.role = message::Role::User;
  const ::markup::Markup bubble = message::render(std::move(props));

  return ::markup::build([&](::markup::Builder& b) {
    // The attribute holds the id as given, not the encoded form used in the address, and is set
    // even when the Cancel form is left out.
    b.el("div").cls("turn-card").cls("chat-turn").attr("data-held-id", held_id).html(bubble);
  });
}

ResultUsage parse_result_usage(const Value& event) {
  ResultUsage usage;
  if (event.as_object() == nullptr) return usage;
  if (const Value* per_model = event.find("modelUsage")) {
    if (const Value::Object* models = per_model->as_object()) {
      // Entries are added together, so a turn that used two models reports both; an entry that is
      // not an object is skipped without losing the others.
      for (const Value::Member& model : *models) {
        const Value& m = model.value;
        if (m.as_object() == nullptr) continue;
        usage.input_tokens = saturating_add(usage.input_tokens, count_at(m, "inputTokens"));
        // Cache-creation tokens join the input count: 10 input and 200 cache-creation tokens make
        // 210. Tokens read from the cache stay in their own field.
        usage.input_tokens = saturating_add(usage.input_tokens, count_at(m, "cacheCreationInputTokens"));
        usage.output_tokens = saturating_add(usage.output_tokens, count_at(m, "outputTokens"));
        usage.cache_read_tokens = saturating_add(usage.cache_read_tokens, count_at(m, "cacheReadInputTokens"));
        usage.cost_usd += fields::number_at(m, "costUSD").value_or(0.0);
      }
    }
  }
  // Each count falls back by itself, and a sum of 0 is treated like a missing one. If the models
  // give 50 output tokens but no input, output stays 50 and input comes from the event's own
  // member.
  if (usage.input_tokens == 0) usage.input_tokens = count_at(event, "input_tokens");
  if (usage.output_tokens == 0) usage.output_tokens = count_at(event, "output_tokens");
  if (usage.cache_read_tokens == 0) usage.cache_read_tokens = count_at(event, "cache_read_input_tokens");
  if (usage.cost_usd == 0.0) {
    // The presence of "cost_usd" decides, not its type: when it is there but not a number the cost
    // is 0, and "total_cost_usd" is not consulted.
    usage.cost_usd = event.find("cost_usd") != nullptr ? fields::number_at(event, "cost_usd").value_or(0.0)
                                                       : fields::number_at(event, "total_cost_usd").value_or(0.0);
  }
  return usage;
}

::markup::Markup ico() {
  // The icon is hidden from screen readers, so whatever it is drawn beside has to carry the
  // meaning in text, as the label in strip_voice_tag does.
  return ::markup::Literal(
      R"(<svg class="ui-ico" viewBox="0 0 20 20" aria-hidden="true"><path d="M4 8v4h2.8l4 3.4V4.6l-4 3.4z"/><path d="M13.6 7.4a3.6 3.6 0 0 1 0 5.2M15.6 5.6a6.2 6.2 0 0 1 0 8.8"/></svg>)");
}

VoiceTag strip_voice_tag(std::string_view reply) {
  constexpr std::string_view OPEN = "[voice:";
  const std::string_view s = web_text::unicode_trimmed_start(reply);
  // Both early returns hand back reply, not s, so the leading blanks of an untagged text are kept.
  if (s.size() < OPEN.size() || !web_text::ascii_iequals(s.substr(0, OPEN.size()), OPEN)) return {std::nullopt, reply};
  const std::size_t close = s.find(']');
  // The bracket must come within the first 61 bytes after the leading blanks, which leaves at most
  // 53 for the name; a "]" far into the reply does not close a tag.
  if (close == std::string_view::npos || close > 60) return {std::nullopt, reply};
  const std::string_view name = web_text::unicode_trimmed(s.substr(OPEN.size(), close - OPEN.size()));
  // For "[voice: Lily] Hi" the bracket is at 12, the name is "Lily" and the rest "Hi". Only spaces
  // and tabs are dropped after the tag, so a line break there stays. The rest points into the
  // caller's text and must not outlive it.
  std::string_view rest = s.substr(close + 1);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);

  std::string label = "Asked for a voice Talk does not have";
  // The longest id in KNOWN_VOICES has 7 letters, so this limit only saves a search that could not
  // succeed; a longer name keeps the default label.
  if (name.size() <= 15) {
    const auto known =
        std::ranges::find_if(KNOWN_VOICES, [&](const KnownVoice& v) { return web_text::ascii_iequals(name, v.id); });
    if (known != KNOWN_VOICES.end()) label = "Voice: " + std::string(known->shown);
  }
  ::markup::Markup note = ::markup::build([&](::markup::Builder& b) {
    b.el("p").cls("voice-note").body([&] {
      b.html(ico());
      b.el("span").text(label);
    });
  });
  return {std::move(note), rest};
}

}  // namespace tessaline_ui::events
