#pragma once

// The first paint's reads of the chat page as one page bundle: the list the
// page host hands to the port's prefetch before the page runs, so that the
// machine answers them in one exchange. Each entry matches, read for read,
// what the chat route asks on a plain load that leaves its head for later;
// an entry that does not match is simply asked again on its own.

#include <string_view>
#include <vector>

#include "tessaline_ui_contract/http/bundle.hpp"

namespace tessaline_ui::pages::chat_view {

// The window of three turns, the composer facts, the preferences, the
// capabilities, the activity and the recap settings, then the rail's session
// summary (its first window, the selected session and the open groups) and,
// for an admin, the accounts. Operations a bundle cannot carry are left out.
std::vector<tessaline_ui_contract::http::BundleRead> bundle_reads(std::string_view channel, bool admin,
                                                                  const std::vector<std::string>& open_groups);

}  // namespace tessaline_ui::pages::chat_view
