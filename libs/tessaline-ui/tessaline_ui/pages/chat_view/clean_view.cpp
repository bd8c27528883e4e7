// The chat view's routes of an event part's full text and of the pictures
// inside events.

#include "tessaline_ui/pages/chat_view/clean_view.hpp"

#include <optional>
#include <utility>

#include "tessaline_ui/answers.hpp"
#include "tessaline_ui_contract/ops/sessions_answers.hpp"
#include "tessaline_ui_contract/ops/sessions_queries.hpp"

namespace tessaline_ui::pages::chat_view {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace sessions = contract::ops::sessions;
using contract::ErrorCode;
using contract::PortError;
using contract::Result;

namespace {

PortError unreadable_answer() {
  return PortError{
      ErrorCode::refused,
      contract::ErrorLines{
          "This machine sent an incomplete answer, so this part of the conversation can't be shown. Update the "
          "Tessaline on that machine, then reload this page.",
          "missing_facts; cause: sessions/event_full or sessions/event_image returned a shape this page cannot read; "
          "fix: update the machine's Tessaline so it sends every fact"}};
}

// A not-found read may belong to a session renamed since the page was drawn.
asio::awaitable<std::optional<Answer>> renamed(const chat_state::PageState& state, const RequestView& request,
                                               std::string channel, RequestTarget uri) {
  // The link must be built before `uri` is moved into the lookup below, since it reads `uri.path`.
  std::string here = state.frame.base.href(uri.path);
  request::Context ctx = request::Context::make(state.frame, request, std::move(here), {});
  auto got = co_await answers::not_found_or_renamed(*state.port, std::move(ctx), std::move(channel), std::move(uri));
  co_return got;
}

}  // namespace

// Reads one part of an event through the port and lets `event_answers` shape the reply. `state`
// and `request` are references used after a suspension, so both must outlive the coroutine.
asio::awaitable<Answer> full_route(const chat_state::PageState& state, const RequestView& request, std::string channel,
                                   std::string event_id, event_answers::FullEventQuery query, RequestTarget uri) {
  sessions::SessionReadQuery read_query;
  // Channel and event id are copied, not moved: the channel is needed again for the rename lookup
  // and the id for the final response.
  read_query.channel = channel;
  read_query.event_id = event_id;
  read_query.part = query.part;
  read_query.block = query.block;
  // Only the value 1 asks for a preview; 2, for example, gives false.
  read_query.preview = query.preview == 1;
  auto answer = co_await state.port->sessions_event_full(std::move(read_query));
  // Only `not_found` triggers the rename lookup. When that yields no answer, control falls through
  // with the original error still intact, and it becomes the response.
  if (!answer && answer.error().code == ErrorCode::not_found) {
    if (auto moved = co_await renamed(state, request, channel, uri)) co_return std::move(*moved);
  }
  // Success and failure travel in one result, so `full_text_response` handles both cases.
  Result<event_answers::EventWire> wire = std::unexpected(unreadable_answer());
  if (answer) {
    wire = event_answers::EventWire{std::move(answer->event)};
  } else {
    wire = std::unexpected(std::move(answer.error()));
  }
  co_return event_answers::full_text_response(wire, event_id, query);
}

// Follows the same path as `full_route`, but picks the picture by block and item. The event id can
// be moved into the query because `image_response` does not take it.
asio::awaitable<Answer> image_route(const chat_state::PageState& state, const RequestView& request, std::string channel,
                                    std::string event_id, event_answers::ImageQuery query, RequestTarget uri) {
  sessions::SessionReadQuery read_query;
  read_query.channel = channel;
  read_query.event_id = std::move(event_id);
  read_query.block = query.block;
  read_query.item = query.item;
  auto answer = co_await state.port->sessions_event_image(std::move(read_query));
  if (!answer && answer.error().code == ErrorCode::not_found) {
    if (auto moved = co_await renamed(state, request, channel, uri)) co_return std::move(*moved);
  }
  Result<event_answers::ImageWire> wire = std::unexpected(unreadable_answer());
  if (answer) {
    // The picture's data is passed on still in base64, together with its MIME type; nothing is
    // decoded in this function.
    wire = event_answers::ImageWire{std::move(answer->mime_type), std::move(answer->data_base64)};
  } else {
    wire = std::unexpected(std::move(answer.error()));
  }
  co_return event_answers::image_response(wire);
}

}  // namespace tessaline_ui::pages::chat_view
