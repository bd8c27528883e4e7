/*
 * Decides whether a key press is one of the pane's two keys, offers it to the handler, and
 * remembers the answer for the repeats that follow.
 */
#include "pane/keys.hpp"

#include "log_text/log.hpp"

namespace tessaline_desktop::pane::keys {

namespace {

constexpr std::string_view TARGET = "tessaline_desktop::pane::keys";

}  // namespace

std::string_view name(Key key) { return key == Key::NewTab ? "NewTab" : "CloseTab"; }

std::optional<Key> classify(const platform::KeyPress& press) {
  if (!press.command || press.shift || press.option || press.control) {
    return std::nullopt;
  }
  if (!press.characters.empty()) {
    const char first = press.characters.front();
    const bool letter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
    if (letter) {
      if (first == 't' || first == 'T') return Key::NewTab;
      if (first == 'w' || first == 'W') return Key::CloseTab;
      // Another ASCII letter ends the search, so a layout that types "y" at key code 17 does not
      // open a tab.
      return std::nullopt;
    }
  }
  if (press.key_code == 17) return Key::NewTab;
  if (press.key_code == 13) return Key::CloseTab;
  return std::nullopt;
}

bool Monitor::operator()(const platform::KeyPress& press) {
  auto key = classify(press);
  if (!key) {
    taken_ = false;
    return false;
  }
  // Repeats reuse the first answer without calling the handler, so holding Command-W closes at
  // most one tab.
  if (press.repeat) {
    return taken_;
  }
  taken_ = pressed_ && pressed_(*key, press);
  if (taken_) {
    log_text::info(TARGET, "the browser pane took the key", {{"key", name(*key)}});
  }
  return taken_;
}

}  // namespace tessaline_desktop::pane::keys
