#pragma once

// The bounded channel between a stream task and the one event-stream answer
// that sends its frames: the runtime's two-ended channel (`channel_ends.hpp`)
// of frames. The task holds the sending end, the answer the receiving end.
// A full channel makes the task wait; dropping the sending end ends the
// stream after the frames already queued; dropping the receiving end tells
// the task, at its next send or while it waits in `receiver_gone`, that the
// page went away.

#include <cstddef>

#include <boost/asio/any_io_executor.hpp>

#include "runtime/channel_ends.hpp"
#include "tessaline_ui/pages/flows/flows.hpp"

namespace tessaline_ui::pages::flows {

using FrameSender = runtime::ChannelSender<SseFrame>;
using FrameReceiver = runtime::ChannelReceiver<SseFrame>;
using FrameChannel = runtime::ChannelEnds<SseFrame>;

// A channel where at most `capacity` frames wait untaken.
FrameChannel frame_channel(boost::asio::any_io_executor executor, std::size_t capacity);

}  // namespace tessaline_ui::pages::flows

// Instantiated once, in frame_channel.cpp.
extern template class runtime::ChannelSender<tessaline_ui::pages::flows::SseFrame>;
extern template class runtime::ChannelReceiver<tessaline_ui::pages::flows::SseFrame>;
