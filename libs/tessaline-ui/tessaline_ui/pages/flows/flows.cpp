/*
 * Turns an event name and a JSON value into a server-sent event frame without id.
 */
#include "tessaline_ui/pages/flows/flows.hpp"

namespace tessaline_ui::pages::flows {

void EventName::invalid_event_name() {}

SseFrame SseFrame::make(EventName event, const json::Value& data) {
  return SseFrame{event.view(), json::to_text(data), std::nullopt};
}

}  // namespace tessaline_ui::pages::flows
