#include "tessaline_ui/page_module.hpp"

namespace tessaline_ui::page_module {

bool no_ask(std::string_view, std::optional<std::string_view>) { return false; }
bool every_ask(std::string_view, std::optional<std::string_view>) { return true; }

}  // namespace tessaline_ui::page_module
