#pragma once

// The pane's rules for addresses: what the text typed in the bar's address
// field stands for (a web address as typed, a completed one, or a web
// search), the load policy every load of the pane goes through, whoever
// asked, and the two host tests the rest of the pane relies on. All pure.

#include <cstdint>
#include <optional>
#include <string_view>

#include "web_text/url_host.hpp"
#include "web_text/web_url.hpp"

namespace tessaline_desktop::pane::policy {

using Url = web_text::web_url::Url;

// The registrable domain of the platform, as configured for this build.
std::string_view platform_domain();

// The search page typed text goes to when it names no address; the text
// travels in its query parameter "q".
inline constexpr std::string_view SEARCH = "https://duckduckgo.com/";

// The load policy's reasons.
inline constexpr std::string_view NOT_WEB = "not a web address";
inline constexpr std::string_view OWN_SERVER = "the app's own server";

// The address the typed text stands for: none for text that is empty after
// trimming, or that begins with http:// or https:// and does not parse.
std::optional<Url> address(std::string_view typed);

// The search address for a text.
Url search(std::string_view text);

// This computer's loopback and unspecified hosts: localhost names,
// 127.0.0.0/8, 0.0.0.0, ::, ::1, and IPv6 forms carrying such an IPv4
// address.
bool loopback(const web_text::url_host::Host& host);

// The platform domain or one of its subdomains, dots at both ends dropped
// and compared in ASCII lower case.
bool morvane_domain(std::string_view name, std::string_view domain);
bool morvane_domain(std::string_view name);

// The load policy: none when the pane may load the address, else one of
// the two reasons. `own_port` is the port of the app's own web host.
std::optional<std::string_view> may_load(const Url& address, std::uint16_t own_port);

}  // namespace tessaline_desktop::pane::policy
