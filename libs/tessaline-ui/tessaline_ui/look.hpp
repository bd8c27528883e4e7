#pragma once

// The organisation a request's host names, whose look sheet the page loads.

#include <optional>
#include <string>
#include <string_view>

#include "markup/markup.hpp"
#include "tessaline_ui/request_view.hpp"

namespace tessaline_ui::look {

// The platform's apps domain when the deployment sets none.
inline constexpr std::string_view DEFAULT_APPS_DOMAIN = "morvane.app";

// The apps domain the host headers are compared against: set once at start
// by the host (from its platform settings); `DEFAULT_APPS_DOMAIN` until then.
// Leading dots and surrounding white space are dropped and letters
// lower-cased; an empty value puts the default back. Safe from any thread.
void set_apps_domain(std::string_view domain);
std::string apps_domain();

// 1 to 63 of "a"-"z", "0"-"9" and "-", beginning and ending with a letter
// or digit.
bool is_org_slug(std::string_view slug);

// The organisation named by `x-original-host`, `x-forwarded-host` and
// `host`, in that order, under `apps_domain` ("acme.{domain}" or
// "console.acme.{domain}", any port ignored). A repeated header, headers
// naming different organisations, or an unusable forwarded header give none;
// an unusable `host` is ignored.
std::optional<std::string> org_of(const RequestView& request, std::string_view apps_domain);
// The same under the configured apps domain.
std::optional<std::string> org_of(const RequestView& request);

// The look's head for the current context: the organisation's sheet
// `/look/{org}.css` (its record `/look/{org}.json` in `data-morvane-look`)
// and the embedded `look.js` that keeps it current; empty without an
// organisation. Needs a rendering scope.
markup::Markup head();

}  // namespace tessaline_ui::look
