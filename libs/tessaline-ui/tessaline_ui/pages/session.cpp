/*
 * Joins the fixed prefix and the encoded channel, then has the base resolve them.
 */
#include "tessaline_ui/pages/session.hpp"

#include "tessaline_ui/base.hpp"

namespace tessaline_ui::pages::session {

std::string session_path(std::string_view channel) { return base::href("sessions/" + base::form_segment(channel)); }

}  // namespace tessaline_ui::pages::session
