#pragma once

// The chat view's routes of the whole text of one part of one transcript
// event and of one picture inside an event. Both follow a session renamed
// since the page was drawn; their answers (event_answers/) are shared with
// the subagent pages.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "tessaline_ui/answer.hpp"
#include "tessaline_ui/pages/chat_state/chat_state.hpp"
#include "tessaline_ui/pages/event_answers/event_answers.hpp"
#include "tessaline_ui/request_view.hpp"

namespace tessaline_ui::pages::chat_view {

using chat_state::PageState;
using event_answers::decode_base64_strict;
using event_answers::EventWire;
using event_answers::full_text_response;
using event_answers::FullEventQuery;
using event_answers::IMAGE_POLICY;
using event_answers::image_response;
using event_answers::ImageQuery;
using event_answers::ImageWire;
using event_answers::read_full_query;
using event_answers::read_image_query;
using event_answers::refusal_response;

boost::asio::awaitable<Answer> full_route(const PageState& state, const RequestView& request, std::string channel,
                                          std::string event_id, FullEventQuery query, RequestTarget uri);
boost::asio::awaitable<Answer> image_route(const PageState& state, const RequestView& request, std::string channel,
                                           std::string event_id, ImageQuery query, RequestTarget uri);

}  // namespace tessaline_ui::pages::chat_view
