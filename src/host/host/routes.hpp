#pragma once

// The desktop's own routes and its files: the root redirect, the window's
// one-time entry, the desktop's static files, the files router the guard
// sends page files to, and the router of the desktop's own paths.

#include <memory>
#include <string_view>

#include "net/layer.hpp"
#include "net/router.hpp"

namespace tessaline_desktop::host {

class Desk;

inline constexpr std::string_view ENTER_REFUSED =
    "This window was already opened. Quit Tessaline and open it again. (desktop_enter_refused: the enter address "
    "works once, and only with this run's key)";
inline constexpr std::string_view MACHINE_NOT_FOUND =
    "Machine not found. Check the address or choose a machine you can access.";

// GET `/_desktop/enter?k={key}`: the first correct key gets 303 to the
// machine list with the window cookie and is used up; every other offer
// 403. A HEAD is answered like the GET but neither spends the key nor sets
// the cookie (a prefetch or a link preview must not lock the window out).
// A query that gives `k` twice is refused 400.
net::Handler enter_window(std::shared_ptr<Desk> desk);

// GET `/`: 303 to "/tessalines/". The pages' platform bar links its
// "Desktop" (the organisation's desktop on the platform, at the site root)
// to "/" too: a person's click on it from one of the app's pages (a page
// navigation whose `Referer` is a page of this host under the mount) leads
// to the organisation's platform host instead, as the previous interface
// does (`elsewhere`), rather than back to the machine list it came from.
net::Handler root_redirect(std::shared_ptr<Desk> desk);

// GET `/_desktop/not-opened?address={address}`: the window's page for an
// address of the organisation's platform host that the window's opener
// could not open (`elsewhere`, saying so): for a signed-in window's page
// navigation, and only for an address on the organisation's own platform
// host (`Desk::org_home`), so no page can make the window offer another
// site's link; anything else 404.
net::Handler not_opened(std::shared_ptr<Desk> desk);

// GET `/_desktop/static/{*asset}`: the embedded file, answered as the
// static-file server answers it.
net::Handler desktop_asset();

// The page files: "/tessalines/static/{*asset}" and
// "/tessalines/{id}/static/{*asset}" (the id a UUID text), behind the
// security layer and the no-store mapping; every other path 404.
net::Router files_router();

// The desktop's own paths: `/`, the entry, the desktop's static files and
// the sign-in routes given (which must lie at "/auth/login", "/auth/logout"
// or under "/_desktop/"). It has no fallback of its own: the guard sends a
// path it does not know on to the page router, as every other path.
net::Router own_router(std::shared_ptr<Desk> desk, const net::Router& sign_in_routes);

}  // namespace tessaline_desktop::host
