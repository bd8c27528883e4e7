// The page script's list of the session stream's events.

#include "tessaline_ui/stream_events_module.hpp"

#include "tessaline_ui/events/stream_events.hpp"

namespace tessaline_ui {

// Builds the module's JavaScript in one string: a fixed header that opens the array, a line per
// kept event, then the closing brackets.
std::string stream_events_module() {
  std::string out =
      "// Written by the build target stream_events_module from the session stream's\n"
      "// list of events (libs/tessaline-ui/tessaline_ui/events/stream_events.hpp);\n"
      "// a test fails while this file differs from what the list writes. Edit the\n"
      "// list, never this file.\n"
      "//\n"
      "// Every event the session stream sends whose id moves the page's resume\n"
      "// position: the page listens for each by name and notes its id, whether or\n"
      "// not it draws it.\n"
      "export const STREAM_EVENTS = Object.freeze([\n";
  for (const events::StreamEvent& event : events::STREAM_EVENTS) {
    if (!event.moves_resume) continue;
    out += "  '";
    // Added unescaped, so a name must hold no single quote, backslash or line break; a name of
    // ping gives 'ping', on its own line.
    out += event.name;
    out += "',\n";
  }
  // JavaScript ignores the last entry's trailing comma, and with no kept event the array is simply
  // empty.
  out += "]);\n";
  return out;
}

}  // namespace tessaline_ui
