#include "pane/saved.hpp"

#include <cmath>
#include <fstream>
#include <sstream>
#include <system_error>

#include "json/record.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace tessaline_desktop::pane {

Saved read_saved_text(std::string_view text) {
  Saved saved;
  auto value = json::from_text<json::Value>(text);
  if (!value) {
    return saved;
  }
  if (const json::Value* width = value->find("width"); width != nullptr) {
    std::optional<double> number;
    if (const double* floating = width->as_double(); floating != nullptr) {
      number = *floating;
    } else if (auto whole = width->as_i64(); whole) {
      number = static_cast<double>(*whole);
    } else if (auto big = width->as_u64(); big) {
      number = static_cast<double>(*big);
    }
    if (number && std::isfinite(*number) && *number > 0) {
      saved.width = *number;
    }
  }
  if (const json::Value* window = value->find("window"); window != nullptr) {
    if (const bool* flag = window->as_bool(); flag != nullptr && *flag) {
      saved.home = Home::Window;
    }
  }
  return saved;
}

Saved read_saved(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return Saved{};
  }
  std::ostringstream text;
  text << in.rdbuf();
  return read_saved_text(text.str());
}

std::string saved_text(double width, Home home) {
  std::string out = R"({"width":)";
  const double rounded = round_half_away(width);
  if (std::isfinite(rounded)) {
    json::append_double(out, rounded);
  } else {
    out += "null";
  }
  out += R"(,"window":)";
  out += home == Home::Window ? "true" : "false";
  out += '}';
  return out;
}

std::expected<void, std::string> write_saved(const std::filesystem::path& file, double width, Home home) {
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  auto temporary = file;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
      return std::unexpected("could not open " + temporary.filename().string() + " for writing");
    }
    out << saved_text(width, home);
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

}  // namespace tessaline_desktop::pane
