#pragma once

// The browser pane's platform apps: the organisation's apps as tiles
// ("GET /v1/launchpad/apps", only apps on the organisation's own host), and
// a pane sign-in for one tile ("POST /v1/auth/pane-session"), checked so
// strictly that the pane may write the returned cookie into its own data
// store and open the returned address: the organisation's own `__Host-`
// session cookie, an https address on the organisation's own host, never
// this program's own pages. Every failure is a `PaneRefusal`.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "host/desk.hpp"
#include "web_text/web_url.hpp"

namespace tessaline_desktop::signin {

namespace asio = boost::asio;

// One failure of the pane's platform sign-in: a stable snake_case code and
// one line for logs and the detail of the pane's note.
struct PaneRefusal {
  std::string code;
  std::string message;

  bool operator==(const PaneRefusal&) const = default;
};

// A checked pane sign-in for one app.
struct PaneGrant {
  std::string cookie_name;  // "__Host-wq8_session_{slug}"
  std::string cookie_value;
  std::string host;  // the organisation host; the cookie is written for it alone
  web_text::web_url::Url open;
  std::string label;
  std::string expires_at;  // as sent, not interpreted
  // The sign-in generation the grant was made for; a later change of the
  // sign-in makes it stale.
  std::uint64_t generation = 0;

  bool operator==(const PaneGrant&) const = default;
};

// One app tile.
struct PaneTile {
  std::string slug;
  std::string label;
  std::string address;

  bool operator==(const PaneTile&) const = default;
};

// The stored sign-in with the generation it belongs to, or "pane_signed_out"
// / "pane_org_unreadable".
std::expected<std::pair<host::DesktopSession, std::uint64_t>, PaneRefusal> signed_in(const host::Desk& desk);

// A pane sign-in for one tile.
asio::awaitable<std::expected<PaneGrant, PaneRefusal>> session(std::shared_ptr<host::Desk> desk, std::string tile);
// The organisation's app tiles, in the platform's order.
asio::awaitable<std::expected<std::vector<PaneTile>, PaneRefusal>> apps(std::shared_ptr<host::Desk> desk);

// Checks a 200 answer of the pane-session request.
std::expected<PaneGrant, PaneRefusal> check_answer(std::string_view body, std::string_view org_slug,
                                                   std::uint64_t generation);
// Reads a 200 answer of the apps request into the organisation's tiles.
std::expected<std::vector<PaneTile>, PaneRefusal> org_tiles(std::string_view body, std::string_view org_slug);
// The refusal of any other status.
PaneRefusal refusal(std::string_view request, unsigned status, std::string_view body);
// https, on exactly that host, no port, no user name or password.
bool on_host(const web_text::web_url::Url& address, std::string_view host);
// The first path segment is "tessaline" or "tessalines" in any case.
bool kept_out(const web_text::web_url::Url& address);

}  // namespace tessaline_desktop::signin
