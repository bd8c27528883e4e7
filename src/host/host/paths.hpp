#pragma once

// The path classes the desktop guard decides by. Each is tested on the
// request's decoded path (`net::Request::decoded_path`), the one form the
// routers match; a path that could mean one thing to the guard and another
// to a router is refused before either looks at it.

#include <optional>
#include <string>
#include <string_view>

namespace tessaline_desktop::host {

// The mount of the page router.
inline constexpr std::string_view MOUNT = "/tessalines";

// The desktop's own paths: "/", "/auth/login", "/auth/logout" and every
// path under "/_desktop/". They go to the desktop router first; one it has
// no route for goes on to the page router.
bool own_route(std::string_view path);

// A UUID in any usual written form (hyphenated, 32 hex digits, in braces,
// "urn:uuid:").
bool uuid_text(std::string_view text);

// "/tessalines/", anything under "/tessalines/static/", and "/tessalines/"
// with a machine's id, alone or followed by "/" and anything.
bool machine_page(std::string_view path);

// A file under "/tessalines/static/" or under "static/" below a machine's id.
bool page_file(std::string_view path);

// "/tessaline" and anything under "/tessaline/": the platform's previous
// interface, which lives on the organisation's own host, not here.
bool previous_interface(std::string_view path);

}  // namespace tessaline_desktop::host
