/*
 * Turns the pane's remembered width, home and window frame into small JSON texts and back. Readers
 * load the whole file and hand it to a text parser that works without the disk; writers build the
 * text and pass it to one shared replacing routine. Failed reads give a default or no frame, while
 * failed writes return a reason. No state is kept here between calls.
 */
#include "pane/saved.hpp"

#include <cmath>
#include <fstream>
#include <sstream>
#include <system_error>

#include "json/record.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace tessaline_desktop::pane {

namespace {

// A number of the file, read as JSON gives it (a float or a whole number).
std::optional<double> number_of(const json::Value* value) {
  // A missing key arrives as null, so callers can pass the result of find straight in.
  if (value == nullptr) {
    return std::nullopt;
  }
  // 560.0 is held as a floating number and 560 as a whole one, so both must be asked for. The
  // unsigned case catches whole numbers too large for a signed 64-bit integer.
  if (const double* floating = value->as_double(); floating != nullptr) {
    return *floating;
  }
  if (auto whole = value->as_i64(); whole) {
    return static_cast<double>(*whole);
  }
  if (auto big = value->as_u64(); big) {
    return static_cast<double>(*big);
  }
  return std::nullopt;
}

void append_rounded(std::string& out, double value) {
  const double rounded = round_half_away(value);
  // JSON has no NaN or infinity, so null is written to keep the file parseable; the readers then
  // find no number there.
  if (std::isfinite(rounded)) {
    json::append_double(out, rounded);
  } else {
    out += "null";
  }
}

std::string read_text(const std::filesystem::path& file, bool& found) {
  std::ifstream in(file, std::ios::binary);
  // Tells a file that could not be opened from an empty one, as both give empty text.
  found = static_cast<bool>(in);
  if (!found) {
    return {};
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes `text` to a temporary file beside `file`, then renames it over
// `file`: a reader sees the old text or the new, never part of either.
std::expected<void, std::string> replace_file(const std::filesystem::path& file, const std::string& text) {
  // A folder that cannot be made is not reported here; opening the temporary file then fails and
  // gives the reason.
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  auto temporary = file;
  // Appended to the whole name, as in "browser-pane.json.tmp", so the file sits in the same folder
  // and the rename does not cross file systems.
  temporary += ".tmp";
  {
    // The inner block closes the stream before the rename. A leftover from an earlier failed write
    // is truncated.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
      return std::unexpected("could not open " + temporary.filename().string() + " for writing");
    }
    out << text;
    // Pushes buffered text out now, so that a full disk shows in the stream's state before the old
    // file is replaced.
    out.flush();
    if (!out) {
      return std::unexpected("could not write " + temporary.filename().string());
    }
  }
  std::error_code renamed;
  std::filesystem::rename(temporary, file, renamed);
  if (renamed) {
    std::filesystem::remove(temporary, ignored);
    return std::unexpected("could not replace " + file.filename().string() + ": " + renamed.message());
  }
  return {};
}

}  // namespace

Saved read_saved_text(std::string_view text) {
  Saved saved;
  auto value = json::from_text<json::Value>(text);
  if (!value) {
    return saved;
  }
  // Width and home are judged separately: {"width":-5,"window":true} keeps the default width and
  // still takes the window home.
  if (auto number = number_of(value->find("width")); number && std::isfinite(*number) && *number > 0) {
    saved.width = *number;
  }
  if (const json::Value* window = value->find("window"); window != nullptr) {
    if (const bool* flag = window->as_bool(); flag != nullptr && *flag) {
      saved.home = Home::Window;
    }
  }
  return saved;
}

std::string saved_text(double width, Home home) {
  // Built by hand for a fixed key order: a width of 559.6 beside the chat gives
  // {"width":560.0,"window":false}.
  std::string out = R"({"width":)";
  append_rounded(out, width);
  out += R"(,"window":)";
  out += home == Home::Window ? "true" : "false";
  out += '}';
  return out;
}

Saved read_saved(const std::filesystem::path& file) {
  bool found = false;
  auto text = read_text(file, found);
  return found ? read_saved_text(text) : Saved{};
}

std::expected<void, std::string> write_saved(const std::filesystem::path& file, double width, Home home) {
  return replace_file(file, saved_text(width, home));
}

std::optional<platform::Rect> read_own_frame_text(std::string_view text) {
  auto value = json::from_text<json::Value>(text);
  if (!value) {
    return std::nullopt;
  }
  auto x = number_of(value->find("x"));
  auto y = number_of(value->find("y"));
  auto width = number_of(value->find("width"));
  auto height = number_of(value->find("height"));
  // All four numbers are needed; one missing value drops the whole frame instead of being filled
  // in.
  if (!x || !y || !width || !height) {
    return std::nullopt;
  }
  const bool finite = std::isfinite(*x) && std::isfinite(*y) && std::isfinite(*width) && std::isfinite(*height);
  // Only the size must be above 0. A negative x or y is kept, since a window can stand on a screen
  // left of or above the main one.
  if (!finite || *width <= 0 || *height <= 0) {
    return std::nullopt;
  }
  return platform::Rect{*x, *y, *width, *height};
}

std::optional<platform::Rect> read_own_frame(const std::filesystem::path& file) {
  bool found = false;
  auto text = read_text(file, found);
  return found ? read_own_frame_text(text) : std::nullopt;
}

std::string own_frame_text(const platform::Rect& frame) {
  std::string out = R"({"x":)";
  append_rounded(out, frame.x);
  out += R"(,"y":)";
  append_rounded(out, frame.y);
  out += R"(,"width":)";
  append_rounded(out, frame.width);
  out += R"(,"height":)";
  append_rounded(out, frame.height);
  out += '}';
  return out;
}

std::expected<void, std::string> write_own_frame(const std::filesystem::path& file, const platform::Rect& frame) {
  return replace_file(file, own_frame_text(frame));
}

}  // namespace tessaline_desktop::pane
