#pragma once

// The session page: the session's address, which every page of one session
// and every link to a session is built from.

#include <string>
#include <string_view>

namespace tessaline_ui::pages::session {

// The current request's base, "/sessions/" and the channel as one
// form-encoded path segment (`base::form_segment`: a space as "%20", "+" as
// "%2B", "/", "?" and "#" escaped). A page's address is this followed by its
// tail ("/chat", "/_rename", ...). Needs a rendering scope.
std::string session_path(std::string_view channel);

}  // namespace tessaline_ui::pages::session
