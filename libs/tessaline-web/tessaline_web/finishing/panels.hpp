#pragma once

// The machine panels the page host draws in place of a page module's answer
// when the machine cannot serve it: not reachable (kind 0), slow (1), could
// not be looked up (2), needs an update (3), the page cannot be opened (4),
// another member's private machine (5). Kinds 0 to 2 ask again by
// themselves: a whole page gets the retry bootstrap with the retry marker,
// a pane the pane retry marker. A whole page or a pane for an unreachable
// machine of the viewer's organisation also shows the sessions kept for it
// (kept_sessions.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "net/request.hpp"
#include "net/response.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui/states.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_web/finishing/kept_sessions.hpp"
#include "tessaline_web/pages/pages.hpp"

namespace tessaline_web::finishing {

// The machine list of the state panel's switcher.
inline constexpr std::string_view MACHINE_LIST = "/tessaline/?list=1";

// The two fact lines of a machine that needs an update; the second ends
// with the machine's version, or "unknown", and ".".
inline constexpr std::string_view NEEDED_RELEASE_LINE = "Owner: unknown. Needed release: R0 (Accounts contract v1).";

// What the panel shows of the machine, read by the caller beforehand: this
// machine's switcher entry and the viewer's other machines (none when the
// list could not be read).
struct PanelMachines {
  std::optional<tessaline_ui::states::Machine> machine;
  std::optional<std::vector<tessaline_ui::states::Machine>> machines;
};

// The agent line prefix and human lines of a machine busy reading
// transcripts: a refused live request under an observe budget, or a busy
// tail fold, gets the sentence for the viewer, the organisation or the
// machine; every other error is given back unchanged.
tessaline_ui_contract::PortError busy_line(tessaline_ui_contract::PortError error);

// The kind, whether it retries and the status of a panel for `error`.
struct PanelChoice {
  std::uint8_t kind = 4;
  bool retries = false;
  std::uint16_t status = 500;
};
PanelChoice choose_panel(const tessaline_ui_contract::PortError& error, bool needs_update,
                         std::optional<std::uint8_t> kind);

// In place of the panel for a failure met before the module runs, on a
// route whose answers a page script reads (`Route::own`): the module's own
// JSON answer to `error` (`Own::json`, `Page::own_failure`), or the
// failure's two lines as plain text with the panel's status for `error`,
// `needs_update` and `kind` (`Own::text`); secured as the panel would be.
// None on the other routes. `route` is the row's route the host found for
// the page path, or none.
std::optional<net::Response> own_failure(const pages::Page& page, const pages::Route* route,
                                         const tessaline_ui_contract::PortError& error, bool needs_update,
                                         std::optional<std::uint8_t> kind);

// The machine-state panel answer for a page of `page`'s module: the panel
// fragment for an htmx request, the pane document for a pane request,
// otherwise the whole page through the retry bootstrap; secured as a hosted
// page. `kept`, read by
// the caller for an unreachable machine, is drawn under the panel of a pane
// or a whole page.
boost::asio::awaitable<net::Response> panel(tessaline_ui_contract::PortError error, const pages::Page& page,
                                            const net::Request& request, const tessaline_ui::request::Frame& frame,
                                            PanelMachines machines, bool needs_update, std::optional<std::uint8_t> kind,
                                            std::optional<KeptShown> kept = std::nullopt);

}  // namespace tessaline_web::finishing
