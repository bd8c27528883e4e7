/*
 * Builds page updates, rewrites their markup and turns them into server-sent events. Error and
 * slow notices share one path, which draws the note and strips its line breaks. Decoration first
 * moves links and then masks secrets, and has to happen before `into_event`, which consumes the
 * fragment's data. `without_rows` works on a whole frame's fragments and keeps the journal
 * position on the last one.
 */
#include "tessaline_web/stream/fragment.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "json/secret_mask.hpp"
#include "net/sse.hpp"
#include "tessaline_ui/accounts.hpp"
#include "tessaline_web/finishing/secure.hpp"

namespace tessaline_web::stream {
namespace {

bool is_attribute_gap(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Every `name="/ui/` whose name stands after white space becomes
// `name="{base}/`; other attributes whose names merely end the same way
// (`data-href`) stay as they are.
void move_links(std::string& data, std::string_view name, std::string_view link_base) {
  // The needle takes in the slash after "ui" and the replacement ends in one too: with base
  // "/p/7", ` href="/ui/a"` becomes ` href="/p/7/a"`.
  const std::string needle = fmt::format("{}=\"/ui/", name);
  const std::string replacement = fmt::format("{}=\"{}/", name, link_base);
  std::string out;
  std::size_t from = 0;
  std::size_t at = data.find(needle);
  if (at == std::string::npos) return;
  out.reserve(data.size() + 64);
  while (at != std::string::npos) {
    // A match at the very start of the data has no white space before it and stays as it is.
    if (at > 0 && is_attribute_gap(data[at - 1])) {
      out.append(data, from, at - from);
      out += replacement;
      // Moves only past a replaced match; a skipped one stays in the pending stretch and is copied
      // with the next append.
      from = at + needle.size();
    }
    // The search goes on in the original text, so an inserted base is never matched again in this
    // pass, even one that itself begins with "/ui/".
    at = data.find(needle, at + needle.size());
  }
  out.append(data, from, std::string::npos);
  data = std::move(out);
}

Fragment note_fragment(std::string_view event, std::string_view human, std::string_view agent) {
  Fragment out;
  out.event = event;
  out.data = collapse(tessaline_ui::accounts::error_markup(human, agent).view());
  return out;
}

}  // namespace

std::string collapse(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

std::string on_one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      // Skips the line feed of a CR LF pair so that it counts once: "a", CR, LF, "b" gives
      // "a&#10;b", while two line feeds give two references.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "&#10;";
    } else if (c == '\n') {
      out += "&#10;";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Fragment Fragment::notice(std::string_view data) {
  Fragment out;
  out.event = names::EVENTS_DROPPED;
  out.data = std::string(data);
  return out;
}

Fragment Fragment::with_typed(Typed form) && {
  typed = std::move(form);
  return std::move(*this);
}

std::string Fragment::into_event() && {
  net::SseEvent event_out;
  event_out.event = std::string(event);
  event_out.data = std::move(data);
  // Tests for presence, not value, so position 0 is still written as an id.
  if (id) event_out.id = std::to_string(*id);
  typed.reset();
  return net::sse_frame(event_out);
}

Fragment decorate(Fragment fragment, std::string_view link_base, const json::SecretMask& secrets) {
  // Makes the rendered mask anew on each call; `decorate_with_mask` takes one already made.
  return decorate_with_mask(std::move(fragment), link_base, finishing::rendered_mask(secrets));
}

Fragment decorate_with_mask(Fragment fragment, std::string_view link_base, const json::SecretMask& mask) {
  static constexpr std::array<std::string_view, 3> ATTRIBUTES = {"href", "action", "hx-get"};
  for (const std::string_view name : ATTRIBUTES) move_links(fragment.data, name, link_base);
  // Masking comes last, so it also covers the link base just put in, and a masked word cannot
  // break up a "/ui/" link before it is moved.
  fragment.data = mask.text(fragment.data);
  return fragment;
}

Fragment stream_error(const tessaline_ui_contract::PortError& error) {
  return note_fragment(names::ERROR_EVENT, error.lines.human, error.lines.agent);
}

Fragment preparation_slow(std::string_view step, std::chrono::nanoseconds waited, std::chrono::nanoseconds limit) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  // The casts cut off fractions: 1,999,999 ns is shown as 1 ms, and a limit of 30 s as 30000 ms.
  const std::string agent = fmt::format(
      "page_stream_slow; cause: {} preparation timed out; waited: {} ms; limit: {} ms; fix: keep the connection open "
      "while preparation resumes",
      step,
      duration_cast<milliseconds>(waited).count(),
      duration_cast<milliseconds>(limit).count());
  return note_fragment(names::EVENTS_DROPPED, SLOW_HUMAN, agent);
}

void without_rows(std::vector<Fragment>& fragments, bool stamp, std::uint64_t position) {
  std::erase_if(fragments, [](const Fragment& f) { return f.event == names::STREAM; });
  // Without a stamp the position is dropped, and the list may end up empty.
  if (!stamp) return;
  if (!fragments.empty()) {
    // The page resumes from the last id it received, so the position goes on the final fragment; a
    // connection lost before it does not count the frame as finished. With `stream` and status
    // fragments and position 42, the row goes and the status takes id 42, replacing any id it had.
    fragments.back().id = position;
    return;
  }
  // Made in place: g++ 12 at -O3 takes the move of a fragment's empty
  // typed frame for a read of uninitialised storage.
  Fragment& drawn = fragments.emplace_back();
  drawn.event = names::DRAWN_ALREADY;
  drawn.id = position;
}

}  // namespace tessaline_web::stream
