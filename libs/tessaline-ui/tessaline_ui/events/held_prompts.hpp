#pragma once

// Three small pieces that log rows and live session facts share: the bubble
// of a held prompt (sent while the agent was working; the machine sends it
// when the turn ends) with its Cancel form, the token use and cost of a
// finished turn read from its result event, and the voice tag a reply may
// begin with, drawn as a small note.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "markup/markup.hpp"
#include "json/value.hpp"

namespace tessaline_ui::events {

// The bubble of a held prompt: the person's message ("You") with the words
// "Queued, sends when the current turn ends." and a Cancel form that posts
// to "{base}/sessions/{channel}/_queued/{held id}/_cancel". The channel and
// the held id each enter that address as one encoded path segment
// (`base::form_segment`), so neither can add a path step. The base is the
// open request scope's, "/ui" outside one.
::markup::Markup render_held_prompt(std::string_view channel, std::string_view held_id, std::string_view prompt,
                                    std::chrono::sys_time<std::chrono::nanoseconds> at);

// The use of one turn.
struct ResultUsage {
  // The turn's cost in US dollars.
  double cost_usd = 0;
  // Input tokens; read per model, cache-creation tokens counted in.
  std::int64_t input_tokens = 0;
  // Output tokens.
  std::int64_t output_tokens = 0;
  // Input tokens read from the provider's prompt cache.
  std::int64_t cache_read_tokens = 0;
  friend bool operator==(const ResultUsage&, const ResultUsage&) = default;
};

// The use of a result event: summed over "modelUsage" when it has entries,
// each count that stays 0 taken from the top-level member. Counts that are
// not signed 64-bit integers read as 0; sums saturate at the 64-bit range
// rather than wrap.
ResultUsage parse_result_usage(const json::Value& event);

// A reply's leading "[voice: NAME]" tag: the note drawn in its place
// ("Voice: Lily", or "Asked for a voice Talk does not have") and the rest
// of the reply (a slice of the text). Without a tag: no note and the whole
// text unchanged.
struct VoiceTag {
  std::optional<::markup::Markup> note;
  std::string_view rest;
};
VoiceTag strip_voice_tag(std::string_view reply);

// The speaker icon of the voice note.
::markup::Markup ico();

}  // namespace tessaline_ui::events
