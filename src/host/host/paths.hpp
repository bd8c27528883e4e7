#pragma once

// How the desktop guard reads a request's path, and the path classes it
// decides by. The guard judges the path the routers will match: each
// segment percent-decoded on its own, as the router decodes it. A path that
// could mean one thing to the guard and another to a router (a dot segment,
// written plainly or encoded, an encoded slash or backslash, a segment that
// does not decode) is refused before either looks at it.

#include <optional>
#include <string>
#include <string_view>

namespace tessaline_desktop::host {

// The mount of the page router.
inline constexpr std::string_view MOUNT = "/tessalines";

// The path as the routers match it (segments decoded, "/" when empty), or
// none when the raw path must be refused.
std::optional<std::string> judged_path(std::string_view raw_path);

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
