// The answers of an event part's full text and of the pictures inside events.

#include "tessaline_ui/pages/event_answers/event_answers.hpp"

#include <array>
#include <utility>

#include "markup/builder.hpp"
#include "tessaline_ui/accounts.hpp"
#include "tessaline_ui/answers.hpp"
#include "tessaline_ui/events/raw_events.hpp"
#include "tessaline_ui/pages/chat_state/chat_state.hpp"
#include "tessaline_ui_contract/ops/sessions_answers.hpp"
#include "tessaline_ui_contract/ops/sessions_queries.hpp"
#include "web_text/base64.hpp"

namespace tessaline_ui::pages::event_answers {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace sessions = contract::ops::sessions;
using contract::ErrorCode;
using contract::PortError;
using contract::Result;

namespace {

// The type sent by the machine is compared byte for byte with these, so "image/PNG" or a type with
// parameters does not match. SVG, which can carry script, is not among them.
constexpr std::array<std::string_view, 4> IMAGE_TYPES = {"image/png", "image/gif", "image/jpeg", "image/webp"};

std::string not_a_number(std::string_view key) {
  return "Failed to deserialize query string: " + std::string(key) + ": invalid digit found in string";
}

Answer not_available() {
  return Answer::html(
      404, markup::build([](markup::Builder& b) {
        b.el("div").cls("event__full-text").body([&] {
          b.el("p").attr("role", "alert").text("This event is not available. Reload the session and try again.");
        });
      }));
}

Answer empty_404() {
  Answer answer;
  answer.status = 404;
  return answer;
}

}  // namespace

// An absent `preview` leaves the 0 set here, and `block` passes through unread, so `preview` is
// the one field that can fail.
std::expected<FullEventQuery, std::string> full_query_of(FullEventFields fields) {
  FullEventQuery out{std::move(fields.part), fields.block, 0};
  if (const auto& preview = fields.preview) {
    // The flag's words too: the subagent pages' links and the person's own
    // addresses write `preview=true` and `preview=false`.
    if (*preview == "true" || *preview == "false") {
      out.preview = *preview == "true" ? 1 : 0;
    } else {
      auto number = chat_state::query_number(*preview);
      // The range is checked before the cast to eight bits, which would otherwise wrap: 300 would
      // become 44.
      if (!number || *number > 255) return std::unexpected(not_a_number("preview"));
      out.preview = static_cast<std::uint8_t>(*number);
    }
  }
  return out;
}

std::optional<std::string> decode_base64_strict(std::string_view text) {
  auto bytes = web_text::base64_decoded(text);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

Answer refusal_response(const PortError& error) {
  return Answer::html(error.http_status(), accounts::error_markup(error.lines.human, error.lines.agent));
}

Answer full_text_response(const Result<EventWire>& read, std::string_view event_id, const FullEventQuery& query) {
  if (!read) {
    // A missing event gets the in-page alert, while other failures keep their own status and
    // wording.
    if (read.error().code == ErrorCode::not_found) return not_available();
    return refusal_response(read.error());
  }
  // A read can succeed and still hold no event, as an absent value or as JSON null. Both are
  // caught before the dereference below.
  if (!read->event || read->event->is_null()) return not_available();
  std::optional<std::size_t> block;
  if (query.block) block = static_cast<std::size_t>(*query.block);
  // Only 1 selects the preview form: `preview=2` passes `full_query_of` but gets the full text. No
  // result here ends in the same 404 as a missing event.
  auto html = events::full_event_part_by_id(*read->event, event_id, query.part, block, query.preview == 1);
  if (!html) return not_available();
  Answer answer = Answer::html(200, std::move(*html));
  // Keeps browsers and proxies from storing the event's text.
  answer.set_header("Cache-Control", "no-store");
  return answer;
}

Answer image_response(const Result<ImageWire>& read) {
  if (!read) {
    // Absence gives a 404 without a body; any other failure still goes out as HTML with its own
    // status.
    if (read.error().code == ErrorCode::not_found) return empty_404();
    return refusal_response(read.error());
  }
  if (!read->mime_type || !read->data_base64) return empty_404();
  bool allowed = false;
  for (std::string_view type : IMAGE_TYPES) allowed = allowed || *read->mime_type == type;
  if (!allowed) return empty_404();
  // Decoding comes after the type check, so a picture of a refused type costs no decoding.
  auto bytes = decode_base64_strict(*read->data_base64);
  if (!bytes) return empty_404();
  Answer answer;
  answer.status = 200;
  answer.headers.emplace_back("Content-Type", *read->mime_type);
  answer.headers.emplace_back("Cache-Control", "no-store");
  // Holds the browser to the Content-Type above; without it, bytes that look like HTML might be
  // treated as a page.
  answer.headers.emplace_back("X-Content-Type-Options", "nosniff");
  answer.headers.emplace_back("Content-Security-Policy", std::string(IMAGE_POLICY));
  // The body holds raw bytes, zero bytes included, so it must not be handled as a C string.
  answer.body = std::move(*bytes);
  return answer;
}

}  // namespace tessaline_ui::pages::event_answers
