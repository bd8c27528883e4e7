#pragma once

// The files built into the kit: the two catalogue files and the design-token
// sheet of the refusal page, as they stand in catalogue/.

#include <string_view>

namespace morvane_app_kit::embedded {

std::string_view en_json();
std::string_view fr_json();
std::string_view tokens_css();

}  // namespace morvane_app_kit::embedded
