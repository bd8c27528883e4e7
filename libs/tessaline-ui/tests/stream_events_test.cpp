// The session stream's list of events and the page script's copy of it
// (web/bundles/app/stream-events.mjs): the copy names exactly the events
// whose id moves the resume position, and is the text the list writes.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "source_tree/source_tree.hpp"
#include "tessaline_ui/events/stream_events.hpp"
#include "tessaline_ui/stream_events_module.hpp"

namespace stream_events_test {

using tessaline_ui::events::STREAM_EVENTS;
using tessaline_ui::events::StreamEvent;

std::string read_module() {
  std::ifstream file(test_support::in_source_tree(tessaline_ui::STREAM_EVENTS_MODULE_PATH), std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The names the module's list holds: each quoted word of a line of the
// array, in order.
std::vector<std::string> listed(const std::string& module) {
  std::vector<std::string> out;
  std::istringstream lines(module);
  std::string line;
  bool inside = false;
  while (std::getline(lines, line)) {
    if (line.find("export const STREAM_EVENTS") != std::string::npos) inside = true;
    if (!inside) continue;
    for (std::size_t at = line.find('\''); at != std::string::npos; at = line.find('\'', at)) {
      const std::size_t end = line.find('\'', at + 1);
      if (end == std::string::npos) break;
      out.push_back(line.substr(at + 1, end - at - 1));
      at = end + 1;
    }
    if (line.find("]);") != std::string::npos) break;
  }
  return out;
}

std::string joined(const std::set<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

TEST(StreamEvents, ThePageScriptListsEveryEventThatMovesTheResumePosition) {
  const std::string module = read_module();
  ASSERT_FALSE(module.empty()) << "no " << tessaline_ui::STREAM_EVENTS_MODULE_PATH;
  const std::vector<std::string> page = listed(module);
  std::set<std::string> declared;
  for (const StreamEvent& event : STREAM_EVENTS) {
    if (event.moves_resume) declared.insert(std::string(event.name));
  }
  const std::set<std::string> heard(page.begin(), page.end());
  std::set<std::string> unheard;
  std::ranges::set_difference(declared, heard, std::inserter(unheard, unheard.end()));
  std::set<std::string> unsent;
  std::ranges::set_difference(heard, declared, std::inserter(unsent, unsent.end()));
  EXPECT_EQ(joined(unheard), "") << "the stream sends these, the page script does not listen for them";
  EXPECT_EQ(joined(unsent), "") << "the page script listens for these, the stream does not send them";
  EXPECT_EQ(page.size(), heard.size()) << "the page script names an event twice";
  EXPECT_EQ(module, tessaline_ui::stream_events_module())
      << "write it again: cmake --build build --target stream_events_module";
}

TEST(StreamEvents, EachNameIsOneWordTheEventLineCarries) {
  std::set<std::string_view> seen;
  for (const StreamEvent& event : STREAM_EVENTS) {
    EXPECT_TRUE(seen.insert(event.name).second) << event.name << " is declared twice";
    EXPECT_FALSE(event.name.empty());
    EXPECT_TRUE(std::ranges::all_of(event.name, [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; }))
        << event.name;
  }
}

TEST(StreamEvents, TheSourceErrorIsTheOneEventThatCarriesNoPosition) {
  // The page reads `error` as its event source's own error, never as a
  // named event: listening for it by name would take the source's
  // connection errors for the stream's.
  std::vector<std::string_view> stays;
  for (const StreamEvent& event : STREAM_EVENTS) {
    if (!event.moves_resume) stays.push_back(event.name);
  }
  EXPECT_EQ(stays, std::vector<std::string_view>{"error"});
}

}  // namespace stream_events_test
