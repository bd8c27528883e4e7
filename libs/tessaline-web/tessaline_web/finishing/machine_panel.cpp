/*
 * Gathers what a machine failure panel shows and hands it to the drawing code. A failure the page
 * answers in its own form returns first, before any lookup. Otherwise the machine links and the
 * kept sessions are collected independently, each under its own conditions, and either may stay
 * empty without stopping the panel.
 */
#include "tessaline_web/finishing/machine_panel.hpp"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include <boost/uuid/uuid_io.hpp>

#include "runtime/clock.hpp"
#include "tessaline_web/core/hosted_core.hpp"
#include "tessaline_web/finishing/kept_sessions.hpp"
#include "tessaline_web/machine_rows/entry.hpp"
#include "tessaline_web/finishing/panels.hpp"
#include "tessaline_web/session_objects/session_objects.hpp"

namespace tessaline_web::finishing {
namespace {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace states = tessaline_ui::states;
using tessaline_ui::request::Frame;

std::string panel_uuid_text(const clients::Uuid& id) { return boost::uuids::to_string(id); }

// The page path up to its first "/".
std::string_view panel_section(std::string_view path) { return path.substr(0, path.find('/')); }

}  // namespace

// Without a record the panel is still drawn, but with neither machine entries nor kept sessions.
asio::awaitable<net::Response> machine_panel(contract::PortError error, const pages::Page& page,
                                             const RequestFacts& facts, const net::Request& request, const Frame& frame,
                                             std::optional<clients::Machine> record, bool needs_update,
                                             std::optional<std::uint8_t> kind) {
  if (auto own = own_failure(page, facts.route, error, needs_update, kind)) co_return std::move(*own);
  PanelMachines machines;
  // Fragments and the retry script's repeated asks skip the directory listing, so a waiting page
  // does not list the machines on each try.
  const bool quiet = request.headers().contains("hx-request") || request.headers().contains("x-hosted-retry");
  if (record && !quiet) {
    // Links keep only the first path segment: "sessions/abc" gives "sessions", so another machine
    // opens at the same section and not at an item that belongs to this one.
    const std::string segment(panel_section(facts.page_path));
    auto link_of = [&](const clients::Uuid& id) {
      return facts.mount_path + "/" + panel_uuid_text(id) + "/" + segment;
    };
    const auto now = facts.core->clock()->wall_now();
    machines.machine = machine_rows::entry(*facts.core, facts.viewer, *record, link_of(record->id), now);
    auto listed = co_await facts.core->directory.list(facts.viewer);
    // A failed listing leaves the list unset, which differs from an empty one; this machine's own
    // entry stays.
    if (listed) {
      std::vector<states::Machine> entries;
      for (const auto& m : *listed) {
        if (m.viewer_can_open == false) continue;
        entries.push_back(machine_rows::entry(*facts.core, facts.viewer, m, link_of(m.id), now));
      }
      machines.machines = std::move(entries);
    }
  }
  // The sessions kept for an unreachable machine of the viewer's
  // organisation, on the pages that show them (not an htmx fragment).
  std::optional<KeptShown> kept;
  // Narrower than the quiet test above: a retry ask still gets its kept sessions, only htmx asks
  // do not.
  const bool fragment = request.headers().contains("hx-request");
  // The organisation is compared before anything kept is read, so a record from another
  // organisation shows none.
  if (record && !fragment && record->org_id == facts.viewer.key.org &&
      choose_panel(busy_line(error), needs_update, kind).kind == 0) {
    if (auto ask = kept_ask(page, facts.params)) {
      KeptShown shown;
      // Read before the ask is moved from on the next line.
      shown.list = ask->list;
      KeptAsk asked = std::move(*ask);
      shown.sessions = co_await kept_for(*facts.core->session_objects, facts.viewer.key, record->id, std::move(asked));
      if (record->name) {
        constexpr std::string_view BLANK = " \t\r\n";
        std::string_view name = *record->name;
        // The clamps handle a blank name: no match becomes the full size here, leaving an empty
        // view, and the next line then removes nothing. For "  mac " two characters go from the
        // front and one from the back, giving "mac".
        name.remove_prefix(std::min(name.find_first_not_of(BLANK), name.size()));
        name.remove_suffix(name.size() - std::min(name.find_last_not_of(BLANK) + 1, name.size()));
        if (!name.empty()) shown.machine_label = std::string(name);
      }
      shown.now = std::chrono::time_point_cast<std::chrono::nanoseconds>(facts.core->clock()->wall_now());
      kept = std::move(shown);
    }
  }
  co_return co_await panel(
      std::move(error), page, request, frame, std::move(machines), needs_update, kind, std::move(kept));
}

}  // namespace tessaline_web::finishing
