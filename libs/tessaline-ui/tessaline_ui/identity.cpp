/*
 * Answers who is signed in by reading the current rendering context.
 */
#include "tessaline_ui/identity.hpp"

#include "tessaline_ui/request.hpp"

namespace tessaline_ui::identity {

std::optional<Viewer> current() { return request::current_ref().viewer; }

}  // namespace tessaline_ui::identity
