/*
 * Turns a pane page's text message into a report, accepting just two forms: "lock on" or "lock
 * off", and "frame" with a depth and two hosts. Anything else gives nothing.
 */
#include "platform/pane_views.hpp"

#include "web_text/ascii.hpp"
#include "web_text/integer.hpp"

namespace tessaline_desktop::platform {

std::optional<PaneReport> read_pane_message(std::string_view view, std::string_view text) {
  if (text.size() > 600) {
    return std::nullopt;
  }
  std::vector<std::string_view> words;
  std::size_t at = 0;
  // Collects up to five words, one more than the longest form, so extra words fail the count below
  // instead of being cut off. Doubled or trailing spaces give empty words.
  while (at <= text.size() && words.size() < 5) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (words.size() == 2 && words[0] == "lock" && (words[1] == "on" || words[1] == "off")) {
    return PaneReport::of(std::string(view),
                          words[1] == "on" ? PaneReportKind::pointer_locked : PaneReportKind::pointer_released);
  }
  const bool digits = !words.empty() && words.size() == 4 && !words[1].empty() && words[1].size() <= 3 &&
                      web_text::all_decimal_digits(words[1]);
  if (!digits || words[0] != "frame" || words[2].empty() || words[3].empty()) {
    return std::nullopt;
  }
  // At most three digits, so the depth is 999 or less.
  const unsigned depth = *web_text::unsigned_decimal<unsigned>(words[1]);
  // "-" means no host: "frame 2 a.example -" gives depth 2, host "a.example" and an empty origin
  // host.
  auto host = [](std::string_view word) { return word == "-" ? std::string() : std::string(word); };
  return PaneReport{.view = std::string(view),
                    .kind = PaneReportKind::frame,
                    .url = {},
                    .host = host(words[2]),
                    .origin_host = host(words[3]),
                    .depth = depth};
}

}  // namespace tessaline_desktop::platform
