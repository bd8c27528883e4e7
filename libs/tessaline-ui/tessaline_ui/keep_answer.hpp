#pragma once

#include <string_view>

namespace tessaline_ui::answers {

// The private mark between a page module and the page host on one answer:
// the answer is the page's own whatever failed on the way (a fragment that
// shows its own error block and must keep its element for later swaps), so
// the host keeps it rather than putting its machine panel in its place.
// The host removes it before the answer goes out.
inline constexpr std::string_view KEEP_ANSWER_HEADER = "x-tessaline-keep-answer";

}  // namespace tessaline_ui::answers
