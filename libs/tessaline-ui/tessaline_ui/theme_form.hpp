#pragma once

// The scheme post: its form read from the request and its answer. Apart
// from the scheme itself (theme.hpp), which far more code reads and which
// never answers.

#include <expected>
#include <string_view>

#include "net/request.hpp"
#include "net/response.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/request_view.hpp"
#include "tessaline_ui/theme.hpp"

namespace tessaline_ui::theme {

// Reads the form of the scheme post: 415 for a body that is not
// "application/x-www-form-urlencoded", 422 for a field given twice.
std::expected<SetForm, net::Response> read_set_form(const net::Headers& headers, std::string_view body);

// The scheme post's answer to a readable form: 400 for an unknown mode or a
// `return_to` that fails its check, else 303 to the target with the cookie.
net::Response set_scheme(const base::LinkBase& base, const RequestView& request, const SetForm& form);

}  // namespace tessaline_ui::theme
