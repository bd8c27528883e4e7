// The Sessions pane's read of a door machine's session list: the read that
// the machine list started beside the page when it stands for the same
// viewer, machine and organisation, else the door asked directly.

#include "tessaline_web/access/keys.hpp"
#include "tessaline_web/core/hosted_core.hpp"

namespace tessaline_web::core {

asio::awaitable<core::DoorListing> HostedCore::pane_sessions(const door::DoorClient& door, clients::Viewer viewer,
                                                             std::string slug, clients::Uuid machine) {
  const cache::ViewerKey index = access::pass_index(viewer, machine);
  // The table's lock is held only for this look-up, which copies the slug
  // and shares the cell.
  const std::optional<core::DoorRead> read = door_lists->get(index, now());
  if (read && read->slug == slug) {
    std::optional<core::DoorListing> held;
    if (read->cell->claim()) {
      // Nobody has read it yet: this read fills the cell for everyone.
      const core::Filling filling(read->cell);
      auto listed = co_await door.sessions(viewer, slug, machine);
      read->cell->fill(listed);
      held = std::move(listed);
    } else {
      held = co_await read->cell->wait();
    }
    if (held && held->has_value()) co_return std::move(*held);
    // A failure kept in the cell is never shown: the door is asked again.
  }
  co_return co_await door.sessions(std::move(viewer), std::move(slug), machine);
}

}  // namespace tessaline_web::core
