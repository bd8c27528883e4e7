/*
 * Compiles both ends of the frame channel, matching the header's extern declarations, and builds a
 * channel by passing the executor and capacity to the runtime.
 */
#include "tessaline_ui/pages/flows/frame_channel.hpp"

#include <utility>

#include "runtime/channel_ends_impl.hpp"

template class runtime::ChannelSender<tessaline_ui::pages::flows::SseFrame>;
template class runtime::ChannelReceiver<tessaline_ui::pages::flows::SseFrame>;

namespace tessaline_ui::pages::flows {

FrameChannel frame_channel(boost::asio::any_io_executor executor, std::size_t capacity) {
  return runtime::channel_ends<SseFrame>(std::move(executor), capacity);
}

}  // namespace tessaline_ui::pages::flows
