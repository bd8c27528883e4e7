#pragma once

// The rail's rows exchange, its cache window and the seen mark.

#include "tessaline_ui/page_module.hpp"

namespace tessaline_ui::pages::rail {

extern const page_module::Module MODULE;

}  // namespace tessaline_ui::pages::rail
