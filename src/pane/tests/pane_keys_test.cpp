// The pane's key monitor: which presses are pane keys, and how a held key's
// repeats follow its first press.

#include <algorithm>

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "pane/keys.hpp"

namespace {

using namespace tessaline_desktop::pane;
using tessaline_desktop::platform::KeyPress;

KeyPress press(std::string characters, std::optional<std::uint16_t> code, bool command = true) {
  KeyPress p;
  p.window = "main";
  p.view = "pane-bar";
  p.command = command;
  p.characters = std::move(characters);
  p.key_code = code;
  return p;
}

TEST(PaneKeys, OnlyCommandAloneWithTOrWIsAPaneKey) {
  struct Case {
    const char* name;
    KeyPress press;
    std::optional<keys::Key> key;
  };
  auto with = [](KeyPress p, auto change) {
    change(p);
    return p;
  };
  const Case cases[] = {
      {"Command-T", press("t", 17), keys::Key::NewTab},
      {"Command-W", press("w", 13), keys::Key::CloseTab},
      {"Command-T with Caps Lock", press("T", 17), keys::Key::NewTab},
      {"Command-Shift-T", with(press("T", 17), [](KeyPress& p) { p.shift = true; }), std::nullopt},
      {"Control-Command-W", with(press("w", 13), [](KeyPress& p) { p.control = true; }), std::nullopt},
      {"Option-Command-T", with(press("t", 17), [](KeyPress& p) { p.option = true; }), std::nullopt},
      {"T without Command", press("t", 17, false), std::nullopt},
      {"a non-Latin letter on the T key", press("\xd0\xb5", 17), keys::Key::NewTab},
      {"a non-Latin letter on the W key", press("\xd1\x86", 13), keys::Key::CloseTab},
      {"no characters, the W key", press("", 13), keys::Key::CloseTab},
      {"a layout with t on another key", press("t", 40), keys::Key::NewTab},
      {"another letter on the T key", press("k", 17), std::nullopt},
      {"a digit on another key", press("5", 23), std::nullopt},
      {"no characters, no key code", press("", std::nullopt), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keys::classify(c.press), c.key) << c.name;
  }
}

TEST(PaneKeys, AHeldKeyFollowsItsFirstPress) {
  pane_test::LogCapture logs;
  int calls = 0;
  bool answer = true;
  keys::Monitor monitor([&](keys::Key, const KeyPress&) {
    ++calls;
    return answer;
  });
  auto repeat = press("w", 13);
  repeat.repeat = true;

  // Taken: the first press and its repeats are consumed; the pane is asked once.
  EXPECT_TRUE(monitor(press("w", 13)));
  EXPECT_TRUE(monitor(repeat));
  EXPECT_TRUE(monitor(repeat));
  EXPECT_EQ(calls, 1);
  auto lines = logs.lines();
  EXPECT_EQ(std::ranges::count(lines, "info the browser pane took the key key=CloseTab"), 1) << logs.text();

  // Any other key clears the mark: a repeat then passes.
  EXPECT_FALSE(monitor(press("a", 0)));
  EXPECT_FALSE(monitor(repeat));
  EXPECT_EQ(calls, 1);

  // Not taken (the focus in the chat): the press and its repeats pass.
  answer = false;
  EXPECT_FALSE(monitor(press("w", 13)));
  EXPECT_FALSE(monitor(repeat));
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(monitor.taken());
}

}  // namespace
