#pragma once

// browser-pane.json: the pane's width and home, kept across runs. One
// compact object, "width" (the rounded width written as a float, 560 as
// 560.0) then "window" (true when the pane lives in its own window).
//
// browser-window.json: where the pane's own window was last, so that it
// opens there again whatever the chat's place. One compact object, "x",
// "y", "width" and "height" in points, the position from the top left of
// the screen.
//
// Reading is forgiving (a missing, unreadable or odd file gives the
// defaults); writing goes to a temporary file that is then renamed over the
// old one, so a crash mid-write leaves the old file whole.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "pane/layout.hpp"

namespace tessaline_desktop::pane {

inline constexpr std::string_view SAVED_FILE = "browser-pane.json";

// The pane's remembered place.
struct Saved {
  // Points; finite and above 0.
  double width = PANE_DEFAULT;
  Home home = Home::Beside;

  bool operator==(const Saved&) const = default;
};

// The place the text holds: a width that is a finite JSON number above 0,
// else 560; home `Window` only for the JSON value true of "window".
Saved read_saved_text(std::string_view text);
Saved read_saved(const std::filesystem::path& file);

// The file's text for a width and a home.
std::string saved_text(double width, Home home);

// Writes the file (its folder made first); the error is a short reason.
std::expected<void, std::string> write_saved(const std::filesystem::path& file, double width, Home home);

inline constexpr std::string_view OWN_FRAME_FILE = "browser-window.json";

// The own window's remembered frame: four finite numbers, the width and
// height above 0; anything else is no frame.
std::optional<platform::Rect> read_own_frame_text(std::string_view text);
std::optional<platform::Rect> read_own_frame(const std::filesystem::path& file);
// The file's text for a frame, each number rounded to a whole point and
// written as a float (612.0).
std::string own_frame_text(const platform::Rect& frame);
std::expected<void, std::string> write_own_frame(const std::filesystem::path& file, const platform::Rect& frame);

}  // namespace tessaline_desktop::pane
