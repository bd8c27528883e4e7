#pragma once

// `WatchStream`: the page's end of one kept-object watch stream, as
// `SessionObjects::watch_machine` answers it. The sessions watch route reads
// its frames into the page's event stream; it holds at most 8 frames the
// page has not taken yet. Dropping it tells the stream's relay that the
// page went away.

#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "tessaline_ui/pages/flows/flows.hpp"

namespace tessaline_web::session_objects {

using SseFrame = tessaline_ui::pages::flows::SseFrame;

// Frames a page's watch stream holds at most.
inline constexpr std::size_t WATCH_STREAM_CAPACITY = 8;

class WatchStream {
 public:
  struct Shared;

  explicit WatchStream(std::shared_ptr<Shared> shared);
  ~WatchStream();
  WatchStream(const WatchStream&) = delete;
  WatchStream& operator=(const WatchStream&) = delete;

  // The next frame; nothing once the stream has ended (its watcher
  // stopped), after every frame sent before was taken.
  boost::asio::awaitable<std::optional<SseFrame>> next();

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace tessaline_web::session_objects
