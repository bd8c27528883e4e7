#pragma once

// The scheme form's family: it answers from the frame's base alone and sets
// the scheme cookie.

#include "net/router.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/page_module.hpp"

namespace tessaline_ui::theme {

extern const page_module::Module MODULE;

// The family's router over the mount's link base: the scheme post only,
// from the family's one table of routes.
net::Router router(base::LinkBase base);

}  // namespace tessaline_ui::theme
