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

boost::asio::awaitable<Answer> full_route(const chat_state::PageState& state, const RequestView& request,
                                          std::string channel, std::string event_id,
                                          event_answers::FullEventQuery query, RequestTarget uri);
boost::asio::awaitable<Answer> image_route(const chat_state::PageState& state, const RequestView& request,
                                           std::string channel, std::string event_id, event_answers::ImageQuery query,
                                           RequestTarget uri);

}  // namespace tessaline_ui::pages::chat_view
