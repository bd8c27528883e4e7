#pragma once

// The opening of a session's live stream: the machine replays the
// transcript and closes the replay with one `replay_complete` frame carrying
// the snapshot and the transcript boundary. `Replay` collects that opening
// within fixed limits and hands over what the renderer starts from;
// `snapshot` reads a machine stream into one; `replay_may_skip` tells
// whether the page must learn that earlier messages were left out.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "json/value.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/ops/live.hpp"

namespace tessaline_ui_contract {
class UiPort;
}
namespace tessaline_ui_contract::ops::live {
class LiveEvents;
}

namespace tessaline_web::stream {

// The limits of one replay.
inline constexpr std::uint64_t REPLAY_BYTE_LIMIT = 10'551'296;  // 10 MiB and 64 KiB of frames as compact JSON
inline constexpr std::size_t REPLAY_FRAME_LIMIT = 65'536;
inline constexpr std::uint64_t REPLAY_INDEX_SPREAD = 65'535;  // the highest transcript index above `base`

// A replayed frame, shared with whoever else holds it (the session hub's
// kept body): a replay of a thousand rows is not copied for every view.
using ReplayFrame = std::shared_ptr<const tessaline_ui_contract::ops::live::LiveFrame>;

// A completed replay: what the renderer starts from.
struct ReplayDone {
  // The snapshot the closing frame carried.
  tessaline_ui_contract::ops::live::LiveSnapshot snapshot;
  // Every frame pushed, the closing one included.
  std::vector<ReplayFrame> frames;
  // The replayed events, entry k at transcript index `first` + k (null
  // where no frame carried one), each inside its frame of `frames`; empty
  // when none was replayed.
  std::vector<const json::Value*> events;
  // The transcript boundary the replay ended at.
  std::uint64_t boundary = 0;
  // The first replayed transcript index, or `boundary` when none came.
  std::uint64_t first = 0;
};

// The replay collected so far.
struct Replay {
  // The transcript index of the first replayed event; set by the first one.
  std::optional<std::uint64_t> base;
  // Every frame pushed so far, in order.
  std::vector<ReplayFrame> frames;
  // The replayed events by transcript index minus `base`, inside `frames`.
  std::vector<const json::Value*> events;
  // The pushed frames' size as compact JSON; saturates.
  std::uint64_t bytes = 0;

  // Takes one frame: nothing while the replay goes on, the completion at
  // its `replay_complete` frame, or `invalid` for a frame past a limit or
  // inconsistent with the replay (a failing push leaves the replay as it
  // was and drops the frame).
  tessaline_ui_contract::Result<std::optional<ReplayDone>> push(tessaline_ui_contract::ops::live::LiveFrame frame);
  // The same for a frame that stays shared.
  tessaline_ui_contract::Result<std::optional<ReplayDone>> push(ReplayFrame frame);
};

// Reads the stream into a new replay until it completes. A failed read is
// given back unchanged (a slow machine stays `slow`); the end of the stream
// before the replay completed is `invalid`.
boost::asio::awaitable<tessaline_ui_contract::Result<ReplayDone>> snapshot(
    tessaline_ui_contract::ops::live::LiveEvents& events);

// Whether the replay starts after what the page drew (`since`), so that
// the page must be told that earlier messages were skipped. Asks the
// machine at most once, for a small gap; answers true whenever it cannot
// tell. Never fails.
boost::asio::awaitable<bool> replay_may_skip(std::optional<std::uint64_t> since,
                                             const tessaline_ui_contract::ops::live::LiveResume& resume,
                                             const ReplayDone& replay, const tessaline_ui_contract::UiPort& port);

}  // namespace tessaline_web::stream
